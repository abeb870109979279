#include "ReadyLagMath.h"

#include <stdio.h>

int readylag_latency(const struct timespec* t1, const struct timespec* t2, int delay)
{
    return (int)((t2->tv_nsec - t1->tv_nsec) / 1000000 + (t2->tv_sec - t1->tv_sec) * 1000 - delay);
}

int readylag_warning(char* buf, size_t size, const struct timespec* now, const readylag_entry* e)
{
    if (e->latency < e->warning)
        return 0;
    /* the time stamp wraps in 32 bits, as the unit's own line does */
    const int32_t ms = (int32_t)(uint32_t)((uint64_t)now->tv_sec * 1000u + (uint64_t)now->tv_nsec / 1000000u);
    snprintf(buf, size, "READYLAG: t(%010lld) - pri(%d) - latency(%d) -> over warn limit(%d)", (long long)ms,
             (int)e->priority, (int)e->latency, (int)e->warning);
    return 1;
}

int readylag_min_delay(uint32_t period_ns)
{
    const int slice = (int)((4ull * period_ns + 999999ull) / 4000000ull);
    return 2 * slice;
}
