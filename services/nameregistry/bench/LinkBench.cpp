// One request over the master's TCP link (frame in, core, frame out on the
// server's dispatcher thread), against a loopback echo of the same bytes
// by a plain blocking thread (the baseline).
#include "MasterProtocol.hpp"
#include "Nameregistry.hpp"
#include "TcpServer.hpp"
#include "Wire.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
// The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it back
// into port. The caller owns the returned socket.
int listenLoopback(int& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd, 4);
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

// The listener may not be up yet, so this tries 200 times with 10 ms between tries, about 2
// seconds, with a new socket for each try. Returns -1 when none connects.
int connectLoopback(int port)
{
    for (int i = 0; i < 200; ++i)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<std::uint16_t>(port));
        if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0)
        {
            const int one = 1;
            // Sends small frames at once. Otherwise the kernel could hold them back to merge them,
            // and the delay would hide the cost being measured.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        close(fd);
        usleep(10000);
    }
    return -1;
}

// recv may return fewer bytes than asked for, so it is repeated until n have arrived. False means
// the peer closed or an error occurred.
bool exact(int fd, void* buf, std::size_t n)
{
    std::uint8_t* p = static_cast<std::uint8_t*>(buf);
    while (n)
    {
        const ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// MASTER_PING_ID: a 28-byte request, a 16-byte answer.
void pingFrame(std::uint8_t* f)
{
    // The length field counts only the 12 bytes after the 16-byte header, which is why the payload
    // starts at offset 16 and the whole frame is 28 bytes.
    MasterProtocol::putFrameHeader(f, 12, DCMD_FND_MASTER_PING_ID);
    Wire::putU16(f + 16, 4);
    Wire::putU16(f + 18, 0);
    Wire::putU32(f + 20, 9);
    Wire::putU32(f + 24, 0);
}

// Exchanges the ping's sizes, 28 bytes out and 16 back, so the difference to the link benchmark is
// the registry's own work and not the transport.
void BM_BaselineLoopbackEcho(benchmark::State& state)
{
    int port = 0;
    const int lfd = listenLoopback(port);
    std::thread echo(
        [lfd]
        {
            const int c = accept(lfd, nullptr, nullptr);
            const int one = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::uint8_t in[28];
            while (exact(c, in, sizeof in))
                send(c, in, 16, MSG_NOSIGNAL);
            close(c);
        });
    const int fd = connectLoopback(port);
    std::uint8_t frame[28], reply[16];
    pingFrame(frame);
    for (auto _ : state)
    {
        send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        exact(fd, reply, sizeof reply);
        benchmark::DoNotOptimize(reply);
    }
    // Has to come before the join: the echo thread leaves its loop only when its read sees the
    // connection closed.
    close(fd);
    echo.join();
    close(lfd);
}
BENCHMARK(BM_BaselineLoopbackEcho);

// Starts a real TCP server in this process and sends it pings one at a time, each waiting for its
// answer before the next is sent.
void BM_MasterLinkRequest(benchmark::State& state)
{
    if (!std::getenv("PLAT_RUNTIME_DIR"))
    {
        char dir[] = "/tmp/nrlinkbenchXXXXXX";
        if (mkdtemp(dir))
            setenv("PLAT_RUNTIME_DIR", dir, 1);
    }
    int port = 0;
    // Opens and closes a listener just to learn a free port number. It is handed over in
    // SB_MASTER_PORT, which must be set before the server is created and started.
    close(listenLoopback(port));
    setenv("SB_MASTER_PORT", std::to_string(port).c_str(), 1);
    Nameregistry::instance().init(nullptr, nullptr, "", 0, false, false);
    TcpServer::Options o;
    o.masterPort = true;
    TcpServer server(o);
    if (!server.start())
    {
        state.SkipWithError("TCP server did not start");
        return;
    }
    const int fd = connectLoopback(port);
    std::uint8_t cred[8];
    // The credentials go out once per connection, ahead of the first frame.
    MasterProtocol::putCredentials(cred, static_cast<std::uint32_t>(getpid()));
    send(fd, cred, sizeof cred, MSG_NOSIGNAL);
    std::uint8_t frame[28], reply[16];
    pingFrame(frame);
    for (auto _ : state)
    {
        send(fd, frame, sizeof frame, MSG_NOSIGNAL);
        if (!exact(fd, reply, sizeof reply))
        {
            state.SkipWithError("link closed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    close(fd);
    server.stop();
}
BENCHMARK(BM_MasterLinkRequest);
} // namespace
