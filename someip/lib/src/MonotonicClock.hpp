#pragma once

#include <cstdint>
#include <time.h>

namespace SomeIP
{
// Nanoseconds of CLOCK_MONOTONIC.
inline uint64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
} // namespace SomeIP
