/*
 * Puts a thin layer over the IPv4 TCP calls, with CZySocket on top as the owner of one descriptor.
 * Results stay in the style of the system calls: false or -1, with the reason in errno. Every wait
 * goes through waitFor, which hands the time left to poll after each interruption; connect
 * combines such a wait with a non-blocking start. CZySocket closes its descriptor when destroyed
 * and, if a server made it, first takes itself off that server's list.
 */
#include <corekit_net/ZySocket.hpp>

#include "ZyNetPrivate.hpp"

#include <corekit_net/ZySocketServer.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ZySocket
{
namespace
{
// The copy belongs to the caller, who frees it with delete[]. A null text stays null, which
// convertAddress later reads as any local address.
char* copyText(char const* text)
{
    if (text == nullptr)
    {
        return nullptr;
    }
    std::size_t const length = std::strlen(text) + 1;
    char* copy = new char[length];
    std::memcpy(copy, text, length);
    return copy;
}

// Waits for the events on fd with one deadline across
// interruptions (-1 and other negative values: without limit).
// poll(2) instead of select(2): no limit on the descriptor number.
int waitFor(int fd, short events, int timeoutMs)
{
    pollfd pfd = {fd, events, 0};
    int rc;
    if (timeoutMs < 0)
    {
        do
        {
            rc = ::poll(&pfd, 1, -1);
        } while (rc < 0 && errno == EINTR);
    }
    else
    {
        ZyPrivate::CZyTimeoutAdjuster adjuster(static_cast<std::int64_t>(timeoutMs) * 1000000);
        do
        {
            // Asked afresh for each retry: a wait of 500 ms interrupted after 200 ms goes on for
            // 300 ms.
            rc = ::poll(&pfd, 1, adjuster.getCurrentMs());
        } while (rc < 0 && errno == EINTR);
    }
    // poll counts a descriptor that isn't open as ready. Without this check the caller would take
    // it for usable.
    if (rc > 0 && (pfd.revents & POLLNVAL) != 0)
    {
        errno = EBADF;
        return -1;
    }
    // An error or hang-up also gives 1, so the caller's next call on the socket is the one that
    // finds out.
    return rc > 0 ? 1 : rc;
}
} // namespace

CZySocketAddress::CZySocketAddress(int family, int port, char const* host)
    : mFamily(family), mPort(port), mHost(copyText(host))
{
}

CZySocketAddress::CZySocketAddress(CZySocketAddress const& other)
    : mFamily(other.mFamily), mPort(other.mPort), mHost(copyText(other.mHost))
{
}

CZySocketAddress& CZySocketAddress::operator=(CZySocketAddress const& other)
{
    if (this != &other)
    {
        // Copied before the old text is freed: if new throws, this address is still intact.
        char* host = copyText(other.mHost);
        delete[] mHost;
        mHost = host;
        mFamily = other.mFamily;
        mPort = other.mPort;
    }
    return *this;
}

CZySocketAddress::~CZySocketAddress()
{
    delete[] mHost;
}

namespace ZyPrivate
{
void CZyTimeoutAdjuster::update()
{
    if (mRemainingNs <= 0)
    {
        return;
    }
    std::uint64_t const now = ZyNetPrivate::monotonicNs();
    // The first call only takes the time stamp, so the limit starts to run with the first wait and
    // not with the construction.
    if (mLastStampNs != 0)
    {
        mRemainingNs -= static_cast<std::int64_t>(now - mLastStampNs);
        if (mRemainingNs < 0)
        {
            mRemainingNs = 0;
        }
    }
    mLastStampNs = now;
}

timeval* CZyTimeoutAdjuster::getCurrentTimeval()
{
    update();
    mTimeval.tv_sec = static_cast<time_t>(mRemainingNs / 1000000000);
    // 1500000000 ns give 1 s and 500000 us; the remainder keeps tv_usec below one million.
    mTimeval.tv_usec = static_cast<suseconds_t>((mRemainingNs / 1000) % 1000000);
    return &mTimeval;
}

int CZyTimeoutAdjuster::getCurrentMs()
{
    update();
    // Rounded up, so that 1 ns left still gives 1 ms. The result is 0 only when the time is used
    // up.
    return static_cast<int>((mRemainingNs + 999999) / 1000000);
}
} // namespace ZyPrivate

// There is nothing to set up on this platform. CZySocket calls this before its first live object
// and termSockets after its last.
bool initSockets()
{
    return true;
}

void termSockets() {}

int socket()
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd == -1)
    {
        std::perror("socket");
    }
    return fd;
}

bool bind(int fd, CZySocketAddress const& address)
{
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa;
    convertAddress(address, sa);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
}

bool listen(int fd, int backlog)
{
    return ::listen(fd, backlog) == 0;
}

int accept(int fd)
{
    // The new descriptor doesn't inherit O_NONBLOCK from the listener; only close-on-exec is set
    // here.
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool connect(int fd, CZySocketAddress const& address, int timeoutMs)
{
    sockaddr_in sa;
    convertAddress(address, sa);
    sockaddr const* target = reinterpret_cast<sockaddr const*>(&sa);

    // Never a blocking connect(2): a signal would abandon it half-way
    // (Linux goes on connecting, a repeated call only says EALREADY).
    // Non-blocking start, then a wait with one deadline; without a
    // limit the wait has none. The socket's mode is restored.
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags == -1)
    {
        return false;
    }
    bool const switched = (flags & O_NONBLOCK) == 0;
    // A socket that was already non-blocking is neither switched here nor set back at the end.
    if (switched && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1)
    {
        return false;
    }
    bool ok = false;
    int rc;
    do
    {
        rc = ::connect(fd, target, sizeof(sa));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0)
    {
        ok = true;
    }
    else if (errno == EINPROGRESS)
    {
        // A timeout of 0 only starts the attempt: unless it succeeds at once, the call fails with
        // ETIMEDOUT while the kernel goes on connecting.
        if (timeoutMs == 0)
        {
            errno = ETIMEDOUT;
        }
        else
        {
            int const ready = writeselect(fd, timeoutMs);
            if (ready == 0)
            {
                errno = ETIMEDOUT;
            }
            else if (ready > 0)
            {
                // A refused connection makes the socket writable too, so only SO_ERROR tells
                // success from failure.
                int err = 0;
                socklen_t len = sizeof(err);
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                {
                    // errno from getsockopt
                }
                else if (err == 0)
                {
                    ok = true;
                }
                else
                {
                    errno = err == EINPROGRESS ? ETIMEDOUT : err;
                }
            }
        }
    }
    if (switched)
    {
        // Callers read the reason from errno, which the restoring fcntl must not replace.
        ZyPrivate::SZyErrnoSafe keep;
        ::fcntl(fd, F_SETFL, flags);
    }
    return ok;
}

void close(int fd)
{
    ZyNetPrivate::closeDescriptor(fd);
}

int recv(int fd, unsigned char* buffer, unsigned int size)
{
    ssize_t n;
    // Only interruptions are retried. The caller sees 0 at the end of the stream and -1 for the
    // rest, which includes EAGAIN on a non-blocking socket.
    do
    {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int send(int fd, unsigned char const* data, unsigned int size)
{
    // MSG_NOSIGNAL: a closed peer is an EPIPE result, not a signal that
    // ends the process.
    ssize_t n;
    do
    {
        n = ::send(fd, data, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int readselect(int fd, int timeoutMs)
{
    return waitFor(fd, POLLIN, timeoutMs);
}

int acceptselect(int fd, int timeoutMs)
{
    return waitFor(fd, POLLIN, timeoutMs);
}

int writeselect(int fd, int timeoutMs)
{
    return waitFor(fd, POLLOUT, timeoutMs);
}

bool isBlocking(int fd)
{
    int const flags = ::fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_NONBLOCK) == 0;
}

int setBlockingMode(int& fd, bool blocking)
{
    int const flags = ::fcntl(fd, F_GETFL);
    if (flags == -1)
    {
        return -1;
    }
    // F_SETFL replaces the whole set of status flags, so the others are read first and passed back
    // unchanged.
    return ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

bool getSockName(int fd, CZyIPv4Endpoint& endpoint)
{
    socklen_t length = endpoint.capacity();
    return ::getsockname(fd, endpoint.data(), &length) == 0;
}

bool getPeerName(int fd, CZyIPv4Endpoint& endpoint)
{
    socklen_t length = endpoint.capacity();
    return ::getpeername(fd, endpoint.data(), &length) == 0;
}

bool convertAddress(CZySocketAddress const& address, sockaddr_in& out)
{
    std::memset(&out, 0, sizeof(out));
    out.sin_family = static_cast<sa_family_t>(address.getFamily());
    out.sin_port = htons(static_cast<uint16_t>(address.getPort()));
    out.sin_addr.s_addr = address.getHost() != nullptr ? inet_addr(address.getHost()) : htonl(INADDR_ANY);
    return true;
}
} // namespace ZySocket

// Number of live CZySocket objects, whether or not their descriptor is open. Each constructor goes
// through countUp and the destructor takes one off.
int CZySocket::mSocketCnt = 0;

void CZySocket::countUp()
{
    if (mSocketCnt == 0)
    {
        ZySocket::initSockets();
    }
    ++mSocketCnt;
}

CZySocket::CZySocket() : mFd(-1), mServer(nullptr)
{
    countUp();
    createSocket();
}

// Takes over an already accepted descriptor, which the destructor will close.
CZySocket::CZySocket(CZySocketServer* server, int fd) : mFd(fd), mServer(server)
{
    countUp();
}

CZySocket::~CZySocket()
{
    // Sockets made by a server leave its client list here, so deleting one directly leaves no
    // dangling pointer there.
    if (mServer != nullptr)
    {
        mServer->terminateConnection(this);
    }
    destroySocket();
    if (--mSocketCnt == 0)
    {
        ZySocket::termSockets();
    }
}

bool CZySocket::isValid() const
{
    return mFd != -1;
}

bool CZySocket::isConnected() const
{
    return mFd != -1;
}

void CZySocket::createSocket()
{
    mFd = ZySocket::socket();
}

void CZySocket::destroySocket()
{
    if (isValid())
    {
        ZySocket::close(mFd);
        // Marks the socket as closed, so that the destructor doesn't close a number the kernel may
        // have given out again.
        mFd = -1;
    }
}

bool CZySocket::getLocalName(ZySocket::CZyIPv4Endpoint& endpoint) const
{
    return ZySocket::getSockName(mFd, endpoint);
}

bool CZySocket::getPeerName(ZySocket::CZyIPv4Endpoint& endpoint) const
{
    return ZySocket::getPeerName(mFd, endpoint);
}
