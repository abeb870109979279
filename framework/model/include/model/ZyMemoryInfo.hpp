#ifndef MODEL_ZYMEMORYINFO_HPP
#define MODEL_ZYMEMORYINFO_HPP

// The unit's memory as the kernel reports it, for the debug commands.
#include <cstdint>

class CZyMemoryInfo
{
public:
    // Bytes available for new allocations; -1 when unreadable.
    std::int64_t getFreeBytes() const;
    // Bytes of RAM; -1 when unreadable.
    std::int64_t getTotalRAM() const;
};

// Whether the C library is mapped as a shared object.
bool haveDynamicLibc();

#endif
