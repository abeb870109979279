// Event-group subscriptions through someip_finderd in the NetLab: a local
// user's subscriptions to services of other nodes (the subscribe machine on
// the wire, written out as datagrams), other nodes' subscriptions to local
// services (forwarded to the local server and answered), the fixed
// subscriptions of the configuration and the clean-ups; and end to end, a
// user on one host subscribing to a user's service on another.
#include "FinderdLab.hpp"

#include <algorithm>
#include <dirent.h>
#include <sstream>
#include <sys/syscall.h>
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
    // Whether the last table dump's line of the table comes to say this
    // (the system log is written behind the daemon's answers).
    bool dumpSays(const std::string& table, const std::string& says) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(5000));
        while (std::chrono::steady_clock::now() < deadline)
        {
            std::string last;
            for (const auto& l : slog())
                if (l.find(table) != std::string::npos)
                    last = l.substr(l.find(table));
            if (last == table + says)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static size_t entriesOf(const Datagram& d)
    {
        return d.bytes.size() >= 24 ? (static_cast<size_t>(d.bytes[22]) << 8 | d.bytes[23]) / 16 : 0;
    }
    // The offer of 0x1234/1 on fd, which then plays its server; answered
    // once the daemon holds it.
    void serve(int fd, const Bytes& cfg)
    {
        ASSERT_TRUE(writeAll(fd, request(19, 0, cfg)));
        expectAnswered(fd, 2, cfg);
    }
    const Bytes served = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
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

    // A subscription made while discovery is stopped stays in INIT: its stop
    // sends nothing, so C's next subscription datagram is the one after it.
    ASSERT_TRUE(writeAll(fd, request(0x1002, 0)));
    ASSERT_TRUE(writeAll(fd, subscribeRequest(8, 0x5000, 5, 30601, 30602)));
    ASSERT_TRUE(writeAll(fd, request(0x1003, 0)));
    ASSERT_TRUE(waitLog("CSDServer::handleResumeRun_localOffers"));
    ASSERT_TRUE(writeAll(fd, request(16, 8)));
    ASSERT_TRUE(writeAll(fd, subscribeRequest(9, 0x5000, 5, 30611, 30612)));
    Datagram next;
    ASSERT_TRUE(receiveType(c, 0x06, next));
    EXPECT_EQ(next.bytes, sdDatagram(sessionOf(next.bytes), 0xC0, subscribe, endpoints("10.209.0.1", 30611, 30612)));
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
    ASSERT_GE(connectLocal(2), 0) << "the daemon on B takes no connection";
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
    const Bytes cfg = cat({Bytes(served.begin(), served.end() - 8), endpoint("239.255.77.2", 30503)});
    serve(fd, cfg);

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
    const Bytes& cfg = served;
    serve(fd, cfg);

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
    const Bytes& cfg = served;
    serve(fd, cfg);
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

// With both switches on: counters 0 to 15 and then 0 again; an ACK wait
// that runs out sends StopSubscribe and Subscribe; a NACK from C is told to
// the user and C's next offers repeat every subscription (the second time
// each behind its stop, as it was repeated before without an answer).
TEST_F(SubscriptionLab, CountersNegativeAcksAndRepetitionsOfSubscriptionsToARemoteService)
{
    const std::string conf = writeConf("TS 20480 1 5 3000 0 0 300 300\n");
    const int c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf, "-v", "3"},
                              {"SOMEIP_ENABLE_RESERVED_FIELD_INCREMENT=1", "SOMEIP_ENABLE_SIP_SD_844=1"});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(writeAll(fd, request(20, 3, findPayload(0x5000, 1, 1, 0))));
    offerFromC(c);
    ASSERT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)).size(), 16u + 4 + 36);

    for (uint16_t k = 0; k < 17; ++k)
        ASSERT_TRUE(writeAll(fd, subscribeRequest(100 + k, 0x5000, 5, 30601, 30602)));
    std::vector<uint16_t> counters;
    bool pairSeen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(10000));
    while ((counters.size() < 17 || !pairSeen) && std::chrono::steady_clock::now() < deadline)
    {
        Datagram d;
        if (!receiveType(c, 0x06, d))
            continue;
        if (entriesOf(d) == 1)
            counters.push_back(static_cast<uint16_t>(d.bytes[24 + 12] << 8 | d.bytes[24 + 13]));
        else if (entriesOf(d) == 2)
        {
            // The stop (TTL 0) and then the subscription, of one counter.
            const Bytes stop(d.bytes.begin() + 24, d.bytes.begin() + 40),
                again(d.bytes.begin() + 40, d.bytes.begin() + 56);
            EXPECT_EQ(stop, groupEntry(0x06, 2, 0x5000, 0, stop[13], 5));
            EXPECT_EQ(again, groupEntry(0x06, stop[3] >> 4, 0x5000, 3, stop[13], 5, again[1]));
            pairSeen = true;
        }
    }
    EXPECT_TRUE(pairSeen);
    const std::vector<uint16_t> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0};
    EXPECT_EQ(counters, expected);

    // C refuses counter 3: the user of session 103 is told.
    sendTo(c, "10.209.0.1", sdDatagram(cSession++, 0xC0, groupEntry(0x07, 0, 0x5000, 0, 3, 5), {}));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(18, 1, 103, 0x02, {}));
    // C's next offer repeats all 17 in one message; the one after that puts
    // a stop before each, all of them having been repeated unanswered.
    for (size_t want : {17u, 34u})
    {
        offerFromC(c);
        Datagram d;
        do
        {
            ASSERT_TRUE(receiveType(c, 0x06, d)) << want;
        } while (entriesOf(d) != want);
        for (size_t i = 0; i < want; ++i)
            EXPECT_EQ(d.bytes[24 + 16 * i + 11], want == 34 && i % 2 == 0 ? 0x00 : 0x03) << i;
    }
}

// Between local users: the subscription of one connection to the service of
// another is forwarded to the server and its answers returned; a repeated
// request with the same endpoints starts nothing, one with new endpoints
// starts anew; a user that goes away ends its subscriptions at the server.
TEST_F(SubscriptionLab, SubscriptionsBetweenLocalUsersAreForwardedAndAnswered)
{
    const std::string conf = writeConf("");
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int server = connectLocal(), user = connectLocal();
    ASSERT_GE(server, 0);
    ASSERT_GE(user, 0);
    const Bytes& cfg = served;
    serve(server, cfg);
    const Bytes group = groupRecord(0x1234, 16, 1);
    auto forwarded = [&](uint16_t counter, uint16_t tcp, uint16_t udp) {
        return sdMessage(15, 1, counter, 0x02, cat({group, endpoint("10.209.0.1", udp), endpoint("10.209.0.1", tcp)}));
    };

    ASSERT_TRUE(writeAll(user, subscribeRequest(9, 0x1234, 16, 30601, 30602)));
    EXPECT_EQ(nextSomeIPMessage(server, scaledTimeout(5000)), forwarded(2, 30601, 30602));
    ASSERT_TRUE(writeAll(server, request(17, 2)));
    EXPECT_EQ(nextSomeIPMessage(server, scaledTimeout(5000)), sdMessage(17, 1, 2, 0x80, {}));
    EXPECT_EQ(nextSomeIPMessage(user, scaledTimeout(5000)), sdMessage(17, 1, 9, 0x02, endpoint("0.0.0.0", 0)));

    // The same again starts nothing (the answer to a find comes first); new
    // endpoints replace it.
    ASSERT_TRUE(writeAll(user, subscribeRequest(9, 0x1234, 16, 30601, 30602)));
    expectAnswered(server, 3, cfg);
    EXPECT_TRUE(waitLog("subscribe repeated with same endpoints, will not start new"));
    ASSERT_TRUE(writeAll(user, subscribeRequest(9, 0x1234, 16, 30601, 30603)));
    EXPECT_EQ(nextSomeIPMessage(server, scaledTimeout(5000)), forwarded(3, 30601, 30603));
    // Stopped by the user, the server is told.
    ASSERT_TRUE(writeAll(user, request(16, 9)));
    EXPECT_EQ(nextSomeIPMessage(server, scaledTimeout(5000)), sdMessage(16, 1, 3, 0x02, group));

    // Refused by the server: the user is told, and nothing answers the server.
    ASSERT_TRUE(writeAll(user, subscribeRequest(10, 0x1234, 16, 30601, 30602)));
    EXPECT_EQ(nextSomeIPMessage(server, scaledTimeout(5000)), forwarded(4, 30601, 30602));
    ASSERT_TRUE(writeAll(server, request(18, 4)));
    EXPECT_EQ(nextSomeIPMessage(user, scaledTimeout(5000)), sdMessage(18, 1, 10, 0x02, {}));
    expectAnswered(server, 4, cfg);

    // An unknown service: nothing stored, no answer.
    ASSERT_TRUE(writeAll(user, subscribeRequest(11, 0x4321, 16, 30601, 30602)));
    ASSERT_TRUE(waitLog("CSDServer::handleLocalSubscribeEventGroup: service instance unknown"));

    // The user goes: its subscription ends at the server.
    ASSERT_TRUE(writeAll(user, subscribeRequest(12, 0x1234, 16, 30601, 30602)));
    EXPECT_EQ(nextSomeIPMessage(server, scaledTimeout(5000)), forwarded(5, 30601, 30602));
    close(user);
    fds.erase(std::find(fds.begin(), fds.end(), user));
    EXPECT_EQ(nextSomeIPMessage(server, scaledTimeout(5000)), sdMessage(16, 1, 5, 0x02, group));
}

// The configured subscriptions: to a local server that does not answer,
// sent again every 5000 ms with the same session id; to C's service, a
// SUBSCRIBE to C.
TEST_F(SubscriptionLab, FixedSubscriptionsAreMadeOnTheirOwn)
{
    const std::string conf = writeConf("U 4660 1 16 1 10.209.0.1 30601 10.209.0.1 30602\n"
                                       "U 20480 1 5 1 10.209.0.1 30611 10.209.0.1 30612\n"
                                       "TS 20480 1 5 3000 0 0 300 300\n");
    const int c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);

    offerFromC(c);
    Datagram d;
    ASSERT_TRUE(receiveType(c, 0x06, d));
    EXPECT_EQ(d.bytes,
              sdDatagram(1, 0xC0, groupEntry(0x06, 2, 0x5000, 3, 0, 5), endpoints("10.209.0.1", 30611, 30612)));
    // Acknowledged, it is renewed: not sent again after the ACK wait.
    sendTo(c, "10.209.0.1",
           sdDatagram(cSession++, 0xC0, groupEntry(0x07, 0, 0x5000, 3, 0, 5), multicastOption("239.255.77.2", 30503)));
    ASSERT_TRUE(waitLog("type: SUBSCRIBE serviceid: 20480", 1));

    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(fd, request(19, 0, cfg)));
    const Bytes forward =
        sdMessage(15, 0, 2, 0x02,
                  cat({groupRecord(0x1234, 16, 1), endpoint("10.209.0.1", 30602), endpoint("10.209.0.1", 30601)}));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), forward);
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(10000)), forward);
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(5000 - 50));
    // Answered, the server gets its confirmation and no more resends: the
    // answer to a find follows.
    ASSERT_TRUE(writeAll(fd, request(17, 2)));
    EXPECT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(17, 1, 2, 0x80, {}));
    expectAnswered(fd, 2, cfg);
}

// Clean-ups: C's reboot ends C's subscriptions at the local server and the
// local users' subscriptions to C's services; C's stop offer ends the
// latter, a local stop offer C's subscriptions to it.
TEST_F(SubscriptionLab, SubscriptionsEndWithTheirPeersRebootAndTheirServicesStop)
{
    const std::string conf = writeConf("TS 20480 1 5 3000 0 0 300 300\n");
    const int c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int server = connectLocal(), user = connectLocal();
    ASSERT_GE(server, 0);
    ASSERT_GE(user, 0);
    const Bytes& cfg = served;
    serve(server, cfg);
    const Bytes fromC = endpoints("10.209.0.3", 40001, 40002);
    auto subscribeFromC = [&](uint16_t group)
    {
        sendTo(c, "10.209.0.1", sdDatagram(cSession++, 0xC0, groupEntry(0x06, 2, 0x1234, 3, 2, group), fromC));
        return nextSomeIPMessage(server, scaledTimeout(5000));
    };
    auto localToC = [&](uint16_t session)
    {
        ASSERT_TRUE(writeAll(user, subscribeRequest(session, 0x5000, 5, 30601, 30602)));
        Datagram d;
        ASSERT_TRUE(receiveType(c, 0x06, d));
        EXPECT_TRUE(dumpSays("ServerSHs: ", "1"));
    };

    ASSERT_EQ(subscribeFromC(5).size(), 40u);
    offerFromC(c); // multicast session 1
    localToC(7);
    // Multicast session 1 again with the reboot flag: C rebooted.
    cSession = 1;
    offerFromC(c);
    EXPECT_EQ(nextSomeIPMessage(server, scaledTimeout(5000)), sdMessage(16, 0, 2, 0x02, groupRecord(0x1234, 5, 1)));
    ASSERT_TRUE(waitLog("CSDServer::handleReboot"));
    expectAnswered(server, 3, cfg);
    EXPECT_TRUE(dumpSays("ServerSHs: ", "0"));
    EXPECT_TRUE(dumpSays("ClientSHs: ", "0"));

    // C stops its offer: the user's subscription to it goes.
    localToC(8);
    sendTo(c, "239.255.77.1",
           sdDatagram(cSession++, 0xC0, offerEntry(0x5000, 1, 0), endpoints("10.209.0.3", 40001, 40002)));
    ASSERT_TRUE(waitLog("CSDServer::handleRemoteStopOfferService: "));
    expectAnswered(server, 4, cfg);
    EXPECT_TRUE(dumpSays("ServerSHs: ", "0"));

    // The local offer stops: C's subscription to it goes.
    ASSERT_EQ(subscribeFromC(6).size(), 40u);
    EXPECT_TRUE(dumpSays("ClientSHs: ", "1"));
    ASSERT_TRUE(writeAll(server, request(2, 0, cat({le16(0x1234), le16(1)}))));
    EXPECT_TRUE(dumpSays("ClientSHs: ", "0"));
}

// The daemon's own socket at 10.209.0.1:30490, taken into this process
// (the same open socket); -1 when not found.
int takeUnicastSocket(pid_t pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream udp(proc + "/net/udp");
    std::string line, inode;
    while (inode.empty() && std::getline(udp, line))
        if (line.find(" 0100D10A:771A ") != std::string::npos)
        {
            std::istringstream fields(line);
            for (int i = 0; i < 10; ++i)
                fields >> inode;
        }
    if (inode.empty())
        return -1;
    int found = -1;
    if (DIR* d = opendir((proc + "/fd").c_str()))
    {
        while (dirent* e = readdir(d))
        {
            char target[64] = "";
            const std::string link = proc + "/fd/" + e->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 && target == "socket:[" + inode + "]")
                found = std::atoi(e->d_name);
        }
        closedir(d);
    }
    const int pidfd = found < 0 ? -1 : static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    const int taken = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, found, 0));
    close(pidfd);
    return taken;
}

// The daemon's unicast listener fails (an ICMP error on its socket) and
// cannot be bound again while the test holds its address: it is started
// again once the address is free, telling each change of state once, and
// a remote subscription to the local service is answered after it.
TEST_F(SubscriptionLab, ALostUnicastListenerIsStartedAgainAndSubscriptionsAreAnswered)
{
    const std::string conf = writeConf("");
    const int c = sdSocket(30490, 3);
    // Warnings and errors only: a failed attempt is told at debug level.
    auto daemon = startDaemon({"-c", conf, "-v", "2"});
    const int fd = connectLocal();
    ASSERT_GE(fd, 0);
    const Bytes cfg = cat({Bytes(served.begin(), served.end() - 8), endpoint("239.255.77.2", 30503)});
    serve(fd, cfg);
    const Bytes fromC = endpoints("10.209.0.3", 40001, 40002);
    const Bytes groupOf5 = groupRecord(0x1234, 5, 1);
    const Bytes ack = groupEntry(0x07, 1, 0x1234, 3, 2, 5);
    const Bytes multicast = multicastOption("239.255.77.2", 30503);
    auto subscribeAndAck = [&](uint16_t session, uint16_t forwarded)
    {
        sendTo(c, "10.209.0.1", sdDatagram(session, 0xC0, groupEntry(0x06, 2, 0x1234, 3, 2, 5), fromC));
        ASSERT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)),
                  sdMessage(15, 0, forwarded, 0x02,
                            cat({groupOf5, endpoint("10.209.0.3", 40002), endpoint("10.209.0.3", 40001)})));
        ASSERT_TRUE(writeAll(fd, request(17, forwarded)));
        ASSERT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(17, 1, forwarded, 0x80, {}));
        Datagram d;
        ASSERT_TRUE(receiveType(c, 0x07, d));
        EXPECT_EQ(Bytes(d.bytes.begin() + 24, d.bytes.begin() + 40), ack);
    };
    ASSERT_NO_FATAL_FAILURE(subscribeAndAck(1, 2));
    // C stops it, so the next subscription is forwarded again.
    sendTo(c, "10.209.0.1", sdDatagram(2, 0xC0, groupEntry(0x06, 2, 0x1234, 0, 2, 5), fromC));
    ASSERT_EQ(nextSomeIPMessage(fd, scaledTimeout(5000)), sdMessage(16, 0, 2, 0x02, groupOf5));

    // Held here without address reuse, the socket keeps the daemon's new
    // ones from binding; connected to a closed port of C, it gets C's ICMP
    // error, which the daemon sees on its own descriptor.
    const int held = takeUnicastSocket(daemon->pid());
    ASSERT_GE(held, 0) << strerror(errno);
    fds.push_back(held);
    const int zero = 0;
    ASSERT_EQ(setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &zero, sizeof zero), 0);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_addr.s_addr = NetLab::ip(3);
    closed.sin_port = htons(9);
    ASSERT_EQ(connect(held, reinterpret_cast<sockaddr*>(&closed), sizeof closed), 0);
    ASSERT_EQ(send(held, "x", 1, 0), 1);
    ASSERT_TRUE(waitLog("CSDServer::listenerLost: the unicast listener is lost"));
    ASSERT_TRUE(waitLog("CSDServer::restartListener: the unicast listener did not start, retrying every 123ms"));
    fds.pop_back();
    close(held);

    EXPECT_GE(recoveredAfter("unicast listener"), 1);
    EXPECT_EQ(countLog("CUDPListener::start(): when doing bind("), 0u);
    EXPECT_TRUE(sdBound());
    ASSERT_NO_FATAL_FAILURE(subscribeAndAck(3, 3));
    // The SD sender was never lost.
    EXPECT_EQ(countLog("CSDServer::listenerLost: the SD sender"), 0u);
}

} // namespace finderd_subscription_test
