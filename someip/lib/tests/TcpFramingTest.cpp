// The stream framing and the send queue of the sender-receiver, on real
// loopback sockets: bytes are written by the peer in exact splits and
// doRecv is driven one read at a time.
#include "TransportTestKit.hpp"

#include <someip/Dispatcher.hpp>

#include <atomic>
#include <future>
#include <thread>

using namespace SomeIP;
using namespace someip_test;

namespace
{

class TcpFraming : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tcpPair(fd, peer));
        ep = std::make_shared<StreamEndpoint>(loop.disp, adapter, fd);
    }
    void TearDown() override
    {
        ep.reset();
        if (peer >= 0)
            close(peer);
    }

    // The peer writes b; returns once all of it is readable here.
    void feed(const Bytes& b)
    {
        int before = 0;
        ioctl(fd, FIONREAD, &before);
        ASSERT_TRUE(writeAll(peer, b));
        ASSERT_TRUE(waitBytes(fd, before + static_cast<int>(b.size())));
    }
    // doRecv until n messages came or the socket has nothing more.
    void recvUntil(size_t n, int maxCalls = 200)
    {
        for (int i = 0; i < maxCalls && adapter.count(Call::DATA) < n; ++i)
        {
            int avail = 0;
            ioctl(fd, FIONREAD, &avail);
            if (avail == 0)
                break;
            ep->doRecv();
        }
    }

    Loop loop;
    Adapter adapter;
    int fd = -1;
    int peer = -1;
    std::shared_ptr<StreamEndpoint> ep;
};

TEST_F(TcpFraming, HeadersAndPayloadsAcrossReads)
{
    // 16 bytes of length 8 in one read: handed over by that call.
    const Bytes small = message(0x1234, 0x0001, {});
    feed(small);
    EXPECT_EQ(ep->doRecv(), 16);
    ASSERT_EQ(adapter.count(Call::DATA), 1u);
    EXPECT_EQ(adapter.of(Call::DATA)[0].bytes, small);
    EXPECT_FALSE(adapter.of(Call::DATA)[0].hasFrom);
    EXPECT_EQ(ep->recvState(), READY_TO_RECV_HDR);

    // A header in 5 and 11 bytes, then its 24 payload bytes.
    const Bytes forty = message(0x1234, 0x0002, filler(24));
    feed(Bytes(forty.begin(), forty.begin() + 5));
    EXPECT_EQ(ep->doRecv(), 5);
    EXPECT_EQ(ep->recvState(), RECVING_HDR);
    feed(Bytes(forty.begin() + 5, forty.begin() + 16));
    EXPECT_EQ(ep->doRecv(), 11);
    EXPECT_EQ(ep->recvState(), READY_TO_RECV_PLD);
    feed(Bytes(forty.begin() + 16, forty.end()));
    EXPECT_EQ(ep->doRecv(), 24);
    ASSERT_EQ(adapter.count(Call::DATA), 2u);
    EXPECT_EQ(adapter.of(Call::DATA)[1].bytes, forty);

    // 40 bytes arriving whole take two calls: header, then payload.
    feed(forty);
    EXPECT_EQ(ep->doRecv(), 16);
    EXPECT_EQ(adapter.count(Call::DATA), 2u);
    EXPECT_EQ(ep->doRecv(), 24);
    ASSERT_EQ(adapter.count(Call::DATA), 3u);
    EXPECT_EQ(adapter.of(Call::DATA)[2].bytes, forty);

    // A payload in pieces is held until whole.
    feed(Bytes(forty.begin(), forty.begin() + 20));
    EXPECT_EQ(ep->doRecv(), 16);
    EXPECT_EQ(ep->doRecv(), 4);
    EXPECT_EQ(ep->recvState(), RECVING_PLD);
    EXPECT_EQ(adapter.count(Call::DATA), 3u);
    feed(Bytes(forty.begin() + 20, forty.end()));
    EXPECT_EQ(ep->doRecv(), 20);
    EXPECT_EQ(adapter.count(Call::DATA), 4u);
    EXPECT_EQ(adapter.count(Call::SOCKET_ERROR), 0u);
}

TEST_F(TcpFraming, PeerClosingMidHeaderIsAReset)
{
    const Bytes m = message(0x1234, 0x0001, {});
    feed(Bytes(m.begin(), m.begin() + 5));
    EXPECT_EQ(ep->doRecv(), 5);
    close(peer);
    peer = -1;
    EXPECT_EQ(ep->doRecv(), 0);
    ASSERT_EQ(adapter.count(Call::SOCKET_ERROR), 1u);
    EXPECT_EQ(adapter.of(Call::SOCKET_ERROR)[0].err, ECONNRESET);
    EXPECT_EQ(adapter.count(Call::DATA), 0u);
}

// A header that fails the checks but has a usable length costs exactly its
// message: the stream stays in step and the next message arrives intact.
TEST_F(TcpFraming, BadHeaderSkipsExactlyItsPayload)
{
    const auto before = CInputDropCounters::snapshot();
    // The payload looks like headers: a reader that lost step would see them.
    const Bytes fake = message(0x4444, 0x0001, {});
    const Bytes bad = message(0x1234, 0x0003, cat({fake, Bytes(8, 0x00)}), /*proto*/ 2);
    ASSERT_EQ(bad.size(), 16u + 24u);
    const Bytes good = message(0x1234, 0x0004, filler(12));
    feed(cat({bad, good}));
    recvUntil(1);
    ASSERT_EQ(adapter.count(Call::DATA), 1u);
    EXPECT_EQ(adapter.of(Call::DATA)[0].bytes, good);
    EXPECT_EQ(ep->recvState(), READY_TO_RECV_HDR);
    const auto after = CInputDropCounters::snapshot();
    EXPECT_EQ(after[CInputDropCounters::BadHeaderWrongVersion] - before[CInputDropCounters::BadHeaderWrongVersion], 1u);
    EXPECT_EQ(adapter.count(Call::SOCKET_ERROR), 0u);
}

// A length that cannot be skipped: bytes are dropped up to the next cookie.
TEST_F(TcpFraming, OutOfRangeLengthResynchronisesOnACookie)
{
    const auto before = CInputDropCounters::snapshot();
    Bytes huge = message(0x1234, 0x0001, {});
    huge[4] = 0x7F; // length 0x7F000008
    const Bytes garbage = filler(3000, 0x01);
    const Bytes cookie(SERVER_MAGIC_COOKIE, SERVER_MAGIC_COOKIE + 16);
    const Bytes good = message(0x1234, 0x0005, filler(24));
    feed(cat({huge, garbage, cookie, good}));
    recvUntil(1);
    ASSERT_EQ(adapter.count(Call::DATA), 1u);
    EXPECT_EQ(adapter.of(Call::DATA)[0].bytes, good);
    const auto after = CInputDropCounters::snapshot();
    EXPECT_EQ(after[CInputDropCounters::OutOfRangeLength] - before[CInputDropCounters::OutOfRangeLength], 1u);
    EXPECT_EQ(after[CInputDropCounters::ResyncBytesSkipped] - before[CInputDropCounters::ResyncBytesSkipped],
              garbage.size());
    EXPECT_EQ(adapter.count(Call::SOCKET_ERROR), 0u);
}

// A header whose length is shorter than what follows it leaves bytes of no
// message: the stream is read on to a cookie, and where none comes the
// connection is closed rather than kept open unanswered. Good and bad bytes
// in one send, in both orders.
TEST_F(TcpFraming, AStreamThatLostItsFramingIsClosed)
{
    const Bytes bad = message(0x1234, 0x0003, {}, /*proto*/ 2);
    const Bytes stray(24, 0x00); // its length field reads 0
    const Bytes good = message(0x1234, 0x0004, filler(12));
    struct Case
    {
        const char* name;
        Bytes sent;
        size_t delivered;
    } cases[] = {{"good first", cat({good, bad, stray}), 1}, {"bad first", cat({bad, stray, good}), 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int a = -1, b = -1;
        ASSERT_TRUE(tcpPair(a, b));
        Adapter seen;
        auto e = std::make_shared<StreamEndpoint>(loop.disp, seen, a);
        ASSERT_TRUE(writeAll(b, c.sent));
        ASSERT_TRUE(waitBytes(a, static_cast<int>(c.sent.size())));
        // reads while bytes are there: a stream that waits for more is stuck
        int avail = 0;
        for (int i = 0; i < 20 && seen.count(Call::SOCKET_ERROR) == 0 && ioctl(a, FIONREAD, &avail) == 0 && avail; ++i)
            e->doRecv();
        ASSERT_EQ(seen.count(Call::DATA), c.delivered);
        if (c.delivered)
        {
            EXPECT_EQ(seen.of(Call::DATA)[0].bytes, good);
        }
        ASSERT_EQ(seen.count(Call::SOCKET_ERROR), 1u);
        EXPECT_EQ(seen.of(Call::SOCKET_ERROR)[0].err, EPROTO);
        close(b);
    }
}

// The cap decides before anything is allocated: a header above it goes to
// resynchronising, never to the payload state.
TEST_F(TcpFraming, LengthFieldBoundsAtTheCap)
{
    struct Case
    {
        uint32_t length;
        int state;
    } cases[] = {
        {kMaxTcpMessageBytes - 8, READY_TO_RECV_PLD}, // 4 MiB with the header
        {kMaxTcpMessageBytes - 7, RESYNCING},
        {5u * 1024 * 1024, RESYNCING},
        {7, RESYNCING},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        int a = -1, b = -1;
        ASSERT_TRUE(tcpPair(a, b));
        auto e = std::make_shared<StreamEndpoint>(loop.disp, adapter, a);
        Bytes h = message(0x1234, 0x0001, {});
        h[4] = static_cast<unsigned char>(c.length >> 24);
        h[5] = static_cast<unsigned char>(c.length >> 16);
        h[6] = static_cast<unsigned char>(c.length >> 8);
        h[7] = static_cast<unsigned char>(c.length);
        ASSERT_TRUE(writeAll(b, h));
        ASSERT_TRUE(waitBytes(a, 16));
        EXPECT_EQ(e->doRecv(), 16);
        EXPECT_EQ(e->recvState(), c.state);
        close(b);
    }
    EXPECT_EQ(adapter.count(Call::DATA), 0u);
}

// Cookies are ordinary 16-byte messages here: the adapter, not the framing,
// drops the client cookie.
TEST_F(TcpFraming, CookiesArePassedOnWhole)
{
    const Bytes client(CLIENT_MAGIC_COOKIE, CLIENT_MAGIC_COOKIE + 16);
    const Bytes server(SERVER_MAGIC_COOKIE, SERVER_MAGIC_COOKIE + 16);
    EXPECT_EQ(client,
              (Bytes{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x01, 0x01, 0x00}));
    EXPECT_EQ(server,
              (Bytes{0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x08, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x01, 0x02, 0x00}));
    feed(cat({client, server}));
    recvUntil(2);
    ASSERT_EQ(adapter.count(Call::DATA), 2u);
    EXPECT_EQ(adapter.of(Call::DATA)[0].bytes, client);
    EXPECT_EQ(adapter.of(Call::DATA)[1].bytes, server);
}

class SendQueue : public TcpFraming
{
protected:
    void SetUp() override
    {
        TcpFraming::SetUp();
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ASSERT_EQ(setNonBlocking(fd), 0);
    }
    // Writes junk until the socket takes no more; the bytes written.
    size_t fill()
    {
        Bytes junk(1024, 0x55);
        size_t n = 0;
        for (;;)
        {
            const ssize_t r = ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
            if (r <= 0)
                return n;
            n += static_cast<size_t>(r);
        }
    }
    // The peer reads n bytes while the loop drains the queue.
    Bytes drain(size_t n)
    {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline)
        {
            unsigned char buf[65536];
            const ssize_t r = recv(peer, buf, std::min(sizeof buf, n - out.size()), MSG_DONTWAIT);
            if (r > 0)
                out.insert(out.end(), buf, buf + r);
            loop.watcher.pump();
            pollfd p[2] = {{peer, POLLIN, 0}, {fd, POLLOUT, 0}};
            poll(p, 2, 5);
        }
        return out;
    }
};

TEST_F(SendQueue, APartialWriteQueuesTheRestAndTheWritableEventSendsIt)
{
    Bytes big = message(0x1234, 0x0001, filler(1 << 20));
    const int n = ep->send(nullptr, big.data(), static_cast<unsigned int>(big.size()));
    ASSERT_GT(n, 0);
    ASSERT_LT(n, static_cast<int>(big.size()));
    EXPECT_EQ(ep->queuedMessages(), 1u);
    EXPECT_EQ(loop.watcher.interestOf(fd), WATCH_READ_WRITE);
    const Bytes expected = big;
    std::fill(big.begin(), big.end(), 0); // the queue holds its own copy
    EXPECT_EQ(drain(expected.size()), expected);
    EXPECT_EQ(ep->queuedMessages(), 0u);
    EXPECT_EQ(loop.watcher.interestOf(fd), WATCH_READ);
}

TEST_F(SendQueue, BusySocketQueuesWholeMessagesInOrderAndClearQueueResets)
{
    const size_t junk = fill();
    ASSERT_GT(junk, 0u);
    Bytes first = message(0x1234, 0x0001, filler(100, 0x10));
    Bytes second = message(0x1234, 0x0002, filler(50, 0x20));
    EXPECT_EQ(ep->send(nullptr, first.data(), static_cast<unsigned int>(first.size())), 0);
    EXPECT_EQ(ep->send(nullptr, second.data(), static_cast<unsigned int>(second.size())), 0);
    EXPECT_EQ(ep->queuedMessages(), 2u);
    const Bytes got = drain(junk + first.size() + second.size());
    ASSERT_EQ(got.size(), junk + first.size() + second.size());
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(junk), got.end()), cat({first, second}));
    EXPECT_EQ(adapter.count(Call::SOCKET_ERROR), 0u);

    // clearQueue drops what waits; the next send writes directly again.
    const size_t junk2 = fill();
    EXPECT_EQ(ep->send(nullptr, first.data(), static_cast<unsigned int>(first.size())), 0);
    ep->clearQueue();
    EXPECT_EQ(ep->queuedMessages(), 0u);
    EXPECT_EQ(drain(junk2).size(), junk2);
    EXPECT_EQ(ep->send(nullptr, second.data(), static_cast<unsigned int>(second.size())),
              static_cast<int>(second.size()));
    EXPECT_EQ(readN(peer, second.size()), second);
}

// A queued message keeps a copy of its own destination; the drain uses it.
TEST(SendQueueDatagram, ExplicitDestinationIsKeptInTheQueue)
{
    Loop loop;
    Adapter adapter;
    auto bound = []
    {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = loopbackIP();
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return s;
    };
    const int rx1 = bound(), rx2 = bound();
    auto addrOf = [](int s)
    {
        sockaddr_in a{};
        socklen_t l = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
        return a;
    };
    auto ep = std::make_shared<StreamEndpoint>(loop.disp, adapter, bound());
    ep->setDefaultDest(addrOf(rx1));
    Bytes a = message(0x1234, 0x0001, filler(8));
    Bytes b = message(0x1234, 0x0002, filler(4));
    ep->addToQueue(nullptr, a.data(), static_cast<unsigned int>(a.size()), 0);
    sockaddr_in dest = addrOf(rx2);
    EXPECT_EQ(ep->send(reinterpret_cast<sockaddr*>(&dest), b.data(), static_cast<unsigned int>(b.size())), 0);
    std::memset(&dest, 0, sizeof dest);
    EXPECT_EQ(ep->queuedMessages(), 2u);
    loop.watcher.pump();
    EXPECT_EQ(ep->queuedMessages(), 0u);
    EXPECT_EQ(readN(rx1, a.size()), a);
    EXPECT_EQ(readN(rx2, b.size()), b);
    close(rx1);
    close(rx2);
}

// Two threads send while the dispatcher drains: every message arrives
// whole, and each thread's messages in its order.
TEST_F(SendQueue, TwoSendingThreadsKeepTheStreamWhole)
{
    const int own = dup(fd);
    ep.reset(); // closes fd
    CDispatcher disp;
    auto live = std::make_shared<StreamEndpoint>(disp, adapter, own);
    // Set up before other threads use it, and running before they post.
    disp.initRun();
    auto running = std::async(std::launch::async, [&] { disp.run(); });
    const auto started = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (disp.mThreadId.load() == 0 && std::chrono::steady_clock::now() < started)
        std::this_thread::yield();
    ASSERT_NE(disp.mThreadId.load(), 0u);
    constexpr int kPerThread = 300;
    auto sender = [&](unsigned char id)
    {
        for (int i = 0; i < kPerThread; ++i)
        {
            Bytes payload = filler(static_cast<size_t>(200 + (i * 37) % 2000), id);
            payload[0] = id;
            payload[1] = static_cast<unsigned char>(i >> 8);
            payload[2] = static_cast<unsigned char>(i);
            Bytes m = message(0x1234, 0x0001, payload);
            live->send(nullptr, m.data(), static_cast<unsigned int>(m.size()));
        }
    };
    std::thread t1(sender, 1), t2(sender, 2);
    int next[3] = {0, 0, 0};
    bool whole = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((next[1] < kPerThread || next[2] < kPerThread) && whole && std::chrono::steady_clock::now() < deadline)
    {
        const Bytes h = readN(peer, 16);
        if (h.size() != 16)
            continue;
        const uint32_t len = static_cast<uint32_t>(h[4]) << 24 | h[5] << 16 | h[6] << 8 | h[7];
        const Bytes p = readN(peer, len - 8);
        if (p.size() != len - 8 || p.size() < 3 || (p[0] != 1 && p[0] != 2))
        {
            whole = false;
            break;
        }
        const int id = p[0];
        const int seq = p[1] << 8 | p[2];
        Bytes expect = filler(static_cast<size_t>(200 + (seq * 37) % 2000), static_cast<unsigned char>(id));
        expect[0] = p[0];
        expect[1] = p[1];
        expect[2] = p[2];
        whole = whole && seq == next[id] && p == expect;
        ++next[id];
    }
    t1.join();
    t2.join();
    disp.stop();
    running.wait();
    EXPECT_TRUE(whole);
    EXPECT_EQ(next[1], kPerThread);
    EXPECT_EQ(next[2], kPerThread);
}

} // namespace
