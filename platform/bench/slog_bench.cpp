// One system-log record against the same record written by opening,
// writing and closing the log file (the baseline).
//
// BM_SlogOpenWriteClose: the baseline, a record of the same size appended
// through its own open and close. BM_Slogf: plat_slogf into the node's log
// of a fresh world. Compare the figures of one run as ratios.
#include <plat/slog.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <time.h>
#include <unistd.h>

namespace
{

// Emptied now and then so that a long run does not fill the disk.
constexpr int64_t kRecordsPerEmptying = 100000;

void emptyLog(benchmark::State& state, const std::string& path)
{
    state.PauseTiming();
    if (truncate(path.c_str(), 0) != 0)
        state.SkipWithError("cannot empty the log");
    state.ResumeTiming();
}

void BM_SlogOpenWriteClose(benchmark::State& state)
{
    plat::test::World world;
    world.enableSlog("local");
    const std::string path = world.nodeDir("local") + "/slog";
    char text[64];
    char line[256];
    int64_t n = 0;
    for (auto _ : state)
    {
        // What plat_slogf formats for the record, then its own open and close.
        std::snprintf(text, sizeof text, "record %lld", (long long)n);
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        int m = std::snprintf(line, sizeof line, "%lld local %d 1 %d %d %s\n",
                              (long long)ts.tv_sec * 1000000000 + ts.tv_nsec, int(getpid()), PLAT_SLOG_SETCODE(7, 1),
                              PLAT_SLOG_INFO, text);
        int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 || write(fd, line, size_t(m)) != m)
            state.SkipWithError("write failed");
        if (fd >= 0)
            close(fd);
        if (++n % kRecordsPerEmptying == 0)
            emptyLog(state, path);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Slogf(benchmark::State& state)
{
    plat::test::World world;
    world.enableSlog("local");
    const std::string path = world.nodeDir("local") + "/slog";
    int64_t n = 0;
    for (auto _ : state)
    {
        if (plat_slogf(PLAT_SLOG_SETCODE(7, 1), PLAT_SLOG_INFO, "record %lld", (long long)n) < 0)
            state.SkipWithError("plat_slogf failed");
        if (++n % kRecordsPerEmptying == 0)
            emptyLog(state, path);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_SlogOpenWriteClose);
BENCHMARK(BM_Slogf);
