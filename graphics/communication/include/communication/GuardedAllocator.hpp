// Whole-page allocations between two read-only guard pages. A released
// range stays mapped without access, so a late use faults at once; it is
// never handed out again.
#pragma once

#include <cstddef>
#include <cstdint>

namespace communication
{

class GuardedAllocator
{
public:
    static constexpr uint32_t kPattern = 0xAE13E10Fu;

    explicit GuardedAllocator(const char* name = "/") : m_name(name ? name : "/") {}

    // size bytes at 4 bytes past a page boundary (the word before holds the
    // mapped size); null when the pages cannot be mapped or protected.
    void* allocate(size_t size);
    // Stops the process with SIGSEGV on a pointer that allocate did not give.
    void release(void* pointer);
    // True when pointer is one of ours and its guard pages are intact.
    bool isValid(const void* pointer) const;
    // Fills one page with the guard pattern.
    static void init(void* page);

    static size_t pageSize();
    const char* name() const { return m_name; }

private:
    const char* m_name;
};

} // namespace communication
