/*
 * Yields the processor in handOver() when signalled() earlier found mCpu naming the caller's own
 * CPU, stored plus one so 0 means none.
 */
#include <runtime/ZySpinSeat.hpp>

#include <sched.h>

namespace
{
__thread bool tHandOver __attribute__((tls_model("initial-exec"))) = false;
}

void CZySpinSeat::signalled() const
{
    std::int32_t const cpu = __atomic_load_n(&mCpu, __ATOMIC_RELAXED);
    if (cpu != 0 && cpu == sched_getcpu() + 1)
    {
        tHandOver = true;
    }
}

void CZySpinSeat::handOver()
{
    if (tHandOver)
    {
        tHandOver = false;
        sched_yield();
    }
}
