// most_bench: a MOST control message's round trip through the MOST service,
// against the bare platform round trip between the same two nodes.
//
//   BM_MostRoundTrip           this process, a DSYSMOSTServer client on node
//                              local, sends a Get through `most` on local,
//                              the simulated ring and `most` on slave to
//                              FBlock 0x22/0x01 of an auto-status most-probe
//                              on slave, and waits for its Status
//   BM_MostRoundTrip/sameNode  the same to FBlock 0x22/0x02 of an auto-status
//                              most-probe on local: client, `most`, client
//   BM_MostCrossing            a Get of the FBlock info of slave's
//                              EnhancedTestability (0x0F/0x00), which `most`
//                              serves in its MOSTThread: through `most` on
//                              local and the ring to slave's MOSTThread and
//                              back; no framework crossing on slave, only
//                              this client's own to `most` on local
//   BM_RawRoundTrip            a platform message round trip between this
//                              process on local and plat_probe on slave
//
// Each case times one round trip from the send in the client's framework
// thread to the answer there. The MOST cases count "handoffs": the threads
// of the world's processes (both `most`, the ring's, the probes) that went
// to sleep per round trip, from the scheduler's counts in /proc; each is a
// wake-up of a thread by another. --benchmark_repetitions=N prints the ratios of
// the medians. The run makes its own world of two nodes with a name
// registry on each; the programs are found beside this one (ZY_BIN_DIR).
#include <interfaces/DSYSMOSTServerClientBase.hpp>
#include <interfaces/DSYSMOSTServerEvents.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <zybench/RatioReporter.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

int const kStartMs = 30000;
std::chrono::seconds const kAnswerWait(5);
unsigned short const kSender = 1;
unsigned short const kClientThread = 3;
tZyUInt32 const kRegisterId = 1;
// The ring address of slave (0x0100 + position); the probe on local is
// addressed by its client address at local's server.
tZyUInt16 const kSlaveNode = 0x0101;
tZyUInt8 const kFBlock = 0x22;
tZyUInt16 const kFunction = 0x200;
tZyUInt8 const kTestability = 0x0F;
tZyUInt16 const kFBlockInfo = 0x000;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool failed(std::string const& step)
{
    std::fprintf(stderr, "most_bench: %s\n", step.c_str());
    return false;
}

// The bench's client of the local `most`, in the client thread: it
// registers, and each answer of the FBlock asked wakes the waiting bench.
class CBenchClient : public CDSYSMOSTServerClientBase
{
public:
    CBenchClient() : CDSYSMOSTServerClientBase("MOSTSubSystem") {}

    void componentConnected(CZyProxyBase&) override
    {
        notifyOn(DSYSMOSTServer::UPD_ID_DeviceID, true);
        notifyOn(DSYSMOSTServer::UPD_ID_responseMOSTClient, true, kRegisterId);
        notifyOn(DSYSMOSTServer::UPD_ID_informationProcessMessage, true, kRegisterId);
        mpProxy->registerMOSTClientExt(kRegisterId, CZyString("most_bench"));
    }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseMOSTClient(tZyUInt32 clientID, tZyUInt16) override
    {
        std::lock_guard<std::mutex> g(lock);
        if (clientID != 0xFFFFFFFFu)
        {
            mClientID = clientID;
            registered = true;
        }
        changed.notify_all();
    }
    void onDeviceIDUpdate(tZyUInt16 const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
            mAddress = value;
    }
    // A Status (or an Error) of the function asked: the answer.
    void informationProcessMessage(DSYSMOSTTypes::MessageType const& m) override
    {
        long long const now = nowNs();
        if (m.fblockID != mFBlock || m.functionID != mFunction || m.opType < 9)
            return;
        std::lock_guard<std::mutex> g(lock);
        at = now;
        status = m.opType == 0xC;
        instance = m.instanceID;
        ++answers;
        changed.notify_all();
    }

    // A Get of the function of the FBlock's instance on the node; its send
    // time (client thread).
    void get(tZyUInt16 node, tZyUInt8 fblock, tZyUInt8 inst, tZyUInt16 function)
    {
        {
            std::lock_guard<std::mutex> g(lock);
            mFBlock = fblock;
            mFunction = function;
        }
        DSYSMOSTTypes::MessageType m;
        m.transmissionType = DSYSMOSTTypes::TRANSMISSION_CONTROL;
        m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(1, 0);
        m.sourceAddress = mAddress;
        m.targetAddress = node;
        m.fblockID = fblock;
        m.instanceID = inst;
        m.functionID = function;
        m.opType = 1;
        sentAt = nowNs();
        mpProxy->requestProcessMessage(mClientID, m);
    }

    template <class P> bool waitFor(P done, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, bound, done);
    }

    std::mutex lock;
    std::condition_variable changed;
    bool registered = false;
    int answers = 0;
    bool status = false;
    tZyUInt8 instance = 0;
    long long at = 0;
    long long sentAt = 0;

private:
    tZyUInt32 mClientID = 0;
    tZyUInt16 mAddress = 0;
    tZyUInt8 mFBlock = kFBlock;
    tZyUInt16 mFunction = kFunction;
};

// The voluntary context switches of every thread of the processes and
// their descendants: how often one of them slept until another woke it.
long long contextSwitches(std::vector<pid_t> const& pids)
{
    long long sum = 0;
    std::vector<pid_t> todo(pids);
    while (!todo.empty())
    {
        pid_t const pid = todo.back();
        todo.pop_back();
        std::string const dir = "/proc/" + std::to_string(pid) + "/task";
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            continue;
        while (dirent* e = readdir(d))
        {
            if (e->d_name[0] == '.')
                continue;
            std::string const task = dir + "/" + e->d_name;
            std::ifstream status(task + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.compare(0, 24, "voluntary_ctxt_switches:") == 0)
                    sum += std::atoll(line.c_str() + 24);
            std::ifstream children(task + "/children");
            pid_t child;
            while (children >> child)
                todo.push_back(child);
        }
        closedir(d);
    }
    return sum;
}

// The world, its programs and this process's framework threads, made once.
struct SSetup
{
    World world{"node local 1\nnode slave 2\nlink local slave 0-63\n"};
    std::vector<std::unique_ptr<Process>> programs;
    // Read what the programs print once they run, so that no full pipe
    // stops one (a probe prints every message it gets).
    std::vector<std::thread> drains;
    std::atomic<bool> stopping{false};
    std::vector<CZyComponentRegistry::CZyEntry> entries;
    std::vector<SZyDSIImportEntry> imports;
    ZyApplication::SZyDSIConfig dsi{};
    std::unique_ptr<fwtest::CFrameworkProcess> process;
    CBenchClient* client = nullptr;
    int rawCoid = -1;
    bool up = false;
    // Whether the FBlock on slave and the one on local answered.
    bool ring = false;
    bool sameNode = false;
    bool testability = false;
    tZyUInt16 localProbe = 0;

    long long handOffs() const
    {
        std::vector<pid_t> pids;
        for (std::unique_ptr<Process> const& p : programs)
            pids.push_back(p->pid());
        return contextSwitches(pids);
    }

    bool start();
    void stop();
    Process& spawn(std::string const& node, std::vector<std::string> args, std::vector<std::string> env = {})
    {
        args[0] = World::binary(args[0]);
        programs.push_back(world.spawn(node, args, env));
        return *programs.back();
    }
    // Reads lines of p until one begins with text (tab-separated fields);
    // the line goes to *found. Only the beginning: "connected" is also the
    // end of "nmdisconnected", which a probe may print before it connected.
    static bool seen(Process& p, std::string const& text, std::string* found = nullptr)
    {
        std::string line;
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        while (std::chrono::steady_clock::now() < end)
        {
            if (!p.readLine(line, 1000))
                continue;
            if (line.compare(0, text.size(), text) == 0)
            {
                if (found != nullptr)
                    *found = line;
                return true;
            }
            if (std::getenv("MOST_BENCH_VERBOSE") != nullptr)
                std::fprintf(stderr, "most_bench: %d: %s\n", static_cast<int>(p.pid()), line.c_str());
        }
        return false;
    }
    // An auto-status probe on node serving FBlock 0x22 of the instance; its
    // client address (the last field of "client ID 0xADDR") to *address.
    bool serve(std::string const& node, char const* key, tZyUInt16* address = nullptr)
    {
        Process& probe = spawn(node, {"most-probe"});
        std::string client;
        if (!seen(probe, "connected") || !probe.writeLine("register bench-" + node) ||
            !seen(probe, "client\t", &client) || !probe.writeLine("autostatus on") ||
            !probe.writeLine(std::string("devices ") + key))
            return false;
        if (address != nullptr)
            *address = static_cast<tZyUInt16>(std::strtoul(client.substr(client.rfind('\t') + 1).c_str(), nullptr, 16));
        return true;
    }
};

bool SSetup::start()
{
    world.enter("local");
    world.enableSlog("local");
    for (char const* node : {"local", "slave"})
        spawn(node, {"nameregistry", "-d", "-p", "/srv/nameregistry"});
    // The raw peer: a channel on slave that echoes every message.
    Process& echo = spawn("slave", {"plat_probe", "chan", "serve:2000000000"});
    std::string line;
    int chid = -1;
    char* end = nullptr;
    int const nd = plat_netmgr_strtond("slave", &end);
    if (!echo.readLine(line, kStartMs) || std::sscanf(line.c_str(), "chid %d", &chid) != 1 || nd < 0 ||
        (rawCoid = plat_connect_attach(static_cast<uint32_t>(nd), echo.pid(), chid, PLAT_NTO_SIDE_CHANNEL, 0)) < 0)
        return failed("cannot reach plat_probe on slave");

    if (!seen(spawn("local", {"most-ringsim", "--ring", "local,slave"}), "ready"))
        return failed("most-ringsim did not get ready");
    // The ring stack is loaded from the build's library folder.
    std::vector<std::string> const inic = {"MOST_INIC_DEVICE=/dev/most/inic0",
                                           "LD_LIBRARY_PATH=" + World::binary("../lib")};
    spawn("local", {"most", "--devmode=master"}, inic);
    spawn("slave", {"most", "--devmode=slave"}, inic);
    if (!serve("slave", "2201") || !serve("local", "2202", &localProbe))
        return failed("the probes did not register their FBlocks");
    for (std::unique_ptr<Process>& p : programs)
        drains.emplace_back(
            [this, &p]
            {
                std::string line;
                while (!stopping.load())
                    if (!p->readLine(line, 200) && !p->running())
                        return;
            });

    entries = {{"MOSTSubSystem.DSYSMOSTServer", CZyComponentAddress(kSender, 0), -1, false, true,
                DSYSMOSTServer::MAJOR_VERSION, DSYSMOSTServer::MINOR_VERSION, true, true, true, false}};
    imports = {SZyDSIImportEntry("MOSTSubSystem.DSYSMOSTServer", 0, DSYSMOSTServer::MAJOR_VERSION,
                                 DSYSMOSTServer::MINOR_VERSION, &DSYSMOSTServer::deserializeResponseEventDSI,
                                 &DSYSMOSTServer::serializeRequestEventDSI)};
    dsi = {nullptr, 0u, imports.data(), static_cast<unsigned>(imports.size()), kSender};
    static CZyComponentMux::tCreator const none[] = {nullptr};
    fwtest::SProcessSetup setup;
    setup.processName = "most_bench";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"BenchThread", kClientThread, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"BenchThread", none, 1}};
    setup.registry = CZyComponentRegistry(entries.data(), static_cast<int>(entries.size()));
    setup.dsi = &dsi;
    setup.registerExports = false;
    process.reset(new fwtest::CFrameworkProcess(setup));
    if (!process->start())
        return failed("the framework threads did not start");
    fwtest::runInThread(kClientThread, [this] { client = new CBenchClient; });
    if (client == nullptr ||
        !client->waitFor([this] { return client->registered; }, std::chrono::milliseconds(kStartMs)))
        return failed("the client did not register at most on local");
    return true;
}

void SSetup::stop()
{
    if (client != nullptr)
        fwtest::runInThread(kClientThread,
                            [this]
                            {
                                delete client;
                                client = nullptr;
                            });
    if (process)
        process->stop();
    process.reset();
    if (rawCoid >= 0)
        plat_connect_detach(rawCoid);
    stopping.store(true);
    for (std::thread& t : drains)
        t.join();
    drains.clear();
    programs.clear();
}

SSetup* gSetup = nullptr;

// One Get and its answer; the round trip's nanoseconds, -1 without an answer.
long long roundTrip(tZyUInt16 node, tZyUInt8 inst, tZyUInt8 fblock = kFBlock, tZyUInt16 function = kFunction)
{
    CBenchClient& c = *gSetup->client;
    int before = 0;
    {
        std::lock_guard<std::mutex> g(c.lock);
        before = c.answers;
    }
    fwtest::runInThread(kClientThread, [&] { c.get(node, fblock, inst, function); });
    if (!c.waitFor([&] { return c.answers > before; }, kAnswerWait))
        return -1;
    std::lock_guard<std::mutex> g(c.lock);
    return (c.status || fblock != kFBlock) && c.instance == inst ? c.at - c.sentAt : -1;
}

// The first answer of the FBlock, within the start bound: the ring's come
// once the network is up and scanned.
bool answered(tZyUInt16 node, tZyUInt8 inst, tZyUInt8 fblock = kFBlock, tZyUInt16 function = kFunction)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (std::chrono::steady_clock::now() < end)
        if (roundTrip(node, inst, fblock, function) >= 0)
            return true;
    return false;
}

void mostRoundTrips(benchmark::State& state, tZyUInt16 node, tZyUInt8 inst, bool reached, tZyUInt8 fblock = kFBlock,
                    tZyUInt16 function = kFunction)
{
    if (!reached)
    {
        state.SkipWithError("no Status from the FBlock");
        return;
    }
    long long const before = gSetup->handOffs();
    for (auto _ : state)
    {
        long long const ns = roundTrip(node, inst, fblock, function);
        if (ns < 0)
        {
            state.SkipWithError("no Status");
            return;
        }
        state.SetIterationTime(static_cast<double>(ns) / 1e9);
    }
    state.counters["handoffs"] =
        benchmark::Counter(static_cast<double>(gSetup->handOffs() - before), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

void BM_MostRoundTrip(benchmark::State& state)
{
    mostRoundTrips(state, kSlaveNode, 0x01, gSetup != nullptr && gSetup->ring);
}

void BM_MostRoundTripSameNode(benchmark::State& state)
{
    mostRoundTrips(state, gSetup != nullptr ? gSetup->localProbe : 0, 0x02, gSetup != nullptr && gSetup->sameNode);
}

void BM_MostCrossing(benchmark::State& state)
{
    mostRoundTrips(state, kSlaveNode, 0x00, gSetup != nullptr && gSetup->testability, kTestability, kFBlockInfo);
}

// A message of a Get's size (its framework form: 29 bytes) and its echo.
void BM_RawRoundTrip(benchmark::State& state)
{
    if (gSetup == nullptr || gSetup->rawCoid < 0)
    {
        state.SkipWithError("no raw peer on slave");
        return;
    }
    char out[29] = {}, in[29];
    for (auto _ : state)
    {
        long long const t0 = nowNs();
        if (plat_msg_send(gSetup->rawCoid, out, sizeof out, in, sizeof in) < 0)
        {
            state.SkipWithError("send failed");
            return;
        }
        state.SetIterationTime(static_cast<double>(nowNs() - t0) / 1e9);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MostRoundTrip)->UseManualTime();
BENCHMARK(BM_MostRoundTripSameNode)->Name("BM_MostRoundTrip/sameNode")->UseManualTime();
BENCHMARK(BM_MostCrossing)->UseManualTime();
BENCHMARK(BM_RawRoundTrip)->UseManualTime();
} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("ZY_BIN_DIR") == nullptr)
    {
        char self[PATH_MAX];
        ssize_t const n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0)
        {
            self[n] = 0;
            std::string const dir(self);
            setenv("ZY_BIN_DIR", dir.substr(0, dir.rfind('/')).c_str(), 1);
        }
    }
    std::vector<char*> args;
    if (!zybench::initInterleaved(argc, argv, args))
        return 1;
    SSetup setup;
    gSetup = &setup;
    setup.up = setup.start();
    setup.sameNode = setup.up && (answered(setup.localProbe, 0x02) || failed("no Status came back on the own node"));
    setup.ring = setup.up && (answered(kSlaveNode, 0x01) || failed("no Status came back over the ring"));
    setup.testability = setup.ring && (answered(kSlaveNode, 0x00, kTestability, kFBlockInfo) ||
                                       failed("no answer of slave's MOSTThread came back"));
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\nRatios (time per round trip, medians where repeated):\n");
    reporter.printRatio("BM_MostRoundTrip", "BM_RawRoundTrip", 30.0);
    reporter.printRatio("BM_MostRoundTrip/sameNode", "BM_RawRoundTrip");
    reporter.printRatio("BM_MostRoundTrip", "BM_MostRoundTrip/sameNode");
    reporter.printRatio("BM_MostCrossing", "BM_RawRoundTrip");
    setup.stop();
    gSetup = nullptr;
    return setup.ring && setup.sameNode && setup.testability ? 0 : 1;
}
