/*
 * Shares a pool of fixed-size slots between processes by storing offsets from the allocator object
 * instead of addresses, so each process may map the memory elsewhere. Setup links all slots into a
 * free list; allocate pops from it and release pushes onto it, both holding m_mutex. Damage is
 * logged and the free list dropped, without raising a signal.
 */
#include "SlotLink.hpp"

#include <communication/IPCCircularAllocator.hpp>
#include <communication/Logging.h>

#include <cstdlib>
#include <cstring>

namespace communication
{

// A free slot's first word links the next free slot: its number plus one
// (0 for the last), the same in every process that maps the pool.
using detail::loadWord;
using detail::storeWord;

uint32_t IPCCircularAllocator::step(uint32_t size)
{
    // A free slot needs four bytes for its link, whatever size was asked for.
    return size > sizeof(uint32_t) ? size : static_cast<uint32_t>(sizeof(uint32_t));
}

IPCCircularAllocator::IPCCircularAllocator()
    : m_slotSize(0), m_capacity(0), m_count(0), m_max(0), m_storage(0), m_storageEnd(0), m_head(0),
      m_mutex(Mutex::RecursiveShared, "IPCCircularAllocator"), m_external(0)
{
}

IPCCircularAllocator::IPCCircularAllocator(uint32_t count, uint32_t size) : IPCCircularAllocator()
{
    void* storage = malloc(static_cast<size_t>(count) * step(size));
    // If malloc fails m_storage stays 0, and allocate then reports an uninitialized allocator.
    if (storage)
    {
        setup(storage, count, size);
    }
}

IPCCircularAllocator::IPCCircularAllocator(void* storage, uint32_t count, uint32_t size) : IPCCircularAllocator()
{
    m_external = 1;
    setup(storage, count, size);
}

IPCCircularAllocator::~IPCCircularAllocator()
{
    if (!m_external && m_storage)
    {
        free(at(m_storage));
    }
    m_storage = 0;
    m_storageEnd = 0;
    m_head = 0;
}

void IPCCircularAllocator::setup(void* storage, uint32_t count, uint32_t size)
{
    MutexLocker lock(m_mutex);
    // Offset 0 stands for "not set up" in m_storage and for "empty" in m_head, so the storage
    // cannot begin at the object's own address.
    if (m_storage || !storage || count == 0)
    {
        return;
    }
    const uint32_t each = step(size);
    uint8_t* start = static_cast<uint8_t*>(storage);
    m_slotSize = size;
    m_capacity = count;
    // With the object at 0x1000 and storage at 0x1040 the offset is 64; a process that maps the
    // object at 0x9000 finds the same slots at 0x9040.
    m_storage = start - reinterpret_cast<uint8_t*>(this);
    m_storageEnd = m_storage + static_cast<int64_t>(count) * each;
    memset(start, 0, static_cast<size_t>(count) * each);
    for (uint32_t i = 0; i + 1 < count; ++i)
    {
        // Slot i links to slot i + 1, stored plus one. Three slots get the words 2, 3 and 0.
        storeWord(start + static_cast<size_t>(i) * each, i + 2);
    }
    m_head = m_storage;
    m_count = 0;
}

bool IPCCircularAllocator::isSlot(int64_t offset) const
{
    // With storage at offset 64 and four 16-byte slots, 64, 80, 96 and 112 pass, while 72 and the
    // end, 128, do not.
    return offset >= m_storage && offset < m_storageEnd && (offset - m_storage) % step(m_slotSize) == 0;
}

void* IPCCircularAllocator::allocate()
{
    MutexLocker lock(m_mutex);
    if (!m_storage)
    {
        COMM_ERROR("[communication::IPCCircularAllocator::allocate] ERROR: uninitialized allocator");
        return nullptr;
    }
    if (!m_head)
    {
        COMM_ERROR("[communication::IPCCircularAllocator::allocate] ERROR: out of memory, count = %d, max = %d, "
                   "capacity = %d",
                   (int)m_count, (int)m_max, (int)m_capacity);
        return nullptr;
    }
    // The head lies in memory other processes write: it is checked before it is used.
    if (!isSlot(m_head))
    {
        m_head = 0;
        COMM_ERROR("[communication::IPCCircularAllocator::allocate] ERROR: corrupt allocator, count = %d, max = %d, "
                   "capacity = %d",
                   (int)m_count, (int)m_max, (int)m_capacity);
        return nullptr;
    }
    uint8_t* slot = at(m_head);
    // The link is not wiped when the slot is handed out, so callers cannot count on a zeroed first
    // word.
    const uint32_t link = loadWord(slot);
    ++m_count;
    if (m_count > m_max)
    {
        m_max = m_count;
    }
    const int64_t next = link ? m_storage + static_cast<int64_t>(link - 1) * step(m_slotSize) : 0;
    if (next && !isSlot(next))
    {
        // The slot itself passed its check and is still returned; only the rest of the list is
        // given up. Later calls find the pool empty until a release starts a new list.
        m_head = 0;
        COMM_ERROR("[communication::IPCCircularAllocator::allocate] ERROR: corrupt allocator, count = %d, max = %d, "
                   "capacity = %d",
                   (int)m_count, (int)m_max, (int)m_capacity);
    }
    else
    {
        m_head = next;
    }
    return slot;
}

void IPCCircularAllocator::release(void* pointer)
{
    if (!pointer)
    {
        return;
    }
    MutexLocker lock(m_mutex);
    const int64_t offset = static_cast<uint8_t*>(pointer) - reinterpret_cast<uint8_t*>(this);
    // A pointer outside the pool, or between two slots, is never written: the
    // free list is forgotten instead.
    if (!isSlot(offset))
    {
        m_head = 0;
        COMM_ERROR("[communication::IPCCircularAllocator::release] ERROR: corrupt allocator, count = %d, max = %d, "
                   "capacity = %d",
                   (int)m_count, (int)m_max, (int)m_capacity);
        return;
    }
    --m_count;
    uint8_t* slot = static_cast<uint8_t*>(pointer);
    memset(slot, 0, step(m_slotSize));
    // Must follow the memset, which would erase the link. A head at offset 96 in the pool that
    // starts at 64 with 16-byte slots is stored as 32 / 16 + 1 = 3.
    storeWord(slot, m_head ? static_cast<uint32_t>((m_head - m_storage) / step(m_slotSize) + 1) : 0);
    m_head = offset;
}

} // namespace communication
