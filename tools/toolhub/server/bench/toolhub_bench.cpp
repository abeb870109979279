// toolhub's output paths against plain file writes of the same lines,
// measured in the same run (a running toolhub in a fresh world).
//
// BM_FileSink: a plug-in thread writes N lines through the write callback
// to the file sink; the baseline is one thread writing the same lines to a
// file opened with the same flags (append, synchronous) in the same folder.
// BM_InDevice: this process writes N lines through /dev/toolhub/in to a
// tool with the file sink, against writing them to the file directly.
// BM_ClientSink: N lines written through /dev/toolhub/in and read back
// through the client sink, against the same file write as baseline.
// Each reports "ratio" = toolhub's time / the baseline's.
#include <plat/fd.h>
#include <plat/test/World.hpp>
#include <toolhub/toolhub_commands.h>

#include <zybench/BesideMe.hpp>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kLines = 1000;
// Bounds every wait for the hub: a run of 1000 lines takes milliseconds.
constexpr std::chrono::seconds kWait(20);

struct Hub
{
    plat::test::World world;
    std::unique_ptr<plat::test::Process> proc;
    int cmd = -1;
    std::string dir;
    // Why the hub cannot be measured, or empty.
    std::string failure;

    Hub()
    {
        // The programs are built beside the benchmark.
        zybench::defaultBinDir();
        world.enter("local");
        const char* lib = getenv("ZY_LIB_DIR");
        const std::string bin = plat::test::World::binary("toolhub");
        std::string libdir = lib ? lib : bin.substr(0, bin.rfind('/')) + "/../lib";
        proc = world.spawn("local", {bin}, {"TOOLHUB_FOREGROUND=1", "LD_LIBRARY_PATH=" + libdir});
        if (!proc->expect("ready"))
        {
            failure = "toolhub (" + bin + ") did not say ready; ZY_BIN_DIR names the folder of the programs";
            return;
        }
        cmd = plat_open(TOOLHUB_CMD_DEVICE, O_RDWR);
        if (cmd < 0)
            failure = std::string("cannot open ") + TOOLHUB_CMD_DEVICE + ": " + strerror(errno);
        dir = world.nodeDir("local") + "/shm/toolhub/filelog";
    }
    ~Hub()
    {
        if (cmd >= 0)
            plat_close(cmd);
    }

    // False, with the reason in failure, when the hub is not there.
    bool usable(benchmark::State& state)
    {
        if (!failure.empty())
            state.SkipWithError(failure.c_str());
        return failure.empty();
    }

    int32_t command(int code, const char* name, int sink = 0)
    {
        char buf[1208] = {};
        strncpy(buf, name, 199);
        memcpy(buf + 200, &sink, sizeof sink);
        plat_devctl(cmd, code, buf, PLAT_DEVCTL_DATA_SIZE(code), nullptr);
        int32_t r;
        memcpy(&r, buf, sizeof r);
        return r;
    }

    // Until the tool's status is want; false (and failure says so) after kWait.
    bool awaitStatus(const char* name, const char* want)
    {
        const auto end = Clock::now() + kWait;
        std::string last;
        while ((last = status(name)) != want)
        {
            if (Clock::now() > end)
            {
                failure = std::string(name) + " is \"" + last + "\", not \"" + want + "\", after " +
                          std::to_string(kWait.count()) + " s";
                return false;
            }
        }
        return true;
    }

    // thtest running until stopped, with the sink; its tool id, or -1.
    int32_t startRunning(int sink)
    {
        toolhub_start_t s;
        memset(&s, 0, sizeof s);
        strcpy(s.name, "thtest");
        s.sink_id = sink;
        plat_devctl(cmd, TOOL_START, &s, sizeof s, nullptr);
        if (!awaitStatus("thtest", "running"))
            return -1;
        return 1; // the first name of a fresh toolhub
    }

    std::string status(const char* name)
    {
        toolhub_status_t s;
        memset(&s, 0, sizeof s);
        strcpy(s.name, name);
        if (plat_devctl(cmd, TOOL_STATUS, &s, sizeof s, nullptr) != 0)
            return "(no status)";
        s.text[sizeof s.text - 1] = '\0';
        return s.text;
    }
};

double baseline(const std::string& dir, const char* tool)
{
    const std::string path = dir + "/baseline.txt";
    auto t0 = Clock::now();
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_SYNC | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char line[64];
    for (int i = 0; i < kLines; ++i)
    {
        int n = snprintf(line, sizeof line, "[%s] line %d\n", tool, i);
        if (write(fd, line, size_t(n)) != n)
            break;
    }
    close(fd);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Sums of one benchmark's runs; the ratio is taken over all of them.
struct Totals
{
    double hub = 0;
    double base = 0;
    void add(benchmark::State& state, double h, double b)
    {
        hub += h;
        base += b;
        state.SetIterationTime(h);
    }
    void report(benchmark::State& state) const { state.counters["ratio"] = base > 0 ? hub / base : 0; }
};

void BM_FileSink(benchmark::State& state)
{
    Hub hub;
    if (!hub.usable(state))
        return;
    Totals totals;
    for (auto _ : state)
    {
        const double base = baseline(hub.dir, "thtest");
        toolhub_start_t s;
        memset(&s, 0, sizeof s);
        strcpy(s.name, "thtest");
        snprintf(s.options, sizeof s.options, "-l %d -x", kLines);
        s.sink_id = TOOLHUB_SINK_FILE;
        auto t0 = Clock::now();
        plat_devctl(hub.cmd, TOOL_START, &s, sizeof s, nullptr);
        if (!hub.awaitStatus("thtest", "stopped"))
        {
            hub.usable(state);
            return;
        }
        totals.add(state, std::chrono::duration<double>(Clock::now() - t0).count(), base);
    }
    totals.report(state);
}

// Lines through the in device of a registered tool (no thread of its own).
double inLines(Hub& hub, int in, int32_t id)
{
    char line[64];
    auto t0 = Clock::now();
    for (int i = 0; i < kLines; ++i)
    {
        int n = snprintf(line, sizeof line, "%d line %d", id, i);
        plat_write(in, line, size_t(n));
    }
    (void)hub;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_InDevice(benchmark::State& state)
{
    Hub hub;
    const int32_t id = hub.usable(state) ? hub.startRunning(TOOLHUB_SINK_FILE) : -1;
    if (id < 0)
    {
        hub.usable(state);
        return;
    }
    int in = plat_open(TOOLHUB_IN_DEVICE, O_WRONLY);
    Totals totals;
    for (auto _ : state)
    {
        const double base = baseline(hub.dir, "thtest");
        totals.add(state, inLines(hub, in, id), base);
    }
    totals.report(state);
    plat_close(in);
}

void BM_ClientSink(benchmark::State& state)
{
    Hub hub;
    const int32_t id = hub.usable(state) ? hub.startRunning(TOOLHUB_SINK_CLIENT) : -1;
    if (id < 0)
    {
        hub.usable(state);
        return;
    }
    int in = plat_open(TOOLHUB_IN_DEVICE, O_WRONLY);
    char buf[999];
    Totals totals;
    for (auto _ : state)
    {
        const double base = baseline(hub.dir, "thtest");
        auto t0 = Clock::now();
        inLines(hub, in, id);
        size_t want = 0;
        for (int i = 0; i < kLines; ++i)
            want += size_t(snprintf(buf, sizeof buf, "[thtest] line %d\n", i));
        size_t got = 0;
        while (got < want)
        {
            ssize_t n = plat_read(hub.cmd, buf, sizeof buf);
            if (n < 0)
                break;
            got += size_t(n);
        }
        totals.add(state, std::chrono::duration<double>(Clock::now() - t0).count(), base);
    }
    totals.report(state);
    plat_close(in);
}
} // namespace

BENCHMARK(BM_FileSink)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InDevice)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClientSink)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
