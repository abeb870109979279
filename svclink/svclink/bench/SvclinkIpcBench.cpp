// One echo request and its response between a client in this process on
// node A and a server process on node B of a two-node world:
//   BM_RequestResponse/ipc/N  over the IPC device
//   BM_RequestResponse/mp/N   the same pair over message passing across the
//                             nodes, the baseline of the same run
// Compare the ratio ipc/N : mp/N. N is the request payload in bytes.
// They share the world of the other cases (BenchWorld.hpp).
#include "../tests/helpers/EchoInterface.hpp"
#include "BenchWorld.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace
{
using plat::test::Process;
using plat::test::World;

// A role of its own: the other cases' servers on A (role "main" among them)
// stay registered for the rest of the run, and a client asking for their
// name would attach to one of them on its own node instead of to B.
char const* const kRole = "twonodes";

class IpcBenchClient : public CDSIClient
{
public:
    IpcBenchClient() : CDSIClient("Echo", kRole, 1, 0) {}
    void componentConnected() override { bump(mConnected); }
    void componentDisconnected() override {}
    void processResponse(CDSIIStream&) override { bump(mResponses); }

    bool roundTrip(CZyString const& text)
    {
        unsigned const target = mResponses + 1u;
        CDSIOStream s(mChannel, mSocket, mIpcFd, DSI::REQUEST, DSI::DataRequest, echo::REQ_ECHO, mClientParty,
                      mServerParty, 0u);
        s.write(text);
        return sendRequest(DSI::REQUEST, echo::REQ_ECHO, &s) >= 0 && waitFor(mResponses, target);
    }
    bool waitFor(unsigned& counter, unsigned target)
    {
        std::unique_lock<std::mutex> l(mMutex);
        return mCond.wait_for(l, std::chrono::seconds(10), [&] { return counter >= target; });
    }
    bool usesIpc() const { return mIpcFd >= 0; }

    unsigned mConnected = 0u;
    unsigned mResponses = 0u;

private:
    void bump(unsigned& counter)
    {
        std::lock_guard<std::mutex> l(mMutex);
        ++counter;
        mCond.notify_all();
    }
    std::mutex mMutex;
    std::condition_variable mCond;
};

// The server on B; two clients in this process on A, one per link.
struct TwoNodes
{
    TwoNodes() : world(benchworld::setup().world)
    {
        if (!benchworld::setup().up)
            return;
        server = world.spawn("B", {"svclink_server", "--ipc", "--role", kRole});
        if (!server->expect("ready"))
            return;
        connection.add(ipc);
        thread = std::thread([this] { connection.start(); });
        running = true;
        if (!ipc.waitFor(ipc.mConnected, 1u) || !ipc.usesIpc())
            return;
        // The load order is read when a client's attach begins.
        setenv("DSI_TRANSPORT_LOAD_ORDER", "mp", 1);
        connection.add(mp);
        bool const mpUp = mp.waitFor(mp.mConnected, 1u);
        unsetenv("DSI_TRANSPORT_LOAD_ORDER");
        ok = mpUp && !mp.usesIpc();
    }
    ~TwoNodes()
    {
        if (running)
        {
            connection.stop(0);
            thread.join();
        }
        connection.remove(mp);
        connection.remove(ipc);
    }

    World& world;
    std::unique_ptr<Process> server;
    CDSIConnection connection;
    IpcBenchClient ipc;
    IpcBenchClient mp;
    std::thread thread;
    bool running = false;
    bool ok = false;
};

TwoNodes& twoNodes()
{
    static TwoNodes* s = nullptr;
    if (s == nullptr)
    {
        s = new TwoNodes;
        benchworld::setup().ends.push_back(
            []
            {
                delete s;
                s = nullptr;
            });
    }
    return *s;
}

void requestResponse(benchmark::State& state, bool overIpc)
{
    TwoNodes& t = twoNodes();
    if (!t.ok)
    {
        state.SkipWithError("clients did not connect over both links");
        return;
    }
    IpcBenchClient& client = overIpc ? t.ipc : t.mp;
    std::size_t const payload = static_cast<std::size_t>(state.range(0));
    // The string's u32 length, its bytes and NUL make the payload.
    CZyString const text(std::string(payload > 5u ? payload - 5u : 1u, 'x').c_str());
    for (auto _ : state)
    {
        if (!client.roundTrip(text))
        {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * 2));
}

void BM_RequestResponseIpc(benchmark::State& state)
{
    requestResponse(state, true);
}
void BM_RequestResponseMp(benchmark::State& state)
{
    requestResponse(state, false);
}

BENCHMARK(BM_RequestResponseMp)->Name("BM_RequestResponse/mp")->Arg(16)->Arg(4057)->Arg(10000);
BENCHMARK(BM_RequestResponseIpc)->Name("BM_RequestResponse/ipc")->Arg(16)->Arg(4057)->Arg(10000);
} // namespace
