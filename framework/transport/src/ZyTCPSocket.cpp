/*
 * Wraps an IPv4 stream socket with millisecond timeouts, address queries and blocking transfers.
 * readN, readNTimeout, write and writeN first switch the descriptor to blocking, while read takes
 * it as it is. open and close both clear mConnected, so the flag does not outlive its descriptor.
 */
#include <transport/ZyTCPSocket.hpp>

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace ZyPrivate
{
namespace
{
int setTimeout(int fd, int option, int ms)
{
    if (fd < 0)
        return -1;
    timeval tv;
    // 1500 ms becomes 1 s and 500000 us; 0 ms turns the timeout off, so a transfer may wait
    // without end.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// On failure out and port stay as they were; on success the port is given in host byte order.
bool address(int fd, bool peer, CZyIPv4Address& out, int& port)
{
    sockaddr_in a;
    socklen_t length = sizeof a;
    int const r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &length)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    if (r != 0 || length != sizeof a || a.sin_family != AF_INET)
        return false;
    out = CZyIPv4Address::fromNetwork(a.sin_addr.s_addr);
    port = ntohs(a.sin_port);
    return true;
}
} // namespace

CZyTCPSocket::CZyTCPSocket() : mConnected(false), mReadPending(false)
{
    open();
}

// Wraps a given descriptor instead of opening one; mConnected starts false even if the descriptor
// is already connected.
CZyTCPSocket::CZyTCPSocket(int fd)
    : ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>(nullptr, fd), mConnected(false), mReadPending(false)
{
}

bool CZyTCPSocket::open()
{
    mConnected = false;
    return ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>::open() == 0;
}

void CZyTCPSocket::close()
{
    mConnected = false;
    ZyIO::StreamSocket<ZyIO::IPv4::Endpoint>::close();
}

void CZyTCPSocket::setBlocking(bool blocking)
{
    int const fd = getDescriptor();
    int const flags = ::fcntl(fd, F_GETFL, 0);
    if (flags > 0)
        ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    int nonBlocking = blocking ? 0 : 1;
    ::ioctl(fd, FIONBIO, &nonBlocking);
}

void CZyTCPSocket::setNoDelay(bool on)
{
    setSocketOption(ZyIO::IPv4::SocketTcpNoDelayOption(on));
}

int CZyTCPSocket::setSendTimeout(int ms)
{
    return setTimeout(getDescriptor(), SO_SNDTIMEO, ms);
}

int CZyTCPSocket::setRecvTimeout(int ms)
{
    return setTimeout(getDescriptor(), SO_RCVTIMEO, ms);
}

bool CZyTCPSocket::getPeerAddress(CZyIPv4Address& out, int& port) const
{
    return address(getDescriptor(), true, out, port);
}

bool CZyTCPSocket::getLocalAddress(CZyIPv4Address& out, int& port) const
{
    return address(getDescriptor(), false, out, port);
}

// A signal only restarts the call. An ended connection and an error both give 0, so the result
// alone does not tell them apart.
int CZyTCPSocket::read(void* buffer, int length)
{
    long n;
    do
        n = ::recv(getDescriptor(), buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<int>(n) : 0;
}

// Gives length or -1, never a part: bytes read before an error do not show in the result.
int CZyTCPSocket::readN(void* buffer, int length)
{
    setBlocking(true);
    ZyIO::error_code ec = 0;
    read_all(buffer, static_cast<unsigned>(length), ec);
    return ec == 0 ? length : -1;
}

// restoreMs stays in force afterwards, whatever was set before the call.
int CZyTCPSocket::readNTimeout(void* buffer, int length, int& error, int timeoutMs, int restoreMs)
{
    setBlocking(true);
    setRecvTimeout(timeoutMs);
    ZyIO::error_code ec = 0;
    read_all(buffer, static_cast<unsigned>(length), ec);
    // Taken before the timeout is restored, since setRecvTimeout may change errno.
    error = ec == 0 ? 0 : errno;
    setRecvTimeout(restoreMs);
    return ec == 0 ? length : -1;
}

int CZyTCPSocket::write(void const* buffer, int length)
{
    setBlocking(true);
    ZyIO::error_code ec = 0;
    return static_cast<int>(write_some(buffer, static_cast<unsigned>(length), ec, MSG_NOSIGNAL));
}

int CZyTCPSocket::writeN(void const* buffer, int length)
{
    setBlocking(true);
    ZyIO::error_code ec = 0;
    write_all(buffer, static_cast<unsigned>(length), ec);
    return ec == 0 ? length : -1;
}
} // namespace ZyPrivate
