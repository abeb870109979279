// The count of one message, against a mutex and std::map update measured in
// the same run.
#include <statistics/DSIStatisticsPrivate.hpp>

#include <corekit/ZyCriticalSection.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <utility>

namespace
{
SDSIInterfaceInformation lookup(SPartyID const&)
{
    return SDSIInterfaceInformation("role.Service", 1, 0);
}

// Baseline: a mutex and a std::map update per message.
void BM_CountBaselineStdMap(benchmark::State& state)
{
    std::map<unsigned long long, std::map<unsigned, std::pair<unsigned, unsigned>>> rows;
    CZyCriticalSection lock;
    unsigned long long client = 0;
    for (auto _ : state)
    {
        lock.lock();
        auto& e = rows[client++ & 15u][0x80000000u];
        e.first += 1;
        e.second += 40;
        lock.unlock();
    }
}
BENCHMARK(BM_CountBaselineStdMap);

void BM_CountMessage(benchmark::State& state)
{
    setenv("DSI_FORCE_STATISTICS", "1", 1);
    CDSIStatisticsCounter* counter = CDSIStatisticsCounter::getInstance();
    counter->activate(lookup);
    SDSIInterfaceInformation const info("role.Service", 1, 0);
    SPartyID client = {0, 0};
    SPartyID const server = {1, 0};
    for (auto _ : state)
    {
        client.low = (client.low + 1u) & 15u;
        counter->mDelegate(counter->mPrivate, client, server, 0x80000000u, 40, &info);
    }
}
BENCHMARK(BM_CountMessage);

} // namespace

BENCHMARK_MAIN();
