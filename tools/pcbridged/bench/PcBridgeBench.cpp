// A message round trip from a PC client through pcbridged's connection
// service to a unit echo server, at 64 B and 4 KiB, beside its two floors
// measured in the same run: a raw TCP ping-pong of the same size on
// loopback, and a raw platform send to the same echo server.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

#include <benchmark/benchmark.h>
#include <zybench/BesideMe.hpp>
#include <zybench/RatioReporter.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
struct Setup
{
    std::unique_ptr<plat::test::World> world;
    std::unique_ptr<plat::test::Process> daemon;
    std::unique_ptr<plat::test::Process> echo;
    int connPort = 0;
    int pid = 0;
    int chid = 0;
};
Setup* sSetup = nullptr;

bool sendAll(int s, void const* p, std::size_t n)
{
    std::size_t done = 0;
    while (done < n)
    {
        ssize_t const r = send(s, static_cast<char const*>(p) + done, n - done, MSG_NOSIGNAL);
        if (r <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool recvAll(int s, void* p, std::size_t n)
{
    std::size_t done = 0;
    while (done < n)
    {
        ssize_t const r = recv(s, static_cast<char*>(p) + done, n - done, 0);
        if (r <= 0)
        {
            return false;
        }
        done += static_cast<std::size_t>(r);
    }
    return true;
}

int connectTo(int port)
{
    int const s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        close(s);
        return -1;
    }
    int const one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

void put32(std::uint8_t* p, std::uint32_t v)
{
    std::memcpy(p, &v, 4);
}

void BridgeRoundTrip(benchmark::State& state)
{
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    int const s = connectTo(sSetup->connPort);
    std::vector<std::uint8_t> open(16 + 32, 0);
    put32(open.data(), 0x4B504351u);
    put32(open.data() + 4, 32);
    put32(open.data() + 16, 0x00011508u);
    open[16 + 6] = 1;
    put32(open.data() + 16 + 20, static_cast<std::uint32_t>(sSetup->pid));
    put32(open.data() + 16 + 24, static_cast<std::uint32_t>(sSetup->chid));
    std::vector<std::uint8_t> answer(48);
    if (s < 0 || !sendAll(s, open.data(), open.size()) || !recvAll(s, answer.data(), answer.size()))
    {
        state.SkipWithError("no bridge");
        return;
    }
    std::vector<std::uint8_t> msg(16 + 56 + n, 'm');
    put32(msg.data(), 0x4B504351u);
    put32(msg.data() + 4, static_cast<std::uint32_t>(56 + n));
    std::memset(msg.data() + 8, 0, 8 + 56);
    put32(msg.data() + 16 + 40, static_cast<std::uint32_t>(n));
    put32(msg.data() + 16 + 44, static_cast<std::uint32_t>(n));
    std::vector<std::uint8_t> reply(16 + 56 + n);
    for (auto _ : state)
    {
        if (!sendAll(s, msg.data(), msg.size()) || !recvAll(s, reply.data(), reply.size()))
        {
            state.SkipWithError("bridge closed");
            break;
        }
    }
    close(s);
    state.SetItemsProcessed(state.iterations());
}

void TcpPingPong(benchmark::State& state)
{
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    int const l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread peer(
        [l, n]
        {
            int const c = accept(l, nullptr, nullptr);
            int const one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<std::uint8_t> b(n);
            while (recvAll(c, b.data(), n) && sendAll(c, b.data(), n))
            {
            }
            close(c);
        });
    int const s = connectTo(ntohs(a.sin_port));
    std::vector<std::uint8_t> b(n, 'p');
    for (auto _ : state)
    {
        if (!sendAll(s, b.data(), n) || !recvAll(s, b.data(), n))
        {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    close(s);
    peer.join();
    close(l);
    state.SetItemsProcessed(state.iterations());
}

void PlatSend(benchmark::State& state)
{
    std::size_t const n = static_cast<std::size_t>(state.range(0));
    int const coid = plat_connect_attach(0, sSetup->pid, sSetup->chid, PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
    {
        state.SkipWithError("no echo server");
        return;
    }
    std::vector<std::uint8_t> m(n, 'q'), r(n);
    for (auto _ : state)
    {
        if (plat_msg_send(coid, m.data(), n, r.data(), n) < 0)
        {
            state.SkipWithError("send failed");
            break;
        }
    }
    plat_connect_detach(coid);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BridgeRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(TcpPingPong)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(PlatSend)->Arg(64)->Arg(4096)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
    {
        return 2;
    }
    Setup setup;
    setup.world.reset(new plat::test::World());
    setup.world->enter("local");
    setup.echo = setup.world->spawn("local", {zybench::besideMe("pcbridge_echo")});
    std::string line;
    if (!setup.echo->expect("pid ", &line) || sscanf(line.c_str(), "pid %d chid %d", &setup.pid, &setup.chid) != 2)
    {
        fprintf(stderr, "pcbridge_bench: the echo server did not start\n");
        return 1;
    }
    setup.daemon = setup.world->spawn("local", {zybench::besideMe("pcbridged"), "-nd", "-p", "0,0,0,0"});
    int chan = 0, res = 0, cmd = 0;
    if (!setup.daemon->expect("ready ", &line) ||
        sscanf(line.c_str(), "ready %d %d %d %d", &setup.connPort, &chan, &res, &cmd) != 4)
    {
        fprintf(stderr, "pcbridge_bench: pcbridged did not start\n");
        return 1;
    }
    sSetup = &setup;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (char const* size : {"64", "4096"})
    {
        std::string const b = std::string("BridgeRoundTrip/") + size;
        double const bridge = reporter.ratio(b, std::string("TcpPingPong/") + size);
        double const tcpToPlat = reporter.ratio(std::string("TcpPingPong/") + size, std::string("PlatSend/") + size);
        if (bridge > 0 && tcpToPlat > 0)
        {
            // bridge / (tcp + plat) from bridge/tcp and tcp/plat.
            double const r = bridge / (1.0 + 1.0 / tcpToPlat);
            printf("%s / (TcpPingPong/%s + PlatSend/%s) = %.3f%s\n", b.c_str(), size, size, r,
                   std::string(size) == "64" ? "   (goal <= 2.00)" : "");
        }
    }
    return 0;
}
