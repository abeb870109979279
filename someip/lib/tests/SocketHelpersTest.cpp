// The exported socket classes and the address and descriptor helpers.
#include "LibraryLog.hpp"
#include "TransportTestKit.hpp"

#include <someip/Socket.hpp>

#include <fcntl.h>
#include <sys/un.h>

using namespace SomeIP;
using namespace someip_test;

namespace
{

int pending(int fd)
{
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

struct UdpPair
{
    UdpPair()
    {
        a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        b = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in x;
        init(x, loopbackIP(), 0);
        bind(a, reinterpret_cast<sockaddr*>(&x), sizeof x);
        socklen_t l = sizeof x;
        getsockname(a, reinterpret_cast<sockaddr*>(&x), &l);
        connect(b, reinterpret_cast<sockaddr*>(&x), sizeof x);
        addr = x;
    }
    ~UdpPair()
    {
        close(a);
        close(b);
    }
    int a, b;
    sockaddr_in addr;
};

sockaddr_in v4(const char* ip, uint16_t port)
{
    sockaddr_in a;
    init(a, inet_addr(ip), htons(port));
    return a;
}

sockaddr_in6 v6(const char* ip, uint16_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, ip, &a.sin6_addr);
    return a;
}

const sockaddr* sa(const void* p)
{
    return static_cast<const sockaddr*>(p);
}

TEST(SocketHelpers, EdgeCases)
{
    struct Case
    {
        const char* name;
        std::function<bool()> holds;
    } cases[] = {
        {"TCP read of length 0 fails without a recv or errno",
         []
         {
             int a, b;
             if (!tcpPair(a, b) || !writeAll(b, filler(4)) || !waitBytes(a, 4))
                 return false;
             CTCPSocket s(a);
             unsigned char buf[4];
             errno = 1234;
             const bool ok = s.read(buf, 0) == -1 && errno == 1234 && s.read(nullptr, 4) == -1 && pending(a) == 4 &&
                             s.write(buf, 0) == -1;
             close(a);
             close(b);
             return ok;
         }},
        {"UDP read of length 0 issues the recv",
         []
         {
             UdpPair p;
             const Bytes d = filler(8);
             if (send(p.b, d.data(), d.size(), 0) != 8 || !waitBytes(p.a, 8))
                 return false;
             CUDPSocket s(p.a);
             unsigned char buf[8];
             return s.read(buf, 0) == 0 && pending(p.a) == 0; // the datagram was taken
         }},
        {"readfrom gives what read gives, whatever the address",
         []
         {
             UdpPair p;
             const Bytes d = filler(8);
             const sockaddr_in other = v4("192.0.2.9", 9);
             if (send(p.b, d.data(), d.size(), 0) != 8 || !waitBytes(p.a, 8))
                 return false;
             CIPChannel ch(new CUDPSocket(p.a));
             unsigned char buf[16];
             return ch.readfrom(*sa(&other), buf, sizeof buf) == 8 && Bytes(buf, buf + 8) == d;
         }},
        {"the socket's own readfrom and a TCP writeto fail",
         []
         {
             CUDPSocket u(-1);
             CTCPSocket t(-1);
             unsigned char buf[4];
             const sockaddr_in to = v4("127.0.0.1", 9);
             errno = 0;
             const bool udp = u.readfrom(*sa(&to), buf, 4) == -1 && errno == ESRCH;
             errno = 0;
             const bool tcp = t.writeto(*sa(&to), buf, 4) == -1 && errno == EBADFD;
             errno = 0;
             return udp && tcp && t.readfrom(*sa(&to), buf, 4) == -1 && errno == EBADFD;
         }},
        {"close then write fails; the channel's end frees nothing twice",
         []
         {
             UdpPair p;
             auto* ch = new CIPChannel(new CUDPSocket(p.b));
             ch->close();
             const unsigned char x = 1;
             const bool ok = ch->write(&x, 1) == -1 && ch->read(nullptr, 0) == -1;
             delete ch;
             return ok;
         }},
        {"a socket object leaves its descriptor open",
         []
         {
             UdpPair p;
             {
                 CTCPSocket t(p.a);
                 CIPChannel ch(new CUDPSocket(p.b));
             }
             return fcntl(p.a, F_GETFD) != -1 && fcntl(p.b, F_GETFD) != -1;
         }},
        {"alloc gives zeroed bytes; free takes null",
         []
         {
             CIPChannel ch(nullptr);
             unsigned char* b = ch.alloc(32);
             const bool zero = Bytes(b, b + 32) == Bytes(32, 0);
             ch.free(b);
             ch.free(nullptr);
             return zero;
         }},
        {"equal ignores ports",
         []
         {
             const sockaddr_in a = v4("10.1.2.3", 1), b = v4("10.1.2.3", 2), c = v4("10.1.2.4", 1);
             const sockaddr_in6 x = v6("fe80::1", 1), y = v6("fe80::1", 2), z = v6("fe80::2", 1);
             return equal(sa(&a), sa(&b)) && !equal(sa(&a), sa(&c)) && equal(&a, &b) && equal(sa(&x), sa(&y)) &&
                    !equal(&x, &z);
         }},
        {"equal refuses nulls and mixed families",
         []
         {
             const sockaddr_in a = v4("10.1.2.3", 1);
             const sockaddr_in6 x = v6("::ffff:10.1.2.3", 1);
             sockaddr_un u{};
             u.sun_family = AF_UNIX;
             return !equal(sa(&a), nullptr) && !equal(nullptr, sa(&a)) &&
                    !equal(static_cast<sockaddr_in*>(nullptr), &a) && !equal(static_cast<sockaddr_in6*>(nullptr), &x) &&
                    !equal(sa(&a), sa(&x)) && !equal(sa(&u), sa(&u));
         }},
        {"clone copies IPv4 and IPv6, not AF_UNIX",
         []
         {
             const sockaddr_in a = v4("10.1.2.3", 7);
             const sockaddr_in6 x = v6("fe80::1", 7);
             sockaddr_un u{};
             u.sun_family = AF_UNIX;
             sockaddr* ca = clone(sa(&a));
             sockaddr* cx = clone(sa(&x));
             const bool ok = ca && std::memcmp(ca, &a, sizeof a) == 0 && cx && std::memcmp(cx, &x, sizeof x) == 0 &&
                             clone(sa(&u)) == nullptr && clone(nullptr) == nullptr;
             releaseClone(ca);
             releaseClone(cx);
             return ok;
         }},
        {"init stores address and port unswapped",
         []
         {
             sockaddr_in a;
             std::memset(&a, 0xAB, sizeof a);
             init(a, 0x0A0B0C0Du, 0xFFFF1234u);
             const unsigned char* raw = reinterpret_cast<const unsigned char*>(&a);
             return a.sin_family == AF_INET && a.sin_port == 0x1234 && a.sin_addr.s_addr == 0x0A0B0C0Du &&
                    Bytes(raw + 8, raw + 16) == Bytes(8, 0);
         }},
        {"descriptor helpers on a socket",
         []
         {
             UdpPair p;
             return setNonBlocking(p.a) == 0 && (fcntl(p.a, F_GETFL) & O_NONBLOCK) && setReuseAddr(p.a) == 0 &&
                    setIPTTL(p.a) == 0 && getSocketError(p.a) == 0 && getSocketError(-1) == 0;
         }},
        {"the lock guard keeps errno",
         []
         {
             CRecursiveMutex m;
             {
                 TLockGuard<CRecursiveMutex> g(m);
                 errno = EPIPE;
             }
             return errno == EPIPE;
         }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.holds()) << c.name;
}

TEST(SocketHelpers, FailureLines)
{
    plat::test::World world;
    world.enableSlog("local");
    world.enter();
    CLogger::init(std::cerr, 4);
    CLibraryLog log(world);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_NE(setIPTTL(p[0]), 0);
    EXPECT_NE(setTCPNoDelay(p[0]), 0);
    CTCPSocket t(p[0]);
    unsigned char buf[4];
    EXPECT_EQ(t.read(buf, 4), -1);
    EXPECT_EQ(errno, ENOTSOCK); // restored after its line
    EXPECT_EQ(setNonBlocking(-1), -1);
    const auto lines = log.newLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("setSockOpt: IPPROTO_IP:IP_TTL or SO_REUSEADDR:1:Socket operation on non-socket"),
              std::string::npos);
    EXPECT_NE(lines[1].find("setSockOpt: IPPROTO_TCP:TCP_NODELAY:1:"), std::string::npos);
    EXPECT_NE(lines[2].find("CTCPSocket::read("), std::string::npos);
    EXPECT_NE(lines[2].find(", 4): errno: 88:Socket operation on non-socket"), std::string::npos);
    EXPECT_NE(lines[3].find("fcntl(fd, F_GETFL) failed: -1"), std::string::npos);
    close(p[0]);
    close(p[1]);
    CLogger::init(std::cerr, 0);
}

} // namespace
