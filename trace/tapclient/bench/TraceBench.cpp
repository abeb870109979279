// Cost of trace points against an empty baseline: a disabled one, an
// enabled one through the cache of a channel connected to a live trace
// server, and an enabled one written directly to it (tapserverd beside this
// program, in a world of its own; skipped when it is not built), against
// a served write of the same 64 bytes to the least resource manager; and
// the client's part of that record alone (BM_TracePoint/EnabledRecordOnly).
// --server=PATH runs another build of tapserverd (before/after pairs).
#include <tapclient/ZyTraceChannel.hpp>
#include <tapclient/ZyTraceHelper.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeManager.hpp>

#if TAPCLIENT_BENCH_WORLD
#include <plat/fd.h>
#include <plat/test/World.hpp>
#include <zybench/ServedPath.hpp>
#endif

#include <benchmark/benchmark.h>
#include <tracebench/ChannelInUse.hpp>
#include <zybench/RatioReporter.hpp>
#include <zybench/BesideMe.hpp>

#include <fcntl.h>
#include <vector>

#include <climits>
#include <cstring>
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

// One formatted message per iteration on a scope that is off: the level
// test alone.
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

// A channel that takes each record and keeps nothing.
class CDropChannel : public IZyTraceChannel
{
public:
    bool writeMessage(const CZyTraceMessageData& msg) override
    {
        benchmark::DoNotOptimize(msg.getStreamPtr());
        return true;
    }
    bool connect() override { return true; }
    void disconnect() override {}
    bool getTraceServerVersion(CZyVersion&) override { return false; }
};

// The client's part of an enabled record: the 64-byte record of
// BM_EnabledEndToEnd made and handed to a channel that drops it, so what
// the client does outside the device write is measured alone.
void BM_EnabledRecordOnly(benchmark::State& state)
{
    setUp();
    CZyTraceHelper* helper = CZyTraceHelper::getInstance();
    IZyTraceChannel* previous = helper->getChannel();
    CDropChannel drop;
    helper->setChannel(&drop);
    CZyTraceScope scope(gsTraceServerScopeDef_bench_on);
    unsigned long long i = 0;
    for (auto _ : state)
    {
        scope.sendFormattedMessage("record %010llu of a trace throughput run", ++i);
    }
    helper->setChannel(previous);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_EnabledRecordOnly)->Name("BM_TracePoint/EnabledRecordOnly");

#if TAPCLIENT_BENCH_WORLD
std::string sServer;

// One trace server for the whole run, started at first use.
struct SBenchServer
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> process;
    const char* error = nullptr;
};

SBenchServer& benchServer()
{
    static SBenchServer server;
    if (server.world || server.error)
        return server;
    const std::string path = sServer.empty() ? zybench::besideMe("tapserverd") : sServer;
    if (access(path.c_str(), X_OK) != 0)
    {
        server.error = "tapserverd not built";
        return server;
    }
    server.world.reset(new plat::test::World());
    server.process = server.world->spawn("local", {path, "-o", server.world->dir() + "/frames.bin"});
    if (!server.process->expect("ready"))
        server.error = "tapserverd did not start";
    return server;
}

// The running server, or false with the case skipped.
bool serverRuns(benchmark::State& state)
{
    setUp();
    SBenchServer& server = benchServer();
    if (server.error)
    {
        state.SkipWithError(server.error);
        return false;
    }
    return true;
}

// Enabled records on a channel registered with the running server: with
// a cache of 1000 (oldest dropped) each record goes through the cache's
// queue and its flush, without one only the direct write.
void BM_Enabled(benchmark::State& state, unsigned cacheSize)
{
    if (!serverRuns(state))
    {
        return;
    }
    CZyTraceChannel channel("benchapp");
    channel.setCacheSize(cacheSize);
    channel.setRingBufferingMode(true);
    tracebench::CChannelInUse inUse(channel);
    if (!inUse.connected())
    {
        state.SkipWithError("cannot register");
        return;
    }
    CZyTraceScope scope(gsTraceServerScopeDef_bench_on);
    unsigned long long i = 0;
    for (auto _ : state)
    {
        // A 64-byte record: 4 header, 16 fixed and 44 text bytes.
        scope.sendFormattedMessage("record %010llu of a trace throughput run", ++i);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    const int left = channel.getQueueCount();
    if (!channel.isConnected())
        state.SkipWithError("connection lost");
    else if (left != 0)
        state.SkipWithError("records left in the cache");
}
BENCHMARK_CAPTURE(BM_Enabled, IntoCache, 1000u)->Name("BM_TracePoint/EnabledIntoCache")->UseRealTime();
BENCHMARK_CAPTURE(BM_Enabled, EndToEnd, 0u)->Name("BM_EnabledEndToEnd")->UseRealTime();

// The server's part alone: the same 64-byte record, made once, written to
// the channel's device node as the direct write does.
void BM_DeviceWrite64(benchmark::State& state)
{
    if (!serverRuns(state))
    {
        return;
    }
    CZyTraceChannel channel("benchraw");
    tracebench::CChannelInUse inUse(channel);
    const int fd = inUse.connected() ? plat_open("/dev/rq5trace/benchraw", O_WRONLY) : -1;
    if (fd < 0)
    {
        state.SkipWithError("cannot register");
        return;
    }
    CZyTraceMessageData record(ZyTraceRecord::TEXT, ZyTraceLevel::MESSAGE, 56);
    record.writeUInt32(0);
    record.writeUInt32(static_cast<tZyUInt32>(getpid()));
    record.writeUInt32(0);
    record.writeUInt16(0);
    record.writeUInt16(0);
    record.writeString("record 0000000001 of a trace throughput run", 400, 0);
    record.finish();
    const ssize_t n = static_cast<ssize_t>(record.getStreamLength());
    for (auto _ : state)
    {
        if (plat_write(fd, record.getStreamPtr(), static_cast<size_t>(n)) != n)
        {
            state.SkipWithError("write failed");
            break;
        }
    }
    plat_close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DeviceWrite64)->UseRealTime();

// The baseline of the direct write: a served write of the record's size,
// in the same world.
void BM_ServedWrite64(benchmark::State& state)
{
    if (!serverRuns(state))
    {
        return;
    }
    zybench::CServedPath path;
    const int fd = path.start() ? plat_open(path.path.c_str(), O_WRONLY) : -1;
    if (fd < 0)
    {
        state.SkipWithError("no served path");
        return;
    }
    std::vector<char> record(64, 'r');
    for (auto _ : state)
    {
        if (plat_write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size()))
        {
            state.SkipWithError("write failed");
            break;
        }
    }
    plat_close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ServedWrite64)->UseRealTime();
#endif
} // namespace

int main(int argc, char** argv)
{
#if TAPCLIENT_BENCH_WORLD
    std::vector<char*> own;
    for (int i = 0; i < argc; ++i)
    {
        if (strncmp(argv[i], "--server=", 9) == 0)
            sServer = argv[i] + 9;
        else
            own.push_back(argv[i]);
    }
    argc = static_cast<int>(own.size());
    own.push_back(nullptr);
    argv = own.data();
#endif
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_EnabledEndToEnd", "BM_ServedWrite64", 1.3);
    reporter.printRatio("BM_EnabledEndToEnd", "BM_ServedWrite64", 0, zybench::CRatioReporter::Measure::CpuTime);
    reporter.printRatio("BM_TracePoint/EnabledIntoCache", "BM_ServedWrite64");
    reporter.printRatio("BM_DeviceWrite64", "BM_ServedWrite64");
    reporter.printRatio("BM_TracePoint/EnabledRecordOnly", "BM_ServedWrite64");
    benchmark::Shutdown();
    return 0;
}
