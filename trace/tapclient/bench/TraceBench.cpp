// Cost of trace points: a disabled one against an empty baseline, and an
// enabled one into the channel's cache (no device needed).
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#include <benchmark/benchmark.h>

CZyTraceScopeDef gsTraceServerScopeDef_bench_off("bench", "off");
CZyTraceScopeDef gsTraceServerScopeDef_bench_on("bench", "on");

namespace
{
    void setUp()
    {
        static bool done = false;
        if (done)
            return;
        done = true;
        CZyTraceHelper* helper = CZyTraceHelper::getInstance();
        static CZyTraceChannel channel("bench");
        channel.setCacheSize(1000);
        channel.setRingBufferingMode(true);
        helper->setChannel(&channel);
        CZyTraceScopeManager::getInstance()->setSilent(false);
        gsTraceServerScopeDef_bench_off.setLevel(ZyTraceLevel::ERROR);
        gsTraceServerScopeDef_bench_on.setLevel(ZyTraceLevel::MESSAGE);
    }

    // Baseline: the loop and the argument alone.
    void BM_Baseline(benchmark::State& state)
    {
        int i = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(++i);
        }
    }
    BENCHMARK(BM_Baseline);

    void BM_DisabledTracePoint(benchmark::State& state)
    {
        setUp();
        CZyTraceScope scope(gsTraceServerScopeDef_bench_off);
        int i = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(++i);
            scope.sendFormattedMessage("value %d of %s", i, "bench");
        }
    }
    BENCHMARK(BM_DisabledTracePoint);

    void BM_EnabledIntoCache(benchmark::State& state)
    {
        setUp();
        CZyTraceScope scope(gsTraceServerScopeDef_bench_on);
        int i = 0;
        for (auto _ : state)
        {
            benchmark::DoNotOptimize(++i);
            scope.sendFormattedMessage("value %d of %s", i, "bench");
        }
    }
    BENCHMARK(BM_EnabledIntoCache);
}

BENCHMARK_MAIN();
