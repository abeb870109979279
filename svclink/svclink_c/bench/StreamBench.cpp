// Serialisation and message-passing costs of the plain-C stream, each next
// to a baseline of the same bytes without the library (memcpy into a
// buffer; one raw sendv per segment to a raw receiver).
#include <svclink_c/DSI.h>

#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace
{
plat::test::World& world()
{
    static plat::test::World w;
    static bool entered = (w.enter(), true);
    (void)entered;
    return w;
}

// The same values written into and read back from a heap buffer by hand.
void BM_BaselineMemcpyValues(benchmark::State& state)
{
    const std::uint32_t v = 42;
    for (auto _ : state)
    {
        unsigned char* buf = static_cast<unsigned char*>(std::malloc(128));
        benchmark::DoNotOptimize(buf);
        std::size_t pos = 16;
        for (int i = 0; i < 16; ++i, pos += 4)
            std::memcpy(buf + pos, &v, 4);
        const std::uint32_t n = 12;
        std::memcpy(buf + pos, &n, 4);
        std::memcpy(buf + pos + 4, "hello world", 12);
        benchmark::ClobberMemory();
        std::uint32_t r = 0;
        for (std::size_t p = 16; p < 16 + 64; p += 4)
            std::memcpy(&r, buf + p, 4);
        char* text = static_cast<char*>(std::malloc(12));
        std::memcpy(text, buf + pos + 4, 12);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(text);
        std::free(text);
        std::free(buf);
    }
}
BENCHMARK(BM_BaselineMemcpyValues);

void BM_StreamWriteReadValues(benchmark::State& state)
{
    const std::uint32_t v = 42;
    for (auto _ : state)
    {
        DSIStream s;
        DSIOpen(&s);
        for (int i = 0; i < 16; ++i)
            DSIWrite(&s, &v, 4, 4);
        DSIWriteString2(&s, "hello world");
        std::uint32_t r;
        char info[16];
        DSIRead(&s, info, 16, 4);
        for (int i = 0; i < 16; ++i)
            DSIRead(&s, &r, 4, 4);
        char* text = nullptr;
        DSIReadString(&s, &text);
        std::free(text);
        benchmark::DoNotOptimize(r);
        DSIClose(&s);
    }
}
BENCHMARK(BM_StreamWriteReadValues);

// A receiver thread on a channel pair: raw (reply to every message) or
// through DSIReceive.
class Echo
{
public:
    explicit Echo(bool raw) : mRaw(raw)
    {
        world();
        DSIChannelCreate(&own);
        DSIChannelAttach(&peer, 0, 0, own.master, own.sub);
        mThread = std::thread([this] { loop(); });
    }
    ~Echo()
    {
        mStop = true;
        DSISendPulse(peer.master, 1, nullptr);
        mThread.join();
        DSIChannelDetach(&peer);
        DSIChannelDestroy(&own);
    }
    DSIChannel own{-1, -1};
    DSIChannel peer{-1, -1};

private:
    void loop()
    {
        std::vector<unsigned char> buf(40 + 4056);
        DSIStream s;
        DSIOpen(&s);
        int chid = own.master;
        while (!mStop)
        {
            struct plat_msg_info mi;
            int rcvid;
            if (mRaw)
            {
                rcvid = plat_msg_receive(chid, buf.data(), buf.size(), &mi);
                if (rcvid > 0)
                {
                    std::uint32_t flags;
                    std::memcpy(&flags, buf.data() + 28, 4);
                    chid = (flags & 1) ? own.sub : own.master;
                }
            }
            else
                rcvid = DSIReceive(&s, &own, &mi);
            if (rcvid > 0)
                plat_msg_reply(rcvid, 0, nullptr, 0);
        }
        DSIClose(&s);
    }
    bool mRaw;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

void BM_BaselineRawSegments(benchmark::State& state)
{
    Echo echo(true);
    const int body = static_cast<int>(state.range(0));
    std::vector<unsigned char> data(body, 0x5A);
    unsigned char header[40] = {0};
    header[4] = 4;
    for (auto _ : state)
    {
        for (int off = 0; off < body; off += 4056)
        {
            const int n = std::min(4056, body - off);
            const std::uint32_t flags = off + n < body ? 1 : 0;
            std::memcpy(header + 28, &flags, 4);
            plat_iov_t iov[2];
            PLAT_SETIOV(&iov[0], header, 40);
            PLAT_SETIOV(&iov[1], data.data() + off, n);
            plat_msg_sendv(off == 0 ? echo.peer.master : echo.peer.sub, iov, 2, nullptr, 0);
        }
    }
    state.SetBytesProcessed(state.iterations() * body);
}
BENCHMARK(BM_BaselineRawSegments)->Arg(64)->Arg(4056)->Arg(16384)->UseRealTime();

void BM_StreamSendReceive(benchmark::State& state)
{
    Echo echo(false);
    const int body = static_cast<int>(state.range(0));
    std::vector<unsigned char> data(body - 16, 0x5A);
    DSIStream s;
    DSIOpen(&s);
    DSIWrite(&s, data.data(), static_cast<int>(data.size()), 1);
    const DSIEventInfo ei = {0, 256, 1, 2};
    for (auto _ : state)
        DSISend(&s, &echo.peer, DSI_CMD_DATA_REQUEST, 0, 1, 2, 3, 4, &ei);
    DSIClose(&s);
    state.SetBytesProcessed(state.iterations() * body);
}
BENCHMARK(BM_StreamSendReceive)->Arg(64)->Arg(4056)->Arg(16384)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
