// A message round trip from a PC client through pcbridged's connection
// service to a unit echo server, at 64 B and 4 KiB, beside its two floors
// measured in the same run: a raw TCP ping-pong of the same size on
// loopback, and a raw platform send to the same echo server. And the
// command service's DOWNLOAD and UPLOAD of 16 MiB beside a raw loopback
// transfer of the same bytes into (and out of) a file of the same file
// system.
#include <plat/neutrino.h>
#include <plat/test/World.hpp>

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
    int cmdPort = 0;
    std::string root; // the transfer root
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

// A listener on a free loopback port.
int listenLoopback(int* port)
{
    int const l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(l, 16);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return l;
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
    int port = 0;
    int const l = listenLoopback(&port);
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
    int const s = connectTo(port);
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

std::size_t const kFileBytes = 16u << 20;

std::vector<char> const& fileBytes()
{
    static std::vector<char> const b = []
    {
        std::vector<char> v(kFileBytes);
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            v[i] = static_cast<char>(i * 2654435761u >> 13);
        }
        return v;
    }();
    return b;
}

// The answer's head up to its empty line.
bool readHead(int s, std::string& head)
{
    head.clear();
    char c;
    while (head.size() < 4096 && recv(s, &c, 1, 0) == 1)
    {
        head += c;
        if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0)
        {
            return true;
        }
    }
    return false;
}

void BridgeDownload(benchmark::State& state)
{
    std::string const req = "DOWNLOAD\r\nFILE: /bench.bin\r\nLENGTH: " + std::to_string(kFileBytes) + "\r\n\r\n";
    for (auto _ : state)
    {
        int const s = connectTo(sSetup->cmdPort);
        std::string head;
        if (s < 0 || !sendAll(s, req.data(), req.size()) || !sendAll(s, fileBytes().data(), kFileBytes) ||
            !readHead(s, head) || head != "OK\r\n\r\n")
        {
            state.SkipWithError("download failed");
            close(s);
            break;
        }
        close(s);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BridgeUpload(benchmark::State& state)
{
    std::string const req = "UPLOAD\r\nFILE: /bench.bin\r\n\r\n";
    std::vector<char> b(1u << 16);
    for (auto _ : state)
    {
        int const s = connectTo(sSetup->cmdPort);
        std::string head;
        if (s < 0 || !sendAll(s, req.data(), req.size()) || !readHead(s, head) || head.compare(0, 4, "OK\r\n") != 0)
        {
            state.SkipWithError("upload failed");
            close(s);
            break;
        }
        std::size_t got = 0;
        for (ssize_t n; got < kFileBytes && (n = recv(s, b.data(), b.size(), 0)) > 0;)
        {
            got += static_cast<std::size_t>(n);
        }
        close(s);
        if (got != kFileBytes)
        {
            state.SkipWithError("short upload");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

// The floors: the same bytes over loopback TCP into a file of the transfer
// root's file system, and out of that file.
void RawTcpFile(benchmark::State& state, bool intoFile)
{
    std::string const path = sSetup->root + "/raw.bin";
    if (!intoFile)
    {
        FILE* f = fopen(path.c_str(), "wb");
        fwrite(fileBytes().data(), 1, kFileBytes, f);
        fclose(f);
    }
    int port = 0;
    int const l = listenLoopback(&port);
    std::thread unit(
        [l, path, intoFile]
        {
            std::vector<char> b(1u << 16);
            for (int c; (c = accept(l, nullptr, nullptr)) >= 0;)
            {
                char go = 0;
                if (recv(c, &go, 1, 0) != 1 || go == 'q')
                {
                    close(c);
                    break;
                }
                // A new file each time, as the bridge writes one.
                if (intoFile)
                {
                    unlink(path.c_str());
                }
                int const f =
                    intoFile ? open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) : open(path.c_str(), O_RDONLY);
                std::size_t moved = 0;
                while (f >= 0 && moved < kFileBytes)
                {
                    std::size_t const want = std::min(b.size(), kFileBytes - moved);
                    ssize_t n = 0;
                    if (intoFile)
                    {
                        ssize_t const r = recv(c, b.data(), want, 0);
                        if (r <= 0 || write(f, b.data(), static_cast<std::size_t>(r)) != r)
                        {
                            break;
                        }
                        n = r;
                    }
                    else
                    {
                        n = read(f, b.data(), want);
                        if (n <= 0 || !sendAll(c, b.data(), static_cast<std::size_t>(n)))
                        {
                            break;
                        }
                    }
                    moved += static_cast<std::size_t>(n);
                }
                if (f >= 0)
                {
                    close(f);
                }
                sendAll(c, "k", 1);
                close(c);
            }
        });
    std::vector<char> b(1u << 16);
    for (auto _ : state)
    {
        int const s = connectTo(port);
        char k = 0;
        bool ok = s >= 0 && sendAll(s, "g", 1);
        if (ok && intoFile)
        {
            ok = sendAll(s, fileBytes().data(), kFileBytes);
        }
        else if (ok)
        {
            std::size_t got = 0;
            for (ssize_t n; got < kFileBytes && (n = recv(s, b.data(), std::min(b.size(), kFileBytes - got), 0)) > 0;)
            {
                got += static_cast<std::size_t>(n);
            }
            ok = got == kFileBytes;
        }
        ok = ok && recvAll(s, &k, 1);
        close(s);
        if (!ok)
        {
            state.SkipWithError("raw transfer failed");
            break;
        }
    }
    int const q = connectTo(port);
    sendAll(q, "q", 1);
    close(q);
    unit.join();
    close(l);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void RawTcpIntoFile(benchmark::State& state)
{
    RawTcpFile(state, true);
}

void RawTcpOutOfFile(benchmark::State& state)
{
    RawTcpFile(state, false);
}

BENCHMARK(BridgeDownload)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawTcpIntoFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BridgeUpload)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawTcpOutOfFile)->UseRealTime()->Unit(benchmark::kMillisecond);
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
    setup.root = setup.world->nodeDir("local") + "/transfer";
    setup.daemon =
        setup.world->spawn("local", {zybench::besideMe("pcbridged"), "-nd", "-p", "0,0,0,0", "-r", setup.root});
    int chan = 0, res = 0;
    if (!setup.daemon->expect("ready ", &line) ||
        sscanf(line.c_str(), "ready %d %d %d %d", &setup.connPort, &chan, &res, &setup.cmdPort) != 4)
    {
        fprintf(stderr, "pcbridge_bench: pcbridged did not start\n");
        return 1;
    }
    // The file the uploads read, whatever ran before them.
    {
        FILE* f = fopen((setup.root + "/bench.bin").c_str(), "wb");
        if (f == nullptr || fwrite(fileBytes().data(), 1, kFileBytes, f) != kFileBytes)
        {
            fprintf(stderr, "pcbridge_bench: cannot write the upload's file\n");
            return 1;
        }
        fclose(f);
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
    // A rate ratio: the raw floor's time over the bridge's.
    struct Rate
    {
        char const* bridge;
        char const* raw;
    } const rates[] = {{"BridgeDownload", "RawTcpIntoFile"}, {"BridgeUpload", "RawTcpOutOfFile"}};
    for (Rate const& r : rates)
    {
        double const t = reporter.ratio(r.bridge, r.raw);
        if (t > 0)
        {
            printf("%s rate / %s rate = %.3f   (goal >= 0.70)\n", r.bridge, r.raw, 1.0 / t);
        }
    }
    return 0;
}
