/*
 * Hands out fixed-size slots from one block of memory, keeping the free ones on a list threaded
 * through the slots themselves, so the slot released last is reused first. Setup records the block
 * once and resetLocked builds the list; allocate then pops the head and release pushes a slot
 * back, both under m_mutex. A pool that owns its block also puts a marker word at each end of a
 * slot in use, which release tests before taking the slot back. Damage that is found gets logged
 * and raises SIGSEGV, after the mutex is unlocked.
 */
#include "SlotLink.hpp"

#include <communication/CircularAllocator.hpp>
#include <communication/GuardedAllocator.hpp>
#include <communication/Logging.h>

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace communication
{

using detail::loadWord;
using detail::storeWord;

// A free slot's first word links the next free slot: its number plus one
// (0 for the last), so that a link fits the word on any address width.
uint8_t* CircularAllocator::nextOf(const uint8_t* slot) const
{
    const uint32_t link = loadWord(slot);
    if (!link)
    {
        return nullptr;
    }
    // A damaged link names no slot: the end of the pool, which check refuses.
    return link <= m_capacity ? m_start + static_cast<size_t>(link - 1) * step() : m_end;
}

void CircularAllocator::setNext(uint8_t* slot, const uint8_t* next)
{
    // With a step of 16, a next slot at offset 32 is stored as 32 / 16 + 1 = 3, and nextOf turns 3
    // back into (3 - 1) * 16 = 32. The added one keeps slot 0 apart from the end of the list.
    storeWord(slot, next ? static_cast<uint32_t>(static_cast<size_t>(next - m_start) / step() + 1) : 0);
}

CircularAllocator::CircularAllocator(const char* name)
    : m_guard1(kGuard), m_name(name ? name : "/"), m_slotSize(0), m_capacity(0), m_count(0), m_max(0), m_start(nullptr),
      m_end(nullptr), m_head(nullptr), m_mutex(Mutex::Plain, m_name), m_external(0), m_guard2(kGuard)
{
}

CircularAllocator::CircularAllocator(const char* name, uint32_t count, uint32_t size) : CircularAllocator(name)
{
    // The extra 8 bytes hold the low and high marker words, so a request for 24 bytes makes
    // 32-byte slots.
    m_slotSize = size + 8;
    COMM_LOG("[communication::CircularAllocator] created pid=%llu, tid=%llu %s@%p", (unsigned long long)getpid(),
             (unsigned long long)gettid(), m_name, static_cast<void*>(this));
    setup(count, size + 8);
}

CircularAllocator::CircularAllocator(const char* name, void* storage, uint32_t count, uint32_t size)
    : CircularAllocator(name)
{
    // With caller-supplied storage the slots carry no markers, a slot's address is handed out
    // unchanged, and the destructor leaves the block alone.
    m_external = 1;
    m_slotSize = size;
    setup(storage, count, size);
}

CircularAllocator::~CircularAllocator()
{
    if (!m_external && m_start)
    {
        GuardedAllocator(m_name).release(m_start);
    }
}

uint32_t CircularAllocator::step() const
{
    // A free slot must have room for its 32-bit link, so even a one-byte slot takes up four bytes.
    return m_slotSize > sizeof(uint32_t) ? m_slotSize : static_cast<uint32_t>(sizeof(uint32_t));
}

void CircularAllocator::setup(uint32_t count, uint32_t slotSize)
{
    if (m_start)
    {
        return;
    }
    const uint32_t each = slotSize > sizeof(uint32_t) ? slotSize : static_cast<uint32_t>(sizeof(uint32_t));
    void* storage = GuardedAllocator(m_name).allocate(static_cast<size_t>(count) * each);
    // If no memory was obtained m_start stays null, and each later allocate reports an
    // uninitialized allocator.
    if (storage)
    {
        setup(storage, count, slotSize);
    }
}

void CircularAllocator::setup(void* storage, uint32_t count, uint32_t slotSize)
{
    MutexLocker lock(m_mutex);
    // A pool is set up at most once: a second block would orphan the slots already handed out from
    // the first.
    if (m_start || !storage)
    {
        return;
    }
    m_start = static_cast<uint8_t*>(storage);
    m_capacity = count;
    m_slotSize = slotSize;
    // The mutex is already held here, so this must be resetLocked and not reset, which would lock
    // it a second time.
    resetLocked();
}

// Puts every slot back on the free list and zeroes it, including slots still in use, so pointers
// obtained earlier must not be used or released afterwards. m_max keeps its value.
void CircularAllocator::reset()
{
    MutexLocker lock(m_mutex);
    resetLocked();
}

void CircularAllocator::resetLocked()
{
    if (!m_start)
    {
        return;
    }
    const uint32_t each = step();
    m_end = m_start + static_cast<size_t>(m_capacity) * each;
    memset(m_start, 0, static_cast<size_t>(m_capacity) * each);
    // Links each slot to the one after it; the last keeps the zero from the memset, which ends the
    // list. Writing i + 1 < m_capacity instead of i < m_capacity - 1 avoids wrapping when the
    // capacity is 0.
    for (uint32_t i = 0; i + 1 < m_capacity; ++i)
    {
        setNext(m_start + static_cast<size_t>(i) * each, m_start + static_cast<size_t>(i + 1) * each);
    }
    m_head = m_capacity ? m_start : nullptr;
    m_count = 0;
}

bool CircularAllocator::check(const void* slot) const
{
    const uint8_t* at = static_cast<const uint8_t*>(slot);
    const uint32_t each = step();
    // The whole slot must lie inside the pool and start on a slot boundary. With 16-byte steps and
    // 4 slots, offsets 0, 16, 32 and 48 pass, while 40 and the end address 64 are refused.
    return m_start && at >= m_start && at + each <= m_end && static_cast<size_t>(at - m_start) % each == 0 &&
           guardsIntact();
}

bool CircularAllocator::isEmpty(const void* pointer) const
{
    const uint8_t* at = static_cast<const uint8_t*>(pointer);
    const uint32_t usable = usableSize();
    // Begins at the second word and ignores a tail shorter than a word: 18 usable bytes are tested
    // at offsets 4, 8 and 12.
    for (uint32_t i = sizeof(uint32_t); i + sizeof(uint32_t) <= usable; i += sizeof(uint32_t))
    {
        if (loadWord(at + i) != 0)
        {
            return false;
        }
    }
    return true;
}

void* CircularAllocator::allocate()
{
    m_mutex.lock();
    if (!m_start)
    {
        m_mutex.unlock();
        COMM_ERROR("[communication::CircularAllocator::allocate:%d] ERROR: uninitialized allocator, name = %s@%p", 192,
                   m_name, static_cast<void*>(this));
        raise(SIGSEGV);
        return nullptr;
    }
    if (!m_head)
    {
        // The counters are copied while the lock is held; logging and raising come after unlock,
        // so a signal handler that returns does not leave the pool locked.
        const uint32_t count = m_count, max = m_max;
        m_mutex.unlock();
        COMM_ERROR("[communication::CircularAllocator::allocate:%d] ERROR: out of memory, name = %s@%p, count = %d, "
                   "max = %d, capacity = %d",
                   202, m_name, static_cast<void*>(this), (int)count, (int)max, (int)m_capacity);
        return nullptr;
    }
    if (!check(m_head))
    {
        const uint32_t count = m_count, max = m_max;
        m_mutex.unlock();
        COMM_ERROR("[communication::CircularAllocator::allocate:%d] ERROR: corrupt allocator, name = %s@%p, count = "
                   "%d, max = %d, capacity = %d",
                   215, m_name, static_cast<void*>(this), (int)count, (int)max, (int)m_capacity);
        raise(SIGSEGV);
        return nullptr;
    }
    uint8_t* slot = m_head;
    uint8_t* next = nextOf(slot);
    ++m_count;
    if (m_count > m_max)
    {
        m_max = m_count;
    }
    // The link was read from memory that users can write, so it is tested before it becomes the
    // head. On damage the list is dropped, and later calls find it empty.
    if (next && !check(next))
    {
        m_head = nullptr;
        const uint32_t count = m_count, max = m_max;
        m_mutex.unlock();
        COMM_ERROR("[communication::CircularAllocator::allocate:%d] ERROR: corrupt allocator, name = %s@%p, count = "
                   "%d, max = %d, capacity = %d",
                   236, m_name, static_cast<void*>(this), (int)count, (int)max, (int)m_capacity);
        raise(SIGSEGV);
        return nullptr;
    }
    m_head = next;
    void* result = slot;
    if (!m_external)
    {
        storeWord(slot, kSlotLow);
        // The high marker fills the slot's last word. In a 32-byte slot the markers sit at offsets
        // 0 and 28, and the caller gets the 24 bytes from offset 4.
        storeWord(slot + m_slotSize - sizeof(uint32_t), kSlotHigh);
        result = slot + sizeof(uint32_t);
    }
    m_mutex.unlock();
    return result;
}

void CircularAllocator::release(void* pointer)
{
    if (!pointer)
    {
        return;
    }
    m_mutex.lock();
    // Undoes the shift made by allocate, because check accepts slot starts only.
    uint8_t* slot = static_cast<uint8_t*>(pointer) - (m_external ? 0 : sizeof(uint32_t));
    const char* damage = nullptr;
    int line = 0;
    if (!check(slot))
    {
        m_head = nullptr;
        const uint32_t count = m_count, max = m_max;
        m_mutex.unlock();
        COMM_ERROR("[communication::CircularAllocator::release:%d] ERROR: corrupt allocator or invalid pointer name = "
                   "%s@%p, count = %d, max = %d, capacity = %d, ptr = %p",
                   293, m_name, static_cast<void*>(this), (int)count, (int)max, (int)m_capacity,
                   static_cast<void*>(slot));
        raise(SIGSEGV);
        return;
    }
    if (!m_external && loadWord(slot) != kSlotLow)
    {
        damage = "low";
        line = 309;
    }
    else if (!m_external && loadWord(slot + m_slotSize - sizeof(uint32_t)) != kSlotHigh)
    {
        damage = "high";
        line = 323;
    }
    if (damage)
    {
        const uint32_t count = m_count, max = m_max;
        m_mutex.unlock();
        COMM_ERROR("[communication::CircularAllocator::release:%d] ERROR: %s memory overwrite in allocated memory "
                   "detected name = %s@%p, count = %d, max = %d, capacity = %d, ptr = %p",
                   line, damage, m_name, static_cast<void*>(this), (int)count, (int)max, (int)m_capacity,
                   static_cast<void*>(slot));
        raise(SIGSEGV);
        return;
    }
    --m_count;
    // The wipe has to come before setNext, since the link lives in the slot's first word and would
    // be erased.
    memset(slot, 0, step());
    setNext(slot, m_head);
    m_head = slot;
    if (!guardsIntact())
    {
        m_head = nullptr;
        const uint32_t count = m_count, max = m_max;
        m_mutex.unlock();
        COMM_ERROR("[communication::CircularAllocator::release:%d] ERROR: corrupt allocator, name = %s@%p, count = %d, "
                   "max = %d, capacity = %d",
                   344, m_name, static_cast<void*>(this), (int)count, (int)max, (int)m_capacity);
        raise(SIGSEGV);
        return;
    }
    m_mutex.unlock();
}

} // namespace communication
