/*
 * Gives each allocation its own memory mapping, with a read-only, pattern-filled guard page before
 * and after the data. The mapped size is stored in the word just before the returned pointer, and
 * isValid and release find both guard pages from it. Release first validates the pointer, then
 * turns the whole range inaccessible.
 */
#include <communication/GuardedAllocator.hpp>
#include <communication/Logging.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace communication
{

namespace
{
constexpr size_t kWord = sizeof(uint32_t);

// Whether the pages of [start, start + size) are all mapped (a foreign
// pointer must not fault).
bool mapped(const void* start, size_t size)
{
    // mincore fails on an unmapped page, and that failure is the whole answer; the residency flag
    // is ignored. The start must be page-aligned.
    const size_t page = GuardedAllocator::pageSize();
    for (size_t at = 0; at < size; at += page)
    {
        unsigned char resident;
        if (mincore(const_cast<uint8_t*>(static_cast<const uint8_t*>(start) + at), page, &resident) != 0)
        {
            return false;
        }
    }
    return true;
}

// Writes the index of the first differing word to bad, and leaves bad untouched when all words
// match.
bool holdsPattern(const uint32_t* words, size_t count, size_t* bad)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (words[i] != GuardedAllocator::kPattern)
        {
            *bad = i;
            return false;
        }
    }
    return true;
}
} // namespace

size_t GuardedAllocator::pageSize()
{
    return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void GuardedAllocator::init(void* page)
{
    uint32_t* words = static_cast<uint32_t*>(page);
    for (size_t i = 0; i < pageSize() / kWord; ++i)
    {
        words[i] = kPattern;
    }
}

void* GuardedAllocator::allocate(size_t size)
{
    const size_t page = pageSize();
    // The size word holds the mapped size: it bounds one allocation.
    if (size > UINT32_MAX - 3 * page)
    {
        COMM_ERROR("[communication::GuardedAllocator:%d] ERROR: pid = %d, %s:can not map memory for protection: %d:%s",
                   64, (int)getpid(), m_name, ENOMEM, strerror(ENOMEM));
        return nullptr;
    }
    // Rounds data plus size word up to whole pages. With 4096-byte pages, 4092 bytes need one page
    // and 4093 need two; adding the guards gives totals of 12288 and 16384.
    const size_t pages = (size + kWord) / page + ((size + kWord) % page ? 1 : 0);
    const size_t total = (pages + 2) * page;
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
    {
        const int err = errno;
        COMM_ERROR("[communication::GuardedAllocator:%d] ERROR: pid = %d, %s:can not map memory for protection: %d:%s",
                   64, (int)getpid(), m_name, err, strerror(err));
        return nullptr;
    }
    uint8_t* low = static_cast<uint8_t*>(map);
    uint8_t* high = low + total - page;
    // The pattern must be written before mprotect takes write access away. The pages stay readable
    // so that isValid can compare them later.
    init(low);
    init(high);
    if (mprotect(low, page, PROT_READ) != 0)
    {
        const int err = errno;
        COMM_ERROR("[communication::GuardedAllocator:%d] ERROR: pid = %d, %s:can not set low protection: %d:%s", 76,
                   (int)getpid(), m_name, err, strerror(err));
        return nullptr;
    }
    if (mprotect(high, page, PROT_READ) != 0)
    {
        const int err = errno;
        COMM_ERROR("[communication::GuardedAllocator:%d] ERROR: pid = %d, %s:can not set high protection: %d:%s", 84,
                   (int)getpid(), m_name, err, strerror(err));
        return nullptr;
    }
    const uint32_t stored = static_cast<uint32_t>(total);
    memcpy(low + page, &stored, kWord);
    // The result is always one word past a page boundary, which isValid relies on to reject other
    // pointers.
    return low + page + kWord;
}

// Goes from the cheapest test to those that read memory: the pointer's alignment, whether its
// pages are mapped, the low guard, and then the size word that leads to the high guard. Each step
// makes the next read possible, so the order matters.
bool GuardedAllocator::isValid(const void* pointer) const
{
    const size_t page = pageSize();
    const uintptr_t at = reinterpret_cast<uintptr_t>(pointer);
    // The lower bound keeps the step back to the low guard page from wrapping below address zero.
    if (!pointer || at < page + kWord || (at - kWord) % page != 0)
    {
        COMM_ERROR("[communication::GuardedAllocator] pid=%llu ERROR: %s: 0x%p is not a guarded allocation",
                   (unsigned long long)getpid(), m_name, pointer);
        return false;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(at - kWord);
    const uint8_t* low = data - page;
    if (!mapped(low, 2 * page))
    {
        COMM_ERROR("[communication::GuardedAllocator] pid=%llu ERROR: %s: 0x%p is not a guarded allocation",
                   (unsigned long long)getpid(), m_name, pointer);
        return false;
    }
    size_t bad = 0;
    if (!holdsPattern(reinterpret_cast<const uint32_t*>(low), page / kWord, &bad))
    {
        // The logged offset is the distance back from the pointer: with 4096-byte pages, damage in
        // the guard's last word, index 1023, lies 4 + 4 = 8 bytes before it.
        const uint32_t* word = reinterpret_cast<const uint32_t*>(low) + bad;
        COMM_ERROR("[communication::GuardedAllocator] pid=%llu ERROR: %s: memory corruption in protected page before "
                   "0x%p detected, offset = -0x%x, 0x%x != 0x%x",
                   (unsigned long long)getpid(), m_name, pointer,
                   static_cast<unsigned>(static_cast<const uint8_t*>(pointer) - reinterpret_cast<const uint8_t*>(word)),
                   *word, kPattern);
        return false;
    }
    // The size word must name a range of ours: at least one data page, a high
    // guard page that is mapped and intact.
    uint32_t total = 0;
    memcpy(&total, data, kWord);
    // For a total of 12288 and 4096-byte pages the high guard starts at low + 8192. A total that
    // is too small or not a multiple of the page size gives no address, so nothing is read through
    // it.
    const uint8_t* high = total >= 3 * page && total % page == 0 ? low + total - page : nullptr;
    if (!high || !mapped(high, page) || !holdsPattern(reinterpret_cast<const uint32_t*>(high), page / kWord, &bad))
    {
        COMM_ERROR("[communication::GuardedAllocator] pid=%llu ERROR: %s: memory corruption in protected page after "
                   "0x%p detected, size = 0x%x",
                   (unsigned long long)getpid(), m_name, pointer, total);
        return false;
    }
    return true;
}

// Leaves the address range reserved but inaccessible, so later use of an old pointer faults
// instead of reaching another allocation. The address space is not given back.
void GuardedAllocator::release(void* pointer)
{
    if (!pointer)
    {
        return;
    }
    // Only a range this allocator mapped is ever unmapped.
    if (!isValid(pointer))
    {
        raise(SIGSEGV);
        return;
    }
    const size_t page = pageSize();
    uint8_t* data = static_cast<uint8_t*>(pointer) - kWord;
    uint8_t* low = data - page;
    uint32_t stored = 0;
    // The size has to be read now, as the final mapping replaces the page that holds it.
    memcpy(&stored, data, kWord);
    const size_t total = stored;
    if (mprotect(low, page, PROT_NONE) != 0)
    {
        const int err = errno;
        COMM_ERROR("[communication::GuardedAllocator:%d] ERROR: pid = %d, %s:can not set low protection: %d:%s", 107,
                   (int)getpid(), m_name, err, strerror(err));
        return;
    }
    if (mprotect(low + total - page, page, PROT_NONE) != 0)
    {
        const int err = errno;
        COMM_ERROR("[communication::GuardedAllocator:%d] ERROR: pid = %d, %s:can not set high protection: %d:%s", 115,
                   (int)getpid(), m_name, err, strerror(err));
        return;
    }
    // One call replaces the pages with inaccessible ones: the range is never
    // free in between, so no other mapping can be placed there and clobbered.
    if (mmap(low, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
    {
        const int err = errno;
        COMM_ERROR("[communication::GuardedAllocator:%d] ERROR: pid = %d, %s:can not unmap: %d:%s", 137, (int)getpid(),
                   m_name, err, strerror(err));
        raise(SIGSEGV);
    }
}

} // namespace communication
