// Fuzz target of the TCP side of a connection: the frames, their
// continuations and the connect handshake that the listener's readers take
// from a peer. The input is the byte stream of one peer connection to the
// real listener of a running connection with a TCP server; the peer then
// ends its side, and the reader must close the connection in turn.
//
// The process takes a network namespace of its own when it may (root): a
// handshake then connects back only to ports inside it. Without one no
// server is added, so no handshake connects anywhere.
#include "../tests/helpers/EchoInterface.hpp"
#include "SegmentFeed.hpp"

#include <svclink/DSIConnection.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
CDSIConnection* sConnection = nullptr;
echo::Server* sServer = nullptr;
std::thread* sReceiver = nullptr;
std::atomic<int> sPort(0);

bool sContained = false;

// In the connection's own thread once it runs.
void started()
{
    if (sContained)
    {
        sServer = new echo::Server("fuzz", false, false, true);
        sConnection->add(*sServer);
    }
    int const port = sConnection->getIPPort();
    sPort = port > 0 ? port : -1;
}

bool privateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int const s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return up;
}

void stopConnection()
{
    sConnection->stop(0);
    sReceiver->join();
    if (sServer != nullptr)
        sConnection->remove(*sServer);
    delete sReceiver;
    delete sServer;
    delete sConnection;
}

// libFuzzer's unit timer (SIGALRM) interrupts the calls of this thread:
// each is repeated or waited for to its end, never taken as the reader's.

// Sends all of data; false once the reader has closed its end.
bool sendAll(int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        long const n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits up to ms for events on fd; the events seen, 0 when the time ran out.
short waitFor(int fd, short events, int ms)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p = {fd, events, 0};
        int const n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n > 0)
            return p.revents;
        if (n == 0 || errno != EINTR)
            return 0;
    }
}

// A connection to the listener; aborts when there is none.
int connectToListener()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        std::abort();
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(sPort.load()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        // An interrupted connect goes on; its outcome comes as writability.
        int err = errno;
        if (err == EINTR && waitFor(fd, POLLOUT, 20000) != 0)
        {
            socklen_t len = sizeof err;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
        if (err != 0)
        {
            std::fprintf(stderr, "tcp fuzz: cannot connect to the listener: %s\n", std::strerror(err));
            std::abort();
        }
    }
    return fd;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SegmentFeed::privateWorld();
    sContained = privateNetwork();
    if (!sContained)
        std::fprintf(stderr, "tcp fuzz: no network namespace of its own; handshakes find no server\n");
    sConnection = new CDSIConnection();
    sReceiver = new std::thread([] { sConnection->start(started); });
    for (int i = 0; i < 1000 && sPort.load() == 0; ++i)
        usleep(10000);
    if (sPort.load() <= 0)
    {
        std::fprintf(stderr, "tcp fuzz: no TCP listener\n");
        std::abort();
    }
    std::atexit(stopConnection);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    int const fd = connectToListener();
    sendAll(fd, data, size);
    ::shutdown(fd, SHUT_WR);
    // The reader answers what it answers (handshakes) and then closes: a
    // connection it keeps after the peer's end is a reader that never ends.
    for (;;)
    {
        if (waitFor(fd, POLLIN, 20000) == 0)
        {
            std::fprintf(stderr, "tcp fuzz: the reader kept the connection after the peer's end\n");
            std::abort();
        }
        char buf[512];
        long const n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    ::close(fd);
    return 0;
}
