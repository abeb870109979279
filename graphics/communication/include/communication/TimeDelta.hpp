// A stopwatch on the monotonic clock.
#pragma once

#include <time.h>

#include <cstdint>

namespace communication
{

class TimeDelta
{
public:
    TimeDelta() : m_start(nowUs()) {}

    void restart() { m_start = nowUs(); }
    // Whole milliseconds, the rest is cut off: 1999 microseconds since the start give 1.
    uint64_t getDeltaMs() const { return (nowUs() - m_start) / 1000; }

    static uint64_t nowUs()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Both parts become microseconds: 2 s and 5999 ns give 2000005.
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    }

private:
    uint64_t m_start;
};

} // namespace communication
