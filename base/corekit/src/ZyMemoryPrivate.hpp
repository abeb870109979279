#ifndef COREKIT_ZYMEMORYPRIVATE_HPP
#define COREKIT_ZYMEMORYPRIVATE_HPP

// Entry points of the global operators; exported so that every program can
// carry its own copy of the operators (see CMakeLists.txt).
#include <cstddef>

namespace ZyPrivate
{
// Never returns: backtrace, log, then the critical-error path or abort.
[[noreturn]] __attribute__((visibility("default"))) void memoryExhausted(unsigned long long size, bool reallocate);
// Full-width sizes: 4 GiB or more cannot be held in the u32 header.
__attribute__((visibility("default"))) void* allocWide(std::size_t size, bool checked);
// Over-aligned blocks; a traced one keeps its header one alignment unit
// in front of the user pointer.
__attribute__((visibility("default"))) void* allocAligned(std::size_t size, std::size_t alignment, bool checked);
__attribute__((visibility("default"))) void releaseAligned(void* ptr, std::size_t alignment);
} // namespace ZyPrivate

#endif
