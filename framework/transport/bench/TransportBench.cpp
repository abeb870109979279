// Serialising and sending one message: the framework's wire stream against
// svclink's stream, to a thread of the same process that replies at once.
// Reading a text from one received segment: the framework's stream against
// svclink's.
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
// And the same over the two transports between nodes, to servers on node B
// of a second node linked to this one (A):
//   BM_RawRoundTrip/tcp/N        N bytes over a TCP connection and back
//   BM_RawRoundTrip/ipc/N        N bytes over the IPC device to B and back,
//                                in segments of at most 4096 bytes
//   BM_SvclinkRequestResponse/tcp/N and /ipc/N  svclink_server on B
//   BM_FwRequestResponse/tcp/N and /ipc/N       fwt_server on B
// The proxies live in the calling thread, which is the process's root
// framework thread: the loop runs there and waits on its dispatcher.
#include "../tests/fixture/EchoWire.hpp"

#include "../../../svclink/svclink/tests/helpers/IpcWorld.hpp"

#include "../../runtime/bench/PingPongEvents.hpp"
#include "../../runtime/bench/ProcessUse.hpp"

#include <interfaces/EchoClientBase.hpp>

#include <testkit/FrameworkProcess.hpp>

#include <model/ZyProxyMux.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyIntraThreadComm.hpp>
#include <transport/ZyDSICommunicationData.hpp>
#include <transport/ZyDSIIStream.hpp>
#include <transport/ZyDSIOStream.hpp>

#include <svclink/DSIBase.hpp>
#include <svclink/DSIClient.hpp>
#include <svclink/DSIConnection.hpp>
#include <svclink/DSIIPC.hpp>
#include <svclink/DSIStream.hpp>

#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZyChannelAccess.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <sbclient/SBClient.h>

#include <benchmark/benchmark.h>
#include <zybench/BesideMe.hpp>
#include <zybench/RatioReporter.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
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

std::unique_ptr<ipcworld::TwoNodes> gNodes;
std::unique_ptr<CReplier> gReplier;

std::string nodeAddress(std::uint32_t id)
{
    in_addr a;
    a.s_addr = plat_node_address(id);
    return inet_ntoa(a);
}

// Reads or writes exactly n bytes; false on error or close.
template <class F> bool wholeTransfer(F io, std::uint8_t* data, std::size_t n)
{
    while (n > 0u)
    {
        long const done = io(data, n);
        if (done <= 0)
            return false;
        data += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

// A TCP connection to a thread of this process that sends back what it reads.
struct CTcpEcho
{
    CTcpEcho()
    {
        int const l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(0x7F000001u);
        socklen_t size = sizeof at;
        if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(l, 1) != 0 ||
            ::getsockname(l, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&at), size) != 0)
            return;
        int const peer = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(l);
        int const one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        thread = std::thread(
            [peer]
            {
                std::uint8_t buffer[65536];
                for (;;)
                {
                    long const n = ::recv(peer, buffer, sizeof buffer, 0);
                    if (n <= 0 || !wholeTransfer([peer](std::uint8_t* d, std::size_t k)
                                                 { return static_cast<long>(::send(peer, d, k, MSG_NOSIGNAL)); },
                                                 buffer, static_cast<std::size_t>(n)))
                        break;
                }
                ::close(peer);
            });
    }
    ~CTcpEcho()
    {
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    std::thread thread;
};

// The IPC device from A to B and back: this process writes its segments to
// channel kOut, a thread reading that channel on B writes each back to
// channel kBack, which this process reads.
struct CIpcEcho
{
    static int const kOut = 30, kBack = 31;
    CIpcEcho()
    {
        out = dsi_ipc_open(kOut, DSI_IPC_O_WRITE);
        back = dsi_ipc_open(kBack, DSI_IPC_O_READ);
        int const onB = plat_open(("/net/B/dev/ipc/ipc" + std::to_string(kOut)).c_str(), O_RDONLY);
        int const toA = plat_open(("/net/B/dev/ipc/ipc" + std::to_string(kBack)).c_str(), O_WRONLY);
        if (out < 0 || back < 0 || onB < 0 || toA < 0)
            return;
        thread = std::thread(
            [this, onB, toA]
            {
                std::uint8_t buffer[4096];
                for (;;)
                {
                    int const n = dsi_ipc_read(onB, buffer, static_cast<int>(sizeof buffer), 200);
                    if (n > 0 && dsi_ipc_write(toA, buffer, n, 5000) != n)
                        break;
                    if (stop.load())
                        break;
                }
                plat_close(onB);
                plat_close(toA);
            });
    }
    ~CIpcEcho()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
        dsi_ipc_close(out);
        dsi_ipc_close(back);
    }
    int out = -1;
    int back = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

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
    explicit CSvclinkClient(char const* role = "main") : CDSIClient("Echo", role, 1, 0) {}
    char const* transport() const { return mSocket != nullptr ? "tcp" : mIpcFd >= 0 ? "ipc" : "mp"; }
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
    std::unique_ptr<plat::test::Process> rawecho;
    std::unique_ptr<plat::test::Process> direct;
    std::unique_ptr<plat::test::Process> viaSender;
    std::unique_ptr<plat::test::Process> svclink;
    // On node B.
    std::unique_ptr<plat::test::Process> tcpServer;
    std::unique_ptr<plat::test::Process> ipcServer;
    std::unique_ptr<plat::test::Process> svclinkTcp;
    std::unique_ptr<plat::test::Process> svclinkIpc;
    int rawCoid = -1;
    std::unique_ptr<CTcpEcho> tcpEcho;
    std::unique_ptr<CIpcEcho> ipcEcho;
    CDSIConnection connection;
    CSvclinkClient svclinkClient;
    CSvclinkClient svclinkTcpClient{"mainT"};
    CSvclinkClient svclinkIpcClient{"mainI"};
    std::thread svclinkThread;
    std::unique_ptr<fwtest::CFrameworkProcess> process;
    // The benchmark's own thread is the process's root framework thread:
    // its dispatcher and its proxies.
    std::unique_ptr<CZyIntraThreadComm> block;
    std::unique_ptr<CZyProxyMux> proxies;
    // Bench, BenchV (both on A), BenchT (TCP) and BenchI (IPC device).
    CBenchClient* clients[4] = {nullptr, nullptr, nullptr, nullptr};
    std::unique_ptr<CStallGuard> guard;
    // Consumers belong to the thread that makes them.
    std::unique_ptr<CCatcher> catcher;
    fwbench::CPlayer* thrower = nullptr;
};
SProcesses* gProcesses = nullptr;

CZyComponentRegistry::CZyEntry const kBenchEntries[] = {
    {"Bench.Echo", CZyComponentAddress(kBenchSender, 1), -1, false, true, 1, 0, true, true, false, false},
    {"BenchV.Echo", CZyComponentAddress(kBenchSender, 2), -1, false, true, 1, 0, true, true, true, false},
    {"BenchT.Echo", CZyComponentAddress(kBenchSender, 3), -1, false, true, 1, 0, true, true, false, false},
    {"BenchI.Echo", CZyComponentAddress(kBenchSender, 4), -1, false, true, 1, 0, true, true, false, false}};
SZyDSIImportEntry gBenchImports[] = {echowire::importRow("Bench.Echo", 1), echowire::importRow("BenchV.Echo", 2),
                                     echowire::importRow("BenchT.Echo", 3), echowire::importRow("BenchI.Echo", 4)};
ZyApplication::SZyDSIConfig gBenchDsi = {nullptr, 0u, gBenchImports, 4u, kBenchSender};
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
    plat::test::World& world = gNodes->world;
    if (!gNodes->up)
        return failed("the name registries of the two nodes did not come up");
    p.rawecho = world.spawn("A", {World::binary("svclink_rawecho")});
    std::string line;
    if (!p.rawecho->readLine(line, 20000))
        return failed("svclink_rawecho did not report its channel");
    int chid = -1;
    int pid = 0;
    if (std::sscanf(line.c_str(), "chid %d pid %d", &chid, &pid) != 2 ||
        !ZyChannelAccess::attach(p.rawCoid, chid, pid, 0u))
        return failed("cannot attach to svclink_rawecho");
    // Only this process uses the device on A.
    std::vector<std::string> const onA = {"DSI_USE_IPC=0"};
    p.direct = world.spawn("A", {World::binary("fwt_server"), "--role", "Bench"}, onA);
    p.viaSender = world.spawn("A", {World::binary("fwt_server"), "--role", "BenchV", "--via-sender"}, onA);
    p.svclink = world.spawn("A", {World::binary("svclink_server")}, onA);
    std::vector<std::string> const onB = {"DSI_IP_ADDRESS=" + nodeAddress(2u)};
    std::vector<std::string> const tcpOnB = {"DSI_IP_ADDRESS=" + nodeAddress(2u), "DSI_USE_IPC=0"};
    p.tcpServer = world.spawn("B", {World::binary("fwt_server"), "--role", "BenchT", "--tcp"}, tcpOnB);
    p.ipcServer = world.spawn(
        "B", {World::binary("fwt_server"), "--role", "BenchI", "--tcp", "--dsiusetcp=0", "--dsiuseipc=1"}, onB);
    p.svclinkTcp = world.spawn("B", {World::binary("svclink_server"), "--tcp", "--role", "mainT"}, tcpOnB);
    p.svclinkIpc = world.spawn("B", {World::binary("svclink_server"), "--ipc", "--role", "mainI"}, onB);
    for (std::unique_ptr<plat::test::Process>* q : {&p.direct, &p.viaSender, &p.tcpServer, &p.ipcServer})
        if (!(*q)->expect("ready", nullptr, 20000))
            return failed("fwt_server did not get ready");
    for (std::unique_ptr<plat::test::Process>* q : {&p.svclink, &p.svclinkTcp, &p.svclinkIpc})
        if (!(*q)->expect("ready", nullptr, 20000))
            return failed("svclink_server did not get ready");
    if (!ipcworld::awaitExport("mainT.Echo", true) || !ipcworld::awaitExport("mainI.Echo", false))
        return failed("the svclink servers on B are not known on A");
    p.tcpEcho.reset(new CTcpEcho);
    p.ipcEcho.reset(new CIpcEcho);
    if (p.tcpEcho->fd < 0 || !p.ipcEcho->thread.joinable())
        return failed("the raw TCP or IPC echo did not start");
    for (CSvclinkClient* c : {&p.svclinkClient, &p.svclinkTcpClient, &p.svclinkIpcClient})
        p.connection.add(*c);
    p.svclinkThread = std::thread([&p] { p.connection.start(); });
    for (CSvclinkClient* c : {&p.svclinkClient, &p.svclinkTcpClient, &p.svclinkIpcClient})
        if (!c->waitFor(c->mConnected, 1u))
            return failed("a svclink client did not connect");
    if (std::string(p.svclinkTcpClient.transport()) != "tcp" || std::string(p.svclinkIpcClient.transport()) != "ipc")
        return failed((std::string("the svclink clients of B do not use TCP and the IPC device: ") +
                       p.svclinkTcpClient.transport() + ", " + p.svclinkIpcClient.transport())
                          .c_str());
    fwtest::SProcessSetup setup;
    setup.processName = "fw_transport_bench";
    setup.rows = {{"MainThread", 0, fwtest::defaultParam(), ""},
                  {"DSISend", kBenchSender, fwtest::defaultParam(), ""},
                  {"DSIReceive", 2, fwtest::defaultParam(), ""},
                  {"BenchThread", kBenchThread, fwtest::defaultParam(), ""},
                  {"DSITCPReceive", kBenchThread + 1, fwtest::defaultParam(), ""},
                  {"DSIIPCReceive", kBenchThread + 2, fwtest::defaultParam(), ""}};
    setup.serviceThreads = {{"BenchThread", kBenchCreators, 1}};
    setup.registry = CZyComponentRegistry(kBenchEntries, 4);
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
    char const* const roles[] = {"Bench", "BenchV", "BenchT", "BenchI"};
    for (int i = 0; i < 4; ++i)
        p.clients[i] = new CBenchClient(roles[i]);
    pumpUntil([&] { return std::all_of(p.clients, p.clients + 4, [](CBenchClient* c) { return c->mConnected; }); });
    {
        std::string missing;
        for (int i = 0; i < 4; ++i)
            missing += p.clients[i]->mConnected ? "" : std::string(" ") + roles[i];
        if (!missing.empty())
            return failed(("the framework proxies did not connect:" + missing).c_str());
    }
    {
        // One import over TCP and one over the device; the rest over channels.
        CZyDSICommunicationData* const data = CZyDSICommunicationData::getInstance();
        int tcp = 0, ipc = 0;
        {
            TZyAutoLock<CZyMutex> guard(data->mImportLock);
            for (CZyDSICommunicationData::sImportDescription const& d : data->mImports)
            {
                tcp += d.tcp ? 1 : 0;
                ipc += d.ipc ? 1 : 0;
            }
        }
        CZyDSICommunicationData::releaseInstance();
        if (tcp != 1 || ipc != 1)
            return failed(("the proxies of B do not use TCP and the IPC device: tcp " + std::to_string(tcp) + " ipc " +
                           std::to_string(ipc))
                              .c_str());
    }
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
    for (CBenchClient* c : p.clients)
        delete c;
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
    p.ipcEcho.reset();
    p.tcpEcho.reset();
    for (std::unique_ptr<plat::test::Process>* q :
         {&p.svclinkIpc, &p.svclinkTcp, &p.ipcServer, &p.tcpServer, &p.svclink, &p.viaSender, &p.direct, &p.rawecho})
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
    fwbench::CProcessUseCounters const use({::getpid(), gProcesses->rawecho->pid()});
    for (auto _ : state)
    {
        if (ZyChannelAccess::send(gProcesses->rawCoid, out.data(), static_cast<int>(out.size()), in.data(),
                                  static_cast<int>(in.size())) < 0)
            state.SkipWithError("raw send failed");
    }
    use.report(state);
    state.SetItemsProcessed(state.iterations());
}

void BM_RawRoundTripTcp(benchmark::State& state)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::vector<std::uint8_t> in(out.size());
    int const fd = gProcesses->tcpEcho->fd;
    for (auto _ : state)
    {
        if (!wholeTransfer([fd](std::uint8_t* d, std::size_t k)
                           { return static_cast<long>(::send(fd, d, k, MSG_NOSIGNAL)); },
                           out.data(), out.size()) ||
            !wholeTransfer([fd](std::uint8_t* d, std::size_t k) { return static_cast<long>(::recv(fd, d, k, 0)); },
                           in.data(), in.size()))
        {
            state.SkipWithError("raw TCP round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RawRoundTripIpc(benchmark::State& state)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(state.range(0)), 0x5A);
    std::vector<std::uint8_t> in(4096);
    CIpcEcho const& echo = *gProcesses->ipcEcho;
    for (auto _ : state)
    {
        bool ok = true;
        for (std::size_t at = 0; ok && at < out.size(); at += 4096u)
        {
            int const n = static_cast<int>(std::min<std::size_t>(4096u, out.size() - at));
            ok = dsi_ipc_write(echo.out, out.data() + at, n, 5000) == n &&
                 dsi_ipc_read(echo.back, in.data(), static_cast<int>(in.size()), 5000) == n;
        }
        if (!ok)
        {
            state.SkipWithError("raw IPC round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void fwRoundTrips(benchmark::State& state, int which)
{
    CZyString const payload = textForPayload(state.range(0));
    SProcesses& p = *gProcesses;
    CBenchClient& c = *p.clients[which];
    plat::test::Process const* const servers[] = {p.direct.get(), p.viaSender.get(), p.tcpServer.get(),
                                                  p.ipcServer.get()};
    fwbench::CProcessUseCounters const use({::getpid(), servers[which]->pid()});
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
    use.report(state);
    state.SetItemsProcessed(state.iterations());
}

void svclinkRoundTrips(benchmark::State& state, CSvclinkClient& c, plat::test::Process const& server)
{
    CZyString const payload = textForPayload(state.range(0));
    fwbench::CProcessUseCounters const use({::getpid(), server.pid()});
    for (auto _ : state)
    {
        unsigned const target = c.mResponses + 1u;
        if (c.echo(payload) < 0 || !c.waitFor(c.mResponses, target))
        {
            state.SkipWithError("no echo");
            break;
        }
    }
    use.report(state);
    state.SetItemsProcessed(state.iterations());
}

void BM_SvclinkRequestResponse(benchmark::State& state)
{
    svclinkRoundTrips(state, gProcesses->svclinkClient, *gProcesses->svclink);
}

void BM_SvclinkRequestResponseTcp(benchmark::State& state)
{
    svclinkRoundTrips(state, gProcesses->svclinkTcpClient, *gProcesses->svclinkTcp);
}

void BM_SvclinkRequestResponseIpc(benchmark::State& state)
{
    svclinkRoundTrips(state, gProcesses->svclinkIpcClient, *gProcesses->svclinkIpc);
}

void BM_FwRequestResponse(benchmark::State& state)
{
    fwRoundTrips(state, 0);
}

void BM_FwRequestResponseTcp(benchmark::State& state)
{
    fwRoundTrips(state, 2);
}

void BM_FwRequestResponseIpc(benchmark::State& state)
{
    fwRoundTrips(state, 3);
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
    fwbench::CProcessUseCounters const use({::getpid()});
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
    use.report(state);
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

// One received DataRequest segment: header, event information and a text
// of `payload` bytes (its length, its bytes and NUL), as both readers get it.
std::vector<std::uint8_t> textSegment(std::int64_t payload, DSI::MessageHeader& header)
{
    std::uint32_t const textBytes = static_cast<std::uint32_t>(payload > 5 ? payload - 4 : 1);
    std::vector<std::uint8_t> body(DSI::EVENT_INFO_SIZE + 4u + textBytes, 'x');
    DSI::EventInfo info;
    info.requestType = DSI::REQUEST;
    std::memcpy(body.data(), &info, sizeof info);
    std::memcpy(body.data() + DSI::EVENT_INFO_SIZE, &textBytes, 4u);
    body.back() = 0u;
    header.majorVersion = DSI::PROTOCOL_MAJOR;
    header.minorVersion = DSI::PROTOCOL_MINOR;
    header.serverID = kBenchServer;
    header.clientID = kBenchClient;
    header.cmd = DSI::DataRequest;
    DSI::setSegment(header, static_cast<unsigned>(body.size()), false);
    // Sized at once: g++ 12 at -O3 takes an insert at the end for a write out
    // of bounds (-Warray-bounds).
    std::vector<std::uint8_t> segment(DSI::HEADER_SIZE + body.size());
    std::memcpy(segment.data(), &header, DSI::HEADER_SIZE);
    std::memcpy(segment.data() + DSI::HEADER_SIZE, body.data(), body.size());
    return segment;
}

// The framework's receiver reads the text straight from its receive buffer.
void BM_DSIIStreamReadText(benchmark::State& state)
{
    DSI::MessageHeader header;
    std::vector<std::uint8_t> segment = textSegment(state.range(0), header);
    unsigned const expected = static_cast<unsigned>(segment.size() - DSI::HEADER_SIZE - DSI::EVENT_INFO_SIZE - 5u);
    for (auto _ : state)
    {
        CZyDSIIStream s(-1, segment.data(), static_cast<unsigned>(segment.size()), nullptr, nullptr);
        std::uint8_t info[DSI::EVENT_INFO_SIZE];
        s.doRead(info, sizeof info);
        CZyString text;
        s.read(text);
        if (s.errorOccured() || text.getByteLength() != expected)
            state.SkipWithError("text not read");
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

// svclink's reader owns the body its receiver hands over: one allocation
// and copy of it per message, as in its receiver.
void BM_SvclinkIStreamReadText(benchmark::State& state)
{
    DSI::MessageHeader header;
    std::vector<std::uint8_t> const segment = textSegment(state.range(0), header);
    unsigned const size = static_cast<unsigned>(segment.size() - DSI::HEADER_SIZE);
    unsigned const expected = size - DSI::EVENT_INFO_SIZE - 5u;
    for (auto _ : state)
    {
        void* const body = std::malloc(size);
        if (body == nullptr)
        {
            state.SkipWithError("no memory");
            break;
        }
        std::memcpy(body, segment.data() + DSI::HEADER_SIZE, size);
        CDSIIStream s(header, body, size);
        CZyString text;
        s.read(text);
        if (text.getByteLength() != expected)
            state.SkipWithError("text not read");
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_DSIIStreamReadText)->Arg(16)->Arg(4000)->UseRealTime();
BENCHMARK(BM_SvclinkIStreamReadText)->Arg(16)->Arg(4000)->UseRealTime();
BENCHMARK(BM_DSIOStreamSend)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_SvclinkOStreamSend)->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
// A chain of waiting threads in two processes stays hot or goes cold for a
// whole run, whichever it falls into first: five runs of each, and the
// ratios take the medians.
BENCHMARK(BM_RawRoundTrip)->Arg(16)->Arg(4096)->Arg(65536)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_SvclinkRequestResponse)->Arg(16)->Arg(4096)->Arg(65536)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_FwRequestResponse)->Arg(16)->Arg(4096)->Arg(65536)->Repetitions(5)->UseRealTime();
BENCHMARK(BM_FwRequestResponseViaSender)
    ->Name("BM_FwRequestResponse/viaSender")
    ->Arg(16)
    ->Arg(4096)
    ->Arg(65536)
    ->Repetitions(5)
    ->UseRealTime();
BENCHMARK(BM_RawRoundTripTcp)->Name("BM_RawRoundTrip/tcp")->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RawRoundTripIpc)->Name("BM_RawRoundTrip/ipc")->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_SvclinkRequestResponseTcp)
    ->Name("BM_SvclinkRequestResponse/tcp")
    ->Arg(16)
    ->Arg(4096)
    ->Arg(65536)
    ->UseRealTime();
BENCHMARK(BM_SvclinkRequestResponseIpc)
    ->Name("BM_SvclinkRequestResponse/ipc")
    ->Arg(16)
    ->Arg(4096)
    ->Arg(65536)
    ->UseRealTime();
BENCHMARK(BM_FwRequestResponseTcp)->Name("BM_FwRequestResponse/tcp")->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_FwRequestResponseIpc)->Name("BM_FwRequestResponse/ipc")->Arg(16)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(CrossThreadEvent)->UseRealTime();

int main(int argc, char** argv)
{
    // The process's own address and transports. The framework reads them
    // when its library loads, so the process starts once more with them;
    // servers on A inherit them.
    if (std::getenv("FW_TRANSPORT_BENCH_ENV") == nullptr)
    {
        ::setenv("FW_TRANSPORT_BENCH_ENV", "1", 1);
        // The servers and daemons are the ones built beside this program.
        std::string const beside = zybench::besideMe("");
        ::setenv("ZY_BIN_DIR", beside.substr(0, beside.size() - 1u).c_str(), 0);
        ::setenv("DSI_IP_ADDRESS", nodeAddress(1u).c_str(), 1);
        ::setenv("DSI_TRANSPORT_LOAD_ORDER", "tcp,ipc", 1);
        ::setenv("DSI_USE_IPC", "1", 1);
        // svclink drops a TCP connection 30 s after its accept unless told
        // otherwise, also an established one: the run takes longer.
        ::setenv("DSI_TCP_IDLE_TIMEOUT_MS", "3600000", 1);
        ::execv("/proc/self/exe", argv);
        std::perror("fw_transport_bench: execv");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Channels for every process that may open the device.
    gNodes.reset(new ipcworld::TwoNodes("10-19", "20-29"));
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
    // A text within one received segment; 4000 bytes is near the most one holds.
    for (char const* arg : {"/16", "/4000"})
        reporter.printRatio(std::string("BM_DSIIStreamReadText") + arg, std::string("BM_SvclinkIStreamReadText") + arg);
    for (int n : kSizes)
    {
        std::string const arg = "/" + std::to_string(n);
        reporter.printRatio("BM_DSIOStreamSend" + arg, "BM_SvclinkOStreamSend" + arg, 1.10);
        reporter.printRatio("BM_FwRequestResponse" + arg, "BM_RawRoundTrip" + arg, n == 65536 ? 0.0 : 2.0);
        reporter.printRatio("BM_FwRequestResponse" + arg, "BM_SvclinkRequestResponse" + arg, 1.0);
        reporter.printRatio("BM_SvclinkRequestResponse" + arg, "BM_RawRoundTrip" + arg);
        reporter.printRatio("BM_FwRequestResponse/viaSender" + arg, "BM_FwRequestResponse" + arg);
        for (char const* t : {"/tcp", "/ipc"})
        {
            std::string const over = t + arg;
            // One hand-off less than svclink: no slower at 16 B and 4 KiB.
            reporter.printRatio("BM_FwRequestResponse" + over, "BM_SvclinkRequestResponse" + over,
                                n == 65536 ? 0.0 : 1.0);
            reporter.printRatio("BM_FwRequestResponse" + over, "BM_RawRoundTrip" + over);
            reporter.printRatio("BM_SvclinkRequestResponse" + over, "BM_RawRoundTrip" + over);
            reporter.printRatio("BM_FwRequestResponse" + over, "BM_RawRoundTrip" + arg);
        }
    }
    // Hand-offs A and B are one cross-thread round trip.
    reporter.printRatio("CrossThreadEvent", "BM_RawRoundTrip/16");
    // 64 KiB leave in 17 segments, each one replied send, and the echo
    // brings as many back: the floor is 34 raw 4 KiB trips.
    std::printf("BM_FwRequestResponse/65536 / BM_RawRoundTrip/4096 = %.3f   (goal <= %.1f, 1.2 x 34 segments, 17 each "
                "way)\n",
                reporter.ratio("BM_FwRequestResponse/65536", "BM_RawRoundTrip/4096"), 1.2 * 34.0);
    stopProcesses();
    delete gProcesses;
    gReplier.reset();
    gNodes.reset();
    benchmark::Shutdown();
    return 0;
}
