/*
 * Finds a loopback port number that is free for TCP and UDP alike and keeps it by leaving the TCP
 * socket bound until destruction. The constructor lets the kernel pick a TCP port, probes the same
 * number for UDP, and starts over with a new socket when that fails.
 */
#include <someip/test/PortReservation.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SomeIP
{
namespace test
{

namespace
{

bool udpFree(const sockaddr_in& a)
{
    const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (u < 0)
        return false;
    const int one = 1;
    setsockopt(u, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = bind(u, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(u);
    return ok;
}

} // namespace

PortReservation::PortReservation()
{
    for (int attempt = 0; attempt < 50 && mPort == 0; ++attempt)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        const int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port in a is still 0, so bind picks one; getsockname writes it back into a before
        // udpFree tests that number.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || !udpFree(a))
        {
            close(fd);
            continue;
        }
        mFd = fd;
        mPort = ntohs(a.sin_port);
    }
}

PortReservation::~PortReservation()
{
    if (mFd >= 0)
        close(mFd);
}

uint16_t PortReservation::netPort() const
{
    return htons(mPort);
}

} // namespace test
} // namespace SomeIP
