// swdl_slave_bench: the hand-over of a data object to a running FlashAgent,
// against the transport's floor.
//   BM_HandOver/N     requestCreateDataObject of an N-byte stream object on
//                     the generated SGSwdl proxy (the master's path), until
//                     responseDataObjectCreated; then the object is deleted.
//   BM_RawSegments/N  the same N bytes with plat_msg_send to a receiving
//                     thread of another process, in 4056-byte messages each
//                     answered empty.
// The figure: BM_HandOver/1048576's time per item at most twice the
// baseline's (at least half its rate); 64 KiB and 8 MiB beside it.
//   swdl_slave_bench --receive   the baseline's receiving process
#include <interfaces/SGSwdlClientBase.hpp>
#include <interfaces/SGSwdlDSIForms.hpp>
#include <interfaces/SGSwdlEvents.hpp>

#include <testkit/FrameworkProcess.hpp>
#include <testkit/FrameworkTest.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

std::size_t const kSegment = 4056;
unsigned short const kSender = 1, kClient = 3;

int receive()
{
    int const chid = plat_channel_create(0);
    if (chid < 0)
        return 1;
    std::printf("chid %d pid %d\n", chid, static_cast<int>(getpid()));
    std::fflush(stdout);
    std::vector<char> buf(kSegment);
    for (;;)
    {
        struct plat_msg_info info;
        int const rcvid = plat_msg_receive(chid, buf.data(), buf.size(), &info);
        if (rcvid > 0)
            plat_msg_reply(rcvid, 0, nullptr, 0u);
    }
}

// The agent's client in the bench process's thread kClient; answers wake
// the benchmark's thread. As a master's handler does, it deletes a created
// object on its answer, in its own thread.
class CBenchClient : public CSGSwdlClientBase
{
public:
    CBenchClient() : CSGSwdlClientBase("ZySWDLDeviceController") {}
    void componentConnected(CZyProxyBase&) override { signal(true, -1); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseDataObjectCreated(SGSwdl::DataObjectInfo const& info) override
    {
        if (info.objectId >= 0)
            mpProxy->requestDeleteDataObject(static_cast<tZyUInt32>(info.objectId));
        signal(mConnected, info.objectId);
    }
    void requestCreateDataObjectFailed(ZyServices::ResultType) override { signal(mConnected, -2); }

    void signal(bool connected, tZyInt32 id)
    {
        std::lock_guard<std::mutex> g(mLock);
        mConnected = connected;
        mLastId = id;
        ++mAnswers;
        mCond.notify_all();
    }
    // The id of the next answer after answers; -3 after 30 s.
    tZyInt32 waitAnswer(unsigned long answers)
    {
        std::unique_lock<std::mutex> g(mLock);
        if (!mCond.wait_for(g, std::chrono::seconds(30), [&] { return mAnswers > answers; }))
            return -3;
        return mLastId;
    }
    unsigned long answers()
    {
        std::lock_guard<std::mutex> g(mLock);
        return mAnswers;
    }

    std::mutex mLock;
    std::condition_variable mCond;
    bool mConnected = false;
    tZyInt32 mLastId = -1;
    unsigned long mAnswers = 0;
};

// The world, the name registry, FlashAgent, the receiving process and this
// process's framework side, made once.
struct SBench
{
    SBench()
    {
        world.enter();
        registry = fwtest::startNameregistry(world);
        agent = world.spawn("local", {World::binary("FlashAgent")}, {"HOSTNAME=hu-omap"});
        receiver = world.spawn("local", {self(), "--receive"});
        std::string line;
        int chid = -1, pid = -1;
        if (receiver->readLine(line) && std::sscanf(line.c_str(), "chid %d pid %d", &chid, &pid) == 2)
            ZyChannelAccess::attach(coid, chid, pid, 0u);
        startClient();
    }

    static std::string self()
    {
        char path[PATH_MAX];
        ssize_t const n = readlink("/proc/self/exe", path, sizeof path - 1);
        path[n > 0 ? n : 0] = 0;
        return path;
    }

    void startClient()
    {
        name = "ZySWDLDeviceController.SGSwdl";
        entries.push_back({name.c_str(), CZyComponentAddress(kSender, 1), -1, false, true, SGSwdl::MAJOR_VERSION,
                           SGSwdl::MINOR_VERSION, true, true, false, false});
        imports.push_back(SZyDSIImportEntry(name.c_str(), 1, SGSwdl::MAJOR_VERSION, SGSwdl::MINOR_VERSION,
                                            &SGSwdl::deserializeResponseEventDSI, &SGSwdl::serializeRequestEventDSI));
        dsi = {nullptr, 0u, imports.data(), static_cast<unsigned>(imports.size()), kSender};
        setup.processName = "swdl_slave_bench";
        setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                      {"DSISend", kSender, fwtest::defaultParam(), ""},
                      {"DSIReceive", 2, fwtest::defaultParam(), ""},
                      {"BenchClient", kClient, fwtest::defaultParam(), ""}};
        setup.serviceThreads = {{"BenchClient", none, 1}};
        setup.registry = CZyComponentRegistry(entries.data(), static_cast<int>(entries.size()));
        setup.dsi = &dsi;
        process.reset(new fwtest::CFrameworkProcess(setup));
        if (!process->start())
            return;
        unsigned long const before = 0;
        fwtest::runInThread(kClient, [this] { client.reset(new CBenchClient()); });
        connected = client && client->waitAnswer(before) == -1 && client->mConnected;
    }

    World world;
    std::unique_ptr<Process> registry, agent, receiver;
    int coid = -1;
    std::string name;
    std::vector<CZyComponentRegistry::CZyEntry> entries;
    std::vector<SZyDSIImportEntry> imports;
    ZyApplication::SZyDSIConfig dsi{};
    CZyComponentMux::tCreator const none[1] = {nullptr};
    fwtest::SProcessSetup setup;
    std::unique_ptr<fwtest::CFrameworkProcess> process;
    std::unique_ptr<CBenchClient> client;
    bool connected = false;
};

std::unique_ptr<SBench> gBench;

SBench& bench()
{
    if (!gBench)
        gBench.reset(new SBench());
    return *gBench;
}

void BM_HandOver(benchmark::State& state)
{
    SBench& b = bench();
    if (!b.connected)
    {
        state.SkipWithError("no connection to FlashAgent");
        return;
    }
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(i);
    SGSwdl::DataObject object;
    object.name = "bench";
    object.type = 2;
    object.size = static_cast<tZyUInt32>(n);
    object.data.copyTo(bytes.data(), static_cast<unsigned>(n), 0);
    CBenchClient& c = *b.client;
    for (auto _ : state)
    {
        unsigned long const before = c.answers();
        int sequence = -1;
        fwtest::runInThread(kClient, [&] { sequence = c.getProxy()->requestCreateDataObject(c, object); });
        if ((sequence < 0 ? -2 : c.waitAnswer(before)) < 0)
        {
            state.SkipWithError("no object created");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_RawSegments(benchmark::State& state)
{
    SBench& b = bench();
    if (b.coid < 0)
    {
        state.SkipWithError("no receiving process");
        return;
    }
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    std::vector<char> out(n, 'a');
    for (auto _ : state)
    {
        for (std::size_t done = 0; done < n; done += kSegment)
        {
            std::size_t const part = n - done < kSegment ? n - done : kSegment;
            if (plat_msg_send(b.coid, out.data() + done, part, nullptr, 0u) < 0)
            {
                state.SkipWithError("send failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(BM_HandOver)->UseRealTime()->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
BENCHMARK(BM_RawSegments)->UseRealTime()->Arg(64 << 10)->Arg(1 << 20)->Arg(8 << 20);
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--receive") == 0)
        return receive();
    if (std::getenv("ZY_BIN_DIR") == nullptr)
    {
        std::string const self = SBench::self();
        setenv("ZY_BIN_DIR", self.substr(0, self.rfind('/')).c_str(), 1);
    }
    std::vector<char*> args;
    if (!zybench::initInterleaved(argc, argv, args))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nRatios (wall time per item, medians where repeated; goal: at most 2, half the baseline's rate):\n");
    for (std::string const n : {"65536", "1048576", "8388608"})
        reporter.printRatio("BM_HandOver/" + n, "BM_RawSegments/" + n, n == "1048576" ? 2.0 : 0.0);
    // The framework side ends before the world's processes.
    if (gBench)
    {
        SBench& b = *gBench;
        if (b.client)
            fwtest::runInThread(kClient, [&b] { b.client.reset(); });
        if (b.process)
            b.process->stop();
        gBench.reset();
    }
    return 0;
}
