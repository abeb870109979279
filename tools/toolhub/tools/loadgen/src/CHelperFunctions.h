// The load generator's global settings and small helpers.
#pragma once

#include <cstdint>
#include <ctime>

class CHelperFunctions
{
public:
    static int32_t mVerbosity;
    static int32_t mTerminationTime; // ms, 0 = never
    static int32_t mToolId;

    static int64_t msSince(const timespec& from, const timespec& to)
    {
        return int64_t(to.tv_sec - from.tv_sec) * 1000 + (to.tv_nsec - from.tv_nsec) / 1000000;
    }
    static void sleepMs(int ms)
    {
        const timespec d = {ms / 1000, long(ms % 1000) * 1000000L};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &d, nullptr);
    }
};
