#include <someip/Logger.hpp>
#include <someip/Socket.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <new>
#include <unistd.h>

namespace SomeIP
{

namespace
{

void logIoError(const char* what, const void* buf, unsigned int len)
{
    const int e = errno;
    logError() << what << buf << ", " << len << "): errno: " << e << ":" << strerror(e) << CLogger::_ENDLOG;
}

} // namespace

int CTCPSocket::read(unsigned char* buf, unsigned int len)
{
    if (len == 0 || buf == nullptr)
        return -1;
    const int n = static_cast<int>(::recv(mFd, buf, len, 0));
    if (n < 0 && errno != EAGAIN)
    {
        const int e = errno;
        logIoError("CTCPSocket::read(", buf, len);
        errno = e;
    }
    return n;
}

int CTCPSocket::write(const unsigned char* buf, unsigned int len)
{
    if (len == 0 || buf == nullptr)
        return -1;
    const int n = static_cast<int>(::send(mFd, buf, len, MSG_NOSIGNAL));
    if (n < 0 && errno != EAGAIN)
        logIoError("CTCPSocket::write(", buf, len);
    return n;
}

int CTCPSocket::writeto(const sockaddr&, const unsigned char*, unsigned int)
{
    errno = EBADFD;
    return -1;
}

int CTCPSocket::readfrom(const sockaddr&, unsigned char*, unsigned int)
{
    errno = EBADFD;
    return -1;
}

int CUDPSocket::read(unsigned char* buf, unsigned int len)
{
    const int n = static_cast<int>(::recv(mFd, buf, len, 0));
    if (n < 0 && errno != EAGAIN)
        logIoError("CUDPSocket::read(", buf, len);
    return n;
}

int CUDPSocket::write(const unsigned char* buf, unsigned int len)
{
    const int n = static_cast<int>(::send(mFd, buf, len, MSG_NOSIGNAL));
    if (n < 0 && errno != EAGAIN)
        logIoError("CUDPSocket::write(", buf, len);
    return n;
}

int CUDPSocket::writeto(const sockaddr& addr, const unsigned char* buf, unsigned int len)
{
    const int n = static_cast<int>(::sendto(mFd, buf, len, 0, &addr, sizeof(sockaddr_in)));
    if (n < 0 && errno != EAGAIN)
        logIoError("CUDPSocket::writeto(", buf, len);
    logDebug() << "CUDPSocket::writeto : buffsize: " << len << ", sent: " << n << CLogger::_ENDLOG;
    return n;
}

int CUDPSocket::readfrom(const sockaddr&, unsigned char*, unsigned int)
{
    errno = ESRCH;
    return -1;
}

CIPChannel::~CIPChannel()
{
    delete mSocket;
}

int CIPChannel::write(const unsigned char* buf, unsigned int len)
{
    return mSocket ? mSocket->write(buf, len) : -1;
}

int CIPChannel::read(unsigned char* buf, unsigned int len)
{
    return mSocket ? mSocket->read(buf, len) : -1;
}

unsigned char* CIPChannel::alloc(unsigned int size)
{
    return new unsigned char[size]();
}

void CIPChannel::free(const unsigned char* buf)
{
    delete[] buf;
}

void CIPChannel::close()
{
    delete mSocket;
    mSocket = nullptr;
}

int CIPChannel::writeto(const sockaddr& addr, const unsigned char* buf, unsigned int len)
{
    return mSocket ? mSocket->writeto(addr, buf, len) : -1;
}

int CIPChannel::readfrom(const sockaddr&, unsigned char* buf, unsigned int len)
{
    return mSocket ? mSocket->read(buf, len) : -1;
}

bool equal(const sockaddr* a, const sockaddr* b)
{
    if (!a || !b || a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return equal(reinterpret_cast<const sockaddr_in*>(a), reinterpret_cast<const sockaddr_in*>(b));
    if (a->sa_family == AF_INET6)
        return equal(reinterpret_cast<const sockaddr_in6*>(a), reinterpret_cast<const sockaddr_in6*>(b));
    return false;
}

bool equal(const sockaddr_in* a, const sockaddr_in* b)
{
    if (!a || !b)
        return false;
    char ta[32], tb[32];
    if (!inet_ntop(AF_INET, &a->sin_addr, ta, sizeof ta) || !inet_ntop(AF_INET, &b->sin_addr, tb, sizeof tb))
        return false;
    return std::strcmp(ta, tb) == 0;
}

bool equal(const sockaddr_in6* a, const sockaddr_in6* b)
{
    if (!a || !b)
        return false;
    return std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
}

sockaddr* clone(const sockaddr* a)
{
    if (!a)
        return nullptr;
    size_t size = 0;
    if (a->sa_family == AF_INET)
        size = sizeof(sockaddr_in);
    else if (a->sa_family == AF_INET6)
        size = sizeof(sockaddr_in6);
    else
        return nullptr;
    void* copy = ::operator new(size);
    std::memcpy(copy, a, size);
    return static_cast<sockaddr*>(copy);
}

void releaseClone(sockaddr* a)
{
    ::operator delete(a);
}

void init(sockaddr_in& sa, unsigned int ip, unsigned int port)
{
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = static_cast<in_port_t>(port & 0xFFFFu);
    sa.sin_addr.s_addr = ip;
}

int setNonBlocking(int fd)
{
    const int rc = fcntl(fd, F_GETFL);
    if (rc < 0)
    {
        logError() << "fcntl(fd, F_GETFL) failed: " << rc << CLogger::_ENDLOG;
        return rc;
    }
    const int r = fcntl(fd, F_SETFL, rc | O_NONBLOCK);
    if (r < 0)
    {
        logError() << "fcntl(fd, F_SETFL, rc | O_NONBLOCK) failed: " << r << CLogger::_ENDLOG;
        return r;
    }
    return 0;
}

namespace
{

const char* levelName(int level)
{
    switch (level)
    {
    case IPPROTO_TCP:
        return "IPPROTO_TCP";
    case SOL_SOCKET:
        return "SOL_SOCKET";
    case IPPROTO_IP:
        return "IPPROTO_IP";
    default:
        return "UNKNOWN";
    }
}

const char* optionName(int option)
{
    // IP_TTL and SO_REUSEADDR share the number 2 (checked below).
    switch (option)
    {
    case TCP_NODELAY:
        return "TCP_NODELAY";
    case IP_TTL:
        return "IP_TTL or SO_REUSEADDR";
    case IP_MULTICAST_TTL:
        return "IP_MULTICAST_TTL";
    case IP_MULTICAST_LOOP:
        return "IP_MULTICAST_LOOP";
    case IP_ADD_MEMBERSHIP:
        return "IP_ADD_MEMBERSHIP";
    default:
        return "UNKNOWN";
    }
}
static_assert(IP_TTL == SO_REUSEADDR, "the option names rely on the shared number");

} // namespace

int setSockOpt(int fd, int level, int option)
{
    const int one = 1;
    const int rc = setsockopt(fd, level, option, &one, sizeof one);
    if (rc != 0)
    {
        const int e = errno;
        logError() << "setSockOpt: " << levelName(level) << ":" << optionName(option) << ":" << one << ":"
                   << strerror(e) << CLogger::_ENDLOG;
        errno = e;
    }
    return rc;
}

int setReuseAddr(int fd)
{
    return setSockOpt(fd, SOL_SOCKET, SO_REUSEADDR);
}

int setTCPNoDelay(int fd)
{
    return setSockOpt(fd, IPPROTO_TCP, TCP_NODELAY);
}

int setIPTTL(int fd)
{
    return setSockOpt(fd, IPPROTO_IP, IP_TTL);
}

int getSocketError(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return 0;
    return err;
}

void closeRetrying(int fd)
{
    // Linux releases the descriptor even when close() reports EINTR; a second
    // call could close a descriptor another thread has just been given.
    ::close(fd);
}

const char* dotted(unsigned int ip, char (&buf)[16])
{
    in_addr a;
    a.s_addr = ip;
    if (!inet_ntop(AF_INET, &a, buf, sizeof buf))
        buf[0] = 0;
    return buf;
}

} // namespace SomeIP
