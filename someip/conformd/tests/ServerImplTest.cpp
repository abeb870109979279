// The service implementation on a real adapter and a manual clock: a raw UDP
// socket is the tester subscribed to group 5, the test plays the daemon.
#include "ConformdTestKit.hpp"

#include <conformd/SomeIPEnhancedTestabilityServiceServerImpl.hpp>

using namespace conformd_test;

namespace
{

using Impl = CSomeIPEnhancedTestabilityServiceServerImpl;

// Requests go out from requester and events come in on tester, so answers and notifications wait
// in separate queues. Time moves only when a test advances the watcher, which makes a bound such
// as 1999 ms exact.
class ServerImpl : public OfferedServer<Impl>
{
protected:
    void SetUp() override
    {
        OfferedServer<Impl>::SetUp();
        sendSubscription(0x0501, 5, tester.localEndpoint(), Bytes(8, 0));
        ASSERT_EQ(sdMethod(fromDaemon()), 17);
        // The confirmation releases the field values. They are read here so that each test starts
        // with nothing waiting on tester.
        confirm(0x0501);
        // The four field values come first.
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(nextDatagram(tester).size() >= 16, true);
    }
    // A fire-and-forget request, taken by the server once a later echo is
    // answered.
    void command(uint16_t method, const Bytes& args)
    {
        // Each call uses up two session numbers, 0x101 for the command and 0x102 for the marker
        // the first time.
        ASSERT_TRUE(requester.sendTo(msg(method, REQUEST_NO_RETURN, 0x11, ++mSession, args), udpPort.netPort()));
        // The marker follows the command from the same socket to the same port, so its echo shows
        // that the command has been taken. An answer to the command itself would be read first and
        // fail the comparison.
        const Bytes marker = msg(8, REQUEST, 0x0E, ++mSession, {0x5A});
        ASSERT_EQ(request(marker), msg(8, RESPONSE, 0x0E, mSession, {0x5A})) << "nothing answered before";
    }
    // A request from a socket of its own (the tester's gets the events); the
    // next datagram there.
    Bytes request(const Bytes& m)
    {
        // A fatal assertion needs a void function, so a failed send is only recorded here.
        EXPECT_TRUE(requester.sendTo(m, udpPort.netPort()));
        return nextDatagram(requester);
    }
    // The notifications of event id waiting now, as their payloads.
    std::vector<Bytes> events(uint16_t id)
    {
        // Empties the socket into mInbox first, behind what earlier calls left there, so the order
        // of arrival is kept.
        for (Bytes b = tester.take(); !b.empty(); b = tester.take())
            mInbox.push_back(b);
        std::vector<Bytes> out;
        std::vector<Bytes> others;
        // The header has 16 bytes, with the event id in bytes 2 and 3 and the message type in byte
        // 14. Shorter datagrams and other types are put aside, not dropped.
        for (const Bytes& b : mInbox)
            if (b.size() >= 16 && b[14] == NOTIFICATION && (b[2] << 8 | b[3]) == id)
                out.emplace_back(b.begin() + 16, b.end());
            else
                others.push_back(b);
        // Events of other ids stay for a later call that asks for them. A direct read from tester
        // no longer sees them.
        mInbox.swap(others);
        return out;
    }
    // Moves the clock by ms and gives the TestEventUINT8 values sent.
    std::vector<int> after(unsigned ms)
    {
        loop.watcher.advance(ms);
        loop.watcher.pump();
        std::vector<int> v;
        // An event without payload counts as -1, which keeps it apart from the value 0. Events are
        // taken out when read, so the next call gives only newer ones.
        for (const Bytes& p : events(0x8001))
            v.push_back(p.empty() ? -1 : p[0]);
        return v;
    }
    uint16_t mSession = 0x100;
    Sock requester = Sock::udp();
    std::vector<Bytes> mInbox;
};

// The three bytes are delay, duration and interval in seconds. The event value counts on from one
// trigger to the next, so the expected numbers also prove that no event was sent in between.
TEST_F(ServerImpl, TriggersSendOnTheirTimers)
{
    // (0, 10, 2): at once, then five more 2 s apart; a second identical
    // request meanwhile changes nothing.
    command(3, {0, 10, 2});
    EXPECT_EQ(after(0), (std::vector<int>{1}));
    command(3, {0, 10, 2});
    // Stops 1 ms before the second event is due. A second trigger started by the repeated request
    // would already have sent one here.
    EXPECT_EQ(after(1999), std::vector<int>{});
    EXPECT_EQ(after(1), (std::vector<int>{2}));
    std::vector<int> rest;
    for (int i = 0; i < 4; ++i)
    {
        // Steps of 2 s reach 4, 6, 8 and 10 s; the event at the very end of the duration still
        // counts.
        const auto v = after(2000);
        rest.insert(rest.end(), v.begin(), v.end());
    }
    EXPECT_EQ(rest, (std::vector<int>{3, 4, 5, 6}));
    EXPECT_EQ(after(10000), std::vector<int>{});

    // (0, 1, 2): exactly one.
    command(3, {0, 1, 2});
    // The next event would be due at 2 s, past the duration of 1 s.
    EXPECT_EQ(after(10000), (std::vector<int>{7}));
    // (3, 0, 1): one after 3 s.
    command(3, {3, 0, 1});
    // With a duration of 0 one event is still sent, when the delay has passed.
    EXPECT_EQ(after(2999), std::vector<int>{});
    EXPECT_EQ(after(1), (std::vector<int>{8}));
    EXPECT_EQ(after(10000), std::vector<int>{});
    // An interval of 0 counts as 1 s: (0, 2, 0) sends three, a second apart.
    command(3, {0, 2, 0});
    EXPECT_EQ(after(0), (std::vector<int>{9}));
    EXPECT_EQ(after(1000), (std::vector<int>{10}));
    EXPECT_EQ(after(1000), (std::vector<int>{11}));
    EXPECT_EQ(after(10000), std::vector<int>{});
}

TEST_F(ServerImpl, EventPayloads)
{
    // Values 1 to 255 are sent and thrown away, which leaves the one-byte counter just before its
    // wrap.
    for (int i = 0; i < 255; ++i)
        server->sendEvent(0x8001);
    events(0x8001);
    server->sendEvent(0x8001);
    loop.watcher.pump();
    EXPECT_EQ(events(0x8001), (std::vector<Bytes>{{0x00}})) << "the 256th wraps to 0";

    server->sendEvent(0x8002);
    server->sendEvent(0x8002);
    loop.watcher.pump();
    // The nth event carries a 32-bit length n and the bytes 0 to n - 1, so each one is a byte
    // longer than the last.
    EXPECT_EQ(events(0x8002), (std::vector<Bytes>{{0, 0, 0, 1, 0x00}, {0, 0, 0, 2, 0x00, 0x01}}));

    server->sendEvent(0x800A);
    loop.watcher.pump();
    // The head has 4 + 4 + 4 + 1 = 13 bytes. Sixteen entries of 4 + 4 + 1 bytes follow, four for
    // each bit pattern with its number from 1 to 4, which makes 157 bytes.
    Bytes complex = cat({be(0x1234, 4), be(0x1234, 4), be(0x1234, 4), {0xBA}});
    for (uint32_t bits : {0xBF8E147Bu, 0xC00E147Bu, 0xC0551EB8u, 0xC08E147Bu})
        for (int i = 0; i < 4; ++i)
            complex = cat({complex,
                           be(bits, 4),
                           be(bits, 4),
                           {static_cast<unsigned char>(((bits == 0xBF8E147Bu)   ? 1
                                                        : (bits == 0xC00E147Bu) ? 2
                                                        : (bits == 0xC0551EB8u) ? 3
                                                                                : 4))}});
    EXPECT_EQ(events(0x800A), std::vector<Bytes>{complex});
}

// Everything the reset has to clear is first given a value other than its start value; otherwise
// the zeros read afterwards would prove nothing.
TEST_F(ServerImpl, ResetClearsFieldsCountersAndTriggers)
{
    request(msg(39, REQUEST, 0x11, 1, {0x07}));
    request(msg(41, REQUEST, 0x11, 2, {0, 0, 0, 2, 4, 5}));
    command(3, {0, 100, 1});
    command(4, {0, 0, 1});
    EXPECT_EQ(after(0), (std::vector<int>{1}));
    // Takes the first 0x8002 event out of the inbox, so the check at the end sees only the one
    // sent after the reset.
    events(0x8002);
    command(1, {});
    // At one event a second, a trigger still running would have sent five.
    EXPECT_EQ(after(5000), std::vector<int>{}) << "the trigger stopped";
    EXPECT_EQ(request(msg(38, REQUEST, 0x11, 3, {})), msg(38, RESPONSE, 0x11, 3, {0x00}));
    EXPECT_EQ(request(msg(40, REQUEST, 0x11, 4, {})), msg(40, RESPONSE, 0x11, 4, {0, 0, 0, 0}));
    EXPECT_EQ(request(msg(44, REQUEST, 0x11, 5, {})), msg(44, RESPONSE, 0x11, 5, Bytes(13, 0)));
    server->sendEvent(0x8001);
    server->sendEvent(0x8002);
    loop.watcher.pump();
    // Both counters begin again: without the reset this would be 0x02, and the 0x8002 payload
    // below would have two bytes.
    EXPECT_EQ(events(0x8001), std::vector<Bytes>{{0x01}});
    EXPECT_EQ(events(0x8002), (std::vector<Bytes>{{0, 0, 0, 1, 0x00}}));
}

// The two bytes of method 2 are the delay and the length of the hidden phase in seconds, here 2
// and 5.
TEST_F(ServerImpl, SuspensionHidesAndOffersAgain)
{
    command(3, {0, 100, 1});
    EXPECT_EQ(after(0), (std::vector<int>{1}));
    // A phase not yet begun ignores a second start.
    command(2, {2, 5});
    // Would hide the service at once if it were taken; the echo below is still answered.
    command(2, {0, 5});
    EXPECT_EQ(request(msg(8, REQUEST, 0x11, 0x71, {0x33})), msg(8, RESPONSE, 0x11, 0x71, {0x33})) << "still offered";
    loop.watcher.advance(2000);
    // The trigger may still send while the delay runs, so these events are thrown away uncounted.
    events(0x8001);
    // Hidden: the triggers stopped and the UDP port is free.
    EXPECT_EQ(sdMethod(fromDaemon()), 2) << "stop offer";
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = loopbackIP();
    a.sin_port = udpPort.netPort();
    // The probe does not ask for address reuse, so the bind fails while another socket holds the
    // port. It is closed again before the service needs the port back.
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "the service's port is closed";
    ::close(probe);
    // 1 ms before the five seconds are over; the next step ends the phase.
    EXPECT_EQ(after(4999), std::vector<int>{});
    loop.watcher.advance(1);
    EXPECT_EQ(sdMethod(fromDaemon()), 19) << "offered again";
    EXPECT_EQ(after(10000), std::vector<int>{}) << "the trigger does not resume";
    EXPECT_EQ(request(msg(8, REQUEST, 0x11, 0x72, {0x34})), msg(8, RESPONSE, 0x11, 0x72, {0x34}));
}

TEST_F(ServerImpl, Answers)
{
    struct Case
    {
        const char* what;
        uint16_t method;
        Bytes request;
        Bytes response;
        uint8_t code;
    };
    Bytes three = {0, 0, 0, 3, 1, 2, 3};
    Bytes full = cat({{0, 0, 0, 0xFF}, Bytes(255, 0x42)});
    // "byte order" swaps the first two bytes and adds the third: 0x1234 gives 0x3412 + 0, and
    // 0xFFFF + 0xFF gives 0x000100FE, where the carry needs the wider result. For method 55 a
    // length of 3 is the smallest accepted; 2 and 0 give code 9 and an empty payload.
    const Case cases[] = {
        {"byte order", 31, {0x12, 0x34, 0x00}, {0x00, 0x00, 0x34, 0x12}, 0},
        {"byte order, carry", 31, {0xFF, 0xFF, 0xFF}, {0x00, 0x01, 0x00, 0xFE}, 0},
        {"min size 3", 55, three, three, 0},
        {"min size 255", 55, full, full, 0},
        {"min size 2", 55, {0, 0, 0, 2, 1, 2}, {}, 9},
        {"min size 0", 55, {0, 0, 0, 0}, {}, 9},
        {"ARP entry", 34, {0x01}, {0, 0, 0, 0}, 0},
        {"last UDP value", 60, {}, {0x00}, 0},
        {"last TCP value", 59, {}, {0x00}, 0},
        {"last multicast value", 61, {}, {0x00}, 0},
        {"forward before activation", 49, three, three, 0},
        {"interface version", 37, {}, {1, 0, 0}, 0},
    };
    uint16_t session = 0x200;
    for (const auto& c : cases)
    {
        ++session;
        EXPECT_EQ(request(msg(c.method, REQUEST, 0x22, session, c.request)),
                  msg(c.method, RESPONSE, 0x22, session, c.response, c.code))
            << c.what;
    }
    // DHCP and ARP updates answer nothing.
    command(27, {0x01});
    // command has already seen its marker answered first; this shows that nothing came after it
    // either.
    EXPECT_EQ(requester.pending(), 0);

    // The setter answers before its single notification; the getter follows.
    EXPECT_EQ(request(msg(39, REQUEST, 0x22, 0x302, {0x07})), msg(39, RESPONSE, 0x22, 0x302, {0x07}));
    // The notification goes to tester and the answer to requester, so each can be read without the
    // other in the way.
    const Bytes note = nextDatagram(tester);
    ASSERT_GE(note.size(), 17u);
    EXPECT_EQ(note[2] << 8 | note[3], 0x8006);
    EXPECT_EQ(note[16], 0x07);
    EXPECT_EQ(request(msg(38, REQUEST, 0x22, 0x303, {})), msg(38, RESPONSE, 0x22, 0x303, {0x07}));
    // The getter's round trip is over by now, so a second notification would have had time to
    // arrive.
    EXPECT_EQ(tester.pending(), 0) << "one notification";
}

// An answer of the other instance with no forwarded request kept is dropped,
// never sent to whoever sent the last request.
TEST_F(ServerImpl, StrayForwardAnswerIsDropped)
{
    // Gives the server a last requester, to whom a stray answer could go by mistake.
    EXPECT_EQ(request(msg(8, REQUEST, 0x33, 0x401, {0x01})), msg(8, RESPONSE, 0x33, 0x401, {0x01}));
    log.newLines();
    std::vector<uint8_t> value = {9};
    server->doClientResponse(value);
    EXPECT_EQ(log.newLines({"doClientResponse: no forwarded request"}).size(), 1u);
    EXPECT_EQ(requester.pending(), 0);
    EXPECT_EQ(tester.pending(), 0);
}

// A save returns a new key, counted from 1, and replaces the session held before, so the size
// stays 1 and the older key is dead.
TEST(SessionStore, KeepsOnlyTheLatestSession)
{
    CSomeIPSessionStore store;
    CSomeIPSession a, current;
    a.mClientID = 1;
    a.mSessionID = 10;
    const uint32_t first = store.saveSession(a);
    a.mSessionID = 11;
    const uint32_t second = store.saveSession(a);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_FALSE(store.restoreSession(first, current));
    // A failed restore leaves the target as it was.
    EXPECT_EQ(current.mSessionID, 0);
    EXPECT_TRUE(store.restoreSession(second, current));
    EXPECT_EQ(current.mClientID, 1);
    EXPECT_EQ(current.mSessionID, 11);
    // Restoring takes the session out, so one key cannot serve two answers.
    EXPECT_FALSE(store.restoreSession(second, current)) << "restored once";
}

} // namespace
