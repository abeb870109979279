// The TCP connector, acceptor and data receiver on loopback (and in a
// NetLab host where an address must stay unanswered).
#include "LibraryLog.hpp"
#include "TransportTestKit.hpp"

#include <someip/TCPConnectionAcceptor.hpp>
#include <someip/test/NetLab.hpp>
#include <someip/test/PortReservation.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

using namespace SomeIP;
using namespace someip_test;

namespace
{

using Connector = CTCPConnector<CDispatcher, Adapter>;
using Acceptor = CTCPConnectionAcceptor<CDispatcher, Adapter>;

class TcpEndpoints : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        CLogger::init(std::cerr, 4);
        ASSERT_NE(port.port(), 0);
        acceptor = std::make_shared<Acceptor>(loop.disp, adapter, loopbackIP(), port.netPort());
        ASSERT_EQ(acceptor->start(), 0);
    }
    void TearDown() override { CLogger::init(std::cerr, 0); }

    std::shared_ptr<Connector> connected(uint32_t localIP = 0)
    {
        auto c = std::make_shared<Connector>(loop.disp, adapter, loopbackIP(), port.netPort(), localIP, 0);
        EXPECT_EQ(c->connect(), 0);
        const size_t before = adapter.count(Call::CONNECTED);
        EXPECT_TRUE(adapter.waitFor(Call::CONNECTED, before + 1, 5000, loop.pump()));
        // The acceptor has taken the connection once the receiver exists.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (acceptor->findAcceptedHandler(c->getLocalIP(), c->getLocalPort()).expired() &&
               std::chrono::steady_clock::now() < deadline)
            loop.watcher.pump();
        return c;
    }
    size_t dataFor(const void* endpoint)
    {
        size_t n = 0;
        for (const auto& c : adapter.of(Call::DATA))
            n += c.endpoint == endpoint;
        return n;
    }

    plat::test::World world;
    CLibraryLog log{world};
    SomeIP::test::PortReservation port;
    Loop loop;
    Adapter adapter;
    std::shared_ptr<Acceptor> acceptor;
};

TEST_F(TcpEndpoints, ConnectCarriesMessagesBothWaysAndFillsTheLocalAddress)
{
    auto c = connected();
    ASSERT_EQ(c->getConnState(), TCP_CONN_STATE_CONNECTED);
    // Connected from 0.0.0.0:0: the system's choice is read back.
    EXPECT_EQ(c->getLocalIP(), loopbackIP());
    EXPECT_NE(c->getLocalPort(), 0);
    auto r = acceptor->findAcceptedHandler(c->getLocalIP(), c->getLocalPort()).lock();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->getLocalPort(), port.netPort());
    EXPECT_TRUE(
        acceptor->findAcceptedHandler(c->getLocalIP(), static_cast<unsigned short>(c->getLocalPort() + 1)).expired());
    EXPECT_EQ(c->checkConnection(), 0);

    Bytes request = message(0x1234, 0x0001, filler(40));
    Bytes answer = message(0x1234, 0x0001, filler(8), 1, 0x80);
    EXPECT_EQ(c->send(nullptr, request.data(), static_cast<unsigned int>(request.size())),
              static_cast<int>(request.size()));
    ASSERT_TRUE(adapter.waitFor(Call::DATA, 1, 5000, loop.pump()));
    EXPECT_EQ(r->send(nullptr, answer.data(), static_cast<unsigned int>(answer.size())),
              static_cast<int>(answer.size()));
    ASSERT_TRUE(adapter.waitFor(Call::DATA, 2, 5000, loop.pump()));
    const auto data = adapter.of(Call::DATA);
    EXPECT_EQ(data[0].endpoint,
              static_cast<const void*>(static_cast<CSocketSenderReceiver<CDispatcher, Adapter>*>(r.get())));
    EXPECT_EQ(data[0].bytes, request);
    EXPECT_EQ(data[1].bytes, answer);
}

// Configured with an address and no port: the port is read back too, so
// the connection is found by the end the connector reports.
TEST_F(TcpEndpoints, ConnectFromAnAddressWithoutPortReadsThePort)
{
    auto c = connected(loopbackIP());
    ASSERT_EQ(c->getConnState(), TCP_CONN_STATE_CONNECTED);
    EXPECT_EQ(c->getLocalIP(), loopbackIP());
    EXPECT_NE(c->getLocalPort(), 0);
    EXPECT_FALSE(acceptor->findAcceptedHandler(c->getLocalIP(), c->getLocalPort()).expired());
}

// The peer's close stops the receiver; it leaves the acceptor's list and
// the adapter hears of it.
TEST_F(TcpEndpoints, PeerCloseStopsAndRemovesTheDataReceiver)
{
    auto c = connected();
    const auto ip = c->getLocalIP();
    const auto p = c->getLocalPort();
    auto r = acceptor->findAcceptedHandler(ip, p).lock();
    ASSERT_TRUE(r);
    const void* rp = static_cast<CSocketSenderReceiver<CDispatcher, Adapter>*>(r.get());
    r.reset();
    EXPECT_EQ(acceptor->acceptedCount(), 1u);
    c->disconnect();
    EXPECT_EQ(c->getConnState(), TCP_CONN_STATE_IDLE);
    EXPECT_EQ(c->fd(), -1);
    ASSERT_TRUE(adapter.waitFor(Call::SOCKET_ERROR, 1, 5000, loop.pump()));
    const auto err = adapter.of(Call::SOCKET_ERROR)[0];
    EXPECT_EQ(err.endpoint, rp);
    EXPECT_EQ(err.err, ECONNRESET);
    EXPECT_EQ(acceptor->acceptedCount(), 0u);
    EXPECT_TRUE(acceptor->findAcceptedHandler(ip, p).expired());
    // disconnect itself reports nothing.
    EXPECT_EQ(adapter.count(Call::CONNECT_FAILED), 0u);
}

TEST_F(TcpEndpoints, CookiesEveryTenSecondsUnlessMessagesAreQueued)
{
    auto c = connected();
    auto r = acceptor->findAcceptedHandler(c->getLocalIP(), c->getLocalPort()).lock();
    ASSERT_TRUE(r);
    const void* cp = static_cast<CSocketSenderReceiver<CDispatcher, Adapter>*>(c.get());
    const void* rp = static_cast<CSocketSenderReceiver<CDispatcher, Adapter>*>(r.get());
    const Bytes client(CLIENT_MAGIC_COOKIE, CLIENT_MAGIC_COOKIE + 16);
    const Bytes server(SERVER_MAGIC_COOKIE, SERVER_MAGIC_COOKIE + 16);

    loop.watcher.advance(kMagicCookieIntervalMs - 1);
    loop.watcher.pump();
    EXPECT_EQ(adapter.count(Call::DATA), 0u);
    loop.watcher.advance(1);
    ASSERT_TRUE(adapter.waitFor(Call::DATA, 2, 5000, loop.pump()));
    for (const auto& d : adapter.of(Call::DATA))
        EXPECT_EQ(d.bytes, d.endpoint == rp ? client : server);
    EXPECT_EQ(dataFor(rp), 1u);
    EXPECT_EQ(dataFor(cp), 1u);

    // A message waits in the connector's queue at the next tick: that
    // cookie is skipped, the message goes out with the next writable event.
    log.newLines();
    Bytes queued = message(0x1234, 0x0009, filler(4));
    c->addToQueue(nullptr, queued.data(), static_cast<unsigned int>(queued.size()), 0);
    loop.watcher.advance(kMagicCookieIntervalMs);
    EXPECT_FALSE(log.newLines({"CTCPConnector::exec: unknown fd: "}).empty());
    ASSERT_TRUE(adapter.waitFor(Call::DATA, 4, 5000, loop.pump()));
    std::vector<Bytes> atReceiver;
    for (const auto& d : adapter.of(Call::DATA))
        if (d.endpoint == rp)
            atReceiver.push_back(d.bytes);
    EXPECT_EQ(atReceiver, (std::vector<Bytes>{client, queued}));
    EXPECT_EQ(dataFor(cp), 2u); // the receiver's own cookie still went
}

// Connecting again starts at a header: the half message of the old stream
// is released (LeakSanitizer would name it), not completed by new bytes.
TEST_F(TcpEndpoints, ReconnectStartsAtAHeader)
{
    auto c = connected();
    auto r = acceptor->findAcceptedHandler(c->getLocalIP(), c->getLocalPort()).lock();
    ASSERT_TRUE(r);
    Bytes forty = message(0x1234, 0x0001, filler(24));
    ASSERT_EQ(r->send(nullptr, forty.data(), 20), 20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (c->recvState() != RECVING_PLD && std::chrono::steady_clock::now() < deadline)
        loop.watcher.pump();
    ASSERT_EQ(c->recvState(), RECVING_PLD);
    r.reset();
    c->disconnect();
    ASSERT_EQ(c->connect(), 0);
    ASSERT_TRUE(adapter.waitFor(Call::CONNECTED, 2, 5000, loop.pump()));
    EXPECT_EQ(c->recvState(), READY_TO_RECV_HDR);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (acceptor->findAcceptedHandler(c->getLocalIP(), c->getLocalPort()).expired() &&
           std::chrono::steady_clock::now() < until)
        loop.watcher.pump();
    auto r2 = acceptor->findAcceptedHandler(c->getLocalIP(), c->getLocalPort()).lock();
    ASSERT_TRUE(r2);
    ASSERT_EQ(r2->send(nullptr, forty.data(), static_cast<unsigned int>(forty.size())), static_cast<int>(forty.size()));
    const void* cp = static_cast<CSocketSenderReceiver<CDispatcher, Adapter>*>(c.get());
    const auto got = [&] { return dataFor(cp); };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got() == 0 && std::chrono::steady_clock::now() < end)
        loop.watcher.pump();
    for (const auto& d : adapter.of(Call::DATA))
    {
        if (d.endpoint == cp)
        {
            EXPECT_EQ(d.bytes, forty);
        }
    }
    EXPECT_EQ(got(), 1u);
}

// Clients that connect at once are all taken by the listener's queue:
// none waits for TCP's retry of a dropped handshake (about 1 s).
TEST_F(TcpEndpoints, ClientsConnectingAtOnceAreAcceptedTogether)
{
    constexpr size_t kClients = 16;
    sockaddr_in to;
    init(to, loopbackIP(), port.netPort());
    std::vector<int> clients;
    for (size_t i = 0; i < kClients; ++i)
    {
        clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        const int rc = ::connect(clients.back(), reinterpret_cast<sockaddr*>(&to), sizeof to);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
    }
    std::chrono::steady_clock::time_point first{}, last{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (acceptor->acceptedCount() < kClients && std::chrono::steady_clock::now() < deadline)
    {
        const size_t before = acceptor->acceptedCount();
        loop.watcher.pump();
        if (acceptor->acceptedCount() == before)
        {
            pollfd none{-1, 0, 0};
            poll(&none, 0, 1);
            continue;
        }
        last = std::chrono::steady_clock::now();
        if (before == 0)
            first = last;
    }
    ASSERT_EQ(acceptor->acceptedCount(), kClients);
    EXPECT_LT(last - first, std::chrono::milliseconds(100));
    for (int c : clients)
        close(c);
}

// A listener with one slot of its queue taken: a further connect stays
// pending.
class FullListenQueue : public TcpEndpoints
{
protected:
    void SetUp() override
    {
        TcpEndpoints::SetUp();
        // The acceptor's queue takes many: a listener of one slot in its place.
        acceptor->stop();
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in to;
        init(to, loopbackIP(), port.netPort());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << strerror(errno);
        ASSERT_EQ(::listen(listener, 0), 0);
        // Never accepted, so it holds the one slot.
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    void TearDown() override
    {
        close(filler);
        close(listener);
        TcpEndpoints::TearDown();
    }
    int listener = -1;
    int filler = -1;
};

TEST_F(FullListenQueue, CheckConnectionWhileConnectingFails)
{
    auto c = std::make_shared<Connector>(loop.disp, adapter, loopbackIP(), port.netPort(), 0, 0);
    ASSERT_EQ(c->connect(), 0);
    ASSERT_EQ(c->getConnState(), TCP_CONN_STATE_CONNECTING);
    EXPECT_EQ(c->checkConnection(), -1);
    EXPECT_EQ(loop.watcher.interestOf(c->fd()), WATCH_WRITE);
}

TEST_F(FullListenQueue, BlockingConnectGivesUpAfterItsPoll)
{
    auto c = std::make_shared<Connector>(loop.disp, adapter, loopbackIP(), port.netPort(), 0, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c->connectBlocking(), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(9900));
    EXPECT_EQ(c->getConnState(), TCP_CONN_STATE_IDLE);
    EXPECT_EQ(c->fd(), -1);
    EXPECT_TRUE(adapter.calls().empty());
}

TEST_F(TcpEndpoints, BlockingConnectToAListener)
{
    auto c = std::make_shared<Connector>(loop.disp, adapter, loopbackIP(), port.netPort(), 0, 0);
    ASSERT_EQ(c->connectBlocking(), 0);
    EXPECT_EQ(c->getConnState(), TCP_CONN_STATE_CONNECTED);
    EXPECT_EQ(c->getLocalIP(), loopbackIP());
    EXPECT_EQ(loop.watcher.interestOf(c->fd()), WATCH_READ);
    EXPECT_EQ(fcntl(c->fd(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(adapter.count(Call::CONNECTED), 0u); // no event from the blocking path
}

// Out of descriptors with no idle peer to close, the listener pauses for
// 100 ms instead of spinning on its readable socket, and accepts again once
// descriptors are free.
TEST_F(TcpEndpoints, AcceptOutOfDescriptorsPausesAndResumes)
{
    // One connection accepted first: the sanitizers' check of a virtual call
    // needs a descriptor the first time it meets a type, and none is left
    // below. It has sent a message, so it is not idle.
    auto first = connected();
    ASSERT_EQ(acceptor->acceptedCount(), 1u);
    const Bytes hello = message(0x1234, 0x0001, {});
    ASSERT_EQ(first->send(nullptr, const_cast<unsigned char*>(hello.data()), static_cast<unsigned int>(hello.size())),
              static_cast<int>(hello.size()));
    ASSERT_TRUE(adapter.waitFor(Call::DATA, 1, 5000, loop.pump()));
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to;
    init(to, loopbackIP(), port.netPort());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(dup(0) + 1); // the next descriptor is the last one
    close(static_cast<int>(low.rlim_cur - 1));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> held;
    for (int f; (f = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(f);

    const auto paused0 = CInputDropCounters::snapshot()[CInputDropCounters::AcceptPaused];
    loop.watcher.pump();
    EXPECT_TRUE(acceptor->isPaused());
    EXPECT_EQ(CInputDropCounters::snapshot()[CInputDropCounters::AcceptPaused], paused0 + 1);
    for (int i = 0; i < 20; ++i)
        loop.watcher.pump(); // not watched while paused: no accept is tried
    EXPECT_EQ(CInputDropCounters::snapshot()[CInputDropCounters::AcceptPaused], paused0 + 1);
    loop.watcher.advance(kAcceptPauseMs - 1);
    EXPECT_TRUE(acceptor->isPaused());
    loop.watcher.advance(1);
    EXPECT_FALSE(acceptor->isPaused());
    loop.watcher.pump(); // still no descriptor: paused again
    EXPECT_TRUE(acceptor->isPaused());
    EXPECT_EQ(CInputDropCounters::snapshot()[CInputDropCounters::AcceptPaused], paused0 + 2);

    for (int f : held)
        close(f);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    loop.watcher.advance(kAcceptPauseMs);
    loop.watcher.pump();
    EXPECT_EQ(acceptor->acceptedCount(), 2u);
    EXPECT_FALSE(acceptor->isPaused());
    EXPECT_EQ(adapter.count(Call::SOCKET_ERROR), 0u);
    close(client);
}

// A pending connect to a lab address that no host holds fails once the
// address cannot be resolved.
TEST(TcpEndpointsLab, PendingConnectThatFailsReportsWithTheDescriptorClosed)
{
    SomeIP::test::NetLab lab(1);
    if (!lab.error().empty())
        GTEST_SKIP() << lab.error();
    Loop loop;
    Adapter adapter;
    std::shared_ptr<Connector> c;
    {
        SomeIP::test::NetLab::Inside in(lab, 1);
        ASSERT_TRUE(in.ok());
        c = std::make_shared<Connector>(loop.disp, adapter, SomeIP::test::NetLab::ip(99), htons(30509), 0, 0);
        ASSERT_EQ(c->connect(), 0);
    }
    ASSERT_EQ(c->getConnState(), TCP_CONN_STATE_CONNECTING);
    ASSERT_TRUE(adapter.waitFor(Call::CONNECT_FAILED, 1, 20000, loop.pump()));
    EXPECT_EQ(c->getConnState(), TCP_CONN_STATE_IDLE);
    EXPECT_EQ(c->fd(), -1);
    EXPECT_EQ(adapter.count(Call::CONNECTED), 0u);
}

} // namespace
