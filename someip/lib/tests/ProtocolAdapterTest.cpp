// The protocol adapter: its command queue, the listeners it shares between
// servers, and its answers to messages from raw sockets on loopback.
#include "AdapterTestKit.hpp"

#include <someip/InputDropCounters.hpp>

#include <atomic>
#include <thread>

using namespace SomeIP;
using namespace someip_test;

namespace
{

TEST_F(ProtocolAdapter, EveryThreadQueuesBeforeTheFirstDispatch)
{
    loadConfig();
    auto server = std::make_shared<EchoServer>(adapter);
    CServiceConfiguration cfg(0x1234, 1, 1, 0);
    bool foreign = true;
    std::thread([&] { foreign = adapter.canDispatchInThisThread(); }).join();
    EXPECT_FALSE(foreign);
    EXPECT_FALSE(adapter.canDispatchInThisThread());
    // From the thread that will dispatch, too: queued, run at the first drain.
    ASSERT_EQ(adapter.addServer(&cfg, server), 0);
    EXPECT_EQ(adapter.queuedCommands(), 1u);
    EXPECT_TRUE(adapter.mServers.empty());
    EXPECT_EQ(adapter.singleDispatch(), 0);
    EXPECT_TRUE(adapter.canDispatchInThisThread());
    EXPECT_EQ(adapter.mServers.size(), 1u);
    EXPECT_EQ(adapter.removeServer(0x1234, 1), 0);
    EXPECT_TRUE(adapter.mServers.empty());
}

TEST_F(ProtocolAdapter, ForeignCommandsRunInOrderOnePerStep)
{
    CountingWakeups counter(loop.disp);
    loop.disp.setWatcher(&counter);
    becomeDispatchThread();
    std::vector<int> ran;
    std::thread(
        [&]
        {
            for (int i = 1; i <= 3; ++i)
                adapter.enqueueGenericFunction(new Record(ran, i));
        })
        .join();
    EXPECT_EQ(counter.wakeups.load(), 3);
    EXPECT_EQ(adapter.singleDispatch(), 1);
    EXPECT_EQ(adapter.singleDispatch(), 1);
    EXPECT_EQ(adapter.singleDispatch(), 0);
    EXPECT_EQ(adapter.singleDispatch(), 0);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

    // In the loop: queued without a wake-up, run at the next step, in order.
    struct Chain : GenericFunction
    {
        Chain(CSomeIPProtocolAdapter& a, std::vector<int>& out) : mA(a), mOut(out) {}
        void operator()() override
        {
            mOut.push_back(4);
            mA.enqueueGenericFunction(new Record(mOut, 6));
        }
        CSomeIPProtocolAdapter& mA;
        std::vector<int>& mOut;
    };
    ran.clear();
    adapter.enqueueGenericFunction(new Chain(adapter, ran));
    adapter.enqueueGenericFunction(new Record(ran, 5));
    EXPECT_EQ(counter.wakeups.load(), 3);
    EXPECT_EQ(adapter.singleDispatch(), 1);
    EXPECT_EQ(adapter.singleDispatch(), 1);
    EXPECT_EQ(ran, (std::vector<int>{4, 5}));
    EXPECT_EQ(adapter.singleDispatch(), 0);
    EXPECT_EQ(ran, (std::vector<int>{4, 5, 6}));
    EXPECT_EQ(counter.wakeups.load(), 3);
    loop.disp.setWatcher(&loop.watcher);
}

TEST_F(ProtocolAdapter, ForeignRemoveServerGivesUpAfterFiveSecondsAndLeavesTheOthers)
{
    becomeDispatchThread();
    std::vector<int> ran;
    int result = 0;
    std::thread(
        [&]
        {
            adapter.enqueueGenericFunction(new Record(ran, 1));
            result = adapter.removeServer(0x1234, 1);
            adapter.enqueueGenericFunction(new Record(ran, 2));
        })
        .join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(adapter.queuedCommands(), 2u);
    EXPECT_FALSE(log.newLines({"removeServer 5 seconds expired"}).empty());
    while (adapter.singleDispatch() != 0)
    {
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    EXPECT_TRUE(log.newLines({"_removeServer"}).empty());
}

TEST_F(ProtocolAdapter, ServersShareOneListenerAndTheLastRemovalClosesIt)
{
    loadConfig("4661 1 127.0.0.1 " + std::to_string(tcpPort.port()) + " 0.0.0.0 0 0.0.0.0 0\n");
    becomeDispatchThread();
    auto a = std::make_shared<EchoServer>(adapter);
    auto b = std::make_shared<EchoServer>(adapter);
    CServiceConfiguration ca(0x1234, 1, 1, 0), cb(0x1235, 1, 1, 0);
    ASSERT_EQ(adapter.addServer(&ca, a), 0);
    log.newLines();
    ASSERT_EQ(adapter.addServer(&cb, b), 0);
    const CIPTuple tcp(loopbackIP(), tcpPort.netPort());
    ASSERT_EQ(adapter.mTCPAcceptorsByIPTuple.count(tcp), 1u);
    auto acceptor = adapter.mTCPAcceptorsByIPTuple[tcp];
    EXPECT_EQ(acceptor->getRefCount(), 2u);
    EXPECT_FALSE(log.newLines({"using existing listener"}).empty());

    EXPECT_EQ(adapter.removeServer(0x1235, 1), 0);
    auto lines = log.newLines({"still has "});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" still has 1 users"), std::string::npos) << lines[0];
    EXPECT_EQ(acceptor->getRefCount(), 1u);

    EXPECT_EQ(adapter.removeServer(0x1234, 1), 0);
    EXPECT_FALSE(log.newLines({"now has 0 reference count, destroying...."}).empty());
    EXPECT_TRUE(adapter.mTCPAcceptorsByIPTuple.empty());
    EXPECT_TRUE(adapter.mUDPAcceptorsByIPTuple.empty());
    // The port is free again: a listener of our own can take it.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at;
    init(at, loopbackIP(), tcpPort.netPort());
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(listen(s, 1), 0);
    close(s);
}

TEST_F(ProtocolAdapter, AddServerRefusals)
{
    loadConfig();
    becomeDispatchThread();
    auto server = std::make_shared<EchoServer>(adapter);

    CServiceConfiguration unknown(0x1234, 7, 1, 0);
    EXPECT_EQ(adapter.addServer(&unknown, server), -1);
    EXPECT_FALSE(log.newLines({"endpoint configuration not found for instance 7"}).empty());

    CServiceConfiguration cfg(0x1234, 1, 1, 0);
    ASSERT_EQ(adapter.addServer(&cfg, server), 0);
    CServiceConfiguration again(0x1234, 1, 1, 0);
    log.newLines();
    EXPECT_EQ(adapter.addServer(&again, server), -1);
    EXPECT_FALSE(log.newLines({"A server with configuration "}).empty());
    EXPECT_EQ(adapter.mTCPAcceptorsByIPTuple.begin()->second->getRefCount(), 1u);
    EXPECT_EQ(adapter.removeServer(0x1234, 1), 0);

    // A UDP port already bound without address reuse: the UDP listener
    // fails and the TCP acceptor started for the server goes again.
    const int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at;
    init(at, loopbackIP(), udpPort.netPort());
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    CServiceConfiguration blocked(0x1234, 1, 1, 0);
    EXPECT_EQ(adapter.addServer(&blocked, server), -1);
    EXPECT_TRUE(adapter.mTCPAcceptorsByIPTuple.empty());
    EXPECT_TRUE(adapter.mUDPAcceptorsByIPTuple.empty());
    EXPECT_TRUE(adapter.mServers.empty());
    close(blocker);
}

// ---- Incoming messages from raw sockets ------------------------------------

struct Exchange
{
    const char* name;
    Bytes sent;
    Bytes answer; // empty: no answer
};

class ProtocolAdapterWire : public ProtocolAdapter
{
protected:
    void SetUp() override
    {
        ProtocolAdapter::SetUp();
        loadConfig();
        becomeDispatchThread();
        server = std::make_shared<EchoServer>(adapter);
        ASSERT_EQ(adapter.addServer(&cfg, server), 0);
    }
    // Sends the bytes and then a good request; what came back before the good
    // request's answer is the bytes' answer.
    Bytes exchange(const std::function<bool(const Bytes&)>& send, const std::function<Bytes()>& receive,
                   const Bytes& bytes)
    {
        const Bytes good = message(0x1234, 0x0042, {0xAA, 0xBB});
        Bytes goodAnswer = good;
        goodAnswer[14] = RESPONSE;
        EXPECT_TRUE(send(bytes));
        EXPECT_TRUE(send(good));
        Bytes got;
        for (int i = 0; i < 2; ++i)
        {
            Bytes m = receive();
            if (m.empty() || m == goodAnswer)
                return m.empty() ? Bytes{0xEE} : got;
            got = m;
        }
        return {0xEE};
    }

    CServiceConfiguration cfg{0x1234, 1, 1, 0};
    std::shared_ptr<EchoServer> server;
};

const Bytes kUnservedAnswer = {0x43, 0x21, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08,
                               0x00, 0x01, 0x00, 0x02, 0x01, 0x01, 0x80, 0x02};

std::vector<Exchange> exchanges()
{
    const Bytes cookie = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
                          0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x01, 0x01, 0x00};
    Bytes serverCookie = cookie;
    serverCookie[2] = 0x80;
    serverCookie[14] = 0x02;
    return {
        {"REQUEST to an unserved service", message(0x4321, 0x0007, {0x01, 0x02, 0x03}), kUnservedAnswer},
        {"REQUEST_NO_RETURN unserved", message(0x4321, 0x0007, {}, 1, REQUEST_NO_RETURN), {}},
        {"type 0x03",
         message(0x1234, 0x0007, {}, 1, 0x03),
         {0x12, 0x34, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x01, 0x01, 0x80, 0x01}},
        {"protocol version 2",
         message(0x1234, 0x0007, {0x09}, 2),
         {0x12, 0x34, 0x00, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x01, 0x00, 0x02, 0x02, 0x01, 0x80, 0x07}},
        {"REQUEST_NO_RETURN with version 2", message(0x1234, 0x0007, {}, 2, REQUEST_NO_RETURN), {}},
        {"client magic cookie", cookie, {}},
        {"server magic cookie", serverCookie, {}},
    };
}

// Each case, then a good request on the same socket, which must still be
// answered; whatever came before that answer is the case's answer.
void checkExchanges(const std::function<void()>& pump, const std::function<bool(const Bytes&)>& send,
                    const std::function<Bytes(const std::function<void()>&)>& receive)
{
    const Bytes good = message(0x1234, 0x0042, {0xAA, 0xBB});
    const Bytes goodAnswer = {0x12, 0x34, 0x00, 0x42, 0x00, 0x00, 0x00, 0x0A, 0x00,
                              0x01, 0x00, 0x02, 0x01, 0x01, 0x80, 0x00, 0xAA, 0xBB};
    for (const auto& e : exchanges())
    {
        const auto before = CInputDropCounters::snapshot();
        ASSERT_TRUE(send(e.sent)) << e.name;
        ASSERT_TRUE(send(good)) << e.name;
        Bytes got;
        Bytes m = receive(pump);
        if (m != goodAnswer)
        {
            got = m;
            m = receive(pump);
        }
        EXPECT_EQ(got, e.answer) << e.name;
        EXPECT_EQ(m, goodAnswer) << e.name;
        const auto after = CInputDropCounters::snapshot();
        if (std::string(e.name).find("cookie") != std::string::npos)
        {
            EXPECT_EQ(before, after) << e.name;
        }
        if (std::string(e.name).find("unserved") != std::string::npos)
        {
            EXPECT_EQ(after[CInputDropCounters::NoServer], before[CInputDropCounters::NoServer] + 1) << e.name;
        }
    }
    // A discovery notification from a socket that is not the daemon's.
    const auto before = CInputDropCounters::snapshot();
    ASSERT_TRUE(send(message(0xFFFF, 0x8100, {0, 0, 0, 0}, 1, NOTIFICATION)));
    ASSERT_TRUE(send(good));
    EXPECT_EQ(receive(pump), goodAnswer);
    const auto after = CInputDropCounters::snapshot();
    EXPECT_EQ(after[CInputDropCounters::NotFromDaemon], before[CInputDropCounters::NotFromDaemon] + 1);
}

TEST_F(ProtocolAdapterWire, UdpAnswersFromTheListener)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in self;
    init(self, loopbackIP(), 0);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    sockaddr_in to;
    init(to, loopbackIP(), udpPort.netPort());
    auto send = [&](const Bytes& b)
    {
        return sendto(s, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(b.size());
    };
    auto receive = [&](const std::function<void()>& pump)
    {
        Bytes buf(2048);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
        {
            pump();
            const ssize_t n = recv(s, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n >= 0)
                return Bytes(buf.begin(), buf.begin() + n);
            pollfd p{s, POLLIN, 0};
            poll(&p, 1, 1);
        }
        return Bytes();
    };
    checkExchanges([this] { loop.watcher.pump(); }, send, receive);
    close(s);
}

TEST_F(ProtocolAdapterWire, TcpAnswersOnTheAcceptedConnection)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to;
    init(to, loopbackIP(), tcpPort.netPort());
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    auto send = [&](const Bytes& b) { return writeAll(s, b); };
    auto receive = [&](const std::function<void()>& pump)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int avail = 0;
        while (std::chrono::steady_clock::now() < deadline && (ioctl(s, FIONREAD, &avail) != 0 || avail < 16))
        {
            pump();
            pollfd p{s, POLLIN, 0};
            poll(&p, 1, 1);
        }
        Bytes head = readN(s, 16, 100);
        if (head.size() < 16)
            return Bytes();
        const uint32_t len = static_cast<uint32_t>(head[4]) << 24 | head[5] << 16 | head[6] << 8 | head[7];
        while (len > 8 && (ioctl(s, FIONREAD, &avail) != 0 || static_cast<uint32_t>(avail) < len - 8) &&
               std::chrono::steady_clock::now() < deadline)
            pump();
        return cat({head, readN(s, len - 8, 100)});
    };
    checkExchanges([this] { loop.watcher.pump(); }, send, receive);

    // The connection's error reaches the server of its endpoint.
    log.newLines();
    close(s);
    pumpUntil([&] { return !server->disconnects.empty(); });
    ASSERT_EQ(server->disconnects.size(), 1u);
    EXPECT_FALSE(log.newLines({"unknown or deleted senderreceiver  _handleSocketError: "}).empty());
}

TEST_F(ProtocolAdapter, MessageDumpShowsTheFirst1024Bytes)
{
    std::ostringstream out;
    CMsgLogger::init(out, true, 3);
    const Bytes big = filler(2000);
    std::vector<std::string> lines;
    CSomeIPProtocolAdapter::dumpMessage("Input Message:", big.data(), static_cast<unsigned int>(big.size()));
    const auto texts = log.newLines();
    std::string dump;
    for (const auto& t : texts)
        if (t.find("   0:  ") != std::string::npos || t.find("showing") != std::string::npos ||
            t.find(":  ") != std::string::npos)
            dump += t + "\n";
    int rows = 0;
    for (size_t at = dump.find(":  "); at != std::string::npos; at = dump.find(":  ", at + 1))
        ++rows;
    EXPECT_EQ(rows, 64) << dump.substr(0, 400);
    EXPECT_NE(dump.find("......(message truncated, showing 1024 of 2000bytes)"), std::string::npos);
    EXPECT_NE(dump.find("   0:   30 31 32"), std::string::npos) << dump.substr(0, 200);
    CMsgLogger::init(out, true, 0);
}

} // namespace

namespace
{

TEST_F(ProtocolAdapter, ConnectorsAreSharedCountedAndMatchedByTheirSides)
{
    becomeDispatchThread();
    // A peer to connect to: a listening socket of the test.
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at;
    init(at, loopbackIP(), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(l, 4), 0);
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const CIPTuple peer(at.sin_addr.s_addr, at.sin_port);

    auto first = adapter.connectTCPConnector(CIPTuple(), peer, true, false);
    ASSERT_TRUE(first);
    auto second = adapter.connectTCPConnector(CIPTuple(), peer, true, false);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->getRefCount(), 2u);
    // The connector's local side is the system's choice; a zero tuple and
    // the exact one both find it, another local port does not.
    const CIPTuple exact(first->getLocalIP(), first->getLocalPort());
    EXPECT_NE(exact.mPort, 0);
    EXPECT_TRUE(SocketHandlerMatcher(exact, peer)(first));
    EXPECT_TRUE(SocketHandlerMatcher(CIPTuple(exact.mIPAddress, 0), peer)(first));
    EXPECT_FALSE(SocketHandlerMatcher(CIPTuple(0, static_cast<uint16_t>(exact.mPort + 1)), peer)(first));
    EXPECT_FALSE(SocketHandlerMatcher(CIPTuple(), CIPTuple(peer.mIPAddress, 1))(first));
    EXPECT_EQ(adapter.reconnectTCPConnector(exact, peer), first);
    EXPECT_EQ(first->getRefCount(), 2u);

    EXPECT_EQ(adapter.disconnectTCPConnector(CIPTuple(), peer), 0);
    EXPECT_EQ(first->getRefCount(), 1u);
    EXPECT_EQ(first->getConnState(), TCP_CONN_STATE_CONNECTED);
    EXPECT_EQ(adapter.disconnectTCPConnector(CIPTuple(), peer), 0);
    EXPECT_TRUE(adapter.mTCPConnectorsByPeerIPTuple.empty());
    EXPECT_NE(first->getConnState(), TCP_CONN_STATE_CONNECTED);
    EXPECT_EQ(adapter.disconnectTCPConnector(CIPTuple(), peer), 0);
    close(l);
}

TEST_F(ProtocolAdapter, FailingListenersLeaveNoEntry)
{
    loadConfig();
    becomeDispatchThread();
    // A UDP port held without address reuse: the bind fails.
    const int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at;
    init(at, loopbackIP(), udpPort.netPort());
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_FALSE(adapter.startUDPAcceptor(CIPTuple(loopbackIP(), udpPort.netPort())));
    EXPECT_TRUE(adapter.mUDPAcceptorsByIPTuple.empty());
    close(blocker);

    // A socket error on a shared acceptor removes it at once.
    auto a = std::make_shared<EchoServer>(adapter);
    CServiceConfiguration cfg(0x1234, 1, 1, 0);
    ASSERT_EQ(adapter.addServer(&cfg, a), 0);
    const CIPTuple tcp(loopbackIP(), tcpPort.netPort());
    auto acceptor = adapter.startTCPAcceptor(tcp);
    ASSERT_TRUE(acceptor);
    EXPECT_EQ(acceptor->getRefCount(), 2u);
    adapter.handleSocketError(acceptor, EBADF);
    pumpUntil([&] { return adapter.mTCPAcceptorsByIPTuple.empty(); });
    EXPECT_TRUE(adapter.mTCPAcceptorsByIPTuple.empty());
    EXPECT_EQ(a->disconnects.size(), 1u);
    log.newLines();
    EXPECT_EQ(adapter.stopTCPAcceptor(tcp), 0);
    EXPECT_TRUE(log.newLines({"stopListener"}).empty());
    EXPECT_EQ(acceptor->getRefCount(), 2u);
}

} // namespace
