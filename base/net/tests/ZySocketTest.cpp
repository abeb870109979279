// Descriptor-level sockets with time-outs.
#include <corekit_net/ZySocket.hpp>

#include "NetTestUtil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <thread>

using ZySocket::CZySocketAddress;

using NetTest::gSignals;
using NetTest::Interrupter;

TEST(ZySocket, ConnectWithTimeoutToListeningAndDeadPorts)
{
    NetTest::Listener listening;
    NetTest::DeadPort dead;
    struct Case
    {
        int port;
        // In milliseconds; -1 sets no limit, and the outcome must then be the same as with one.
        int timeoutMs;
        bool ok;
        int err;
    } const cases[] = {
        {listening.port, 1000, true, 0},
        {listening.port, -1, true, 0},
        {dead.port, 1000, false, ECONNREFUSED},
        {dead.port, -1, false, ECONNREFUSED},
    };
    for (Case const& c : cases)
    {
        int fd = ZySocket::socket();
        ASSERT_NE(-1, fd);
        errno = 0;
        EXPECT_EQ(c.ok, ZySocket::connect(fd, CZySocketAddress(AF_INET, c.port, "127.0.0.1"), c.timeoutMs))
            << c.port << " " << c.timeoutMs;
        // errno means something only after a failure, so a successful connect is not checked for
        // it.
        if (!c.ok)
        {
            EXPECT_EQ(c.err, errno);
        }
        // Holds after success and failure alike: a caller gets its descriptor back in the mode it
        // had.
        EXPECT_TRUE(ZySocket::isBlocking(fd));
        ZySocket::close(fd);
    }
}

TEST(ZySocket, ConnectThatCannotCompleteTimesOut)
{
    NetTest::FullListener full;
    // 0 gives up at once, 150 has to wait. Both report ETIMEDOUT rather than the system's own "in
    // progress" code.
    for (int timeoutMs : {0, 150})
    {
        int fd = ZySocket::socket();
        std::int64_t const start = NetTest::nowMs();
        EXPECT_FALSE(ZySocket::connect(fd, CZySocketAddress(AF_INET, full.port, "127.0.0.1"), timeoutMs));
        std::int64_t const took = NetTest::nowMs() - start;
        EXPECT_EQ(ETIMEDOUT, errno);
        // One millisecond is allowed for rounding, as the clock is read in whole milliseconds.
        EXPECT_GE(took, timeoutMs - 1);
        EXPECT_LT(took, timeoutMs + 500);
        // The blocking mode it had before the call.
        EXPECT_TRUE(ZySocket::isBlocking(fd));
        ZySocket::close(fd);
    }
}

TEST(ZySocket, ConnectWithoutLimitKeepsANonBlockingSocketNonBlocking)
{
    NetTest::Listener listening;
    int fd = ZySocket::socket();
    ASSERT_EQ(0, ZySocket::setBlockingMode(fd, false));
    // On a non-blocking socket the system's connect may return before the connection exists. With
    // -1 the call has to wait for the outcome itself and still leave the mode alone.
    EXPECT_TRUE(ZySocket::connect(fd, CZySocketAddress(AF_INET, listening.port, "127.0.0.1"), -1));
    EXPECT_FALSE(ZySocket::isBlocking(fd));
    ZySocket::close(fd);
}

TEST(ZySocket, WaitKeepsItsDeadlineAcrossInterruptions)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    // Interrupted after 200 of 300 ms: about 100 ms more, not 300 more.
    gSignals = 0;
    std::int64_t const start = NetTest::nowMs();
    int rc;
    {
        Interrupter interrupt(200);
        rc = ZySocket::readselect(fds[0], 300);
    }
    std::int64_t const took = NetTest::nowMs() - start;
    // Shows that the signal did hit the wait, without which the time limits below would prove
    // nothing.
    EXPECT_EQ(1, gSignals.load());
    // 0 is a wait that ran out; the interruption must not come back as -1.
    EXPECT_EQ(0, rc);
    EXPECT_GE(took, 299);
    EXPECT_LT(took, 450);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ZySocket, ConnectKeepsItsDeadlineAcrossInterruptions)
{
    NetTest::FullListener full;
    int fd = ZySocket::socket();
    gSignals = 0;
    std::int64_t const start = NetTest::nowMs();
    bool ok;
    int err;
    {
        Interrupter interrupt(200);
        ok = ZySocket::connect(fd, CZySocketAddress(AF_INET, full.port, "127.0.0.1"), 300);
        // Saved at once, before the Interrupter goes out of scope and the clock is read, since
        // either may change errno.
        err = errno;
    }
    std::int64_t const took = NetTest::nowMs() - start;
    EXPECT_EQ(1, gSignals.load());
    EXPECT_FALSE(ok);
    EXPECT_EQ(ETIMEDOUT, err);
    EXPECT_GE(took, 299);
    // A wait begun anew after the signal would take 200 + 300 = 500 ms and miss this limit.
    EXPECT_LT(took, 450);
    ZySocket::close(fd);
}

TEST(ZySocket, WaitsServeReadinessAndHighDescriptors)
{
    int fds[2];
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    // Far beyond a 256-bit select set.
    int const high = ::fcntl(fds[0], F_DUPFD, 700);
    // F_DUPFD returns the lowest free number from 700 up. It fails if the process may not open
    // that many descriptors, so the test needs a limit above 700.
    ASSERT_GE(high, 700);
    // The waits return 1 for ready, 0 for time run out and -1 for an error. A fresh pair has
    // nothing to read but room to write.
    EXPECT_EQ(0, ZySocket::readselect(high, 0));
    EXPECT_EQ(1, ZySocket::writeselect(high, 0));
    ASSERT_EQ(1, ::write(fds[1], "x", 1));
    EXPECT_EQ(1, ZySocket::readselect(high, 1000));
    // -1 waits without limit, which is fine here because the byte was not read and is still there.
    EXPECT_EQ(1, ZySocket::readselect(high, -1));
    ::close(high);
    // A closed descriptor has to be reported as an error; taken for "not ready", it would look
    // like a time-out.
    EXPECT_EQ(-1, ZySocket::readselect(high, 0));
    EXPECT_EQ(EBADF, errno);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(ZySocket, ListenAcceptSendRecvAndNames)
{
    int server = ZySocket::socket();
    ASSERT_TRUE(ZySocket::bind(server, CZySocketAddress(AF_INET, 0, "127.0.0.1")));
    ASSERT_TRUE(ZySocket::listen(server, 4));
    ZySocket::CZyIPv4Endpoint local;
    ASSERT_TRUE(ZySocket::getSockName(server, local));
    int const port = local.getPort();
    EXPECT_EQ(0, ZySocket::acceptselect(server, 0));

    int client = ZySocket::socket();
    ASSERT_TRUE(ZySocket::connect(client, CZySocketAddress(AF_INET, port, "127.0.0.1"), 1000));
    EXPECT_EQ(1, ZySocket::acceptselect(server, 1000));
    int accepted = ZySocket::accept(server);
    ASSERT_NE(-1, accepted);
    ZySocket::CZyIPv4Endpoint peer, clientLocal;
    ASSERT_TRUE(ZySocket::getPeerName(accepted, peer));
    ASSERT_TRUE(ZySocket::getSockName(client, clientLocal));
    // Both ends must agree on the address: the peer seen by the accepted socket is the client's
    // local name.
    EXPECT_EQ(clientLocal, peer);

    unsigned char const out[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(5, ZySocket::send(client, out, 5));
    unsigned char in[5] = {};
    EXPECT_EQ(5, ZySocket::recv(accepted, in, 5));
    EXPECT_EQ(0, std::memcmp(in, out, 5));

    // A closed peer is an EPIPE result, never a signal.
    ZySocket::close(accepted);
    // Lets the client notice the close; the result does not matter here.
    ZySocket::recv(client, in, 5);
    int rc = 0;
    for (int i = 0; i < 3 && rc >= 0; ++i)
    {
        // The first send to a closed peer can still succeed, as the refusal comes back later.
        // Three attempts give it time to show.
        rc = ZySocket::send(client, out, 5);
    }
    EXPECT_EQ(-1, rc);
    // Either code is right, depending on whether the peer's reset is reported by this call or was
    // already taken note of.
    EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << errno;
    ZySocket::close(client);

    // The port is bound again at once, although the server side just closed.
    ZySocket::close(server);
    int again = ZySocket::socket();
    EXPECT_TRUE(ZySocket::bind(again, CZySocketAddress(AF_INET, port, "127.0.0.1")));
    ZySocket::close(again);
}

TEST(ZySocket, TimeoutAdjusterHandsOutWhatIsLeft)
{
    // The limit is in nanoseconds: 1500000000 is 1 s and 500000 us. The clock starts here, so the
    // first reading may already be slightly below that.
    ZySocket::ZyPrivate::CZyTimeoutAdjuster adjuster(1500000000LL);
    timeval* tv = adjuster.getCurrentTimeval();
    EXPECT_EQ(1, tv->tv_sec);
    EXPECT_GT(tv->tv_usec, 490000);
    EXPECT_LE(tv->tv_usec, 500000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    tv = adjuster.getCurrentTimeval();
    EXPECT_EQ(1, tv->tv_sec);
    // After at least 20 ms no more than 480000 us can be left; the bound adds 1 ms of slack.
    EXPECT_LE(tv->tv_usec, 481000);

    // 5 ms, then a sleep of 10 ms: the remainder would be about -5 ms and is held at 0, since a
    // negative timeval is not a valid wait.
    ZySocket::ZyPrivate::CZyTimeoutAdjuster shortOne(5000000LL);
    shortOne.getCurrentTimeval();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tv = shortOne.getCurrentTimeval();
    EXPECT_EQ(0, tv->tv_sec);
    EXPECT_EQ(0, tv->tv_usec); // never below zero
    EXPECT_EQ(0, shortOne.getCurrentMs());
}

TEST(ZySocket, ConvertAddressAndAddressCopies)
{
    sockaddr_in sa;
    // Filled with 0xAB so that a field the conversion leaves unset, such as the padding, is
    // noticed.
    std::memset(&sa, 0xAB, sizeof(sa));
    EXPECT_TRUE(ZySocket::convertAddress(CZySocketAddress(AF_INET, 3744, "192.168.1.10"), sa));
    EXPECT_EQ(AF_INET, sa.sin_family);
    EXPECT_EQ(htons(3744), sa.sin_port);
    EXPECT_EQ(htonl(0xC0A8010A), sa.sin_addr.s_addr);
    EXPECT_EQ(0, sa.sin_zero[0]);
    // A null host is valid and stands for any local address.
    EXPECT_TRUE(ZySocket::convertAddress(CZySocketAddress(AF_INET, 1, nullptr), sa));
    EXPECT_EQ(htonl(INADDR_ANY), sa.sin_addr.s_addr);

    CZySocketAddress a(AF_INET, 80, "10.0.0.1");
    CZySocketAddress b(a);
    // b must keep its own host text: if the copy only shared it with a, this assignment could
    // change or free it.
    a = CZySocketAddress(AF_INET, 81, nullptr);
    EXPECT_STREQ("10.0.0.1", b.getHost());
    EXPECT_EQ(nullptr, a.getHost());
    EXPECT_EQ(81, a.getPort());
}
