// Message round trips through ZyChannelAccess against the bare platform
// calls (baseline) in the same run: the wrapper's cost is its EINTR loop and,
// for timed calls, one deadline computation plus one kernel time-out arming
// per attempt.
#include <corekit/ZyChannelAccess.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
// An echo server on a thread of this process.
class CEchoServer
{
public:
    CEchoServer()
    {
        if (std::getenv("PLAT_RUNTIME_DIR") == nullptr)
        {
            static char dir[] = "/tmp/zy_benchXXXXXX";
            if (mkdtemp(dir) != nullptr)
            {
                setenv("PLAT_RUNTIME_DIR", dir, 1);
            }
        }
        mChid = plat_channel_create(0);
        ZyChannelAccess::attach(mCoid, mChid, 0, PLAT_ND_LOCAL_NODE);
        mThread = std::thread(
            [this]
            {
                char msg[256];
                for (;;)
                {
                    const int rcvid = plat_msg_receive(mChid, msg, sizeof msg, nullptr);
                    if (rcvid == 0)
                    {
                        return; // a pulse ends the server
                    }
                    if (rcvid > 0)
                    {
                        plat_msg_reply(rcvid, 0, msg, 64);
                    }
                }
            });
    }
    ~CEchoServer()
    {
        plat_msg_send_pulse(mCoid, 10, 1, 0);
        mThread.join();
        plat_connect_detach(mCoid);
        plat_channel_destroy(mChid);
    }
    int coid() const { return mCoid; }

private:
    int mChid = -1;
    int mCoid = -1;
    std::thread mThread;
};

CEchoServer& server()
{
    static CEchoServer s;
    return s;
}

void BM_RoundTrip_Baseline(benchmark::State& state)
{
    const int coid = server().coid();
    char msg[64] = {1};
    char reply[64];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(plat_msg_send(coid, msg, sizeof msg, reply, sizeof reply));
    }
}
BENCHMARK(BM_RoundTrip_Baseline);

void BM_RoundTrip_Send(benchmark::State& state)
{
    const int coid = server().coid();
    char msg[64] = {1};
    char reply[64];
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ZyChannelAccess::send(coid, msg, sizeof msg, reply, sizeof reply));
    }
}
BENCHMARK(BM_RoundTrip_Send);

void BM_RoundTrip_TimedSendv(benchmark::State& state)
{
    const int coid = server().coid();
    char msg[64] = {1};
    char reply[64];
    iovec s = {msg, sizeof msg};
    iovec r = {reply, sizeof reply};
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(ZyChannelAccess::sendv(coid, &s, 1, &r, 1, 1000));
    }
}
BENCHMARK(BM_RoundTrip_TimedSendv);
} // namespace
