// Kernel-trace inserts against their baselines, measured in the same run.
//
// BM_ClockGettime: one clock_gettime(CLOCK_MONOTONIC), the baseline of
// BM_InsertOff, an insert while the node does not record (one load of the
// node's state word). BM_WriteLine: a write(2) of the line an insert records
// to an open file, the baseline of BM_InsertOn, an insert while recording.
#include <plat/test/World.hpp>
#include <plat/trace.h>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// Emptied now and then so that a long run does not fill the disk.
constexpr int64_t kLinesPerEmptying = 100000;

void empty(benchmark::State& state, const std::string& path)
{
    state.PauseTiming();
    if (truncate(path.c_str(), 0) != 0)
        state.SkipWithError("cannot empty the recording");
    state.ResumeTiming();
}

void BM_ClockGettime(benchmark::State& state)
{
    timespec ts;
    for (auto _ : state)
    {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_InsertOff(benchmark::State& state)
{
    plat::test::World world;
    world.enter("local");
    for (auto _ : state)
        benchmark::DoNotOptimize(plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, 5, 1, 2));
    state.SetItemsProcessed(state.iterations());
}

void BM_WriteLine(benchmark::State& state)
{
    plat::test::World world;
    const std::string path = world.nodeDir("local") + "/baseline";
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    char line[128];
    const int n = snprintf(line, sizeof line, "%lld local %d 1 S 5 1 2\n", 1234567890123LL, int(getpid()));
    int64_t count = 0;
    for (auto _ : state)
    {
        if (write(fd, line, size_t(n)) != n)
            state.SkipWithError("write failed");
        if (++count % kLinesPerEmptying == 0)
            empty(state, path);
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

void BM_InsertOn(benchmark::State& state)
{
    plat::test::World world;
    world.enter("local");
    world.enableKtrace("local");
    const std::string path = world.nodeDir("local") + "/ktrace";
    int64_t count = 0;
    for (auto _ : state)
    {
        if (plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, 5, 1, 2) != 0)
            state.SkipWithError("insert failed");
        if (++count % kLinesPerEmptying == 0)
            empty(state, path);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ClockGettime);
BENCHMARK(BM_InsertOff);
BENCHMARK(BM_WriteLine);
BENCHMARK(BM_InsertOn);

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_InsertOff", "BM_ClockGettime", 2.0);
    reporter.printRatio("BM_InsertOn", "BM_WriteLine", 2.0);
    benchmark::Shutdown();
    return 0;
}
