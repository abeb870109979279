// Costs on the paths every service-interface message takes: the filter
// query of a stream opening and one console record. Each has a baseline in the
// same run (a bare lookup, a bare writev).
#include <svclink_tap/MulticoreConsole.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace
{
void fillFilters(int n)
{
    ZyDebug::removeDSIFilter(CZyString(), 0);
    for (int i = 0; i < n; ++i)
    {
        char name[64];
        std::snprintf(name, sizeof name, "role%d.Service%d", i, i);
        ZyDebug::addDSIFilter(CZyString(name), ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_OUTPUT);
    }
}

// Baseline: one std::map lookup per name of the four-name query.
void BM_FilterBaselineStdMap(benchmark::State& state)
{
    std::map<std::string, unsigned> table;
    for (int i = 0; i < state.range(0); ++i)
    {
        table["role" + std::to_string(i) + ".Service" + std::to_string(i)] = 2;
    }
    std::string const names[4] = {"roleX.ServiceX", "roleX.*", "*.ServiceX", "*.*"};
    for (auto _ : state)
    {
        unsigned flags = 0;
        for (auto const& n : names)
        {
            auto it = table.find(n);
            flags |= it != table.end() ? it->second : 0u;
        }
        benchmark::DoNotOptimize(flags);
    }
}
BENCHMARK(BM_FilterBaselineStdMap)->Arg(0)->Arg(16)->Arg(256);

void BM_GetDSITraceFlags(benchmark::State& state)
{
    fillFilters(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ZyDebug::getDSITraceFlags("roleX.ServiceX", 0x80000001u));
    }
    ZyDebug::removeDSIFilter(CZyString(), 0);
}
BENCHMARK(BM_GetDSITraceFlags)->Arg(0)->Arg(16)->Arg(256);

int openNull()
{
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

// A console record's gathered write (record header, header, body) to fd,
// without the console.
void writeRecords(benchmark::State& state, int fd)
{
    char header[40] = {};
    char body[256] = {};
    char record[48] = {};
    iovec parts[3] = {{record, sizeof record}, {header, sizeof header}, {body, sizeof body}};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(::writev(fd, parts, 3));
    }
}

// Baseline: the same gathered write without the console.
void BM_RecordBaselineWritev(benchmark::State& state)
{
    int const fd = openNull();
    writeRecords(state, fd);
    ::close(fd);
}
BENCHMARK(BM_RecordBaselineWritev);

void BM_ConsoleRecord(benchmark::State& state)
{
    char dir[] = "/tmp/svclink_tap_benchXXXXXX";
    if (mkdtemp(dir) == nullptr)
    {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string const navi = std::string(dir) + "/navi";
    mkdir(navi.c_str(), 0755);
    setenv("MULTICORE_PATH", dir, 1);
    int const fd = ::open((navi + "/M").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ::close(fd);
    ZyDebug::addDSIFilter("role.Service", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_OUTPUT);
    char header[40] = {};
    char body[256] = {};
    iovec parts[2] = {{header, sizeof header}, {body, sizeof body}};
    CMulticoreConsole console;
    if (!console.open("role.Service", 1, 0, 0x80000000u, false))
    {
        state.SkipWithError("console did not open");
        return;
    }
    for (auto _ : state)
    {
        console.writev(parts, 2, true);
    }
    ZyDebug::removeDSIFilter(CZyString(), 0);
    unlink((navi + "/M").c_str());
    rmdir(navi.c_str());
    rmdir(dir);
}
BENCHMARK(BM_ConsoleRecord);
// The console writes a regular file here: the baseline does the same.
void BM_RecordBaselineFile(benchmark::State& state)
{
    char path[] = "/tmp/svclink_tap_benchfileXXXXXX";
    int const fd = mkstemp(path);
    writeRecords(state, fd);
    ::close(fd);
    unlink(path);
}
BENCHMARK(BM_RecordBaselineFile);
} // namespace

BENCHMARK_MAIN();
