// CPU time of all threads of this process and of the peer processes of a
// benchmark case, reported per iteration: a hand-off that moves work into
// another thread or process stays in the figure.
#pragma once
#include <benchmark/benchmark.h>

#include <ctime>
#include <sys/types.h>
#include <vector>

namespace benchcpu
{
inline double cpuUs(clockid_t clock)
{
    timespec ts{};
    if (clock_gettime(clock, &ts) != 0)
        return 0.0;
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

class Meter
{
public:
    explicit Meter(std::vector<pid_t> const& peers)
    {
        mClocks.push_back(CLOCK_PROCESS_CPUTIME_ID);
        for (pid_t p : peers)
        {
            clockid_t c;
            if (clock_getcpuclockid(p, &c) == 0)
                mClocks.push_back(c);
        }
        for (clockid_t c : mClocks)
            mStart.push_back(cpuUs(c));
    }
    // CPU time of this process so far.
    double selfUs() const { return cpuUs(mClocks[0]) - mStart[0]; }
    void report(benchmark::State& state) const
    {
        double self = 0.0, all = 0.0;
        for (std::size_t i = 0; i < mClocks.size(); ++i)
        {
            double const d = cpuUs(mClocks[i]) - mStart[i];
            all += d;
            if (i == 0)
                self = d;
        }
        state.counters["cpu_us"] = benchmark::Counter(all, benchmark::Counter::kAvgIterations);
        state.counters["cpu_self_us"] = benchmark::Counter(self, benchmark::Counter::kAvgIterations);
    }

private:
    std::vector<clockid_t> mClocks;
    std::vector<double> mStart;
};
} // namespace benchcpu
