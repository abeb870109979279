// Cost of trace points against an empty baseline: a disabled one, an
// enabled one through the cache of a channel connected to a live trace
// server, and an enabled one written directly to it (tapserverd beside this
// program, in a world of its own; skipped when it is not built), against
// a served write of the same 64 bytes to the least resource manager; and
// the client's part of that record alone (BM_TracePoint/EnabledRecordOnly).
// The /inTurns cases take the direct write (and the device write, and
// for reference the record made before a served write) in alternating
// phases with the served write: their median pair is the goal's figure. --server=PATH runs another build of tapserverd
// (before/after pairs).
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

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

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
class CChannelRecords
{
public:
    explicit CChannelRecords(unsigned cacheSize) : mChannel("benchapp"), mScope(gsTraceServerScopeDef_bench_on)
    {
        mChannel.setCacheSize(cacheSize);
        mChannel.setRingBufferingMode(true);
        mInUse.reset(new tracebench::CChannelInUse(mChannel));
    }
    const char* error() const { return mInUse->connected() ? nullptr : "cannot register"; }
    bool write()
    {
        // A 64-byte record: 4 header, 16 fixed and 44 text bytes.
        mScope.sendFormattedMessage("record %010llu of a trace throughput run", ++mCount);
        return true;
    }
    // What went wrong on the way, or null.
    const char* after() const
    {
        if (!mChannel.isConnected())
            return "connection lost";
        return mChannel.getQueueCount() != 0 ? "records left in the cache" : nullptr;
    }

private:
    CZyTraceChannel mChannel;
    std::unique_ptr<tracebench::CChannelInUse> mInUse;
    CZyTraceScope mScope;
    unsigned long long mCount = 0;
};

// The server's part alone: the same 64-byte record, made once, written to
// the channel's device node as the direct write does.
class CDeviceRecords
{
public:
    CDeviceRecords() : mChannel("benchraw"), mInUse(mChannel), mRecord(ZyTraceRecord::TEXT, ZyTraceLevel::MESSAGE, 56)
    {
        mFd = mInUse.connected() ? plat_open("/dev/rq5trace/benchraw", O_WRONLY) : -1;
        mRecord.writeUInt32(0);
        mRecord.writeUInt32(static_cast<tZyUInt32>(getpid()));
        mRecord.writeUInt32(0);
        mRecord.writeUInt16(0);
        mRecord.writeUInt16(0);
        mRecord.writeString("record 0000000001 of a trace throughput run", 400, 0);
        mRecord.finish();
    }
    ~CDeviceRecords()
    {
        if (mFd >= 0)
            plat_close(mFd);
    }
    const char* error() const { return mFd < 0 ? "cannot register" : nullptr; }
    bool write()
    {
        const ssize_t n = static_cast<ssize_t>(mRecord.getStreamLength());
        return plat_write(mFd, mRecord.getStreamPtr(), static_cast<size_t>(n)) == n;
    }
    const char* after() const { return nullptr; }

private:
    CZyTraceChannel mChannel;
    tracebench::CChannelInUse mInUse;
    CZyTraceMessageData mRecord;
    int mFd;
};

// The baseline of the direct write: a served write of the record's size,
// in the same world.
class CServedRecords
{
public:
    CServedRecords() : mRecord(64, 'r') { mFd = mPath.start() ? plat_open(mPath.path.c_str(), O_WRONLY) : -1; }
    ~CServedRecords()
    {
        if (mFd >= 0)
            plat_close(mFd);
    }
    const char* error() const { return mFd < 0 ? "no served path" : nullptr; }
    bool write() { return plat_write(mFd, mRecord.data(), mRecord.size()) == static_cast<ssize_t>(mRecord.size()); }
    const char* after() const { return nullptr; }

private:
    zybench::CServedPath mPath;
    std::vector<char> mRecord;
    int mFd;
};

// One record per iteration.
template <class R, class... A> void writeEach(benchmark::State& state, A... args)
{
    if (!serverRuns(state))
        return;
    R records(args...);
    if (records.error() != nullptr)
    {
        state.SkipWithError(records.error());
        return;
    }
    for (auto _ : state)
    {
        if (!records.write())
        {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    if (records.after() != nullptr)
        state.SkipWithError(records.after());
}

void BM_Enabled(benchmark::State& state, unsigned cacheSize)
{
    writeEach<CChannelRecords>(state, cacheSize);
}
BENCHMARK_CAPTURE(BM_Enabled, IntoCache, 1000u)->Name("BM_TracePoint/EnabledIntoCache")->UseRealTime();
BENCHMARK_CAPTURE(BM_Enabled, EndToEnd, 0u)->Name("BM_EnabledEndToEnd")->UseRealTime();

void BM_DeviceWrite64(benchmark::State& state)
{
    writeEach<CDeviceRecords>(state);
}
BENCHMARK(BM_DeviceWrite64)->UseRealTime();

void BM_ServedWrite64(benchmark::State& state)
{
    writeEach<CServedRecords>(state);
}
BENCHMARK(BM_ServedWrite64)->UseRealTime();

// Writes a phase times, and the first ones of a phase untimed: a server
// left idle through the other phase sleeps, and its first write wakes it.
const int kPhase = 256;
const int kWarm = 64;

// The ns of kPhase writes after kWarm, or -1 when one failed.
template <class R> long long timePhase(R& records)
{
    for (int i = 0; i < kWarm; ++i)
    {
        if (!records.write())
            return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPhase; ++i)
    {
        if (!records.write())
            return -1;
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// A case and the served write taken in turns, the order alternating, each
// iteration a phase of each: where a phase's threads run moves its time
// by more than the trace server's part, and phases in turns see the same
// load and mostly the same placement. The figure is the median of the
// iterations' ratios; the case's own phases are its time.
// The case; one that writes to a served path takes the baseline's (a
// process serves one at a time).
template <class R, class... A> std::unique_ptr<R> makeCase(CServedRecords& served, A... args)
{
    if constexpr (std::is_constructible<R, CServedRecords&>::value)
        return std::unique_ptr<R>(new R(served));
    else
        return std::unique_ptr<R>(new R(args...));
}

template <class R, class... A> void writeInTurns(benchmark::State& state, A... args)
{
    if (!serverRuns(state))
        return;
    CServedRecords served; // forked before the channel's threads start
    const std::unique_ptr<R> made = makeCase<R>(served, args...);
    R& records = *made;
    const char* error = records.error() != nullptr ? records.error() : served.error();
    if (error != nullptr)
    {
        state.SkipWithError(error);
        return;
    }
    std::vector<double> ratios;
    long long servedTotal = 0;
    bool caseFirst = true;
    for (auto _ : state)
    {
        long long took[2] = {0, 0}; // served, the case
        for (int turn = 0; turn < 2; ++turn)
        {
            const bool own = (turn == 0) == caseFirst;
            took[own ? 1 : 0] = own ? timePhase(records) : timePhase(served);
        }
        if (took[0] <= 0 || took[1] < 0)
        {
            state.SkipWithError("write failed");
            return;
        }
        caseFirst = !caseFirst;
        servedTotal += took[0];
        ratios.push_back(static_cast<double>(took[1]) / static_cast<double>(took[0]));
        state.SetIterationTime(static_cast<double>(took[1]) / 1e9);
    }
    const double writes = static_cast<double>(state.iterations()) * kPhase;
    state.SetItemsProcessed(static_cast<int64_t>(writes));
    state.counters["served_ns"] = static_cast<double>(servedTotal) / writes;
    std::sort(ratios.begin(), ratios.end());
    state.counters["pair_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    if (records.after() != nullptr)
        state.SkipWithError(records.after());
}

void BM_EnabledEndToEndInTurns(benchmark::State& state)
{
    writeInTurns<CChannelRecords>(state, 0u);
}
BENCHMARK(BM_EnabledEndToEndInTurns)->Name("BM_EnabledEndToEnd/inTurns")->UseManualTime();

void BM_DeviceWrite64InTurns(benchmark::State& state)
{
    writeInTurns<CDeviceRecords>(state);
}
BENCHMARK(BM_DeviceWrite64InTurns)->Name("BM_DeviceWrite64/inTurns")->UseManualTime();

// The floor of the direct write, for reference: the client's part of the
// record (made and dropped as in BM_TracePoint/EnabledRecordOnly), then a
// served write of its size; a trace server that cost no more than the
// least resource manager would make the direct write this.
class CRecordThenServed
{
public:
    explicit CRecordThenServed(CServedRecords& served)
        : mHelper(CZyTraceHelper::getInstance()), mPrevious(mHelper->getChannel()), mServed(served),
          mScope(gsTraceServerScopeDef_bench_on)
    {
        mHelper->setChannel(&mDrop);
    }
    ~CRecordThenServed() { mHelper->setChannel(mPrevious); }
    const char* error() const { return mServed.error(); }
    bool write()
    {
        mScope.sendFormattedMessage("record %010llu of a trace throughput run", ++mCount);
        return mServed.write();
    }
    const char* after() const { return nullptr; }

private:
    CZyTraceHelper* mHelper;
    IZyTraceChannel* mPrevious;
    CDropChannel mDrop;
    CServedRecords& mServed;
    CZyTraceScope mScope;
    unsigned long long mCount = 0;
};

void BM_RecordThenServedWrite64InTurns(benchmark::State& state)
{
    writeInTurns<CRecordThenServed>(state);
}
BENCHMARK(BM_RecordThenServedWrite64InTurns)->Name("BM_RecordThenServedWrite64/inTurns")->UseManualTime();
#endif
} // namespace

#if TAPCLIENT_BENCH_WORLD
// The ratio reporter, which also keeps the cases in turns: their median
// pair and the served write's time in them.
class CTurnsReporter : public zybench::CRatioReporter
{
public:
    void ReportRuns(std::vector<Run> const& runs) override
    {
        CRatioReporter::ReportRuns(runs);
        for (Run const& run : runs)
        {
            if (!isFigure(run))
                continue;
            const auto pair = run.counters.find("pair_ratio");
            const auto served = run.counters.find("served_ns");
            const auto items = run.counters.find("items_per_second");
            if (pair != run.counters.end() && served != run.counters.end() && items != run.counters.end() &&
                items->second.value > 0)
                mTurns[run.run_name.function_name] =
                    STurns{pair->second.value, 1e9 / items->second.value, served->second.value};
        }
    }

    void printTurns(const std::string& name, double goal = 0) const
    {
        const auto t = mTurns.find(name);
        if (t == mTurns.end())
            return;
        std::printf("%s / BM_ServedWrite64 in turns = %.3f   (median pair; all phases %.1f / %.1f ns per item",
                    name.c_str(), t->second.ratio, t->second.ns, t->second.servedNs);
        if (goal > 0)
            std::printf("; goal <= %.2f", goal);
        std::printf(")\n");
    }

private:
    struct STurns
    {
        double ratio;
        double ns;
        double servedNs;
    };
    std::map<std::string, STurns> mTurns;
};
#else
typedef zybench::CRatioReporter CTurnsReporter;
#endif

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
    CTurnsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
#if TAPCLIENT_BENCH_WORLD
    // The goal's figure: the phases in turns (the separate cases below can
    // land in different placements of their threads).
    reporter.printTurns("BM_EnabledEndToEnd/inTurns", 1.3);
    reporter.printTurns("BM_DeviceWrite64/inTurns");
    reporter.printTurns("BM_RecordThenServedWrite64/inTurns"); // the floor
#endif
    reporter.printRatio("BM_EnabledEndToEnd", "BM_ServedWrite64");
    reporter.printRatio("BM_EnabledEndToEnd", "BM_ServedWrite64", 0, zybench::CRatioReporter::Measure::CpuTime);
    reporter.printRatio("BM_TracePoint/EnabledIntoCache", "BM_ServedWrite64");
    reporter.printRatio("BM_DeviceWrite64", "BM_ServedWrite64");
    reporter.printRatio("BM_TracePoint/EnabledRecordOnly", "BM_ServedWrite64");
    benchmark::Shutdown();
    return 0;
}
