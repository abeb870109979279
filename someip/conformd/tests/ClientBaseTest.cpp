// The generated client base and the service's test client on a real
// adapter: the test plays the discovery daemon and the server (raw sockets).
#include "ConformdTestKit.hpp"

#include <atomic>
#include <thread>

using namespace conformd_test;

namespace
{

using State = CSomeIPEnhancedTestabilityServiceClientBase;

struct Owner : ISomeIPEnhancedTestabilityClientOwner
{
    void doClientResponse(std::vector<uint8_t>& v) override { answers.push_back(v); }
    std::vector<std::vector<uint8_t>> answers;
};

// One instance of the service as the daemon reports it (36 bytes).
Bytes instance(uint8_t major, uint16_t tcpNetPort, uint16_t udpNetPort)
{
    return cat({{0x01, 0x01, 0xCD, 0xAB, major, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                tcpNetPort ? endpoint(loopbackIP(), tcpNetPort) : Bytes(8, 0),
                endpoint(loopbackIP(), udpNetPort),
                Bytes(8, 0)});
}

const Bytes kSearch = {0x01, 0x01, 0xCD, 0xAB, 0x01, 0x00, 0x00, 0x00, 0x00};

class ClientBase : public Conformd
{
protected:
    void SetUp() override
    {
        Conformd::SetUp();
        connectDaemon();
        client = std::make_shared<RecordingClient>(adapter, &owner, 1, 0xABCD);
    }
    // The client's search, as the daemon reads it.
    uint16_t searched()
    {
        const Bytes find = fromDaemon();
        EXPECT_EQ(find, sdMessage(20, 1, sdSession(find), REQUEST, kSearch));
        return sdSession(find);
    }
    // The daemon's answer to the search with these instances.
    Bytes offer(uint16_t session, const Bytes& records)
    {
        return sdMessage(22, 0, session, NOTIFICATION, cat({be(records.size(), 4), records}));
    }
    // Connected to the tester's sockets; the find stopped.
    void connectTo(uint16_t tcpNetPort)
    {
        client->connect();
        const uint16_t s = searched();
        deliver(offer(s, instance(1, tcpNetPort, peer.netPort())), [&] { return client->isConnected(); });
        EXPECT_EQ(fromDaemon(), sdMessage(21, 1, s, REQUEST, kSearch));
    }
    // The next request at the tester; from gets the client's end.
    Bytes request(sockaddr_in* from = nullptr)
    {
        Bytes got;
        pumpUntil(
            [&]
            {
                if (got.empty())
                    got = peer.take(from);
                return !got.empty();
            });
        return got;
    }
    // Answers a request with a RESPONSE of that payload and return code.
    void answer(const Bytes& req, const Bytes& payload, uint8_t code, const sockaddr_in& to)
    {
        const uint16_t method = static_cast<uint16_t>(req[2] << 8 | req[3]);
        const uint16_t session = static_cast<uint16_t>(req[10] << 8 | req[11]);
        ASSERT_TRUE(peer.sendTo(msg(method, RESPONSE, 1, session, payload, code), to.sin_port));
    }

    Owner owner;
    std::shared_ptr<RecordingClient> client;
    Sock peer = Sock::udp();
};

TEST_F(ClientBase, ConnectsToTheFirstSuitableInstance)
{
    client->connect();
    log.newLines();
    client->connect();
    EXPECT_EQ(log.newLines({"]::connect(): state is CLIENTSTATE_RESOLVING"}).size(), 1u);
    const uint16_t s = searched();

    // An empty report changes nothing; of two instances the one of another
    // major version is passed over.
    std::vector<std::shared_ptr<CServiceConfiguration>> none;
    client->handleServiceResolved(none);
    EXPECT_EQ(client->state(), State::CLIENTSTATE_RESOLVING);
    Sock other = Sock::udp();
    deliver(offer(s, cat({instance(2, 0, other.netPort()), instance(1, 0, peer.netPort())})),
            [&] { return client->isConnected(); });
    EXPECT_EQ(fromDaemon(), sdMessage(21, 1, s, REQUEST, kSearch)) << "no second search";
    EXPECT_EQ(client->requestEchoUINT64(5), 1);
    EXPECT_EQ(request(), msg(51, REQUEST, 1, 1, be(5, 8)));
    EXPECT_EQ(other.pending(), 0);
    // A stop of another instance than the chosen one changes nothing.
    client->handleServiceStopped(0x0101, 0x1234);
    EXPECT_TRUE(client->isConnected());
}

TEST_F(ClientBase, RefusedConnectionSearchesAgainFiveSecondsLater)
{
    SomeIP::test::PortReservation closed; // bound, not listening: refused
    client->connect();
    uint16_t s = searched();
    deliver(offer(s, instance(1, closed.netPort(), peer.netPort())),
            [&] { return client->state() == State::CLIENTSTATE_INIT; });
    EXPECT_EQ(fromDaemon(), sdMessage(21, 1, s, REQUEST, kSearch));
    loop.watcher.advance(4999);
    EXPECT_EQ(client->state(), State::CLIENTSTATE_INIT);
    loop.watcher.advance(1);
    EXPECT_EQ(client->state(), State::CLIENTSTATE_RESOLVING);
    s = searched();

    // Refused again, then disconnected while the reconnect is pending: the
    // timer is gone, nothing connects by itself.
    deliver(offer(s, instance(1, closed.netPort(), peer.netPort())),
            [&] { return client->state() == State::CLIENTSTATE_INIT; });
    EXPECT_EQ(fromDaemon(), sdMessage(21, 1, s, REQUEST, kSearch));
    client->disconnect();
    loop.watcher.advance(10000);
    dispatchAll();
    EXPECT_EQ(client->state(), State::CLIENTSTATE_INIT) << "a reconnect fired";
    client->connect();
    searched();
}

TEST_F(ClientBase, SubscribesItsGroupsAndStopsThemOnDisconnect)
{
    Sock listener = Sock::tcpListener();
    connectTo(listener.netPort());
    ASSERT_EQ(adapter.mUDPConnectorsByPeerIPTuple.size(), 1u);
    const auto& u = adapter.mUDPConnectorsByPeerIPTuple.front();
    std::shared_ptr<tcp_connector_t> t;
    for (const auto& c : adapter.mTCPConnectorsByPeerIPTuple)
        if (c->getPeerPort() == listener.netPort())
            t = c;
    ASSERT_TRUE(t);
    const Bytes udpEnd = endpoint(u->getLocalIP(), u->getLocalPort());
    const Bytes tcpEnd = endpoint(t->getLocalIP(), t->getLocalPort());
    auto group = [](uint8_t g) { return Bytes{0x01, 0x01, 0xCD, 0xAB, g, 0x00, 0x00, 0x00}; };

    log.newLines();
    client->subscribeEventGroup(3);
    EXPECT_EQ(log.newLines({"]::subscribeEventGroup eventgroupid: 3 is cannot be subscribed to"}).size(), 1u);
    for (uint16_t g : {5, 5, 2, 6})
        client->subscribeEventGroup(g);
    const Bytes g5 = fromDaemon();
    EXPECT_EQ(g5, sdMessage(15, 1, sdSession(g5), REQUEST, cat({group(5), Bytes(8, 0), udpEnd})));
    const Bytes g2 = fromDaemon();
    EXPECT_EQ(g2, sdMessage(15, 1, sdSession(g2), REQUEST, cat({group(2), tcpEnd, udpEnd})));
    const Bytes g6 = fromDaemon();
    EXPECT_EQ(g6, sdMessage(15, 1, sdSession(g6), REQUEST, cat({group(6), Bytes(8, 0), udpEnd})));

    client->stopSubscribeEventGroup(5);
    EXPECT_EQ(fromDaemon(), sdMessage(16, 1, sdSession(g5), REQUEST, {}));
    client->disconnect();
    EXPECT_EQ(fromDaemon(), sdMessage(16, 1, sdSession(g2), REQUEST, {}));
    EXPECT_EQ(fromDaemon(), sdMessage(16, 1, sdSession(g6), REQUEST, {}));
    EXPECT_EQ(client->state(), State::CLIENTSTATE_INIT);
}

// A disconnect from another thread waits for the adapter's loop: the
// client's lock is free meanwhile, so the loop's thread can use the client
// and the call ends without running into its 5 s bound.
TEST_F(ClientBase, DisconnectFromAnotherThreadLeavesTheLockToTheLoop)
{
    Sock listener = Sock::tcpListener();
    connectTo(listener.netPort());
    log.newLines();
    std::atomic<bool> done{false};
    std::thread other(
        [&]
        {
            client->disconnect();
            done = true;
        });
    // The loop's thread asks the client's state while the call waits for it.
    EXPECT_TRUE(pumpUntil([&] { return client->state() == State::CLIENTSTATE_INIT && done; }));
    other.join();
    EXPECT_EQ(log.newLines({"5 seconds expired"}), std::vector<std::string>{});
    EXPECT_EQ(client->state(), State::CLIENTSTATE_INIT);
}

TEST_F(ClientBase, RequestSessionsSkipZeroAndErrorsReachTheirCallback)
{
    connectTo(0);
    for (uint16_t s : {1, 2, 3})
    {
        EXPECT_EQ(client->requestEchoUINT8Array({0x09}), s);
        EXPECT_EQ(request(), msg(9, REQUEST, 1, s, {0x00, 0x00, 0x00, 0x01, 0x09}));
    }
    client->nextSessionIs(0xFFFF);
    EXPECT_EQ(client->requestEchoUINT8Array({}), 0xFFFF);
    EXPECT_EQ(request(), msg(9, REQUEST, 1, 0xFFFF, {0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(client->requestEchoUINT8Array({}), 1);
    EXPECT_EQ(request(), msg(9, REQUEST, 1, 1, {0x00, 0x00, 0x00, 0x00}));

    // An error answer to EchoUINT64 reaches its error callback, and no
    // EchoINT64 follows: the next request is the marker.
    sockaddr_in from{};
    client->requestEchoUINT64(7);
    const Bytes r = request(&from);
    answer(r, {}, 0x09, from);
    ASSERT_TRUE(pumpUntil([&] { return !client->errors.empty(); }));
    EXPECT_EQ(client->errors, std::vector<uint8_t>{0x09});
    client->requestEchoUINT8Array({});
    EXPECT_EQ(request()[3], 9);
}

TEST_F(ClientBase, TestClientAnswersResponsesWithRequests)
{
    connectTo(0);
    sockaddr_in from{};
    client->requestEchoExtendedDatatypes({});
    answer(request(&from), {0x00, 0x00, 0x00, 0x00}, 0, from);
    const Bytes u64 = request();
    EXPECT_EQ(u64, msg(51, REQUEST, 1, 2, {0x12, 0x34, 0x56, 0x78, 0x87, 0x65, 0x43, 0x21}));
    answer(u64, be(0x1234567887654321ull, 8), 0, from);
    EXPECT_EQ(request(), msg(52, REQUEST, 1, 3, {0xED, 0xCB, 0xA9, 0x87, 0x78, 0x9A, 0xBC, 0xDF}));

    client->requestARPGetEntry(1);
    answer(request(), {0x00, 0x00, 0x00, 0x00}, 0, from);
    EXPECT_EQ(request(), msg(35, REQUEST, 1, 5,
                             {0x00, 0x04, 0x03, 0x08, 0x00, 0x00, 0x13, 0x88, 0xFC, 0xFE, 0xB3, 0xFF, 0xFF, 0xDC,
                              0xD8, 0x41, 0x1E, 0x66, 0x66, 0x40, 0x58, 0xD5, 0x1E, 0xB8, 0x51, 0xEB, 0x85}));

    client->requestEchoUINT8Array({1, 2});
    answer(request(), {0x00, 0x00, 0x00, 0x02, 0x01, 0x02}, 0, from);
    ASSERT_TRUE(pumpUntil([&] { return !owner.answers.empty(); }));
    EXPECT_EQ(owner.answers[0], (std::vector<uint8_t>{1, 2}));

    // TestEventUINT8 42 is kept as the last value.
    ASSERT_TRUE(peer.sendTo(msg(0x8001, NOTIFICATION, 0, 9, {0x2A}), from.sin_port));
    ASSERT_TRUE(pumpUntil([&] { return client->lastTestEventUINT8() == 42; }));
    EXPECT_EQ(client->lastTestEventUINT8Reliable(), 0);
}

} // namespace
