// The protocol adapter's clients: lookup from the configuration file,
// connections over UDP and TCP on loopback, responses, errors, time-outs
// and notifications, against a server on the same adapter.
#include "AdapterTestKit.hpp"

#include <someip/test/NetLab.hpp>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

using namespace SomeIP;
using namespace someip_test;

namespace
{

// Fixture with an echo server for service 0x1234 already added, and helpers that build clients for
// chosen endpoints of instance 1.
class AdapterClients : public ProtocolAdapter
{
protected:
    void SetUp() override
    {
        ProtocolAdapter::SetUp();
        // 4660 is 0x1234. The extra line adds instance 2 with major version 1 and minor version 3
        // beside the instance 1 that loadConfig writes itself.
        loadConfig("S 4660 2 1 3 127.0.0.1 1 0.0.0.0 0 0.0.0.0 0\n");
        becomeDispatchThread();
        server = std::make_shared<EchoServer>(adapter);
        ASSERT_EQ(adapter.addServer(&serverCfg, server), 0);
        instance = CServiceConfigurationManager::getConfig(0x1234, 1);
        ASSERT_TRUE(instance);
    }
    // Instance 1 with only the endpoints asked for.
    std::shared_ptr<CServiceConfiguration> endpoints(bool tcp, bool udp)
    {
        // Works on a copy, so that blanking a tuple leaves the shared configuration as loaded for
        // the other connections of the test.
        auto c = std::make_shared<CServiceConfiguration>(*instance);
        if (!tcp)
            c->mTCPTuple = CIPTuple();
        if (!udp)
            c->mUDPTuple = CIPTuple();
        return c;
    }
    // cfg points at local in the same object, so a Connection must stay where it was made; that is
    // why it is handed out by unique_ptr.
    struct Connection
    {
        std::shared_ptr<TestClient> client;
        CServiceClientConfiguration local;
        CConnectionConfiguration cfg;
    };
    std::unique_ptr<Connection> connection(unsigned short id, const std::shared_ptr<CServiceConfiguration>& to)
    {
        auto c = std::make_unique<Connection>();
        c->client = std::make_shared<TestClient>(adapter, id);
        c->local = CServiceClientConfiguration(0x1234, id, 1, 1, 0);
        c->cfg.mpClientConfig = &c->local;
        c->cfg.mspServiceConfig = to;
        return c;
    }

    CServiceConfiguration serverCfg{0x1234, 1, 1, 0};
    std::shared_ptr<EchoServer> server;
    std::shared_ptr<CServiceConfiguration> instance;
};

// The echo's answer to TestClient::call.
Bytes answerTo(unsigned short client, unsigned short session, unsigned short method, const Bytes& payload,
               uint8_t type = RESPONSE, uint8_t code = 0)
{
    // message() builds the header and the client and session ids are then patched in, high byte
    // first: client 0x0A with session 7 puts 00 0A 00 07 at bytes 8 to 11.
    Bytes b = message(0x1234, method, payload, 1, type, code);
    b[8] = static_cast<unsigned char>(client >> 8);
    b[9] = static_cast<unsigned char>(client);
    b[10] = static_cast<unsigned char>(session >> 8);
    b[11] = static_cast<unsigned char>(session);
    return b;
}

TEST_F(AdapterClients, FindServiceAnswersFromTheConfiguration)
{
    auto client = std::make_shared<TestClient>(adapter, 0x0A);
    // Without a client there is nobody to answer, so the call is refused before anything is
    // queued.
    EXPECT_EQ(adapter.findService(0x1234, 0xFFFF, 1, 0, 0x0A, nullptr), -2);
    EXPECT_EQ(adapter.queuedCommands(), 0u);

    // Queued also in the dispatch thread; answered at the next step.
    EXPECT_EQ(adapter.findService(0x1234, 0xFFFF, 0xFF, 0xFFFFFFFF, 0x0A, client), 12289);
    EXPECT_TRUE(client->resolved.empty());
    EXPECT_EQ(adapter.singleDispatch(), 0);
    ASSERT_EQ(client->resolved.size(), 1u);
    // 0xFFFF, 0xFF and 0xFFFFFFFF leave instance, major and minor version open, so one answer
    // carries both configured instances.
    ASSERT_EQ(client->resolved[0].size(), 2u);
    EXPECT_EQ(client->resolved[0][0]->mInstanceID, 1);
    EXPECT_EQ(client->resolved[0][1]->mInstanceID, 2);
    EXPECT_EQ(client->resolved[0][1]->mMinorVersion, 3u);

    // One instance by its versions; none for a version or service not there.
    adapter.findService(0x1234, 0xFFFF, 1, 3, 0x0A, client);
    adapter.findService(0x1234, 1, 2, 0, 0x0A, client);
    adapter.findService(0x4321, 0xFFFF, 0xFF, 0xFFFFFFFF, 0x0A, client);
    // Steps until singleDispatch returns 0. The step above that ran the only queued command
    // returned 0 as well, so 0 means nothing is left, not that nothing was done.
    while (adapter.singleDispatch() != 0)
    {
    }
    // Three searches add a single answer. Minor version 3 fits instance 2 alone, while major
    // version 2 and service 0x4321 fit nothing, and a search without a match does not call the
    // client with an empty list.
    ASSERT_EQ(client->resolved.size(), 2u);
    ASSERT_EQ(client->resolved[1].size(), 1u);
    EXPECT_EQ(client->resolved[1][0]->mInstanceID, 2);
    // Without discovery no search is kept, and stopping one queues nothing.
    EXPECT_TRUE(adapter.mFindServiceWaitHandles.empty());
    EXPECT_EQ(adapter.stopFindService(0x1234, 1, 1, 0, 0x0A), 12289);
    EXPECT_EQ(adapter.queuedCommands(), 0u);
}

TEST_F(AdapterClients, SearchesShareTheirSessionIdAndNeverGetZero)
{
    // With discovery on and no daemon configured, searches are kept but
    // cannot be sent: their clients stay inactive.
    adapter.mUseServiceDiscovery = true;
    auto a = std::make_shared<TestClient>(adapter, 0x0A);
    auto b = std::make_shared<TestClient>(adapter, 0x0B);
    adapter.findService(0x1234, 1, 1, 0x0101, 0x0A, a);
    adapter.findService(0x1234, 1, 1, 0x0201, 0x0B, b); // same low 8 bits
    adapter.findService(0x1234, 2, 1, 0, 0x0A, a);
    while (adapter.singleDispatch() != 0)
    {
    }
    // Three searches leave two handles: minor versions 0x0101 and 0x0201 share the low byte 0x01,
    // so both clients wait on the first handle, and instance 2 gets a handle with the next id.
    ASSERT_EQ(adapter.mFindServiceWaitHandles.size(), 2u);
    const FindServiceWaitHandle& first = adapter.mFindServiceWaitHandles.front();
    EXPECT_EQ(first.mID, 2);
    EXPECT_TRUE(first.mActiveClients.empty());
    EXPECT_EQ(first.mInactiveClients.size(), 2u);
    EXPECT_EQ(adapter.mFindServiceWaitHandles.back().mID, 3);
    EXPECT_TRUE(a->resolved.empty());

    // A client's disconnect removes it from its searches; empty ones go.
    auto conn = connection(0x0A, nullptr);
    // Client 0x0A waited on both handles. The one for instance 2 has no client left and
    // disappears; the shared one stays for 0x0B.
    EXPECT_EQ(adapter.disconnectClient(conn->cfg), 0);
    ASSERT_EQ(adapter.mFindServiceWaitHandles.size(), 1u);
    EXPECT_EQ(adapter.mFindServiceWaitHandles.front().mInactiveClients.count(0x0B), 1u);

    // Starts just below the 16-bit limit: the next id is 65535, and the one after it skips 0 and
    // becomes 1.
    adapter.mSessionCounter = 65534;
    EXPECT_EQ(adapter.newSessionId(), 65535);
    EXPECT_EQ(adapter.newSessionId(), 1);
}

TEST_F(AdapterClients, ConnectOverUdpTcpOrBothAndCall)
{
    auto udpOnly = connection(0x0A, endpoints(false, true));
    auto tcpOnly = connection(0x0B, endpoints(true, false));
    auto alsoTcp = connection(0x0D, endpoints(true, false));
    // Both queued: the second finds the first's connector still connecting
    // and is connected with it.
    ASSERT_EQ(adapter.connectClient(udpOnly->cfg, udpOnly->client), 0);
    ASSERT_EQ(adapter.connectClient(tcpOnly->cfg, tcpOnly->client), 0);
    ASSERT_EQ(adapter.connectClient(alsoTcp->cfg, alsoTcp->client), 0);
    ASSERT_TRUE(pumpUntil([&] { return tcpOnly->client->connected && alsoTcp->client->connected; }));
    EXPECT_EQ(udpOnly->client->connected, 1);
    // A weak_ptr that was never set also counts as expired, so this says the client was given no
    // TCP connector at all.
    EXPECT_TRUE(udpOnly->client->tcp.expired());
    EXPECT_FALSE(udpOnly->client->udp.expired());
    EXPECT_TRUE(tcpOnly->client->udp.expired());
    auto tcp = tcpOnly->client->tcp.lock();
    ASSERT_TRUE(tcp);
    EXPECT_EQ(alsoTcp->client->tcp.lock(), tcp);
    // This is the connector's own count, one for each client using it. The shared_ptr held here as
    // tcp does not raise it.
    EXPECT_EQ(tcp->getRefCount(), 2u);

    // Both endpoints while the TCP connection is already up.
    auto both = connection(0x0C, endpoints(true, true));
    ASSERT_EQ(adapter.connectClient(both->cfg, both->client), 0);
    // One step is enough here, with no pumping: the UDP and TCP connectors both exist, so the
    // command only attaches the client to them.
    adapter.singleDispatch();
    ASSERT_EQ(both->client->connected, 1);
    EXPECT_EQ(both->client->tcp.lock(), tcp);
    EXPECT_EQ(both->client->udp.lock(), udpOnly->client->udp.lock());
    EXPECT_EQ(tcp->getRefCount(), 3u);

    // Calls over each connection reach the client that made them.
    const Bytes payload = {0x01, 0x02, 0x03};
    // All three calls use session 7, and the client with both endpoints sends over UDP, on the
    // same connector as the UDP-only client. The client id is therefore what tells those two
    // answers apart.
    for (auto* c : {udpOnly.get(), tcpOnly.get(), both.get()})
        ASSERT_GT(c->client->call(0x0042, 7, payload), 0);
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return udpOnly->client->responses.size() == 1 && tcpOnly->client->responses.size() == 1 &&
                   both->client->responses.size() == 1;
        }));
    EXPECT_EQ(udpOnly->client->responses[0], answerTo(0x0A, 7, 0x0042, payload));
    EXPECT_EQ(tcpOnly->client->responses[0], answerTo(0x0B, 7, 0x0042, payload));
    EXPECT_EQ(both->client->responses[0], answerTo(0x0C, 7, 0x0042, payload));
    // Each answer found the request that call() had recorded as pending.
    EXPECT_TRUE(log.newLines({"no pending request"}).empty());

    for (auto* c : {udpOnly.get(), tcpOnly.get(), alsoTcp.get(), both.get()})
        EXPECT_EQ(adapter.disconnectClient(c->cfg), 0);
    // The last client to leave a connector takes it out of the table, even though tcp still keeps
    // the object itself alive here.
    EXPECT_TRUE(adapter.mTCPConnectorsByPeerIPTuple.empty());
    EXPECT_TRUE(adapter.mUDPConnectorsByPeerIPTuple.empty());
    EXPECT_TRUE(adapter.findClient(0x1234, 0x0A).expired());
}

TEST_F(AdapterClients, RefusedConnectionsAndBadArguments)
{
    // A reserved port: bound, not listening, so the connect is refused.
    SomeIP::test::PortReservation closed;
    auto to = endpoints(true, false);
    // Changes only the copy that endpoints() made, so instance 1 keeps its real port.
    to->mTCPTuple.mPort = closed.netPort();
    auto a = connection(0x0A, to);
    auto b = connection(0x0B, to);
    ASSERT_EQ(adapter.connectClient(a->cfg, a->client), 0);
    ASSERT_EQ(adapter.connectClient(b->cfg, b->client), 0);
    // Both clients wait on the same peer address, and the one refusal has to reach each of them.
    ASSERT_TRUE(pumpUntil([&] { return a->client->failed && b->client->failed; }));
    EXPECT_EQ(a->client->connected + b->client->connected, 0);
    // Told after the connector was released.
    EXPECT_EQ(b->client->connectorsAtFailure, 0u);
    EXPECT_TRUE(adapter.mTCPConnectorsByPeerIPTuple.empty());

    // A client that is not connected disconnects with 0.
    EXPECT_EQ(adapter.disconnectClient(a->cfg), 0);
    CConnectionConfiguration none;
    // The argument checks come one by one: first no service configuration, then no client object,
    // then a service configuration without a client configuration.
    EXPECT_EQ(adapter.connectClient(none, a->client), -1);
    EXPECT_FALSE(log.newLines({"connectClient connCfg.mspServiceConfig"}).empty());
    EXPECT_EQ(adapter.connectClient(a->cfg, nullptr), -1);
    EXPECT_FALSE(log.newLines({"connectClient client is bad"}).empty());
    none.mspServiceConfig = to;
    EXPECT_EQ(adapter.connectClient(none, a->client), -1);
    EXPECT_EQ(adapter.disconnectClient(none), -1);
    // Refused calls return -1 at once and leave no command behind.
    EXPECT_EQ(adapter.queuedCommands(), 0u);

    // A client gone before its command runs.
    auto gone = connection(0x0E, endpoints(false, true));
    ASSERT_EQ(adapter.connectClient(gone->cfg, gone->client), 0);
    // The queued command does not keep the client alive, so this reset destroys it. The 0 returned
    // above only meant that the command was queued.
    gone->client.reset();
    adapter.singleDispatch();
    EXPECT_FALSE(log.newLines({"_connectClient pClient = 0"}).empty());
    EXPECT_TRUE(adapter.mUDPConnectorsByPeerIPTuple.empty());
}

TEST_F(AdapterClients, NotificationsReachEveryClientOfTheService)
{
    auto a = connection(0x0A, endpoints(false, true));
    auto b = connection(0x0B, endpoints(true, false));
    adapter.connectClient(a->cfg, a->client);
    adapter.connectClient(b->cfg, b->client);
    ASSERT_TRUE(pumpUntil([&] { return a->client->connected && b->client->connected; }));
    // Service 0x1234, method 0x8001, client id 0 and type 0x02, a notification. The length field
    // is 10: the 8 header bytes that follow it plus the payload 5A 5B.
    const Bytes note = {0x12, 0x34, 0x80, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00,
                        0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x00, 0x5A, 0x5B};
    Bytes toB = note;
    toB[9] = 0x0B;
    Bytes unknown = note;
    unknown[9] = 0x77;
    // sent refers to the byte vectors above, which outlive the table. toA and toB are the numbers
    // of notes each client should get.
    struct Case
    {
        Bytes idBytes;
        const Bytes& sent;
        size_t toA, toB;
    };
    // Client id 0 reaches both clients and 0x000B only b. The unknown 0x0077 is delivered to both
    // like id 0, and is also logged.
    const Case cases[] = {
        {{0x00, 0x00}, note, 1, 1},
        {{0x00, 0x0B}, toB, 0, 1},
        {{0x00, 0x77}, unknown, 1, 1},
    };
    for (const auto& c : cases)
    {
        a->client->notes.clear();
        b->client->notes.clear();
        // The server sends it back to the caller's UDP connector; routing is by service.
        ASSERT_GT(a->client->call(EchoServer::kNotifyMethod, 1, c.idBytes, true), 0);
        // Waits for the expected total, then takes one more step so that a surplus delivery can
        // still show up before the counts are compared.
        ASSERT_TRUE(pumpUntil([&] { return a->client->notes.size() + b->client->notes.size() == c.toA + c.toB; }));
        adapter.singleDispatch();
        ASSERT_EQ(a->client->notes.size(), c.toA);
        ASSERT_EQ(b->client->notes.size(), c.toB);
        // A client that got no note gives a null pointer, which the loop skips; in the second case
        // that is a.
        for (const auto* n : {a->client->notes.empty() ? nullptr : &a->client->notes[0],
                              b->client->notes.empty() ? nullptr : &b->client->notes[0]})
        {
            if (!n)
                continue;
            EXPECT_EQ(n->bytes, c.sent);
            // The 16 header bytes are already consumed on delivery, so the first byte the client
            // reads is the payload's 0x5A.
            EXPECT_EQ(n->readFrom, 16u);
            EXPECT_EQ(n->firstRead, 0x5A);
            // Came by UDP: its sender's address is kept.
            EXPECT_TRUE(n->hasSender);
        }
    }
    // 119 is the unknown id 0x77 in decimal.
    EXPECT_FALSE(log.newLines({"client not found: clientid: 119"}).empty());
}

// Made-up time-out responses and ERROR answers, with the time-out read
// from the environment: in a child of its own, which sets it before its
// adapter exists. It prints what it saw.
std::string timeoutScenario(CLibraryLog& log)
{
    // Declared before the adapter, which refers to its dispatcher, so that it is destroyed after
    // it.
    Loop loop;
    loop.disp.mThreadId = pthread_self();
    CSomeIPProtocolAdapter adapter(loop.disp);
    adapter.singleDispatch();
    CServiceConfiguration cfg(0x1234, 1, 1, 0);
    auto server = std::make_shared<EchoServer>(adapter);
    if (adapter.addServer(&cfg, server) != 0)
        return "no server";
    auto client = std::make_shared<TestClient>(adapter, 0x0A);
    // A copy of instance 1 without its TCP endpoint, so the scenario runs over UDP only.
    auto to = std::make_shared<CServiceConfiguration>(*CServiceConfigurationManager::getConfig(0x1234, 1));
    to->mTCPTuple = CIPTuple();
    CServiceClientConfiguration local(0x1234, 0x0A, 1, 1, 0);
    CConnectionConfiguration conn;
    conn.mpClientConfig = &local;
    conn.mspServiceConfig = to;
    adapter.connectClient(conn, client);
    // The ten seconds are real time and only bound the wait. The request time-out follows the
    // watcher's clock, which the scenario moves with advance().
    auto pumpUntil = [&](const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline)
        {
            loop.watcher.pump();
            poll(nullptr, 0, 1);
        }
        return done();
    };
    if (!pumpUntil([&] { return client->connected == 1; }))
        return "not connected";
    std::ostringstream out;
    // An ERROR ends its request; a held one is answered by the made-up response.
    client->call(EchoServer::kErrorMethod, 1, {0x01});
    client->call(EchoServer::kHeldMethod, 2, {0x02});
    // Both must have happened before the clock moves: the ERROR is back, and the server really
    // holds the second request.
    if (!pumpUntil([&] { return client->errors.size() == 1 && !server->held.empty(); }))
        return "no error answer";
    out << "error " << (client->errors[0] == answerTo(0x0A, 1, EchoServer::kErrorMethod, {0x01}, ERROR, 0x01));
    // With a time-out of 200 ms, 199 ms must give no response and one more millisecond exactly
    // one.
    loop.watcher.advance(199);
    loop.watcher.pump();
    out << " early " << client->responses.size();
    loop.watcher.advance(1);
    // Read without another pump, so the response has to be delivered while advance() runs.
    out << " timeout " << client->responses.size();
    // The made-up response keeps the request's client, session and method, but has an empty
    // payload and return code 0x06.
    if (client->responses.size() == 1)
        out << " made-up " << (client->responses[0] == answerTo(0x0A, 2, EchoServer::kHeldMethod, {}, RESPONSE, 0x06));
    log.newLines();
    // The real answer comes after its request was already closed by the time-out. It still reaches
    // the client, as a second response, and a warning is logged.
    server->answerHeld();
    if (!pumpUntil([&] { return client->responses.size() == 2; }))
        return out.str() + " no late answer";
    out << " late " << (client->responses[1] == answerTo(0x0A, 2, EchoServer::kHeldMethod, {0x02}));
    // 4660 is service 0x1234 and 208 is kHeldMethod, 0xD0.
    out << " warned " << log.newLines({"no pending request available service id: 4660 method id: 208"}).size();
    // Long after: nothing more for the ERROR's request.
    loop.watcher.advance(10000);
    // Still two responses and one error: the ERROR closed request 1, so no time-out response is
    // made up for it.
    out << " after " << client->responses.size() << " " << client->errors.size();
    return out.str();
}

TEST_F(ProtocolAdapter, TimeoutResponsesFollowTheEnvironment)
{
    loadConfig();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program again for the child, which runs SetUp and
    // loadConfig itself. The fixture's adapter exists there before setenv, hence the scenario's
    // own adapter. _Exit leaves without running destructors, and the pattern is matched against
    // what the child wrote to stderr.
    EXPECT_EXIT(
        {
            setenv("SOMEIP_RESPONSE_TIMEOUT_MILLIS", "200", 1);
            const std::string seen = timeoutScenario(log);
            std::fprintf(stderr, "[%s]\n", seen.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[error 1 early 0 timeout 1 made-up 1 late 1 warned 1 after 2 1\\]");
}

// An endpoint address that no interface holds refuses the server, logged
// once however often it is tried, until a host of the lab gets it.
TEST_F(ProtocolAdapter, AddressOnNoInterfaceUntilItComesUp)
{
    SomeIP::test::NetLab lab(1);
    // Where the lab cannot be set up the test is skipped, not failed.
    if (!lab.error().empty())
        GTEST_SKIP() << lab.error();
    SomeIP::test::NetLab::Inside inside(lab, 1);
    ASSERT_TRUE(inside.ok());
    const std::string path = world.dir() + "/lab.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // loadConf reads it. Only a TCP endpoint is given.
    std::ofstream(path) << "4660 1 10.209.0.77 " << tcpPort.port() << " 0.0.0.0 0 0.0.0.0 0\n";
    ASSERT_GT(CServiceConfigurationManager::loadConf(path.c_str()), 0);
    becomeDispatchThread();
    auto server = std::make_shared<EchoServer>(adapter);
    for (int i = 0; i < 3; ++i)
    {
        CServiceConfiguration cfg(0x1234, 1, 1, 0);
        EXPECT_EQ(adapter.addServer(&cfg, server), -1);
    }
    // Three refused tries, one log line.
    EXPECT_EQ(log.newLines({"required network is not up"}).size(), 1u);

    // Gives eth0 of the lab's host the configured address while the test is running.
    std::vector<std::string> argv = lab.wrap(1, {"/usr/bin/ip", "addr", "add", "10.209.0.77/24", "dev", "eth0"});
    auto ip = world.spawn("local", argv);
    ASSERT_EQ(ip->wait(plat::test::scaledTimeout(10000)), 0);
    CServiceConfiguration cfg(0x1234, 1, 1, 0);
    // The same server object is accepted now, without loading the configuration again.
    EXPECT_EQ(adapter.addServer(&cfg, server), 0);
    EXPECT_EQ(log.newLines({"required network is not up"}).size(), 1u);
    // One acceptor is left in the table, although four attempts were made.
    EXPECT_EQ(adapter.mTCPAcceptorsByIPTuple.size(), 1u);
    EXPECT_EQ(adapter.removeServer(0x1234, 1), 0);
}

} // namespace
