// The write queue of a TCP link: sends never block, bytes keep their order
// across direct and queued writes, and a close comes after what was queued.
#include "../src/DSITCPTransport.hpp"

#include <svclink/DSITCPSocket.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <ostream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// A reactor thread serving one command queue, as the TCP thread does.
class TcpThread
{
public:
    void start()
    {
        mThread = std::thread(
            [this]
            {
                mQueue.notifyOnEvent(&mReactor, &TcpThread::apply, this);
                mReactor.run();
                mQueue.detach();
            });
    }
    void stop()
    {
        mQueue.push(new SocketEvent(SocketEvent::STOP));
        mThread.join();
    }
    IONotifiableEventQueue& queue() { return mQueue; }
    ZyIO::Dispatcher& reactor() { return mReactor; }

private:
    static void apply(void* self, SocketEvent& e)
    {
        DSITCP::applySocketEvent(e, static_cast<TcpThread*>(self)->mReactor);
    }

    ZyIO::Dispatcher mReactor;
    IONotifiableEventQueue mQueue;
    std::thread mThread;
};

// Reads fd to its end.
std::vector<unsigned char> readAll(int fd)
{
    std::vector<unsigned char> out;
    unsigned char buf[65536];
    for (;;)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0)
            break;
        long const n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

struct OrderCase
{
    char const* name;
    bool threadFirst; // the TCP thread runs before the first send
    unsigned chunk;   // bytes per send
    bool gathered;    // sends of three parts
};
// Test names and failure messages show the case by its name, not its bytes.
void PrintTo(OrderCase const& c, std::ostream* os)
{
    *os << c.name;
}

class TcpSocketOrder : public ::testing::TestWithParam<OrderCase>
{
};

TEST_P(TcpSocketOrder, BytesKeepTheirOrderAndTheCloseComesLast)
{
    OrderCase const c = GetParam();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    int const small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    TcpThread tcp;
    if (c.threadFirst)
        tcp.start();
    CDSITCPSocket socket;
    {
        tDSIStreamSocket s(&tcp.reactor(), fds[0]);
        socket = s;
        EXPECT_EQ(-1, s.getDescriptor());
    }
    socket.setEventQueue(&tcp.queue());
    ASSERT_TRUE(socket.isValid());

    // Far more than the socket buffer takes, so most of it is queued; the
    // peer starts reading half-way, so direct sends become possible again.
    unsigned const total = 4u * 1024u * 1024u;
    std::vector<unsigned char> sent(total);
    for (unsigned i = 0; i < total; ++i)
        sent[i] = static_cast<unsigned char>((i * 7u + i / 251u) & 0xFFu);
    std::vector<unsigned char> received;
    std::thread reader;
    Clock::time_point const begin = Clock::now();
    for (unsigned done = 0; done < total; done += c.chunk)
    {
        if (done >= total / 2u && !reader.joinable())
            reader = std::thread([&] { received = readAll(fds[1]); });
        unsigned const n = total - done < c.chunk ? total - done : c.chunk;
        if (c.gathered)
        {
            iovec parts[4];
            unsigned const a = n / 3u;
            parts[0] = {&sent[done], a};
            parts[1] = {nullptr, 99u}; // skipped
            parts[2] = {&sent[done + a], a};
            parts[3] = {&sent[done + 2u * a], n - 2u * a};
            ASSERT_EQ(static_cast<int>(n), socket.send(parts, 4));
        }
        else
            ASSERT_EQ(static_cast<int>(n), socket.send(&sent[done], n));
    }
    socket.close();
    EXPECT_FALSE(socket.isValid());
    EXPECT_EQ(-1, socket.send(&sent[0], 1u));
    // No send waited for the peer.
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
    if (!c.threadFirst)
        tcp.start();
    reader.join();
    ASSERT_EQ(sent.size(), received.size());
    EXPECT_TRUE(sent == received);
    tcp.stop();
    ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpSocketOrder,
                         ::testing::Values(OrderCase{"running", true, 65536u, false},
                                           OrderCase{"startedLater", false, 65536u, false},
                                           OrderCase{"smallSends", true, 1000u, false},
                                           // More wake-ups than the pipe holds before the thread runs.
                                           OrderCase{"manySendsBeforeStart", false, 100u, false},
                                           OrderCase{"gathered", true, 30000u, true}),
                         [](::testing::TestParamInfo<OrderCase> const& i) { return std::string(i.param.name); });

TEST(TcpSocket, WithoutAQueueTheRestOfAPartialSendIsAnError)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    int const small = 4096;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ZyIO::Dispatcher reactor;
    CDSITCPSocket socket;
    tDSIStreamSocket s(&reactor, fds[0]);
    socket = s;
    std::vector<unsigned char> big(1024u * 1024u, 0x5Au);
    EXPECT_EQ(-1, socket.send(big.data(), static_cast<unsigned>(big.size())));
    socket.close();
    ::close(fds[1]);
}

TEST(TcpSocket, ABrokenConnectionIsAnErrorNotQueued)
{
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    TcpThread tcp;
    tcp.start();
    CDSITCPSocket socket;
    tDSIStreamSocket s(&tcp.reactor(), fds[0]);
    socket = s;
    socket.setEventQueue(&tcp.queue());
    ::close(fds[1]);
    char const text[] = "gone";
    EXPECT_EQ(-1, socket.send(text, sizeof text));
    socket.close();
    tcp.stop();
}
} // namespace

// The port of the first listen address is checked on the others only, by
// a bind as a listener makes it; an address that is not up holds nothing.
TEST(ListenPort, TakenOnAFurtherAddressOnlyWhileASocketHoldsItThere)
{
    std::uint32_t const lo2 = 0x7F000002u;
    std::uint32_t const absent = 0xC0000201u; // a documentation address, not on this host
    ZyIO::Acceptor<ZyIO::IPv4::Endpoint> held(nullptr);
    ASSERT_TRUE(DSITCP::bindAndListen(held, lo2, 0));
    int const port = held.getEndpoint().getPort();
    struct Case
    {
        std::vector<std::uint32_t> addresses;
        bool taken;
    } const cases[] = {
        {{DSITCP::LOOPBACK_ADDRESS, lo2}, true},
        {{DSITCP::LOOPBACK_ADDRESS, absent, lo2}, true},
        {{lo2}, false},
        {{DSITCP::LOOPBACK_ADDRESS, absent}, false},
    };
    for (Case const& c : cases)
        EXPECT_EQ(c.taken, DSITCP::portTakenOnOthers(c.addresses, port)) << c.addresses.size() << " " << c.taken;
}
