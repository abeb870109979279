#ifndef COREKIT_ZYSCALEDCLOCK_HPP
#define COREKIT_ZYSCALEDCLOCK_HPP

#include <cstdint>

namespace ZyOperatingSystem
{
// Milliseconds of protocol time for a job that keeps its own deadlines: a
// monotonic clock that runs getTimeScale() times as fast as the real one,
// continuous where the scale changes. With the scale at 1 it is the
// monotonic clock itself.
std::uint64_t getScaledMonotonicMs();
} // namespace ZyOperatingSystem

#endif
