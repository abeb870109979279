// Service-interface round trips and notification fan-out between processes
// over the channel transport, against the bare platform message round trip
// of the same payload measured in the same run. Compare ratios:
//   BM_RequestRoundTrip/N / BM_RawRoundTrip/N   the library's cost per call
//   BM_RequestRoundTrip/65536 / BM_RawRoundTrip/segmentSends/65536  against
//                                               its segment sends alone: the
//                                               17 replied sends of the request
//                                               and the 17 of the response
//   BM_RawRoundTrip/handedOn/N                  the design's floor: a request
//                                               and a response, each handed
//                                               from a receiver thread to a
//                                               sender thread, platform only
//   BM_RawRoundTrip/segmentsOf/65536            17 round trips carrying a full
//                                               segment each way (half the
//                                               sends the protocol makes)
//   BM_RequestRoundTrip/dbus/N / BM_RequestRoundTrip/N  a method call through
//                                               a private D-Bus daemon
//   BM_RequestResponse/tcp/N / BM_RequestRoundTrip/N  TCP against message
//                                               passing, same node and payload
//   BM_NotificationFanOut/K: us_per_client at K against K = 1
//   BM_RawFanOut/K                              the same sends by the platform
//                                               alone: the fan-out's floor
// BM_RequestRoundTrip sends each request from the response handler, in the
// client's sender thread, as an application does; .../fromOtherThread sends
// from the benchmark thread and waits for the handler. N = 4040 fills the
// first segment (the 16-byte event information shares it), 4041 needs two.
// Every case runs on wall time; cpu_us is the CPU time of all threads of
// all processes of the case (this one, the server, a bus daemon) per call.
// Repetitions take turns (--benchmark_repetitions=N), and the ratios of the
// medians are printed at the end.
// The TCP client reaches a server on its own node because this program sets
// DSI_FORCE_TCP before its first attach; servers without TCP are still
// reached over message passing.
// The run makes its own world (BenchWorld.hpp); helper programs are found
// beside this program (or in ZY_BIN_DIR).
#include "../tests/helpers/EchoInterface.hpp"
#include "../tests/helpers/RawHandOff.hpp"
#include "BenchCpu.hpp"
#include "BenchWorld.hpp"
#ifdef ZY_BENCH_DBUS
#include "dbus/DbusAnchor.hpp"
#endif

#include <corekit/ZyChannelAccess.hpp>
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <zybench/RatioReporter.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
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

// Requests of one chain started in the sender thread. Each chain ends with
// a wake-up of the benchmark thread and a post back, which the floor cases
// do not make: a long chain keeps that harness cost out of the per-call time.
std::int64_t const kChain = 1024;

class BenchClient : public CDSIClient
{
public:
    explicit BenchClient(char const* role = "main") : CDSIClient("Echo", role, 1, 0) {}
    bool usesTcp() const { return mSocket != nullptr && mSocket->isValid(); }
    void componentConnected() override { signal(mConnected); }
    void componentDisconnected() override {}
    void processResponse(CDSIIStream&) override
    {
        // A chain sends its next request from here, in the sender thread.
        if (mChainLeft > 0 && --mChainLeft > 0)
        {
            if (echo(*mChainText) < 0)
            {
                mChainFailed = true;
                mChainLeft = 0;
            }
            else
                return;
        }
        signal(mResponses);
    }

    int echo(CZyString const& text)
    {
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, echo::REQ_ECHO, mClientParty,
                      mServerParty, 0u);
        s.write(text);
        return sendRequest(DSI::REQUEST, echo::REQ_ECHO, &s);
    }
    // n requests one after the other, all sent in the sender thread; true
    // when the last response came.
    bool chain(CDSIConnection& connection, CZyString const& text, std::int64_t n)
    {
        unsigned const target = mResponses + 1u;
        mChainText = &text;
        mChainFailed = false;
        mChainLeft = n;
        connection.enqueueGenericFunction(new echo::Job(
            [this]
            {
                if (echo(*mChainText) < 0)
                {
                    mChainFailed = true;
                    mChainLeft = 0;
                    signal(mResponses);
                }
            }));
        return waitFor(mResponses, target) && !mChainFailed;
    }
    bool waitFor(unsigned& counter, unsigned target, int ms = 10000)
    {
        std::unique_lock<std::mutex> l(mMutex);
        return mCond.wait_for(l, std::chrono::milliseconds(ms), [&] { return counter >= target; });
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
    // Written before the chain starts, then only by the sender thread.
    CZyString const* mChainText = nullptr;
    std::int64_t mChainLeft = 0;
    bool mChainFailed = false;
};

using benchworld::kNode;
using benchworld::setup;

// The payload of one echo request: the string's u32 length, its bytes and NUL.
CZyString textForPayload(std::size_t payload)
{
    return CZyString(std::string(payload > 5u ? payload - 5u : 1u, 'x').c_str());
}

// A raw echo process and this process's connection to it (-1: none).
struct RawPeer
{
    std::unique_ptr<Process> process;
    int coid = -1;
};

RawPeer startRawEcho()
{
    RawPeer peer;
    peer.process = setup().world.spawn(kNode, {"svclink_rawecho"});
    std::string line;
    int chid = -1, rpid = -1;
    if (!peer.process->readLine(line) || std::sscanf(line.c_str(), "chid %d pid %d", &chid, &rpid) != 2 ||
        !ZyChannelAccess::attach(peer.coid, chid, rpid, 0u))
        peer.coid = -1;
    return peer;
}

// The raw echo process of the round trips, started once; its connection or -1.
int rawEcho(pid_t& pid)
{
    static RawPeer raw = startRawEcho();
    pid = raw.process->pid();
    return raw.coid;
}

// One iteration sends a message of each size to the raw echo process; the
// reply carries the message back when echoed, else nothing.
void rawSends(benchmark::State& state, std::vector<std::size_t> const& sizes, bool echoed)
{
    pid_t pid = 0;
    int const coid = rawEcho(pid);
    if (coid < 0)
    {
        state.SkipWithError("raw echo process");
        return;
    }
    std::size_t const largest = *std::max_element(sizes.begin(), sizes.end());
    std::vector<char> out(largest, 'a'), in(largest);
    benchcpu::Meter cpu({pid});
    for (auto _ : state)
        for (std::size_t n : sizes)
            if (plat_msg_send(coid, out.data(), n, in.data(), echoed ? n : 0u) < 0)
            {
                state.SkipWithError("send failed");
                return;
            }
    cpu.report(state);
    state.SetItemsProcessed(state.iterations());
}

void BM_RawRoundTrip(benchmark::State& state)
{
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    rawSends(state, {n}, true);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 2));
}

// The sizes of the segments of a message with an n-byte payload, as the
// protocol sends them: each its header and its part of the body.
std::vector<std::size_t> segmentSizes(std::size_t n)
{
    std::size_t const body = n + DSI::EVENT_INFO_SIZE;
    std::vector<std::size_t> sizes;
    for (std::size_t done = 0; done < body; done += DSI::MAX_SEGMENT_SIZE)
        sizes.push_back(DSI::HEADER_SIZE + std::min<std::size_t>(DSI::MAX_SEGMENT_SIZE, body - done));
    return sizes;
}

// The design's floor of a call: a request and its response, each sent in
// the protocol's segments (header and its part of the event information
// and payload), each segment a replied send to a receiver thread that
// replies at once and hands the whole message to a sender thread, as
// svclink's threads do, but with platform calls and a bare hand-off only.
// This thread is the client's sender; the relay process sends the response
// back to this process's receiver thread.
struct RawRelay
{
    RawRelay()
    {
        process = setup().world.spawn(kNode, {"svclink_rawecho", "--relay"});
        std::string line;
        int chid = -1, rpid = -1;
        if (chid_ < 0 || !process->readLine(line) || std::sscanf(line.c_str(), "chid %d pid %d", &chid, &rpid) != 2 ||
            !ZyChannelAccess::attach(coid, chid, rpid, 0u) ||
            !process->writeLine("to " + std::to_string(chid_) + " " + std::to_string(getpid())) ||
            !process->expect("relaying"))
            return;
        receiver = std::thread(
            [this]
            {
                std::vector<char> in(64 * 1024);
                for (;;)
                {
                    struct plat_msg_info info;
                    int const rcvid = plat_msg_receive(chid_, in.data(), in.size(), &info);
                    if (rcvid < 0 && errno != EINTR)
                        return;
                    if (rcvid <= 0)
                        continue;
                    if (info.msglen < 1 || in[0] != 'M')
                        handOff.post();
                    plat_msg_reply(rcvid, 0, nullptr, 0u);
                }
            });
        ok = true;
    }
    ~RawRelay()
    {
        process.reset();
        plat_channel_destroy(chid_); // ends the receiver
        if (receiver.joinable())
            receiver.join();
    }
    int const chid_ = plat_channel_create(0);
    std::unique_ptr<Process> process;
    int coid = -1;
    std::thread receiver;
    rawhandoff::CHandOff handOff;
    bool ok = false;
};

void BM_RawRelay(benchmark::State& state)
{
    static RawRelay* relay = nullptr;
    if (relay == nullptr)
    {
        relay = new RawRelay;
        setup().ends.push_back([] { delete relay; });
    }
    if (!relay->ok)
    {
        state.SkipWithError("relay process");
        return;
    }
    std::vector<std::size_t> const sizes = segmentSizes(static_cast<std::size_t>(state.range(0)));
    std::vector<char> out(DSI::HEADER_SIZE + DSI::MAX_SEGMENT_SIZE, 'r');
    benchcpu::Meter cpu({relay->process->pid()});
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < sizes.size(); ++i)
        {
            out[0] = i + 1 < sizes.size() ? 'M' : 'E';
            if (plat_msg_send(relay->coid, out.data(), sizes[i], nullptr, 0u) < 0)
            {
                state.SkipWithError("send failed");
                return;
            }
        }
        relay->handOff.take();
    }
    cpu.report(state);
    state.SetItemsProcessed(state.iterations());
}

// Full segments (header and 4056 bytes) of an N-byte request, each carried
// there and back by one round trip.
void BM_RawSegmentRoundTrips(benchmark::State& state)
{
    std::size_t const body = static_cast<std::size_t>(state.range(0)) + DSI::EVENT_INFO_SIZE;
    std::size_t const segments = (body + DSI::MAX_SEGMENT_SIZE - 1u) / DSI::MAX_SEGMENT_SIZE;
    rawSends(state, std::vector<std::size_t>(segments, DSI::HEADER_SIZE + DSI::MAX_SEGMENT_SIZE), true);
    state.counters["segments"] = static_cast<double>(segments);
}

// The replied segment sends of an N-byte request and of its response, each
// alone: every segment of both messages at its own size (header, its part of
// the body), answered by an empty reply, as the protocol sends them.
void BM_RawSegmentSends(benchmark::State& state)
{
    std::vector<std::size_t> sizes = segmentSizes(static_cast<std::size_t>(state.range(0)));
    std::size_t const one = sizes.size();
    for (std::size_t i = 0; i < one; ++i)
        sizes.push_back(sizes[i]);
    rawSends(state, sizes, false);
    state.counters["sends"] = static_cast<double>(sizes.size());
}

// Stops a side's connection and deletes it.
template <class T> void finish(T*& side)
{
    if (side == nullptr)
        return;
    side->connection.stop(0);
    side->thread.join();
    delete side;
    side = nullptr;
}

struct ClientSide;
struct ServerSide;
extern ClientSide* sClientSide;
extern ServerSide* sServerSide;

struct ClientSide
{
    // tcp: the server offers TCP and the client connects over it.
    explicit ClientSide(bool tcp) : client(tcp ? "tcp" : "main")
    {
        std::vector<std::string> args = {"svclink_server", "--role", tcp ? "tcp" : "main"};
        if (tcp)
            args.push_back("--tcp");
        server = setup().world.spawn(kNode, args);
        server->expect("ready");
        connection.add(client);
        thread = std::thread([this] { connection.start(); });
        ok = client.waitFor(client.mConnected, 1u) && client.usesTcp() == tcp;
    }
    std::unique_ptr<Process> server;
    CDSIConnection connection;
    BenchClient client;
    std::thread thread;
    bool ok = false;
};

ClientSide* sTcpSide = nullptr;

ClientSide* clientSide(benchmark::State& state, ClientSide*& side, bool tcp)
{
    if (!setup().up)
    {
        state.SkipWithError("the world did not come up");
        return nullptr;
    }
    if (side == nullptr)
    {
        side = new ClientSide(tcp);
        setup().ends.push_back([&side] { finish(side); });
    }
    if (!side->ok)
    {
        state.SkipWithError(tcp ? "client did not connect over TCP" : "client did not connect");
        return nullptr;
    }
    return side;
}

// Requests sent by the benchmark thread, each waited for there.
void roundTripsFromOtherThread(benchmark::State& state, ClientSide*& slot, bool tcp)
{
    ClientSide* side = clientSide(state, slot, tcp);
    if (side == nullptr)
        return;
    CZyString const text = textForPayload(static_cast<std::size_t>(state.range(0)));
    benchcpu::Meter cpu({side->server->pid()});
    for (auto _ : state)
    {
        unsigned const target = side->client.mResponses + 1u;
        if (side->client.echo(text) < 0 || !side->client.waitFor(side->client.mResponses, target))
        {
            state.SkipWithError("request failed");
            break;
        }
    }
    cpu.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * 2));
    state.SetItemsProcessed(state.iterations());
}

// Chains of requests, each sent by the handler of the previous response.
void roundTripsFromSender(benchmark::State& state, ClientSide*& slot, bool tcp)
{
    ClientSide* side = clientSide(state, slot, tcp);
    if (side == nullptr)
        return;
    CZyString const text = textForPayload(static_cast<std::size_t>(state.range(0)));
    benchcpu::Meter cpu({side->server->pid()});
    while (state.KeepRunningBatch(kChain))
        if (!side->client.chain(side->connection, text, kChain))
        {
            state.SkipWithError("request failed");
            break;
        }
    cpu.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * 2));
    state.SetItemsProcessed(state.iterations());
}

void BM_RequestRoundTrip(benchmark::State& state)
{
    roundTripsFromSender(state, sClientSide, false);
}

void BM_RequestRoundTripFromOtherThread(benchmark::State& state)
{
    roundTripsFromOtherThread(state, sClientSide, false);
}

void BM_RequestResponseTcp(benchmark::State& state)
{
    roundTripsFromSender(state, sTcpSide, true);
}

#ifdef ZY_BENCH_DBUS
void BM_RequestRoundTripDbus(benchmark::State& state)
{
    static std::unique_ptr<dbusanchor::Anchor> anchor;
    if (!anchor)
    {
        anchor.reset(new dbusanchor::Anchor(setup().world, kNode));
        setup().ends.push_back([] { anchor.reset(); });
    }
    if (!anchor->ok())
    {
        state.SkipWithError(anchor->error().c_str());
        return;
    }
    std::string const text(static_cast<std::size_t>(state.range(0)) > 5u ? state.range(0) - 5 : 1, 'x');
    benchcpu::Meter cpu(anchor->pids());
    for (auto _ : state)
        if (!anchor->call(text))
        {
            state.SkipWithError("D-Bus call failed");
            break;
        }
    cpu.report(state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * 2));
    state.SetItemsProcessed(state.iterations());
}
#endif

// A fan-out's figures per client of its n.
void perClientCounters(benchmark::State& state, std::size_t n, benchcpu::Meter const& cpu)
{
    state.counters["clients"] = static_cast<double>(n);
    state.counters["us_per_client"] =
        benchmark::Counter(static_cast<double>(state.iterations() * static_cast<std::int64_t>(n)) / 1e6,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The sender's own share: its work per client should not grow with N.
    state.counters["server_cpu_us_per_client"] =
        benchmark::Counter(cpu.selfUs() / static_cast<double>(n), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// Servers of this process whose connection has started (and so registered).
std::mutex sStartedMutex;
std::condition_variable sStartedCond;
unsigned sStarted = 0u;

void serverStarted()
{
    std::lock_guard<std::mutex> l(sStartedMutex);
    ++sStarted;
    sStartedCond.notify_all();
}

// One server per number of clients, so that the cases can take turns: a
// notification reaches exactly the clients of its case.
struct ServerSide
{
    explicit ServerSide(std::string const& role) : role(role), server(this->role.c_str(), false)
    {
        connection.setMultithreaded(); // notifications come from the benchmark thread
        connection.add(server);
        std::unique_lock<std::mutex> l(sStartedMutex);
        unsigned const target = sStarted + 1u;
        thread = std::thread([this] { connection.start(&serverStarted); });
        // Its clients start once it has registered.
        started = sStartedCond.wait_for(l, std::chrono::seconds(10), [&] { return sStarted >= target; });
    }
    // Brings the number of subscribed client processes to n.
    bool clients(std::size_t n)
    {
        while (procs.size() < n)
        {
            std::unique_ptr<Process> p = setup().world.spawn(kNode, {"svclink_client", "--role", role});
            if (!p->expect("connected") || !p->writeLine("subscribe") || !p->expect("notify") ||
                !p->writeLine("quiet") || !p->expect("quiet"))
                return false;
            procs.push_back(std::move(p));
        }
        return true;
    }
    std::string const role;
    CDSIConnection connection;
    echo::Server server;
    std::thread thread;
    bool started = false;
    std::vector<std::unique_ptr<Process>> procs;
};

ClientSide* sClientSide = nullptr;
std::map<std::size_t, ServerSide*> sServerSides;

// The server side of one notification: sendNotification returns when every
// listening client's receiver has taken it. us_per_client is the wall time
// of one notification divided by the clients; cpu_us counts every client.
void BM_NotificationFanOut(benchmark::State& state)
{
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    ServerSide*& side = sServerSides[n];
    if (!setup().up)
    {
        state.SkipWithError("the world did not come up");
        return;
    }
    if (side == nullptr)
    {
        side = new ServerSide("fan" + std::to_string(n));
        setup().ends.push_back([&side] { finish(side); });
    }
    if (!side->started || !side->clients(n))
    {
        state.SkipWithError("clients did not subscribe");
        return;
    }
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < n; ++i)
        pids.push_back(side->procs[i]->pid());
    benchcpu::Meter cpu(pids);
    for (auto _ : state)
        side->server.bump();
    cpu.report(state);
    perClientCounters(state, n, cpu);
}

// The platform alone doing what a notification to K clients does: one
// replied send of a notification's size to each of K echo processes in
// turn, each answered at once with an empty reply. Its us_per_client at K
// against K = 1 is the floor of the fan-out's growth: the wake-ups of
// receivers that sleep between two of their messages.
void BM_RawFanOut(benchmark::State& state)
{
    static std::vector<RawPeer> peers;
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    if (!setup().up)
    {
        state.SkipWithError("the world did not come up");
        return;
    }
    while (peers.size() < n)
    {
        peers.push_back(startRawEcho());
        if (peers.back().coid < 0)
        {
            state.SkipWithError("raw echo process");
            return;
        }
    }
    // The header, event information and the counter's u32 of a notification.
    std::vector<char> const out(DSI::HEADER_SIZE + DSI::EVENT_INFO_SIZE + sizeof(std::uint32_t), 'n');
    std::vector<pid_t> pids;
    for (std::size_t i = 0; i < n; ++i)
        pids.push_back(peers[i].process->pid());
    benchcpu::Meter cpu(pids);
    for (auto _ : state)
        for (std::size_t i = 0; i < n; ++i)
            if (plat_msg_send(peers[i].coid, out.data(), out.size(), nullptr, 0u) < 0)
            {
                state.SkipWithError("send failed");
                return;
            }
    cpu.report(state);
    perClientCounters(state, n, cpu);
}

BENCHMARK(BM_RawRoundTrip)->UseRealTime()->Arg(16)->Arg(4040)->Arg(4041)->Arg(65536);
BENCHMARK(BM_RawRelay)->Name("BM_RawRoundTrip/handedOn")->UseRealTime()->Arg(16)->Arg(4040)->Arg(65536);
BENCHMARK(BM_RawSegmentRoundTrips)->Name("BM_RawRoundTrip/segmentsOf")->UseRealTime()->Arg(65536);
BENCHMARK(BM_RawSegmentSends)->Name("BM_RawRoundTrip/segmentSends")->UseRealTime()->Arg(65536);
BENCHMARK(BM_RequestRoundTrip)->UseRealTime()->Arg(16)->Arg(4040)->Arg(4041)->Arg(65536);
BENCHMARK(BM_RequestRoundTripFromOtherThread)
    ->Name("BM_RequestRoundTrip/fromOtherThread")
    ->UseRealTime()
    ->Arg(16)
    ->Arg(4040)
    ->Arg(4041)
    ->Arg(65536);
#ifdef ZY_BENCH_DBUS
BENCHMARK(BM_RequestRoundTripDbus)
    ->Name("BM_RequestRoundTrip/dbus")
    ->UseRealTime()
    ->Arg(16)
    ->Arg(4040)
    ->Arg(4041)
    ->Arg(65536);
#endif
BENCHMARK(BM_RequestResponseTcp)
    ->Name("BM_RequestResponse/tcp")
    ->UseRealTime()
    ->Arg(16)
    ->Arg(4040)
    ->Arg(4041)
    ->Arg(65536);
BENCHMARK(BM_NotificationFanOut)->UseRealTime()->Arg(1)->Arg(8)->Arg(32)->Arg(128);
BENCHMARK(BM_RawFanOut)->UseRealTime()->Arg(1)->Arg(8)->Arg(32)->Arg(128);
} // namespace
int main(int argc, char** argv)
{
    // Read once, at the first attach of the process.
    setenv("DSI_FORCE_TCP", "1", 1);
    if (std::getenv("ZY_BIN_DIR") == nullptr)
    {
        char self[PATH_MAX];
        ssize_t const n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0)
        {
            self[n] = 0;
            std::string dir(self);
            setenv("ZY_BIN_DIR", dir.substr(0, dir.rfind('/')).c_str(), 1);
        }
    }
    std::vector<char*> args;
    if (!zybench::initInterleaved(argc, argv, args))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Per item: a call, a segment-send set, or one client of a notification.
    std::printf("\nRatios (wall time per item, medians where repeated):\n");
    auto const ratio = [&](std::string const& measured, std::string const& baseline, double goal)
    { reporter.printRatio(measured, baseline, goal); };
    for (std::string const n : {"16", "4040", "4041", "65536"})
    {
        ratio("BM_RequestRoundTrip/" + n, "BM_RawRoundTrip/" + n, n == "65536" ? 0.0 : 2.5);
        ratio("BM_RequestRoundTrip/" + n, "BM_RequestRoundTrip/dbus/" + n, n == "65536" ? 1.0 : 0.5);
        ratio("BM_RequestRoundTrip/fromOtherThread/" + n, "BM_RequestRoundTrip/" + n, 0.0);
        ratio("BM_RequestRoundTrip/" + n, "BM_RawRoundTrip/handedOn/" + n, 0.0);
        ratio("BM_RawRoundTrip/handedOn/" + n, "BM_RawRoundTrip/" + n, 0.0);
    }
    ratio("BM_RequestRoundTrip/65536", "BM_RawRoundTrip/segmentSends/65536", 1.2);
    ratio("BM_RequestRoundTrip/65536", "BM_RawRoundTrip/segmentsOf/65536", 0.0);
    ratio("BM_RawRoundTrip/handedOn/65536", "BM_RawRoundTrip/segmentSends/65536", 0.0);
    for (std::string const k : {"8", "32", "128"})
    {
        ratio("BM_NotificationFanOut/" + k, "BM_NotificationFanOut/1", k == "32" ? 1.2 : 0.0);
        ratio("BM_RawFanOut/" + k, "BM_RawFanOut/1", 0.0);
    }
    // What the library adds per client above the platform's own fan-out.
    for (std::string const k : {"1", "8", "32", "128"})
        ratio("BM_NotificationFanOut/" + k, "BM_RawFanOut/" + k, 0.0);
    benchworld::finish();
    return 0;
}
