// Cost of trace points against an empty baseline: a disabled one, an
// enabled one into the channel's cache (no device), and an enabled one
// written directly to a live trace server (tapserverd beside this program,
// in a world of its own; skipped when it is not built).
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#if TAPCLIENT_BENCH_WORLD
#include <plat/test/World.hpp>
#endif

#include <benchmark/benchmark.h>

#include <climits>
#include <memory>
#include <string>
#include <unistd.h>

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

// One formatted message per iteration on a scope that is off (the level
// test alone) or on (formatting and the cached channel).
void BM_TracePoint(benchmark::State& state, const CZyTraceScopeDef* def)
{
    setUp();
    CZyTraceScope scope(def);
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(++i);
        scope.sendFormattedMessage("value %d of %s", i, "bench");
    }
}
BENCHMARK_CAPTURE(BM_TracePoint, Disabled, &gsTraceServerScopeDef_bench_off);
BENCHMARK_CAPTURE(BM_TracePoint, EnabledIntoCache, &gsTraceServerScopeDef_bench_on);

#if TAPCLIENT_BENCH_WORLD
std::string besideMe(const char* name)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = '\0';
    std::string dir(self);
    return dir.substr(0, dir.rfind('/') + 1) + name;
}

void BM_EnabledEndToEnd(benchmark::State& state)
{
    setUp();
    const std::string server = besideMe("tapserverd");
    if (access(server.c_str(), X_OK) != 0)
    {
        state.SkipWithError("tapserverd not built");
        return;
    }
    plat::test::World world;
    auto process = world.spawn("local", {server, "-o", world.dir() + "/frames.bin"});
    if (!process->expect("ready"))
    {
        state.SkipWithError("tapserverd did not start");
        return;
    }
    CZyTraceChannel channel("benchapp");
    if (!channel.connect())
    {
        state.SkipWithError("cannot register");
        return;
    }
    CZyTraceHelper* helper = CZyTraceHelper::getInstance();
    IZyTraceChannel* previous = helper->getChannel();
    helper->setChannel(&channel);
    CZyTraceScope scope(gsTraceServerScopeDef_bench_on);
    int i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(++i);
        scope.sendFormattedMessage("value %d of %s", i, "bench");
    }
    helper->setChannel(previous);
    if (!channel.isConnected())
        state.SkipWithError("connection lost");
}
BENCHMARK(BM_EnabledEndToEnd);
#endif
} // namespace

BENCHMARK_MAIN();
