// Event-group subscriptions through someip_finderd in the NetLab: a local
// user's subscriptions to services of other nodes (the subscribe machine on
// the wire, written out as datagrams), other nodes' subscriptions to local
// services (forwarded to the local server and answered), the fixed
// subscriptions of the configuration and the clean-ups; and end to end, a
// user on one host subscribing to a user's service on another.
#include "FinderdLab.hpp"

#include <algorithm>
#include <sys/wait.h>

namespace finderd_subscription_test
{

using namespace finderd_daemon_test;
// Other test sources of the binary may share this unit.
using someip_test::Bytes;
using someip_test::cat;

// An entry of an event group: its counter and group id fill the last four
// bytes, where a service entry has its minor version.
Bytes groupEntry(uint8_t type, uint8_t options, uint16_t service, uint32_t ttl, uint16_t counter, uint16_t group,
                 uint8_t first = 0)
{
    return serviceEntry(type, first, options, service, 1, 1, ttl, static_cast<uint32_t>(counter) << 16 | group);
}
Bytes multicastOption(const char* ip, uint16_t port)
{
    Bytes o = endpointOption(ip, port, 0x11);
    o[2] = 0x14;
    return o;
}
// The event-group record of the local protocol: service, instance, group, major.
Bytes groupRecord(uint16_t service, uint16_t group, uint8_t major = 0)
{
    return cat({le16(service), le16(1), le16(group), Bytes{major, 0}});
}
// A local user's subscription: the group, its TCP and its UDP endpoint.
Bytes subscribeRequest(uint16_t session, uint16_t service, uint16_t group, uint16_t tcp, uint16_t udp)
{
    return request(15, session,
                   cat({groupRecord(service, group), endpoint("10.209.0.1", tcp), endpoint("10.209.0.1", udp)}));
}

class SubscriptionLab : public FinderdLab
{
protected:
    // The next datagram on fd whose first entry has the type.
    static bool receiveType(int fd, uint8_t type, Datagram& d, int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(timeoutMs));
        while (std::chrono::steady_clock::now() < deadline)
            if (receive(fd, d) && d.bytes.size() >= 40 && d.bytes[24] == type)
                return true;
        return false;
    }
    // C's offer of 0x5000/1 with TTL 3 s: TCP 10.209.0.3:40001, UDP :40002.
    void offerFromC(int c)
    {
        sendTo(c, "239.255.77.1",
               sdDatagram(cSession++, 0xC0, offerEntry(0x5000, 1, 3), endpoints("10.209.0.3", 40001, 40002)));
    }
    uint16_t cSession = 1;
};

// The subscription of the test's own connection on A to C's service: the
// SUBSCRIBE that reaches C, its repetition without an answer, the ACK told to
// the user (one with another counter ignored), the renewals whose ACKs are
// ignored and the user's stop, sent as TTL 0.
TEST_F(SubscriptionLab, LocalSubscriptionToARemoteServiceIsAcknowledgedRenewedAndStopped)
{
    const std::string conf = writeConf("TS 20480 1 5 3000 0 0 300 300\n");
    const int c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, request(20, 3, findPayload(0x5000, 1, 1, 0))));
    offerFromC(c);
    ASSERT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)),
              notice(22, 3, configList({configRecord(0x5000, 1, 1, 0, "10.209.0.3", 40001, 40002)})));

    ASSERT_TRUE(writeAll(fd, subscribeRequest(7, 0x5000, 5, 30601, 30602)));
    const Bytes subscribe = groupEntry(0x06, 2, 0x5000, 3, 0, 5);
    const Bytes options = endpoints("10.209.0.1", 30601, 30602);
    Datagram first, again;
    ASSERT_TRUE(receiveType(c, 0x06, first));
    EXPECT_EQ(first.bytes, sdDatagram(1, 0xC0, subscribe, options));
    EXPECT_EQ(first.from.sin_addr.s_addr, NetLab::ip(1));
    // Unanswered, it is sent again after the ACK wait: the subscription alone.
    ASSERT_TRUE(receiveType(c, 0x06, again));
    EXPECT_EQ(again.bytes, sdDatagram(2, 0xC0, subscribe, options));
    EXPECT_GE(again.arrivalNs - first.arrivalNs, 300 * 1000000LL - 5000000);

    // An ACK with another counter is not this subscription's; the right one
    // reaches the user with the group's multicast endpoint.
    const Bytes ackOptions = multicastOption("239.255.77.2", 30503);
    sendTo(c, "10.209.0.1", sdDatagram(cSession++, 0xC0, groupEntry(0x07, 1, 0x5000, 3, 1, 5), ackOptions));
    sendTo(c, "10.209.0.1", sdDatagram(cSession++, 0xC0, groupEntry(0x07, 1, 0x5000, 3, 0, 5), ackOptions));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(17, 1, 7, 0x02, endpoint("239.255.77.2", 30503)));

    // Renewed every 300 ms while acknowledged; their ACKs are not told: the
    // next message to the user is the answer to a find.
    Datagram renewal;
    int64_t last = 0;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(receiveType(c, 0x06, renewal));
        EXPECT_EQ(Bytes(renewal.bytes.begin() + 24, renewal.bytes.begin() + 40), subscribe);
        if (last != 0)
        {
            EXPECT_GE(renewal.arrivalNs - last, 300 * 1000000LL - 5000000);
        }
        last = renewal.arrivalNs;
        sendTo(c, "10.209.0.1", sdDatagram(cSession++, 0xC0, groupEntry(0x07, 1, 0x5000, 3, 0, 5), ackOptions));
    }
    ASSERT_TRUE(writeAll(fd, request(20, 4, findPayload(0x5000, 1, 1, 0))));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)),
              notice(22, 4, configList({configRecord(0x5000, 1, 1, 0, "10.209.0.3", 40001, 40002)})));

    // The user's stop withdraws it at C.
    ASSERT_TRUE(writeAll(fd, request(16, 7)));
    Datagram stop;
    do
    {
        ASSERT_TRUE(receiveType(c, 0x06, stop));
    } while (stop.bytes[33] != 0x00);
    EXPECT_EQ(stop.bytes, sdDatagram(sessionOf(stop.bytes), 0xC0, groupEntry(0x06, 2, 0x5000, 0, 0, 5), options));
}

// End to end: a user on host B subscribes to the service of a user on host
// A, each host with its daemon; the ACK comes from A's user and its events
// reach B's user.
TEST_F(SubscriptionLab, AUserOnAnotherHostSubscribesAndReceivesEvents)
{
    const std::string confA = writeConf("");
    const std::string confB = world.dir() + "/b.conf";
    std::ofstream(confB) << "65535 65535 127.0.0.1 56790 10.209.0.2 30490 239.255.77.1 30490\n";
    auto daemonA = startDaemon({"-c", confA, "-v", "3"});
    auto daemonB = world.spawn("local", lab->wrap(2, {World::binary("someip_finderd"), "-c", confB, "-v", "3"}));
    ASSERT_TRUE(waitLog("CSDServer::revealService: server added", 2));
    auto userA = startUser(confA);
    auto userB = world.spawn("local", lab->wrap(2, {World::binary("someip-user"), "-c", confB}));
    ASSERT_TRUE(userB->expect("ready", nullptr, scaledTimeout(10000)));

    ASSERT_TRUE(userA->writeLine("offer 4660 1"));
    ASSERT_TRUE(userB->writeLine("find 4660 1 1 0"));
    std::string line;
    ASSERT_TRUE(userB->expect("resolved ", &line, scaledTimeout(10000)));
    EXPECT_EQ(line, "resolved 4660 1 10.209.0.1:30501 10.209.0.1:30502");
    ASSERT_TRUE(userB->writeLine("connect 4660 1"));
    ASSERT_TRUE(userB->expect("connected 4660 1", nullptr, scaledTimeout(10000)));
    ASSERT_TRUE(userB->writeLine("subscribe 4660 16"));
    ASSERT_TRUE(userA->expect("subscriber ", &line, scaledTimeout(10000)));
    EXPECT_EQ(line.rfind("subscriber 2 16 10.209.0.2:", 0), 0u) << line;
    ASSERT_TRUE(userB->expect("ack ", &line, scaledTimeout(10000)));
    EXPECT_EQ(line, "ack 16 4660 1");
    ASSERT_TRUE(userA->writeLine("event 4660 1 32769 aabb"));
    ASSERT_TRUE(userB->expect("event ", &line, scaledTimeout(10000)));
    EXPECT_EQ(line, "event 4660 32769 aabb");
}

// Other nodes' subscriptions to the service of the test's connection, which
// plays the local server: forwards, answers both ways, renewals, stops and
// the TTL's expiry.
TEST_F(SubscriptionLab, RemoteSubscriptionsReachTheLocalServerAndItsAnswerGoesBack)
{
    const std::string conf = writeConf("");
    const int b = sdSocket(30490, 2), c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    const Bytes offered = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    const Bytes cfg = cat({Bytes(offered.begin(), offered.end() - 8), endpoint("239.255.77.2", 30503)});
    ASSERT_TRUE(writeAll(fd, request(19, 0, cfg)));
    expectAnswered(fd, 2, cfg);

    const Bytes fromC = endpoints("10.209.0.3", 40001, 40002);
    const Bytes groupOf5 = groupRecord(0x1234, 5, 1);
    auto subscribe = [&](int from, uint16_t session, uint32_t ttl, uint16_t counter, uint16_t group,
                         const Bytes& options) {
        sendTo(from, "10.209.0.1",
               sdDatagram(session, 0xC0, groupEntry(0x06, 2, 0x1234, ttl, counter, group), options));
    };
    const Bytes ack = groupEntry(0x07, 1, 0x1234, 3, 2, 5);
    const Bytes multicast = multicastOption("239.255.77.2", 30503);

    // Forwarded with the UDP endpoint first; the server's ACK is confirmed to
    // it and goes to C with the offer's multicast endpoint.
    subscribe(c, 1, 3, 2, 5, fromC);
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)),
              sdMessage(15, 0, 2, 0x02, cat({groupOf5, endpoint("10.209.0.3", 40002), endpoint("10.209.0.3", 40001)})));
    ASSERT_TRUE(writeAll(fd, request(17, 2)));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(17, 1, 2, 0x80, {}));
    Datagram d;
    ASSERT_TRUE(receiveType(c, 0x07, d));
    EXPECT_EQ(d.bytes, sdDatagram(1, 0xC0, ack, multicast));
    // Renewed, it is acknowledged at once; the server is not asked again.
    subscribe(c, 2, 3, 2, 5, fromC);
    ASSERT_TRUE(receiveType(c, 0x07, d));
    EXPECT_EQ(d.bytes, sdDatagram(2, 0xC0, ack, multicast));

    // B subscribes too, with a TTL of 1 s.
    subscribe(b, 1, 1, 0, 5, endpoints("10.209.0.2", 40001, 40002));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)),
              sdMessage(15, 0, 3, 0x02, cat({groupOf5, endpoint("10.209.0.2", 40002), endpoint("10.209.0.2", 40001)})));
    ASSERT_TRUE(writeAll(fd, request(17, 3)));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(17, 1, 3, 0x80, {}));
    ASSERT_TRUE(receiveType(b, 0x07, d));
    EXPECT_EQ(d.bytes, sdDatagram(1, 0xC0, groupEntry(0x07, 1, 0x1234, 1, 0, 5), multicast));

    // C's stop ends C's subscription only: B's ends when its TTL runs out.
    const auto stoppedAt = std::chrono::steady_clock::now();
    subscribe(c, 3, 0, 2, 5, fromC);
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(16, 0, 2, 0x02, groupOf5));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(16, 0, 3, 0x02, groupOf5));
    EXPECT_GE(std::chrono::steady_clock::now() - stoppedAt, std::chrono::milliseconds(1000 - 50));

    // Refused by the server: a negative acknowledgement, TTL 0, no options.
    subscribe(c, 4, 3, 2, 6, fromC);
    EXPECT_EQ(
        nextSomeIPMessage(fd, scaledTimeout(5000)),
        sdMessage(15, 0, 4, 0x02,
                  cat({groupRecord(0x1234, 6, 1), endpoint("10.209.0.3", 40002), endpoint("10.209.0.3", 40001)})));
    ASSERT_TRUE(writeAll(fd, request(18, 4)));
    ASSERT_TRUE(receiveType(c, 0x07, d));
    EXPECT_EQ(d.bytes, sdDatagram(3, 0xC0, groupEntry(0x07, 0, 0x1234, 0, 2, 6), {}));

    // Repeated before the server answered: no second forward (the answer to
    // a find comes first), and one ACK once it answers.
    subscribe(c, 5, 3, 2, 7, fromC);
    subscribe(c, 6, 3, 2, 7, fromC);
    EXPECT_EQ(
        nextSomeIPMessage(fd, scaledTimeout(5000)),
        sdMessage(15, 0, 5, 0x02,
                  cat({groupRecord(0x1234, 7, 1), endpoint("10.209.0.3", 40002), endpoint("10.209.0.3", 40001)})));
    ASSERT_TRUE(waitLog("CSDServer::handleRemoteSubscribeEventGroup: existing subscribe"));
    expectAnswered(fd, 3, cfg);
    ASSERT_TRUE(writeAll(fd, request(17, 5)));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(17, 1, 5, 0x80, {}));
    ASSERT_TRUE(receiveType(c, 0x07, d));
    EXPECT_EQ(d.bytes, sdDatagram(4, 0xC0, groupEntry(0x07, 1, 0x1234, 3, 2, 7), multicast));
}

// SUBSCRIBEs the daemon refuses itself, each answered by a negative
// acknowledgement; an endpoint on another host passes when that host is
// reachable. The link-status stand-in gives the answers.
TEST_F(SubscriptionLab, BadSubscribesAreAnsweredWithNegativeAcks)
{
    const std::string conf = writeConf("");
    const int c = sdSocket(30490, 3);
    const std::string answers = world.dir() + "/answers";
    std::ofstream(answers) << "10.209.0.9=4\n10.209.0.2=2\n";
    const char* libDir = std::getenv("ZY_LIB_DIR");
    auto daemon =
        startDaemon({"-c", conf, "-v", "3"}, {"LD_LIBRARY_PATH=" + std::string(libDir ? libDir : ".") + "/linkstate",
                                              "LINKSTATE_TEST_ANSWERS_FILE=" + answers});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(fd, request(19, 0, cfg)));
    expectAnswered(fd, 2, cfg);

    struct Case
    {
        const char* what;
        uint16_t service;
        Bytes options;
        std::string line;
    };
    const Case cases[] = {
        {"two UDP options", 0x1234,
         cat({endpointOption("10.209.0.3", 40002, 0x11), endpointOption("10.209.0.3", 40003, 0x11)}),
         "isValidSubscribeEntry: repeated option type in entry"},
        {"a TCP address neither C's nor reachable", 0x1234,
         cat({endpointOption("10.209.0.9", 40001, 0x06), endpointOption("10.209.0.3", 40002, 0x11)}),
         "CSDServer::handleRemoteSubscribeEventGroup: invalid address in tcp option: 10.209.0.9:40001"},
        {"a UDP address neither C's nor reachable", 0x1234,
         cat({endpointOption("10.209.0.3", 40001, 0x06), endpointOption("10.209.0.9", 40002, 0x11)}),
         "CSDServer::handleRemoteSubscribeEventGroup: invalid address in udp option: 10.209.0.9:40002"},
        {"an unknown service", 0x4321, endpoints("10.209.0.3", 40001, 40002),
         "CSDServer::handleRemoteSubscribeEventGroup: service unknown"},
    };
    uint16_t session = 1;
    for (const auto& k : cases)
    {
        const size_t lines = countLog(k.line);
        sendTo(c, "10.209.0.1", sdDatagram(session, 0xC0, groupEntry(0x06, 2, k.service, 3, 2, 5), k.options));
        Datagram d;
        ASSERT_TRUE(receiveType(c, 0x07, d)) << k.what;
        EXPECT_EQ(d.bytes, sdDatagram(session++, 0xC0, groupEntry(0x07, 0, k.service, 0, 2, 5), {})) << k.what;
        EXPECT_TRUE(waitLog(k.line, lines + 1)) << k.what;
    }
    // Endpoints on B, which is reachable: forwarded to the server.
    sendTo(c, "10.209.0.1",
           sdDatagram(session, 0xC0, groupEntry(0x06, 2, 0x1234, 3, 2, 5), endpoints("10.209.0.2", 40001, 40002)));
    EXPECT_EQ(
        nextSomeIPMessage(fd, scaledTimeout(5000)),
        sdMessage(15, 0, 2, 0x02,
                  cat({groupRecord(0x1234, 5, 1), endpoint("10.209.0.2", 40002), endpoint("10.209.0.2", 40001)})));
}

// 4097 subscriptions from C: the last is refused with a negative
// acknowledgement, and the daemon goes on serving.
TEST_F(SubscriptionLab, RemoteSubscriptionsBeyondTheCapAreRefused)
{
    const std::string conf = writeConf("");
    const int c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(fd, request(19, 0, cfg)));
    expectAnswered(fd, 2, cfg);
    // Distinct event groups, 64 to a datagram sharing C's endpoints, of
    // infinite TTL; the server reads each datagram's forwards before the next
    // is sent.
    const Bytes options = endpoints("10.209.0.3", 40001, 40002);
    uint16_t session = 1;
    for (int first = 1; first <= 4096; first += 64)
    {
        Bytes entries;
        for (int g = first; g < first + 64; ++g)
            entries = cat({entries, groupEntry(0x06, 2, 0x1234, 0xFFFFFF, 0, static_cast<uint16_t>(g))});
        sendTo(c, "10.209.0.1", sdDatagram(session++, 0xC0, entries, options));
        for (int g = first; g < first + 64; ++g)
        {
            const Bytes forward = nextSomeIPMessage(fd, scaledTimeout(5000));
            ASSERT_EQ(forward.size(), 40u) << g;
            EXPECT_EQ(Bytes(forward.begin() + 16, forward.begin() + 24),
                      groupRecord(0x1234, static_cast<uint16_t>(g), 1));
        }
    }
    sendTo(c, "10.209.0.1", sdDatagram(session, 0xC0, groupEntry(0x06, 2, 0x1234, 3, 0, 5000), options));
    Datagram d;
    ASSERT_TRUE(receiveType(c, 0x07, d));
    EXPECT_EQ(d.bytes, sdDatagram(1, 0xC0, groupEntry(0x07, 0, 0x1234, 0, 0, 5000), {}));
    EXPECT_EQ(countLog("4096 remote subscriptions known, refused: "), 1u);
    expectAnswered(fd, 3, cfg);
}

} // namespace finderd_subscription_test
