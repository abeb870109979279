// The order in which cpuwatch lists the threads.
#include "CCPULoadMonitor.h"

#include <algorithm>

bool cpuwatchComesFirst(const tFullThreadInfo& a, const tFullThreadInfo& b)
{
    if (a.load != b.load)
        return a.load > b.load;
    return a.totalCpuMs > b.totalCpuMs;
}

void cpuwatchSortThreads(TZyVector<tFullThreadInfo>& threads)
{
    std::stable_sort(threads.begin(), threads.end(), cpuwatchComesFirst);
}
