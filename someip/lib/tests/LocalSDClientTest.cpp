// The local discovery client against the test playing the daemon: it
// listens on the daemon endpoint of the configuration, checks each request
// against written-out bytes and sends its notifications as written-out bytes.
#include "AdapterTestKit.hpp"
#include "LocalSDWire.hpp"

#include <someip/InputDropCounters.hpp>
#include <someip/LocalSDClient.hpp>
#include <someip/test/NetLab.hpp>

#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

using namespace SomeIP;
using namespace someip_test;

namespace
{

const Bytes kEndpoint = {0xC0, 0x00, 0x02, 0x07, 0x77, 0x25, 0x00, 0x00}; // 192.0.2.7:30501
const Bytes kZero8(8, 0);

CIPTuple tuple(const char* ip, uint16_t port)
{
    return CIPTuple(inet_addr(ip), htons(port));
}

// An endpoint on the wire: the tuple keeps both fields in network order.
Bytes wire(const CIPTuple& t)
{
    Bytes b(8, 0);
    std::memcpy(b.data(), &t.mIPAddress, 4);
    std::memcpy(b.data() + 4, &t.mPort, 2);
    return b;
}

Bytes request(uint16_t method, uint16_t session, const Bytes& payload = {})
{
    return sdMessage(method, 1, session, REQUEST, payload);
}
Bytes note(uint16_t method, uint16_t session, const Bytes& payload = {}, uint16_t client = 0)
{
    return sdMessage(method, client, session, NOTIFICATION, payload);
}

using Daemon = SDDaemon;

// A client that also counts stops and acknowledgements.
class SDTestClient : public TestClient
{
public:
    using TestClient::TestClient;
    void handleServiceStopped(unsigned short s, unsigned short i) override { stopped.emplace_back(s, i); }
    void handleSubscriptionAck(unsigned short g, unsigned short s, unsigned short i) override
    {
        acks.push_back({g, s, i});
    }
    std::vector<std::pair<unsigned short, unsigned short>> stopped;
    std::vector<std::vector<unsigned short>> acks;
};

// A server that records subscribers and answers as told.
class SubscribedServer : public EchoServer
{
public:
    using EchoServer::EchoServer;
    void handleSubscribeEventGroupRequest(unsigned short session, unsigned short group, const CIPTuple& udp,
                                          const CIPTuple& tcp) override
    {
        requests.push_back({session, group, udp, tcp});
    }
    void handleStopSubscribeEventGroupRequest(unsigned short session, unsigned short group) override
    {
        stops.emplace_back(session, group);
    }
    void handleSubscriptionAckWait(unsigned short session, unsigned short group) override
    {
        ackWaits.emplace_back(session, group);
    }
    struct Request
    {
        unsigned short session, group;
        CIPTuple udp, tcp;
    };
    std::vector<Request> requests;
    std::vector<std::pair<unsigned short, unsigned short>> stops;
    std::vector<std::pair<unsigned short, unsigned short>> ackWaits;
};

class LocalSD : public ProtocolAdapter
{
protected:
    void SetUp() override
    {
        ProtocolAdapter::SetUp();
        ASSERT_NE(sdPort.port(), 0);
        loadConfig("65535 65535 127.0.0.1 " + std::to_string(sdPort.port()) + " 0.0.0.0 0 0.0.0.0 0\n");
        adapter.mUseServiceDiscovery = true;
        becomeDispatchThread();
    }
    // Listens and lets the library connect through a first use.
    void connectDaemon()
    {
        ASSERT_TRUE(daemon.listenOn(sdPort.port()));
        adapter.getLocalSDClient();
        ASSERT_TRUE(daemon.accept());
    }
    std::shared_ptr<SomeIPSD::CSomeIPLocalSDClient> sd() { return adapter.getLocalSDClient(); }
    // A client connected over UDP to instance 1; its connection in conn.
    struct UdpClient
    {
        std::shared_ptr<SDTestClient> client;
        CServiceClientConfiguration local;
        CConnectionConfiguration conn;
    };
    std::unique_ptr<UdpClient> udpClient(unsigned short id)
    {
        auto c = std::make_unique<UdpClient>();
        c->client = client(id);
        c->local = CServiceClientConfiguration(0x1234, id, 1, 1, 0);
        auto to = std::make_shared<CServiceConfiguration>(*CServiceConfigurationManager::getConfig(0x1234, 1));
        to->mTCPTuple = CIPTuple();
        c->conn.mpClientConfig = &c->local;
        c->conn.mspServiceConfig = to;
        adapter.connectClient(c->conn, c->client);
        if (pumpUntil([&] { return c->client->connected == 1; }))
            c->conn.mUDPConnection = c->client->udp.lock();
        return c;
    }
    // Pumps until the library handled what the daemon sent: until done, or
    // until a marker behind it was handled (an empty answer to a search,
    // logged as a warning). The library's lines meanwhile are in logged.
    void deliver(const Bytes& b, const std::function<bool()>& done = nullptr)
    {
        logged.clear();
        ASSERT_TRUE(daemon.send(b));
        if (!done)
        {
            ASSERT_TRUE(daemon.send(note(22, 0xFEFE, {0, 0, 0, 0})));
        }
        ASSERT_TRUE(pumpUntil(
            [&]
            {
                for (auto& l : log.newLines())
                    logged.push_back(l);
                return done ? done() : count("0 configs found") > 0;
            }));
    }
    size_t count(const char* word) const
    {
        size_t n = 0;
        for (const auto& l : logged)
            n += l.find(word) != std::string::npos;
        return n;
    }
    std::shared_ptr<SDTestClient> client(unsigned short id) { return std::make_shared<SDTestClient>(adapter, id); }
    // A server of instance 1, its offer read by the daemon.
    template <class S> std::shared_ptr<S> offered()
    {
        auto server = std::make_shared<S>(adapter);
        CServiceConfiguration cfg(0x1234, 1, 1, 0);
        EXPECT_EQ(adapter.addServer(&cfg, server), 0);
        EXPECT_EQ(daemon.next().size(), 16u + 36u);
        return server;
    }
    void dispatchAll()
    {
        while (adapter.singleDispatch() != 0)
        {
        }
    }

    SomeIP::test::PortReservation sdPort;
    Daemon daemon;
    std::vector<std::string> logged;
};

TEST_F(LocalSD, RequestsAreWrittenFieldByField)
{
    connectDaemon();
    CServiceConfiguration offer(0x1234, 1, 1, 0x01020304);
    offer.mTCPTuple = tuple("192.0.2.7", 30501);
    offer.mUDPTuple = tuple("127.0.0.1", 30000);
    struct Case
    {
        const char* name;
        std::function<int()> call;
        Bytes expected;
    };
    const Case cases[] = {
        {"offer", [&] { return sd()->offerService(offer); },
         request(19, 0,
                 cat({{0x34, 0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01},
                      kEndpoint,
                      {0x7F, 0x00, 0x00, 0x01, 0x75, 0x30, 0x00, 0x00},
                      kZero8}))},
        {"stop offer", [&] { return sd()->stopOfferService(offer); }, request(2, 0, {0x34, 0x12, 0x01, 0x00})},
        {"find", [&] { return sd()->findService(2, 0x1234, 1, 1, 2); },
         request(20, 2, {0x34, 0x12, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00})},
        {"stop find", [&] { return sd()->stopFindService(2, 0x1234, 1, 1, 0x01020304); },
         request(21, 2, {0x34, 0x12, 0x01, 0x00, 0x01, 0x04, 0x03, 0x02, 0x01})},
        {"clear session", [&] { return sd()->clearSession(5); }, request(0x1001, 5)},
        {"subscribe",
         [&] { return sd()->subscribeEventGroup(6, 0x10, 0x1234, 1, tuple("127.0.0.1", 30000), offer.mTCPTuple, 0); },
         request(15, 6,
                 cat({{0x34, 0x12, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00},
                      kEndpoint,
                      {0x7F, 0x00, 0x00, 0x01, 0x75, 0x30, 0x00, 0x00}}))},
        {"stop subscribe", [&] { return sd()->stopsubscribeEventGroup(6); }, request(16, 6)},
        {"ack", [&] { return sd()->subscribeEventGroupAck(7, tuple("239.1.2.3", 30490)); },
         request(17, 7, {0xEF, 0x01, 0x02, 0x03, 0x77, 0x1A, 0x00, 0x00})},
        {"nack", [&] { return sd()->subscribeEventGroupNegativeAck(7); }, request(18, 7)},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.call(), 0) << c.name;
        EXPECT_EQ(daemon.next(), c.expected) << c.name;
    }
}

TEST_F(LocalSD, FoundServicesReachTheActiveClients)
{
    connectDaemon();
    auto a = client(0x0A);
    auto b = client(0x0B);
    adapter.findService(0x1234, 1, 1, 0x0101, 0x0A, a);
    adapter.findService(0x1234, 1, 1, 0x0201, 0x0B, b); // same low 8 bits: one search
    dispatchAll();
    EXPECT_EQ(daemon.next(), request(20, 2, {0x34, 0x12, 0x01, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00}));
    EXPECT_TRUE(daemon.quiet());

    const Bytes first =
        cat({{0x34, 0x12, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00}, kEndpoint, kZero8, kZero8});
    // Padding bytes that are not 0 are ignored.
    const Bytes second = cat({{0x34, 0x12, 0x02, 0x00, 0x01, 0xAA, 0xBB, 0xCC, 0x03, 0x00, 0x00, 0x00},
                              kZero8,
                              {0xC0, 0x00, 0x02, 0x07, 0x77, 0x26, 0xDD, 0xEE},
                              {0xEF, 0x01, 0x02, 0x03, 0x77, 0x1A, 0x00, 0x00}});
    const Bytes records = cat({first, second});
    deliver(note(22, 2, cat({{0x00, 0x00, 0x00, 0x48}, records})),
            [&] { return a->resolved.size() == 1 && b->resolved.size() == 1; });
    ASSERT_EQ(a->resolved[0].size(), 2u);
    const auto& c0 = *a->resolved[0][0];
    const auto& c1 = *a->resolved[0][1];
    EXPECT_EQ(c0.mServiceID, 0x1234);
    EXPECT_EQ(c0.mInstanceID, 1);
    EXPECT_EQ(c0.mMinorVersion, 0x0101u);
    EXPECT_EQ(c0.mTCPTuple, tuple("192.0.2.7", 30501));
    EXPECT_EQ(c1.mInstanceID, 2);
    EXPECT_EQ(c1.mMinorVersion, 3u);
    EXPECT_EQ(c1.mUDPTuple, tuple("192.0.2.7", 30502));
    EXPECT_EQ(c1.mMulticastTuple, tuple("239.1.2.3", 30490));

    // A length that ends inside the second record: nothing but the error.
    deliver(note(22, 2, cat({{0x00, 0x00, 0x00, 0x28}, records})));
    EXPECT_EQ(a->resolved.size(), 1u);
    EXPECT_EQ(count("consumed"), 1u);
    EXPECT_EQ(count("consumed 72 bytes, but length indicated 40 bytes"), 1u);
    EXPECT_EQ(count("could not deserialize"), 1u);
    // Length 0: a warning only.
    deliver(note(22, 2, {0, 0, 0, 0}), [&] { return count("0 configs found") == 1; });
    EXPECT_EQ(a->resolved.size(), 1u);
    // Notification 4 (8-bit records) is not for this library.
    deliver(note(4, 2, cat({{0x00, 0x00, 0x00, 0x20}, Bytes(32, 0)})));
    EXPECT_EQ(a->resolved.size(), 1u);

    // The end of an offer: every live client of the search, also one that
    // stopped searching, and its subscriptions go.
    adapter.stopFindService(0x1234, 1, 1, 0x0101, 0x0B);
    dispatchAll();
    adapter.mSubscriptions.emplace_back(0x1234, 0x0B, 0x10, 1, 9, CIPTuple(), CIPTuple());
    adapter.mSubscriptions.emplace_back(0x1234, 0x0C, 0x10, 1, 10, CIPTuple(), CIPTuple());
    deliver(note(2, 2), [&] { return !a->stopped.empty() && !b->stopped.empty(); });
    EXPECT_EQ(a->stopped, (std::vector<std::pair<unsigned short, unsigned short>>{{0x1234, 1}}));
    EXPECT_EQ(b->stopped.size(), 1u);
    ASSERT_EQ(adapter.mSubscriptions.size(), 1u);
    EXPECT_EQ(adapter.mSubscriptions.front().mClientID, 0x0C);
    EXPECT_TRUE(daemon.quiet());
}

TEST_F(LocalSD, SubscribersOfTheServers)
{
    connectDaemon();
    auto server = offered<SubscribedServer>();

    // UDP first, the reverse of the request.
    const Bytes group = {0x34, 0x12, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00};
    const Bytes udp = {0x7F, 0x00, 0x00, 0x01, 0x75, 0x30, 0x00, 0x00};
    deliver(note(15, 0x0300, cat({group, udp, kEndpoint}), 0x0A), [&] { return !server->requests.empty(); });
    EXPECT_EQ(server->requests[0].session, 0x0300);
    EXPECT_EQ(server->requests[0].group, 0x10);
    EXPECT_EQ(server->requests[0].udp, tuple("127.0.0.1", 30000));
    EXPECT_EQ(server->requests[0].tcp, tuple("192.0.2.7", 30501));
    EXPECT_EQ(adapter.mSubscribeAckWaitHandles.count(0x0300), 1u);

    // No server of that instance: -1 and no wait handle.
    CIPTuple none;
    EXPECT_EQ(adapter.onSubscribeEventGroup(0x0301, 0x10, 0x1234, 7, none, none), -1);
    EXPECT_EQ(adapter.mSubscribeAckWaitHandles.count(0x0301), 0u);
    // A cut record is ignored.
    deliver(note(15, 0x0302, cat({group, udp}), 0x0A));
    EXPECT_EQ(server->requests.size(), 1u);

    // The server answers; the daemon confirms with the response 17.
    EXPECT_EQ(adapter.subscribeEventGroupAck(0x0300, tuple("239.1.2.3", 30490), server, 0x10), 0);
    EXPECT_EQ(daemon.next(), request(17, 0x0300, {0xEF, 0x01, 0x02, 0x03, 0x77, 0x1A, 0x00, 0x00}));
    deliver(sdMessage(17, 1, 0x0300, RESPONSE, {}), [&] { return !server->ackWaits.empty(); });
    EXPECT_EQ(server->ackWaits[0], (std::pair<unsigned short, unsigned short>(0x0300, 0x10)));
    EXPECT_EQ(adapter.mSubscribeAckWaitHandles.count(0x0300), 0u);
    EXPECT_EQ(adapter.subscribeEventGroupNegativeAck(0x0304), 0);
    EXPECT_EQ(daemon.next(), request(18, 0x0304));

    deliver(note(16, 0x0300, group, 0x0A), [&] { return !server->stops.empty(); });
    EXPECT_EQ(server->stops[0], (std::pair<unsigned short, unsigned short>(0x0300, 0x10)));

    // The subscriber's connection, for events: UDP by its endpoint; TCP
    // only over a connection the server accepted.
    CSubscriberHandle<CSomeIPProtocolAdapter> h(0x0300, CIPTuple(), tuple("127.0.0.1", 30000));
    EXPECT_EQ(adapter.connectSubcribedClient(h), 0);
    ASSERT_TRUE(h.mpUDPDestination);
    EXPECT_EQ(h.mpUDPDestination->sin_port, htons(30000));
    CSubscriberHandle<CSomeIPProtocolAdapter> t(0x0301, tuple("127.0.0.1", 1), CIPTuple());
    EXPECT_EQ(adapter.connectSubcribedClient(t), -1);

    EXPECT_EQ(adapter.removeServer(0x1234, 1), 0);
    EXPECT_EQ(daemon.next(), request(2, 0, {0x34, 0x12, 0x01, 0x00}));
}

TEST_F(LocalSD, SubscriptionsOfTheClients)
{
    connectDaemon();
    auto c = udpClient(0x0A);
    auto& a = c->client;
    auto& conn = c->conn;
    ASSERT_TRUE(a->udp.lock());
    const CIPTuple udpEnd(a->udp.lock()->getLocalIP(), a->udp.lock()->getLocalPort());
    ASSERT_NE(udpEnd.mPort, 0);

    // Twice the same: one request.
    EXPECT_EQ(adapter.subscribeEventGroup(0x10, true, true, conn), 0);
    EXPECT_EQ(adapter.subscribeEventGroup(0x10, true, true, conn), 0);
    const Bytes udpBytes = wire(udpEnd);
    const unsigned short s1 = adapter.mSubscriptions.front().mSessionID;
    EXPECT_EQ(daemon.next(),
              request(15, s1, cat({{0x34, 0x12, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00}, kZero8, udpBytes})));
    // Without connections: zero endpoints.
    EXPECT_EQ(adapter.subscribeEventGroup(0x11, false, false, conn), 0);
    const unsigned short s2 = adapter.mSubscriptions.back().mSessionID;
    EXPECT_EQ(daemon.next(), request(15, s2, cat({{0x34, 0x12, 0x01, 0x00, 0x11, 0x00, 0x00, 0x00}, kZero8, kZero8})));
    EXPECT_TRUE(daemon.quiet());

    // A 4-byte acknowledgement is ignored; one without a port calls back
    // and starts no listener; a rejection of a UDP-only one changes nothing.
    deliver(note(17, s1, {0, 0, 0, 0}, 0x0A));
    EXPECT_TRUE(a->acks.empty());
    deliver(note(17, s1, kZero8, 0x0A), [&] { return a->acks.size() == 1; });
    EXPECT_EQ(a->acks[0], (std::vector<unsigned short>{0x10, 0x1234, 1}));
    EXPECT_TRUE(adapter.mMulticastHandlersByIPTuple.empty());
    deliver(note(18, s1, {}, 0x0A));
    EXPECT_EQ(adapter.mSubscriptions.size(), 2u);
    EXPECT_TRUE(daemon.quiet());

    // Stopping: 0 once, then -1.
    EXPECT_EQ(adapter.stopsubscribeEventGroup(0x10, conn), 0);
    EXPECT_EQ(daemon.next(), request(16, s1));
    EXPECT_EQ(adapter.stopsubscribeEventGroup(0x10, conn), -1);

    // An acknowledgement for a client gone: a warning only.
    EXPECT_EQ(adapter.disconnectClient(conn), 0);
    adapter.mSubscriptions.emplace_back(0x1234, 0x0A, 0x12, 1, 0x0777, CIPTuple(), CIPTuple());
    deliver(note(17, 0x0777, kZero8, 0x0A));
    EXPECT_EQ(count("Received ACK for subscribe, but client was dead"), 1u);
    EXPECT_EQ(adapter.mSubscriptions.size(), 1u);

    // A delayed subscription: one request when its timer expires, no entry left.
    EXPECT_EQ(sd()->subscribeEventGroup(0x0900, 0x13, 0x1234, 1, CIPTuple(), CIPTuple(), 10), 0);
    EXPECT_EQ(sd()->delayedSubscribes(), 1u);
    loop.watcher.advance(9);
    EXPECT_TRUE(daemon.quiet());
    loop.watcher.advance(1);
    EXPECT_EQ(daemon.next(),
              request(15, 0x0900, cat({{0x34, 0x12, 0x01, 0x00, 0x13, 0x00, 0x00, 0x00}, kZero8, kZero8})));
    EXPECT_EQ(sd()->delayedSubscribes(), 0u);
    loop.watcher.advance(100);
    EXPECT_TRUE(daemon.quiet());
}

TEST_F(LocalSD, SearchesAreSharedAndLostOnesSentAgain)
{
    auto a = client(0x0A);
    auto b = client(0x0B);
    // Nobody listening: the search is lost and its client left inactive.
    adapter.findService(0x1234, 1, 1, 2, 0x0A, a);
    dispatchAll();
    EXPECT_EQ(log.newLines({"Could not connect to SD daemon: "}).size(), 20u);
    ASSERT_EQ(adapter.mFindServiceWaitHandles.size(), 1u);
    EXPECT_TRUE(adapter.mFindServiceWaitHandles.front().mActiveClients.empty());

    ASSERT_TRUE(daemon.listenOn(sdPort.port()));
    adapter.findService(0x1234, 1, 1, 2, 0x0A, a);
    adapter.findService(0x1234, 1, 1, 2, 0x0B, b);
    dispatchAll();
    ASSERT_TRUE(daemon.accept());
    const Bytes search = {0x34, 0x12, 0x01, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(daemon.next(), request(20, 2, search));
    EXPECT_TRUE(daemon.quiet());

    // The last stop sends one request 21; a later find reuses the id.
    adapter.stopFindService(0x1234, 1, 1, 2, 0x0A);
    adapter.stopFindService(0x1234, 1, 1, 2, 0x0B);
    dispatchAll();
    EXPECT_EQ(daemon.next(), request(21, 2, search));
    EXPECT_TRUE(daemon.quiet());
    adapter.findService(0x1234, 1, 1, 2, 0x0B, b);
    dispatchAll();
    EXPECT_EQ(daemon.next(), request(20, 2, search));

    // The last client to disconnect clears the session.
    for (unsigned short id : {0x0A, 0x0B})
    {
        CServiceClientConfiguration local(0x1234, id, 1, 1, 0);
        CConnectionConfiguration conn;
        conn.mpClientConfig = &local;
        adapter.disconnectClient(conn);
    }
    EXPECT_EQ(daemon.next(), request(0x1001, 2));
    EXPECT_TRUE(adapter.mFindServiceWaitHandles.empty());
}

TEST_F(LocalSD, ConnectsOnUseAndRepeatsNothing)
{
    CServiceConfiguration offer(0x1234, 1, 1, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sd()->offerService(offer), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    const auto lines = log.newLines({"Could not connect to SD daemon: "});
    ASSERT_EQ(lines.size(), 20u);
    for (int i = 0; i < 20; ++i)
    {
        const std::string tail = " " + std::to_string(i);
        EXPECT_EQ(lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail), 0) << lines[i];
    }

    ASSERT_TRUE(daemon.listenOn(sdPort.port()));
    EXPECT_EQ(sd()->clearSession(3), 0);
    ASSERT_TRUE(daemon.accept());
    EXPECT_EQ(daemon.next(), request(0x1001, 3));

    // The daemon goes: the library notices, and the next request comes on a
    // new connection with nothing of before.
    daemon.closeConnection();
    ASSERT_TRUE(pumpUntil([&] { return adapter.mLocalSDClient->mSDConnection.expired(); }));
    EXPECT_EQ(sd()->clearSession(4), 0);
    ASSERT_TRUE(daemon.accept());
    EXPECT_EQ(daemon.next(), request(0x1001, 4));
    EXPECT_TRUE(daemon.quiet());
}

TEST_F(LocalSD, DiscoveryMessagesFromOtherSocketsAreDropped)
{
    connectDaemon();
    auto server = offered<EchoServer>();
    auto a = client(0x0A);
    adapter.findService(0x1234, 1, 1, 0, 0x0A, a);
    dispatchAll();
    ASSERT_EQ(daemon.next().size(), 25u);

    // An offer for the search, sent to the server's UDP port.
    const Bytes offer = note(22, 2, cat({{0x00, 0x00, 0x00, 0x24}, Bytes(36, 0)}));
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to;
    init(to, loopbackIP(), udpPort.netPort());
    const auto before = CInputDropCounters::snapshot();
    ASSERT_EQ(sendto(s, offer.data(), offer.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(offer.size()));
    close(s);
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return CInputDropCounters::snapshot()[CInputDropCounters::NotFromDaemon] ==
                   before[CInputDropCounters::NotFromDaemon] + 1;
        }));
    EXPECT_TRUE(a->resolved.empty());
    // The same from the daemon is taken.
    deliver(offer, [&] { return a->resolved.size() == 1; });
}

// A rejection of a TCP subscription whose connection was reset: the
// connection is made anew and the subscription sent again under its
// session, its stop at once and the subscription 10 ms later.
TEST_F(LocalSD, RejectionOfAResetTcpSubscriptionSubscribesAgain)
{
    connectDaemon();
    SomeIP::test::PortReservation peerPort;
    const std::string path = world.dir() + "/peer.conf";
    std::ofstream(path) << "4660 1 127.0.0.1 " << peerPort.port() << " 0.0.0.0 0 0.0.0.0 0\n";
    auto peer = world.spawn("local", {plat::test::World::binary("someip-echo-peer"), "-c", path});
    ASSERT_TRUE(peer->expect("ready ", nullptr, plat::test::scaledTimeout(10000))) << peer->wait(100);

    auto a = client(0x0A);
    CServiceClientConfiguration local(0x1234, 0x0A, 1, 1, 0);
    CConnectionConfiguration conn;
    conn.mpClientConfig = &local;
    conn.mspServiceConfig = std::make_shared<CServiceConfiguration>(0x1234, 1, 1, 0);
    conn.mspServiceConfig->mTCPTuple = CIPTuple(loopbackIP(), peerPort.netPort());
    adapter.connectClient(conn, a);
    ASSERT_TRUE(pumpUntil([&] { return a->connected == 1; }));
    conn.mTCPConnection = a->tcp.lock();
    ASSERT_TRUE(conn.mTCPConnection.lock());
    EXPECT_EQ(adapter.subscribeEventGroup(0x10, true, false, conn), 0);
    const Subscription first = adapter.mSubscriptions.front();
    EXPECT_EQ(daemon.next().size(), 16u + 24u);
    // A rejection while the connection is sound changes nothing.
    deliver(note(18, first.mSessionID, {}, 0x0A));
    EXPECT_EQ(count("connection OK, will not do anything"), 1u);
    EXPECT_TRUE(daemon.quiet());

    // The peer stopped, a request left unread in its socket, then killed:
    // its end resets the connection.
    ASSERT_TRUE(peer->kill(SIGSTOP));
    ASSERT_GT(a->call(0x0042, 1, filler(64), true), 0);
    ASSERT_TRUE(peer->kill(SIGKILL));
    ASSERT_NE(peer->wait(plat::test::scaledTimeout(10000)), -1);
    // The service is back on the same endpoint.
    Daemon back;
    ASSERT_TRUE(back.listenOn(peerPort.port()));

    // The rejection comes in before the reset is read (descriptors in order).
    deliver(note(18, first.mSessionID, {}, 0x0A), [&] { return count("checkConnection failed") == 1; });
    ASSERT_TRUE(back.accept());
    EXPECT_EQ(daemon.next(), request(16, first.mSessionID));
    const CIPTuple now = adapter.mSubscriptions.front().mTCPTuple;
    EXPECT_NE(now, first.mTCPTuple);
    const Bytes tcpBytes = wire(now);
    loop.watcher.advance(9);
    EXPECT_TRUE(daemon.quiet());
    loop.watcher.advance(1);
    EXPECT_EQ(daemon.next(),
              request(15, first.mSessionID, cat({{0x34, 0x12, 0x01, 0x00, 0x10, 0x00, 0x00, 0x00}, tcpBytes, kZero8})));
}

// Two acknowledgements naming the same group, then a stop: the host no
// longer lists the group.
TEST_F(LocalSD, RenewedAcknowledgementsLeaveOneGroupMembership)
{
    SomeIP::test::NetLab lab(1);
    if (!lab.error().empty())
        GTEST_SKIP() << lab.error();
    SomeIP::test::NetLab::Inside inside(lab, 1);
    ASSERT_TRUE(inside.ok());
    connectDaemon();
    auto c = udpClient(0x0A);
    auto& a = c->client;
    auto& conn = c->conn;
    ASSERT_EQ(a->connected, 1);
    EXPECT_EQ(adapter.subscribeEventGroup(0x10, false, false, conn), 0);
    const unsigned short session = adapter.mSubscriptions.front().mSessionID;
    daemon.next();
    auto igmpLists = [&]
    {
        std::ifstream in("/proc/thread-self/net/igmp");
        std::stringstream s;
        s << in.rdbuf();
        // 239.1.2.3 as the kernel prints it: the address word in host order.
        return s.str().find("030201EF") != std::string::npos;
    };
    const Bytes group = {0xEF, 0x01, 0x02, 0x03, 0x77, 0x1A, 0x00, 0x00};
    deliver(note(17, session, group, 0x0A), [&] { return a->acks.size() == 1; });
    deliver(note(17, session, group, 0x0A), [&] { return a->acks.size() == 2; });
    EXPECT_EQ(adapter.mMulticastHandlersByIPTuple.size(), 1u);
    EXPECT_TRUE(igmpLists());
    EXPECT_EQ(adapter.stopsubscribeEventGroup(0x10, conn), 0);
    EXPECT_TRUE(adapter.mMulticastHandlersByIPTuple.empty());
    EXPECT_FALSE(igmpLists());
}

} // namespace
