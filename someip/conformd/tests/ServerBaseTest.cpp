// The generated server base on a real adapter: a raw UDP socket plays the
// conformance tester, the test plays the discovery daemon. Requests and
// answers are fixed bytes.
#include "ConformdTestKit.hpp"

#include <someip/test/NetLab.hpp>

#include <arpa/inet.h>

using namespace conformd_test;

namespace
{

// A fixed-length string field: mark, text, then zero bytes up to size.
Bytes fixedUtf8(const std::string& text, size_t size)
{
    // The vector must hold at least text.size() + 3 bytes, since the copy below does not grow it;
    // one more byte leaves a zero to end the text. "abc" in 64 bytes gives 3 + 3 bytes and 58
    // zeros.
    Bytes b(size, 0);
    b[0] = 0xEF;
    b[1] = 0xBB;
    b[2] = 0xBF;
    std::copy(text.begin(), text.end(), b.begin() + 3);
    return b;
}
Bytes fixedUtf16(const std::string& text, size_t size)
{
    // Big-endian units: each character gets a zero high byte, which suits ASCII text only. "abc"
    // fills 2 + 6 bytes and the resize adds 56 zeros to reach 64; a longer text than size allows
    // would be cut there.
    Bytes b = {0xFE, 0xFF};
    for (char c : text)
        b.insert(b.end(), {0x00, static_cast<unsigned char>(c)});
    b.resize(size, 0);
    return b;
}
Bytes counting(size_t n)
{
    // The values start again at 0 after 256 bytes. The 255 used here run from 0 to 254, so a lost
    // or shifted element shows in the comparison.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i);
    return b;
}

// ExtendedStringPair {"a", "b"}: 19 bytes.
const Bytes kPair = {0x00, 0x00, 0x00, 0x05, 0xEF, 0xBB, 0xBF, 0x61, 0x00, 0x00,
                     0x00, 0x00, 0x06, 0xFE, 0xFF, 0x00, 0x62, 0x00, 0x00};
// ExtendedStringAndUnion {"", ExtendedNumbers {1, 2, [[3]]}}: 31 bytes.
const Bytes kStringAndUnion =
    cat({{0x00, 0x00, 0x00, 0x04, 0xEF, 0xBB, 0xBF, 0x00},
         {0x00, 0x00, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x01},
         {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03}});

// Nine values of 1, 1, 2, 4, 1, 2, 4, 4 and 8 bytes, 27 in all. No two are equal, so one in the
// wrong place changes the answer.
const Bytes kCommonRequest = cat({{0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x05, 0x00, 0x06},
                                  {0x00, 0x00, 0x00, 0x07, 0x3F, 0xC0, 0x00, 0x00},
                                  {0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}});
// The same nine values from last to first. Only their order turns round: the bytes within each
// value stay big-endian, so 0x00 0x03 of the request is still 0x00 0x03 here.
const Bytes kCommonResponse = cat({{0x40, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00},
                                   {0x00, 0x00, 0x00, 0x07, 0x00, 0x06, 0x05, 0x00, 0x00, 0x00, 0x04},
                                   {0x00, 0x03, 0x02, 0x01}});

// 13 + 255 + 6 = 274 bytes. The string takes its full 255 bytes without a length in front, while
// the two closing bytes have a 32-bit length of 2.
const Bytes kStruct = cat({{0x01, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x07},
                           fixedUtf8("hi", 255),
                           {0x00, 0x00, 0x00, 0x02, 0x0A, 0x0B}});
// The length 0x20 covers the eight 4-byte values but neither itself nor the selector 3 behind it,
// so the whole is 40 bytes. The last value is the largest a UINT32 can hold.
const Bytes kUnion = cat({{0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x03},
                          be(1, 4),
                          be(2, 4),
                          be(3, 4),
                          be(4, 4),
                          be(5, 4),
                          be(6, 4),
                          be(7, 4),
                          be(0xFFFFFFFF, 4)});

using ServerBase = OfferedServer<EchoingServer>;

// The answer is compared as a whole message, so a wrong id fails a case just as a wrong payload
// byte does.
TEST_F(ServerBase, RequestsAreAnsweredWithTheirIds)
{
    struct Case
    {
        // Tells which case failed; the loop goes on with the others after a failure.
        const char* what;
        uint16_t method;
        Bytes request;
        Bytes response;
    };
    // 0x13 is the 19 bytes of kPair and 2 is the selector. Both fields together take 8 bytes more,
    // so pair32 has 27.
    const Bytes pair32 = cat({{0x00, 0x00, 0x00, 0x13, 0x00, 0x00, 0x00, 0x02}, kPair});
    // Two elements in a row: 8 + 31 bytes for the first and 27 for the second make 66, the 0x42
    // put in front of them in the 32-bit case.
    const Bytes both32 = cat({{0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x01}, kStringAndUnion, pair32});
    // A length counts what follows it. In the two-dimensional array 0x0B is 4 + 2 + 4 + 1 for the
    // rows {1, 2} and {3}; with 16-bit fields 0x17 is 2 + 2 + 19, with 8-bit fields 0x15 is 1 + 1
    // + 19. "byte order" is no echo: 0x0102 turned round is 0x0201, and adding 3 gives 0x0204 in
    // four bytes.
    const Case cases[] = {
        {"BOOL", 7, {0x01}, {0x01}},
        {"UINT8", 8, {0x7F}, {0x7F}},
        {"UINT64", 51, be(0x0102030405060708ull, 8), be(0x0102030405060708ull, 8)},
        {"INT64", 52, be(0xFFFFFFFFFFFFFFFEull, 8), be(0xFFFFFFFFFFFFFFFEull, 8)},
        {"FLOAT32 1.5", 17, {0x3F, 0xC0, 0x00, 0x00}, {0x3F, 0xC0, 0x00, 0x00}},
        {"common datatypes, reversed", 35, kCommonRequest, kCommonResponse},
        {"UTF8 fixed", 19, fixedUtf8("abc", 64), fixedUtf8("abc", 64)},
        {"UTF16 fixed", 20, fixedUtf16("abc", 64), fixedUtf16("abc", 64)},
        {"UTF8 dynamic",
         21,
         {0x00, 0x00, 0x00, 0x07, 0xEF, 0xBB, 0xBF, 0x61, 0x62, 0x63, 0x00},
         {0x00, 0x00, 0x00, 0x07, 0xEF, 0xBB, 0xBF, 0x61, 0x62, 0x63, 0x00}},
        {"UTF16 dynamic",
         22,
         {0x00, 0x00, 0x00, 0x0A, 0xFE, 0xFF, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00},
         {0x00, 0x00, 0x00, 0x0A, 0xFE, 0xFF, 0x00, 0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00}},
        {"ENUM 253", 23, {0xFD}, {0xFD}},
        {"STRUCT", 24, kStruct, kStruct},
        {"UNION of eight UINT32", 25, kUnion, kUnion},
        {"two-dimensional array",
         53,
         {0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x03},
         {0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x01, 0x03}},
        {"static array", 54, counting(255), counting(255)},
        {"extended, 32-bit fields", 36, cat({{0x00, 0x00, 0x00, 0x42}, both32}),
         cat({{0x00, 0x00, 0x00, 0x42}, both32})},
        {"extended, 16-bit fields", 57, cat({{0x00, 0x17, 0x00, 0x13, 0x00, 0x02}, kPair}),
         cat({{0x00, 0x17, 0x00, 0x13, 0x00, 0x02}, kPair})},
        {"extended, 8-bit fields", 56, cat({{0x15, 0x13, 0x02}, kPair}), cat({{0x15, 0x13, 0x02}, kPair})},
        {"byte order", 31, {0x01, 0x02, 0x03}, {0x00, 0x00, 0x02, 0x04}},
        {"ARP entry", 34, {0x02}, {0x00, 0x00, 0x00, 0x0A, 0x0A, 0x00, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}},
    };
    uint16_t session = 0x0100;
    for (const auto& c : cases)
    {
        ++session;
        // Method 7 is asked by client 0x4007 with session 0x0101. No method occurs twice in the
        // table, so both ids are new in each case and a late answer to an earlier one cannot pass
        // for this one.
        const uint16_t client = static_cast<uint16_t>(0x4000 + c.method);
        EXPECT_EQ(ask(msg(c.method, REQUEST, client, session, c.request)),
                  msg(c.method, RESPONSE, client, session, c.response))
            << c.what;
    }
}

// In msg the payload is followed by the return code and then the interface version: 0, 2 makes a
// request for version 2 and 0x08, 2 its answer. The call counters tell a refused operation from
// one that ran.
TEST_F(ServerBase, ErrorAnswers)
{
    // A wrong interface version: 0x08 without payload; as REQUEST_NO_RETURN
    // the operation is reached.
    EXPECT_EQ(ask(msg(8, REQUEST, 3, 0x31, {0x01}, 0, 2)), msg(8, RESPONSE, 3, 0x31, {}, 0x08, 2));
    EXPECT_EQ(server->echoUINT8Calls, 0);
    // The result of ask is left alone; only the counter below decides.
    ask(msg(8, REQUEST_NO_RETURN, 3, 0x32, {0x01}, 0, 2));
    EXPECT_EQ(server->echoUINT8Calls, 1);
    // Unknown methods, also without a return asked for.
    for (uint16_t id : {0x0000, 0x003E, 0x7FFF})
        for (uint8_t type : {REQUEST, REQUEST_NO_RETURN})
            EXPECT_EQ(ask(msg(id, type, 3, 0x33, {0x01})), msg(id, RESPONSE, 3, 0x33, {}, 0x03)) << id;
    // A payload that does not decode.
    EXPECT_EQ(ask(msg(12, REQUEST, 3, 0x34, {})), msg(12, RESPONSE, 3, 0x34, {}, 0x09));
    // A fire-and-forget method never answers, even a payload too short.
    EXPECT_TRUE(unanswered(msg(3, REQUEST_NO_RETURN, 3, 0x35, {0x01, 0x02})));
    // The message type asks for an answer here, and the method still stays silent.
    EXPECT_TRUE(unanswered(msg(3, REQUEST, 3, 0x36, {0x01, 0x02})));
    // Both outcomes are silent, so the counter is the only sign that two bytes did not reach the
    // operation. The three bytes sent next do, once.
    EXPECT_EQ(server->triggers, 0);
    EXPECT_TRUE(unanswered(msg(3, REQUEST_NO_RETURN, 3, 0x37, {0x01, 0x02, 0x03})));
    EXPECT_EQ(server->triggers, 1);
    // An operation the implementation leaves out logs and answers nothing.
    log.newLines();
    // Four bytes are a whole UINT32, so the silence comes from the operation and not from
    // decoding. The log was read just before, which leaves only this request's lines to count.
    EXPECT_TRUE(unanswered(msg(13, REQUEST, 3, 0x39, be(1, 4))));
    EXPECT_EQ(log.newLines({"CSomeIPEnhancedTestabilityServiceServerBase::echoUINT32: ERROR not implemented"}).size(),
              1u);
    // Bytes behind the last parameter are ignored.
    EXPECT_EQ(ask(msg(8, REQUEST, 3, 0x38, {0x05, 0xAA, 0xBB})), msg(8, RESPONSE, 3, 0x38, {0x05}));
}

// A getter takes an empty payload and answers from the server's member. A setter decodes first and
// calls its hook after that, so a payload that fails to decode does not reach the hook.
TEST_F(ServerBase, FieldsAreReadAndSet)
{
    // Written straight into the object, so the getter is tested without relying on a setter.
    server->mTestFieldUINT8 = 0x2A;
    EXPECT_EQ(ask(msg(38, REQUEST, 0x0123, 0x4567, {})), msg(38, RESPONSE, 0x0123, 0x4567, {0x2A}));
    // The setter's hook answers; this one records only.
    EXPECT_TRUE(unanswered(msg(39, REQUEST, 3, 0x41, {0x63})));
    EXPECT_EQ(server->set39, std::vector<uint8_t>{0x63});
    // Twelve bytes do not decode as this field. Here the answer 0x09 comes without the hook, whose
    // counter stays at 0.
    EXPECT_EQ(ask(msg(45, REQUEST, 3, 0x42, Bytes(12, 0x11))), msg(45, RESPONSE, 3, 0x42, {}, 0x09));
    EXPECT_EQ(server->set45, 0);
}

// The steps build on each other: subscriptions made in one are still in force in the next, and
// expected datagrams are read before a check that nothing is pending.
TEST_F(ServerBase, SubscribersGetTheirGroupsEventsByTheirPaths)
{
    // Group 5: acknowledged with the multicast tuple (none here), then,
    // once the daemon confirms, the field values by UDP in list order.
    const Bytes udpA = tester.localEndpoint();
    // Eight zero bytes stand for no TCP endpoint. The session ids in this test carry the group in
    // their high byte, and the acknowledgement comes back under the id of its request.
    const Bytes ack = subscribe(0x0501, 5, udpA, Bytes(8, 0));
    EXPECT_EQ(ack, sdMessage(17, 1, 0x0501, REQUEST, Bytes(8, 0)));
    confirm(0x0501);
    std::vector<uint16_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(idOf(nextDatagram(tester)).first);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x8005, 0x8006, 0x8007, 0x8009}));

    // Group 2 over TCP as well: 0x8008 comes on the subscriber's connection.
    Sock b = Sock::udp();
    Sock tcp = Sock::tcpTo(tcpPort.netPort());
    ASSERT_GE(tcp.fd, 0);
    // The tuple is the client's own end, by which the adapter finds the accepted connection. A
    // connect can succeed before the other side has run its accept, so the loop is pumped until
    // the handler exists; only then does the subscription name that connection.
    const CIPTuple tcpEnd(loopbackIP(), tcp.netPort());
    ASSERT_TRUE(pumpUntil([&] { return adapter.findAcceptedHandler(tcpEnd) != nullptr; }));
    EXPECT_EQ(sdMethod(subscribe(0x0201, 2, b.localEndpoint(), tcp.localEndpoint())), 17);
    confirm(0x0201);
    ids.clear();
    for (int i = 0; i < 4; ++i)
        ids.push_back(idOf(nextDatagram(b)).first);
    EXPECT_EQ(ids, (std::vector<uint16_t>{0x8005, 0x8006, 0x8007, 0x8009}));
    // 16 header bytes and one byte of payload.
    const Bytes reliable = readN(tcp.fd, 17, plat::test::scaledTimeout(5000));
    EXPECT_EQ(idOf(reliable).first, 0x8008);

    // The same subscription again changes nothing; group 3 has no events and
    // is rejected, the next answer the daemon reads.
    sendSubscription(0x0203, 2, b.localEndpoint(), tcp.localEndpoint());
    // The answer read here bears 0x0302, so none was sent for 0x0203 before it. A rejection has an
    // empty payload, where an acknowledgement carries a tuple.
    EXPECT_EQ(subscribe(0x0302, 3, udpA, Bytes(8, 0)), sdMessage(18, 1, 0x0302, REQUEST, {}));
    EXPECT_EQ(server->subscribers(2), 1u);
    // The repeated subscription did not bring the field values a second time.
    EXPECT_EQ(b.pending(), 0);

    // A in groups 5 and 2 (UDP only), B in group 2: A gets each common event
    // twice, B once; the reliable event goes on B's connection only.
    EXPECT_EQ(sdMethod(subscribe(0x0202, 2, udpA, Bytes(8, 0))), 17);
    // The tester's second subscription is acknowledged but not confirmed: no field values stand in
    // front of the event, and the event does not wait for the confirmation.
    EXPECT_GE(server->sendEventTestEventUINT8(0x11), 0);
    EXPECT_EQ(idOf(nextDatagram(tester)).first, 0x8001);
    EXPECT_EQ(idOf(nextDatagram(tester)).first, 0x8001);
    EXPECT_EQ(idOf(nextDatagram(b)).first, 0x8001);
    server->sendEventTestEventUINT8Reliable(0x12);
    EXPECT_EQ(idOf(readN(tcp.fd, 17, plat::test::scaledTimeout(5000))).first, 0x8003);
    EXPECT_EQ(tester.pending(), 0);
    EXPECT_EQ(b.pending(), 0);

    // B's connection drops: B gets nothing more, in any group.
    tcp.close();
    // Closing the connection ends B's whole subscription, its UDP path included, although that
    // socket is still open. The one subscriber left in group 2 is the tester, which goes on
    // getting two copies.
    ASSERT_TRUE(pumpUntil([&] { return server->subscribers(2) == 1; }));
    server->sendEventTestEventUINT8(0x13);
    EXPECT_EQ(idOf(nextDatagram(tester)).first, 0x8001);
    EXPECT_EQ(idOf(nextDatagram(tester)).first, 0x8001);
    EXPECT_EQ(b.pending(), 0);
}

TEST_F(ServerBase, NotificationSessionsSkipZero)
{
    const Bytes udp = tester.localEndpoint();
    EXPECT_EQ(sdMethod(subscribe(0x0501, 5, udp, Bytes(8, 0))), 17);
    // Set after the subscription, so that nothing sent for it uses up a number. Three events from
    // 0xFFFE cross the wrap: a plain 16-bit increment would give 0 after 0xFFFF, which SOME/IP
    // keeps for messages without session handling.
    server->mNotificationSession = 0xFFFE;
    std::vector<uint16_t> sessions;
    for (uint8_t v : {1, 2, 3})
    {
        server->sendEventTestEventUINT8(v);
        sessions.push_back(idOf(nextDatagram(tester)).second);
    }
    EXPECT_EQ(sessions, (std::vector<uint16_t>{0xFFFE, 0xFFFF, 0x0001}));
}

// Offered again every 200 ms while the adapter refuses, and no more after.
TEST_F(ServerBase, RevealServiceRetriesUntilAdded)
{
    // Has to match the logged wording. The expected counts of 1 guard the counts of 0, which would
    // also hold for a text that is never logged.
    const char* refusal = "endpoint configuration not found for instance 9";
    log.newLines();
    auto late = std::make_shared<EchoingServer>(adapter, 9);
    late->revealService();
    EXPECT_EQ(log.newLines({refusal}).size(), 1u);
    // One millisecond short of the period; the next step completes it.
    loop.watcher.advance(199);
    EXPECT_EQ(log.newLines({refusal}).size(), 0u);
    loop.watcher.advance(1);
    EXPECT_EQ(log.newLines({refusal}).size(), 1u);
    // A second period shows that the timer runs on after a failed retry.
    loop.watcher.advance(200);
    EXPECT_EQ(log.newLines({refusal}).size(), 1u);

    SomeIP::test::PortReservation udp9;
    const std::string path = world.dir() + "/nine.conf";
    // The stream is a temporary and closes at the end of the statement, so the line is written out
    // before loadConf reads the file.
    std::ofstream(path) << "257 9 127.0.0.1 0 127.0.0.1 " << udp9.port() << " 0.0.0.0 0\n";
    ASSERT_GT(CServiceConfigurationManager::loadConf(path.c_str()), 0);
    loop.watcher.advance(200);
    const Bytes offer = daemon.next(plat::test::scaledTimeout(5000));
    // Discards the lines logged up to the successful attempt, so the last check counts only later
    // ones.
    log.newLines();
    EXPECT_EQ(sdMethod(offer), 19);
    ASSERT_GE(offer.size(), 19u);
    EXPECT_EQ(offer[18], 9) << "instance 9";
    // Ten retry periods, in which a timer left running would log again.
    loop.watcher.advance(2000);
    EXPECT_EQ(log.newLines({refusal, "revealService: instance"}).size(), 0u);
}

// One copy on the multicast sender, whatever the number of subscribers.
TEST_F(Conformd, MulticastEventGoesOutOnce)
{
    // A machine where the lab cannot be set up skips the test instead of failing it.
    SomeIP::test::NetLab lab(1);
    if (!lab.error().empty())
        GTEST_SKIP() << lab.error();
    // Entered before the receiver and the server are set up, and kept in scope to the end of the
    // test.
    SomeIP::test::NetLab::Inside inside(lab, 1);
    ASSERT_TRUE(inside.ok());
    const std::string host = SomeIP::test::NetLab::address(1);
    const std::string path = world.dir() + "/multicast.conf";
    SomeIP::test::PortReservation groupPort;
    // Unlike the line for instance 9, the last two fields name a multicast address and port. The
    // server hands them to subscribers in its acknowledgements.
    std::ofstream(path) << "257 8 " << host << " 0 " << host << " " << udpPort.port() << " 239.9.8.7 "
                        << groupPort.port() << "\n";
    ASSERT_GT(CServiceConfigurationManager::loadConf(path.c_str()), 0);

    // The receiver joins the group on the host's interface.
    const int rx = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Works only if set before bind. It lets the socket share the port with others that set the
    // option too.
    setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = groupPort.netPort();
    // The zeroed address means any local address, so datagrams sent to the group's address are
    // accepted as well.
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ip_mreq join{};
    join.imr_multiaddr.s_addr = inet_addr("239.9.8.7");
    // Names the lab's interface; with zero here the kernel would choose one by its routes.
    join.imr_interface.s_addr = SomeIP::test::NetLab::ip(1);
    // The join comes before the first event, since multicast datagrams are not repeated for a late
    // receiver.
    ASSERT_EQ(setsockopt(rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);

    connectDaemon();
    auto server = std::make_shared<EchoingServer>(adapter, 8);
    server->revealService();
    EXPECT_EQ(sdMethod(daemon.next(plat::test::scaledTimeout(5000))), 19);
    // Three subscribers in groups 2, 5 and 6.
    int n = 0;
    for (uint16_t group : {2, 5, 6})
    {
        const Bytes record = {0x01, 0x01, 0x08, 0x00, static_cast<unsigned char>(group), 0x00, 0x00, 0x00};
        // Ports 40002, 40005 and 40006 give each subscriber an endpoint of its own, so the three
        // count as different.
        const Bytes udp = endpoint(SomeIP::test::NetLab::ip(1), htons(static_cast<uint16_t>(40000 + group)));
        ASSERT_TRUE(daemon.send(
            sdMessage(15, 0x0A, static_cast<uint16_t>(0x0600 + group), NOTIFICATION, cat({record, udp, Bytes(8, 0)}))));
        const Bytes ack = fromDaemon();
        // Each group gets the same multicast tuple, under its own session id.
        EXPECT_EQ(ack, sdMessage(17, 1, static_cast<uint16_t>(0x0600 + group), REQUEST,
                                 endpoint(inet_addr("239.9.8.7"), groupPort.netPort())));
        ++n;
    }
    ASSERT_EQ(n, 3);
    EXPECT_GE(server->sendEventTestEventUINT8Multicast(0x21), 0);
    // The second value makes extra copies visible without waiting for silence: with one copy per
    // subscriber, the second datagram read would be 0x21 again.
    EXPECT_GE(server->sendEventTestEventUINT8Multicast(0x22), 0);
    Bytes first = readN(rx, 17, plat::test::scaledTimeout(5000));
    Bytes second = readN(rx, 17, plat::test::scaledTimeout(5000));
    ::close(rx);
    ASSERT_EQ(first.size(), 17u);
    ASSERT_EQ(second.size(), 17u);
    EXPECT_EQ(first[16], 0x21);
    EXPECT_EQ(second[16], 0x22) << "one copy of the first event";
    // Bytes 2 and 3 hold the event id in big-endian order, 0x800B.
    EXPECT_EQ(first[2], 0x80);
    EXPECT_EQ(first[3], 0x0B);
}

} // namespace
