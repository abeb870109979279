// What a round costs beside how long it takes: CPU time and sleeps of whole
// processes (every thread), read from /proc around a benchmark's loop.
#pragma once

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace fwbench
{
struct SProcessUse
{
    double cpuNs = 0.0;
    // Voluntary context switches: each one a wait that ended in sleep.
    double sleeps = 0.0;
};

// Calls fn with the /proc directory of each thread of the process.
template <class F> void forEachTask(pid_t pid, F fn)
{
    std::string const tasks = "/proc/" + std::to_string(pid) + "/task/";
    DIR* const dir = ::opendir(tasks.c_str());
    if (dir == nullptr)
        return;
    while (dirent const* const entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            fn(tasks + entry->d_name);
    ::closedir(dir);
}

inline SProcessUse processUse(pid_t pid)
{
    SProcessUse use;
    forEachTask(pid,
                [&use](std::string const& task)
                {
                    std::ifstream schedstat(task + "/schedstat");
                    double onCpu = 0.0;
                    if (schedstat >> onCpu)
                        use.cpuNs += onCpu;
                    std::ifstream status(task + "/status");
                    std::string line;
                    static char const kKey[] = "voluntary_ctxt_switches:";
                    while (std::getline(status, line))
                        if (line.compare(0, sizeof kKey - 1, kKey) == 0)
                            use.sleeps += std::strtod(line.c_str() + sizeof kKey - 1, nullptr);
                });
    return use;
}

inline SProcessUse processesUse(std::vector<pid_t> const& pids)
{
    SProcessUse sum;
    for (pid_t const pid : pids)
    {
        SProcessUse const one = processUse(pid);
        sum.cpuNs += one.cpuNs;
        sum.sleeps += one.sleeps;
    }
    return sum;
}

// The process and the children that any of its threads started.
inline std::vector<pid_t> withChildren(pid_t pid)
{
    std::vector<pid_t> pids(1, pid);
    forEachTask(pid,
                [&pids](std::string const& task)
                {
                    std::ifstream children(task + "/children");
                    long child = 0;
                    while (children >> child)
                        pids.push_back(static_cast<pid_t>(child));
                });
    return pids;
}

// Counters "cpu_us" and "sleeps" per iteration, summed over the processes.
class CProcessUseCounters
{
public:
    explicit CProcessUseCounters(std::initializer_list<pid_t> pids) : mPids(pids) { mStart = processesUse(mPids); }
    void report(benchmark::State& state) const
    {
        SProcessUse const end = processesUse(mPids);
        state.counters["cpu_us"] =
            benchmark::Counter((end.cpuNs - mStart.cpuNs) * 1e-3, benchmark::Counter::kAvgIterations);
        state.counters["sleeps"] = benchmark::Counter(end.sleeps - mStart.sleeps, benchmark::Counter::kAvgIterations);
    }

private:
    std::vector<pid_t> mPids;
    SProcessUse mStart;
};
} // namespace fwbench
