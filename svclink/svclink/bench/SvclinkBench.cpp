// Service-interface round trips and notification fan-out between processes
// over the channel transport, against the bare platform message round trip
// of the same payload measured in the same run. Compare ratios:
//   BM_RequestRoundTrip/N / BM_RawRoundTrip/N   the library's cost per call
//   BM_RequestResponse/tcp/N / BM_RequestRoundTrip/N  TCP against message
//                                               passing, same node and payload
//   BM_NotificationFanOut/K / BM_RawRoundTrip/16 cost of one notification to K
// The TCP client reaches a server on its own node because this program sets
// DSI_FORCE_TCP before its first attach; servers without TCP are still
// reached over message passing.
// The run makes its own world with the name registry; helper programs are
// found beside this program (or in ZY_BIN_DIR).
#include "../tests/helpers/EchoInterface.hpp"
#include "../tests/helpers/IpcWorld.hpp"

#include <corekit/ZyChannelAccess.hpp>
#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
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

char const* const kRegistry = "/srv/nameregistry";

class BenchClient : public CDSIClient
{
public:
    explicit BenchClient(char const* role = "main") : CDSIClient("Echo", role, 1, 0) {}
    bool usesTcp() const { return mSocket != nullptr && mSocket->isValid(); }
    void componentConnected() override { signal(mConnected); }
    void componentDisconnected() override {}
    void processResponse(CDSIIStream&) override { signal(mResponses); }

    int echo(CZyString const& text)
    {
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, echo::REQ_ECHO, mClientParty,
                      mServerParty, 0u);
        s.write(text);
        return sendRequest(DSI::REQUEST, echo::REQ_ECHO, &s);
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
};

struct Setup
{
    Setup()
    {
        world.enter();
        registry = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", kRegistry});
        ipcworld::waitForPath(kRegistry);
    }
    World world;
    std::unique_ptr<Process> registry;
};

Setup& setup()
{
    static Setup s;
    return s;
}

// The payload of one echo request: the string's u32 length, its bytes and NUL.
CZyString textForPayload(std::size_t payload)
{
    return CZyString(std::string(payload > 5u ? payload - 5u : 1u, 'x').c_str());
}

void BM_RawRoundTrip(benchmark::State& state)
{
    setup();
    static std::unique_ptr<Process> raw;
    static int coid = -1;
    if (!raw)
    {
        raw = setup().world.spawn("local", {"svclink_rawecho"});
        std::string line;
        int chid = -1, pid = -1;
        if (!raw->readLine(line) || std::sscanf(line.c_str(), "chid %d pid %d", &chid, &pid) != 2 ||
            !ZyChannelAccess::attach(coid, chid, pid, 0u))
        {
            state.SkipWithError("raw echo process");
            return;
        }
    }
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    std::vector<char> out(n, 'a'), in(n);
    for (auto _ : state)
    {
        if (plat_msg_send(coid, out.data(), n, in.data(), n) < 0)
        {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n * 2));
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
        server = setup().world.spawn("local", args);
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

void roundTrips(benchmark::State& state, ClientSide*& side, bool tcp)
{
    if (side == nullptr)
        side = new ClientSide(tcp);
    if (!side->ok)
    {
        state.SkipWithError(tcp ? "client did not connect over TCP" : "client did not connect");
        return;
    }
    CZyString const text = textForPayload(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
    {
        unsigned const target = side->client.mResponses + 1u;
        if (side->client.echo(text) < 0 || !side->client.waitFor(side->client.mResponses, target))
        {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * 2));
}

void BM_RequestRoundTrip(benchmark::State& state)
{
    roundTrips(state, sClientSide, false);
}

void BM_RequestResponseTcp(benchmark::State& state)
{
    setup().world.enter();
    roundTrips(state, sTcpSide, true);
}

struct ServerSide
{
    ServerSide() : server("bench", false)
    {
        connection.setMultithreaded(); // notifications come from the benchmark thread
        connection.add(server);
        thread = std::thread([this] { connection.start(); });
    }
    // Brings the number of subscribed client processes to n.
    bool clients(std::size_t n)
    {
        while (procs.size() < n)
        {
            std::unique_ptr<Process> p = setup().world.spawn("local", {"svclink_client", "--role", "bench"});
            if (!p->expect("connected") || !p->writeLine("subscribe") || !p->expect("notify") ||
                !p->writeLine("quiet") || !p->expect("quiet"))
                return false;
            procs.push_back(std::move(p));
        }
        return true;
    }
    CDSIConnection connection;
    echo::Server server;
    std::thread thread;
    std::vector<std::unique_ptr<Process>> procs;
};

ClientSide* sClientSide = nullptr;
ServerSide* sServerSide = nullptr;

template <class T> void finish(T*& side)
{
    if (side == nullptr)
        return;
    side->connection.stop(0);
    side->thread.join();
    delete side;
    side = nullptr;
}

// The server side of one notification: sendNotification returns when every
// listening client's receiver has taken it.
void BM_NotificationFanOut(benchmark::State& state)
{
    if (sServerSide == nullptr)
    {
        setup();
        sServerSide = new ServerSide();
    }
    ServerSide* side = sServerSide;
    if (!side->clients(static_cast<std::size_t>(state.range(0))))
    {
        state.SkipWithError("clients did not subscribe");
        return;
    }
    for (auto _ : state)
        side->server.bump();
    state.counters["clients"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_RawRoundTrip)->Arg(16)->Arg(4056)->Arg(4057)->Arg(65536);
BENCHMARK(BM_RequestRoundTrip)->Arg(16)->Arg(4056)->Arg(4057)->Arg(65536);
BENCHMARK(BM_RequestResponseTcp)->Name("BM_RequestResponse/tcp")->Arg(16)->Arg(4056)->Arg(4057)->Arg(65536);
BENCHMARK(BM_NotificationFanOut)->Arg(1)->Arg(8)->Arg(32);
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    finish(sClientSide);
    finish(sTcpSide);
    finish(sServerSide);
    return 0;
}
