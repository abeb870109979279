// Serialising and sending one message: the framework's wire stream against
// svclink's stream, to a thread of the same process that replies at once.
// And whole round trips between processes, in one world with the registry:
//   BM_RawRoundTrip/N            N bytes to svclink_rawecho and back
//   BM_SvclinkRequestResponse/N  an Echo request of N payload bytes from a
//                                svclink client to svclink_server
//   BM_FwRequestResponse/N       the same request from a framework proxy to
//                                the stub of fwt_server, until the response
//                                is dispatched in the proxy's thread
//   BM_FwRequestResponse/viaSender/N  the same through both sender threads
//   CrossThreadEvent             an event to another framework thread of this
//                                process and back: hand-offs A and B
// The proxies live in the calling thread, which is the process's root
// framework thread: the loop runs there and waits on its dispatcher.
#include "../tests/fixture/EchoWire.hpp"

#include "../../runtime/bench/PingPongEvents.hpp"

#include <interfaces/EchoClientBase.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <model/ZyProxyMux.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyIntraThreadComm.hpp>
#include <transport/ZyDSIOStream.hpp>

#include <svclink/DSIBase.hpp>
#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIStream.hpp>

#include <corekit/ZyChannelAccess.hpp>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
SPartyID const kBenchClient = DSI::party(1u, 2u);
SPartyID const kBenchServer = DSI::party(3u, 4u);
int const kSizes[] = {16, 4096, 65536};

// The payload of one echo request: the string's u32 length, its bytes and NUL.
CZyString textForPayload(std::int64_t payload)
{
    return CZyString(std::string(payload > 5 ? static_cast<std::size_t>(payload - 5) : 1u, 'x').c_str());
}

// A channel pair whose threads reply to every segment at once.
struct CReplier
{
    CReplier()
    {
        for (int i = 0; i < 2; ++i)
        {
            chid[i] = plat_channel_create(0);
            ZyChannelAccess::attach(coid[i], chid[i], 0, 0u);
            thread[i] = std::thread(
                [this, i]
                {
                    std::vector<std::uint8_t> buffer(4096);
                    for (;;)
                    {
                        int const rcvid = ZyChannelAccess::receiveMessageOrPulse(
                            chid[i], buffer.data(), static_cast<int>(buffer.size()), -1, nullptr);
                        if (rcvid <= 0)
                            return;
                        ZyChannelAccess::reply(rcvid, 0, nullptr, 0);
                    }
                });
        }
    }
    ~CReplier()
    {
        for (int i = 0; i < 2; ++i)
        {
            ZyChannelAccess::sendPulse(coid[i], 1, 0);
            thread[i].join();
            plat_connect_detach(coid[i]);
            plat_channel_destroy(chid[i]);
        }
    }
    int chid[2];
    int coid[2];
    std::thread thread[2];
};

std::unique_ptr<plat::test::World> gBenchWorld;
std::unique_ptr<CReplier> gReplier;

unsigned short const kBenchSender = 1, kBenchThread = 3;

class CBenchClient : public CEchoClientBase
{
public:
    explicit CBenchClient(char const* role) : CEchoClientBase(role) {}
    void componentConnected(CZyProxyBase&) override { mConnected = true; }
    void componentDisconnected(CZyProxyBase&) override { mConnected = false; }
    void responseEcho(CZyString const& text) override
    {
        mBytes = text.getByteLength();
        mAnswered = true;
    }
    void requestEchoFailed(ZyServices::ResultType) override { mAnswered = mFailed = true; }
    bool mConnected = false;
    bool mAnswered = false;
    bool mFailed = false;
    unsigned int mBytes = 0u;
};

// Wakes the root dispatcher when a wait of pumpUntil passes its deadline:
// waitForTrigger has no timeout, and a lost answer must not hang the run.
class CStallGuard
{
public:
    explicit CStallGuard(CZyDispatcher& dispatcher) : mDispatcher(dispatcher), mThread([this] { watch(); }) {}
    ~CStallGuard()
    {
        {
            std::lock_guard<std::mutex> l(mMutex);
            mStop = true;
        }
        mCond.notify_all();
        mThread.join();
    }
    void arm(std::chrono::steady_clock::time_point end) { mEnd.store(end.time_since_epoch().count()); }
    void disarm() { mEnd.store(0); }

private:
    void watch()
    {
        std::unique_lock<std::mutex> l(mMutex);
        while (!mCond.wait_for(l, std::chrono::milliseconds(100), [this] { return mStop; }))
        {
            auto const end = mEnd.load();
            if (end != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > end)
                mDispatcher.signalTrigger();
        }
    }
    CZyDispatcher& mDispatcher;
    std::atomic<std::chrono::steady_clock::rep> mEnd{0};
    std::mutex mMutex;
    std::condition_variable mCond;
    bool mStop = false;
    std::thread mThread;
};
CStallGuard* gGuard = nullptr;

// Dispatches the calling thread's events until done holds; false after 10 s.
template <class F> bool pumpUntil(F done)
{
    CZyDispatcher* const d = CZyDispatcher::current();
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    gGuard->arm(end);
    bool ok = true;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > end)
        {
            ok = false;
            break;
        }
        // dispatch() is false after the last waiting event too: the event
        // may have been the awaited one, so look again before sleeping.
        if (!d->dispatch() && !done())
            d->waitForTrigger();
    }
    gGuard->disarm();
    return ok;
}

// svclink's side of the Echo interface, answered in svclink's receiver.
class CSvclinkClient : public CDSIClient
{
public:
    CSvclinkClient() : CDSIClient("Echo", "main", 1, 0) {}
    void componentConnected() override { signal(mConnected); }
    void componentDisconnected() override {}
    void processResponse(CDSIIStream&) override { signal(mResponses); }
    int echo(CZyString const& text)
    {
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, 0u, mClientParty, mServerParty, 0u);
        s.write(text);
        return sendRequest(DSI::REQUEST, 0u, &s);
    }
    bool waitFor(unsigned& counter, unsigned target)
    {
        std::unique_lock<std::mutex> l(mMutex);
        return mCond.wait_for(l, std::chrono::seconds(10), [&] { return counter >= target; });
    }
    unsigned mConnected = 0u;
    unsigned mResponses = 0u;

private:
    void signal(unsigned& counter)
    {
        std::lock_guard<std::mutex> l(mMutex);
        ++counter;
        mCond.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mCond;
};

// The root thread's end of CrossThreadEvent: counts the balls coming back.
class CCatcher : public fwbench::IBallConsumer
{
public:
    void processEvent(fwbench::CBall const&) override { ++mCaught; }
    long mCaught = 0;
};

struct SProcesses
{
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<plat::test::Process> rawecho;
    std::unique_ptr<plat::test::Process> direct;
    std::unique_ptr<plat::test::Process> viaSender;
    std::unique_ptr<plat::test::Process> svclink;
    int rawCoid = -1;
    CDSIConnection connection;
    CSvclinkClient svclinkClient;
    std::thread svclinkThread;
    std::unique_ptr<fwtest::CFrameworkProcess> process;
    // The benchmark's own thread is the process's root framework thread:
    // its dispatcher and its proxies.
    std::unique_ptr<CZyIntraThreadComm> block;
    std::unique_ptr<CZyProxyMux> proxies;
    CBenchClient* clients[2] = {nullptr, nullptr};
    std::unique_ptr<CStallGuard> guard;
    // Consumers belong to the thread that makes them.
    std::unique_ptr<CCatcher> catcher;
    fwbench::CPlayer* thrower = nullptr;
};
SProcesses* gProcesses = nullptr;

CZyComponentRegistry::CZyEntry const kBenchEntries[] = {
    {"Bench.Echo", CZyComponentAddress(kBenchSender, 1), -1, false, true, 1, 0, true, true, false, false},
    {"BenchV.Echo", CZyComponentAddress(kBenchSender, 2), -1, false, true, 1, 0, true, true, true, false}};
SZyDSIImportEntry gBenchImports[] = {echowire::importRow("Bench.Echo", 1), echowire::importRow("BenchV.Echo", 2)};
ZyApplication::SZyDSIConfig gBenchDsi = {nullptr, 0u, gBenchImports, 2u, kBenchSender};
CZyComponentMux::tCreator const kBenchCreators[] = {nullptr};

bool failed(char const* step)
{
    std::fprintf(stderr, "fw_transport_bench: %s\n", step);
    return false;
}

bool startProcesses()
{
    using plat::test::World;
    SProcesses& p = *gProcesses;
    p.registry = gBenchWorld->spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"});
    int h = -1;
    for (int i = 0; i < 3000 && (h = SBOpen("/srv/nameregistry")) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (h < 0)
        return failed("the name registry did not come up");
    SBClose(h);
    p.rawecho = gBenchWorld->spawn("local", {World::binary("svclink_rawecho")});
    std::string line;
    if (!p.rawecho->readLine(line, 20000))
        return failed("svclink_rawecho did not report its channel");
    int chid = -1;
    int pid = 0;
    if (std::sscanf(line.c_str(), "chid %d pid %d", &chid, &pid) != 2 ||
        !ZyChannelAccess::attach(p.rawCoid, chid, pid, 0u))
        return failed("cannot attach to svclink_rawecho");
    p.direct = gBenchWorld->spawn("local", {World::binary("fwt_server"), "--role", "Bench"});
    p.viaSender = gBenchWorld->spawn("local", {World::binary("fwt_server"), "--role", "BenchV", "--via-sender"});
    p.svclink = gBenchWorld->spawn("local", {World::binary("svclink_server")});
    if (!p.direct->expect("ready", nullptr, 20000) || !p.viaSender->expect("ready", nullptr, 20000))
        return failed("fwt_server did not get ready");
    if (!p.svclink->expect("ready", nullptr, 20000))
        return failed("svclink_server did not get ready");
    p.connection.add(p.svclinkClient);
    p.svclinkThread = std::thread([&p] { p.connection.start(); });
    if (!p.svclinkClient.waitFor(p.svclinkClient.mConnected, 1u))
        return failed("the svclink client did not connect");
    fwtest::SProcessSetup setup;
    setup.processName = "fw_transport_bench";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kBenchSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"BenchThread", kBenchThread, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"BenchThread", kBenchCreators, 1}};
    setup.registry = CZyComponentRegistry(kBenchEntries, 2);
    setup.dsi = &gBenchDsi;
    p.process.reset(new fwtest::CFrameworkProcess(setup));
    if (!p.process->start())
        return failed("the framework process did not start");
    p.block.reset(new CZyIntraThreadComm(*p.process->timerServer()));
    if (!p.block->setUp())
        return failed("the root thread has no dispatcher");
    CZyComponentReferenceSingleton::setComponentReference(static_cast<std::uint32_t>(CZyThread::currentContextID()) |
                                                          0xFFFF0000u);
    p.guard.reset(new CStallGuard(p.block->getDispatcher()));
    gGuard = p.guard.get();
    p.proxies.reset(new CZyProxyMux(setup.registry, &gBenchDsi));
    CZyProxyMux::setCurrent(*p.proxies);
    p.clients[0] = new CBenchClient("Bench");
    p.clients[1] = new CBenchClient("BenchV");
    if (!pumpUntil([&] { return p.clients[0]->mConnected && p.clients[1]->mConnected; }))
        return failed("the framework proxies did not connect");
    p.catcher.reset(new CCatcher);
    CZyEvent::addListener(fwbench::CBall::sClassID, *p.catcher);
    unsigned short const root = CZyThread::currentContextID();
    fwtest::runInThread(p.process->serviceContextId(0),
                        [&p, root]
                        {
                            p.thrower = new fwbench::CPlayer;
                            p.thrower->peer = root;
                            CZyEvent::addListener(fwbench::CBall::sClassID, *p.thrower);
                        });
    return p.thrower != nullptr || failed("the service thread does not run closures");
}

void stopProcesses()
{
    SProcesses& p = *gProcesses;
    delete p.clients[0];
    delete p.clients[1];
    if (p.proxies)
    {
        CZyProxyMux::unregisterProxies();
        p.proxies.reset();
    }
    if (p.thrower != nullptr)
        fwtest::runInThread(p.process->serviceContextId(0),
                            [&p]
                            {
                                CZyEvent::removeListener(fwbench::CBall::sClassID, *p.thrower);
                                delete p.thrower;
                            });
    if (p.catcher)
        CZyEvent::removeListener(fwbench::CBall::sClassID, *p.catcher);
    p.catcher.reset();
    gGuard = nullptr;
    p.guard.reset();
    p.block.reset();
    if (p.process)
        p.process->stop();
    if (p.svclinkThread.joinable())
    {
        p.connection.stop(0);
        p.svclinkThread.join();
    }
    if (p.rawCoid >= 0)
        plat_connect_detach(p.rawCoid);
    for (std::unique_ptr<plat::test::Process>* q : {&p.svclink, &p.viaSender, &p.direct, &p.rawecho, &p.registry})
        if (*q)
        {
            (*q)->kill(SIGKILL);
            (*q)->wait();
        }
}

void BM_RawRoundTrip(benchmark::State& state)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::vector<std::uint8_t> in(out.size());
    for (auto _ : state)
    {
        if (ZyChannelAccess::send(gProcesses->rawCoid, out.data(), static_cast<int>(out.size()), in.data(),
                                  static_cast<int>(in.size())) < 0)
            state.SkipWithError("raw send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void fwRoundTrips(benchmark::State& state, int which)
{
    CZyString const payload = textForPayload(state.range(0));
    CBenchClient& c = *gProcesses->clients[which];
    for (auto _ : state)
    {
        c.mAnswered = false;
        c.getProxy()->requestEcho(c, payload);
        if (!pumpUntil([&] { return c.mAnswered; }) || c.mFailed || c.mBytes != payload.getByteLength())
        {
            state.SkipWithError("no echo");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SvclinkRequestResponse(benchmark::State& state)
{
    CZyString const payload = textForPayload(state.range(0));
    CSvclinkClient& c = gProcesses->svclinkClient;
    for (auto _ : state)
    {
        unsigned const target = c.mResponses + 1u;
        if (c.echo(payload) < 0 || !c.waitFor(c.mResponses, target))
        {
            state.SkipWithError("no echo");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FwRequestResponse(benchmark::State& state)
{
    fwRoundTrips(state, 0);
}

void BM_FwRequestResponseViaSender(benchmark::State& state)
{
    fwRoundTrips(state, 1);
}

// One event to the service thread and its answer back, each dispatched.
void CrossThreadEvent(benchmark::State& state)
{
    SProcesses& p = *gProcesses;
    unsigned short const peer = p.process->serviceContextId(0);
    for (auto _ : state)
    {
        long const target = p.catcher->mCaught + 1;
        (new fwbench::CBall)->send(peer);
        if (!pumpUntil([&] { return p.catcher->mCaught >= target; }))
        {
            state.SkipWithError("the ball did not come back");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DSIOStreamSend(benchmark::State& state)
{
    std::vector<std::uint8_t> const payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::uint8_t buffer[4096];
    DSI::EventInfo info;
    info.requestType = DSI::REQUEST;
    for (auto _ : state)
    {
        CZyDSIOStream s(gReplier->coid[0], gReplier->coid[1], buffer, sizeof buffer, kBenchClient, kBenchServer, 0u,
                        DSI::DataRequest, 0u);
        s.doWrite(&info, sizeof info);
        s.doWrite(payload.data(), static_cast<unsigned>(payload.size()));
        s.flush();
        if (s.errorOccured())
            state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SvclinkOStreamSend(benchmark::State& state)
{
    std::vector<std::uint8_t> const payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    CDSIChannel channel;
    channel.mMaster = gReplier->coid[0];
    channel.mSub = gReplier->coid[1];
    for (auto _ : state)
    {
        CDSIOStream s(channel, nullptr, -1, DSI::REQUEST, DSI::DataRequest, 0u, kBenchClient, kBenchServer, 1u);
        s.write(payload.data(), static_cast<unsigned>(payload.size()));
        if (s.send(5000) != 0)
            state.SkipWithError("send failed");
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_DSIOStreamSend)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_SvclinkOStreamSend)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RawRoundTrip)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_SvclinkRequestResponse)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_FwRequestResponse)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_FwRequestResponseViaSender)
    ->Name("BM_FwRequestResponse/viaSender")
    ->Arg(16)
    ->Arg(4096)
    ->Arg(65536)
    ->UseRealTime();
BENCHMARK(CrossThreadEvent)->UseRealTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    gBenchWorld.reset(new plat::test::World());
    gBenchWorld->enter();
    gReplier.reset(new CReplier());
    gProcesses = new SProcesses();
    if (!startProcesses())
    {
        std::fprintf(stderr, "fw_transport_bench: the processes of the round trips did not start\n");
        stopProcesses();
        return 1;
    }
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (int n : kSizes)
    {
        std::string const arg = "/" + std::to_string(n);
        reporter.printRatio("BM_DSIOStreamSend" + arg, "BM_SvclinkOStreamSend" + arg, 1.10);
        reporter.printRatio("BM_FwRequestResponse" + arg, "BM_RawRoundTrip" + arg, n == 65536 ? 0.0 : 2.0);
        reporter.printRatio("BM_FwRequestResponse" + arg, "BM_SvclinkRequestResponse" + arg, 1.0);
        reporter.printRatio("BM_SvclinkRequestResponse" + arg, "BM_RawRoundTrip" + arg);
        reporter.printRatio("BM_FwRequestResponse/viaSender" + arg, "BM_FwRequestResponse" + arg);
    }
    // Hand-offs A and B are one cross-thread round trip.
    reporter.printRatio("CrossThreadEvent", "BM_RawRoundTrip/16");
    // 64 KiB leave in 17 segments, each one replied send: the floor is 17 raw 4 KiB trips.
    std::printf("BM_FwRequestResponse/65536 / BM_RawRoundTrip/4096 = %.3f   (goal <= %.1f, 1.2 x 17 segments)\n",
                reporter.ratio("BM_FwRequestResponse/65536", "BM_RawRoundTrip/4096"), 1.2 * 17.0);
    stopProcesses();
    delete gProcesses;
    gReplier.reset();
    gBenchWorld.reset();
    benchmark::Shutdown();
    return 0;
}
