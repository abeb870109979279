// someip_finderd when its SD sender is lost with its link and comes back,
// and how it answers finds: another node's find of one local offer (unicast
// after the request-response delay, or multicast), and local finds of what
// other nodes offered. Host A runs the daemon; B and C hold the test's SD
// sockets.
#include "FinderdLab.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace finderd_recovery_test
{

using namespace finderd_daemon_test;

class FinderdRecovery : public FinderdLab
{
protected:
    // ip with args inside host n; true when it exited 0.
    bool ipOn(int host, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/usr/bin/ip"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto p = world.spawn("local", lab->wrap(host, argv));
        const int status = p->wait(scaledTimeout(10000));
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The offer machine's next line after the first line holding both texts.
    std::string offerMachineLineAfter(const std::string& text, const std::string& also) const
    {
        const auto all = slog();
        bool found = false;
        for (const auto& l : all)
        {
            if (found && l.find("COfferServiceAnnounceSTM::") != std::string::npos)
                return l;
            found = found || (l.find(text) != std::string::npos && l.find(also) != std::string::npos);
        }
        return {};
    }
};

TEST_F(FinderdRecovery, LostSDSenderIsStartedAgainAndTheOffersGoOutAgain)
{
    const std::string conf = writeConf("TO 4660 1 3000 50 100 20 3 200 10 10\n");
    const int c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int user = connectLocal();
    ASSERT_GE(user, 0);
    const Bytes cfg = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(user, request(19, 0, cfg)));
    // Into the main phase: the first offer, three repetitions, one cycle.
    uint16_t last = 0;
    for (int i = 0; i < 5; ++i)
    {
        Datagram d;
        ASSERT_TRUE(receiveEntry(c, kOfferEntry, d)) << i;
        last = sessionOf(d.bytes);
    }

    // A's link goes down with its routes: the next offer cannot be sent and
    // the sender closes. It is tried again while the link is down, and local
    // requests are still answered.
    const size_t repetitionPhases = countLog("CAnnounceSTM::setupRepetitionPhase() rep delay: ");
    ASSERT_TRUE(ipOn(1, {"link", "set", "eth0", "down"}));
    const int64_t downAt = realtimeNs();
    ASSERT_TRUE(waitLog("CSDServer::listenerLost: the SD sender is lost"));
    EXPECT_GE(countLog("CSDServer::unicastEntries: could not send message."), 1u);
    ASSERT_TRUE(waitLog("CSDServer::restartListener: the SD sender did not start, retrying every 123ms"));
    // Each failed attempt says why at debug level (the unicast listener's
    // test shows they are not written above it).
    const std::string attempt = "CMulticastHandler::start(): encountered error. Closing socket";
    ASSERT_TRUE(waitLog(attempt, 3));
    expectAnswered(user, 2, cfg);
    ASSERT_TRUE(ipOn(1, {"link", "set", "eth0", "up"}));
    ASSERT_TRUE(ipOn(1, {"route", "add", "224.0.0.0/4", "dev", "eth0"}));
    const long failed = recoveredAfter("SD sender");
    EXPECT_GE(failed, 3);
    EXPECT_EQ(static_cast<long>(countLog(attempt)), failed);

    // C hears the offer again, announced from its initial wait, its
    // sessions going on from before with the reboot flag still set.
    std::vector<Datagram> again;
    while (again.size() < 5)
    {
        Datagram d;
        ASSERT_TRUE(receiveEntry(c, kOfferEntry, d)) << again.size();
        if (d.arrivalNs < downAt)
            last = sessionOf(d.bytes); // sent before the link went down
        else
            again.push_back(d);
    }
    for (const auto& d : again)
    {
        const uint16_t s = sessionOf(d.bytes);
        EXPECT_GT(s, last);
        EXPECT_EQ(d.bytes, sdDatagram(s, 0xC0, kOfferEntry, kOfferOptions));
        last = s;
    }
    EXPECT_EQ(countLog("CAnnounceSTM::setupRepetitionPhase() rep delay: "), repetitionPhases + 1);

    // The user's connection was never closed: it still offers and is answered.
    pollfd p{user, POLLIN | POLLRDHUP, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    expectAnswered(user, 3, cfg);
}

// One local offer matches: a find that takes unicast answers is answered
// through the offer's machine.
TEST_F(FinderdRecovery, AFindOfOneOfferIsAnsweredByUnicastAfterTheDelayOrByMulticast)
{
    // Straight into the main phase, a cycle of 4 s, unicasts 150 ms late.
    const std::string conf = writeConf("TO 4660 1 3000 10 10 0 0 4000 150 150\n");
    const int b = sdSocket(), c = sdSocket(30490, 3, false);
    auto daemon = startDaemon({"-c", conf, "-v", "3"});
    const int user = connectLocal();
    ASSERT_GE(user, 0);
    ASSERT_TRUE(writeAll(user, request(19, 0, configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502))));
    uint16_t session = 1; // of C's messages
    auto find = [&](uint8_t flags)
    {
        const int64_t at = realtimeNs();
        sendTo(c, "10.209.0.1",
               sdDatagram(session++, flags, serviceEntry(0x00, 0, 0, 0x1234, 1, 1, 3, 0xFFFFFFFF), {}));
        return at;
    };

    // Just after a multicast offer: a unicast to C after the delay, on C's
    // own session.
    Datagram offer;
    ASSERT_TRUE(receiveEntry(b, kOfferEntry, offer));
    const int64_t asked = find(0xC0);
    Datagram answer;
    ASSERT_TRUE(receive(c, answer));
    EXPECT_EQ(answer.bytes, sdDatagram(1, 0xC0, kOfferEntry, kOfferOptions));
    EXPECT_GE((answer.arrivalNs - asked) / 1000000.0, 150.0 - 1);
    EXPECT_EQ(answer.from.sin_addr.s_addr, NetLab::ip(1));

    // More than half a cycle after the last multicast the group gets a fresh
    // offer at once instead; so does a find that takes no unicast.
    const int64_t laterNs = offer.arrivalNs + 2300 * 1000000LL - realtimeNs();
    std::this_thread::sleep_for(std::chrono::nanoseconds(laterNs > 0 ? laterNs : 0));
    uint16_t multicast = sessionOf(offer.bytes);
    for (uint8_t flags : {0xC0, 0x80})
    {
        const int64_t at = find(flags);
        Datagram d;
        ASSERT_TRUE(receiveEntry(b, kOfferEntry, d)) << int(flags);
        EXPECT_GE(d.arrivalNs, at);
        EXPECT_GT(sessionOf(d.bytes), multicast);
        multicast = sessionOf(d.bytes);
    }
    // The first find was delayed by the machine, the late one multicast at once.
    const std::string asking = "COfferServiceAnnounceSTM::unicast(): ";
    EXPECT_NE(offerMachineLineAfter(asking, "sessionid: 1").find("unicast(): announce delay: 150"), std::string::npos);
    EXPECT_NE(offerMachineLineAfter(asking, "sessionid: 2").find("COfferServiceAnnounceSTM::broadcast(): "),
              std::string::npos);

    // After that fresh multicast, a unicast again: C's second, and the
    // first since the late finds, so none of them went to C as well.
    const int64_t again = find(0xC0);
    ASSERT_TRUE(receive(c, answer));
    EXPECT_EQ(answer.bytes, sdDatagram(2, 0xC0, kOfferEntry, kOfferOptions));
    EXPECT_GE((answer.arrivalNs - again) / 1000000.0, 150.0 - 1);
}

TEST_F(FinderdRecovery, LocalFindsTakeRemoteOffersFirstAndPassStoppedOnesBy)
{
    const std::string conf = writeConf("");
    const int b = sdSocket(), c = sdSocket(30490, 3);
    auto daemon = startDaemon({"-c", conf, "-v", "4"});
    const int user = connectLocal(), finder = connectLocal();
    ASSERT_GE(finder, 0);
    const Bytes local = configRecord(0x1234, 1, 1, 0, "10.209.0.1", 30501, 30502);
    ASSERT_TRUE(writeAll(user, request(19, 0, local)));
    expectAnswered(user, 1, local);

    // C's offer, known after the local one, comes first in the answer.
    sendTo(c, "239.255.77.1",
           sdDatagram(1, 0xC0, offerEntry(0x1234, 2, 0xFFFFFF), endpoints("10.209.0.3", 40001, 40002)));
    ASSERT_TRUE(waitLog("CSDServer::handleRemoteOfferService: indside do"));
    ASSERT_TRUE(writeAll(finder, request(20, 2, findPayload(0x1234, 0xFFFF, 0xFF, 0xFFFFFFFF))));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)),
              notice(22, 2, configList({configRecord(0x1234, 2, 1, 0, "10.209.0.3", 40001, 40002), local})));

    // A specific find of C's stopped offer is neither answered nor announced.
    sendTo(c, "239.255.77.1", sdDatagram(2, 0xC0, offerEntry(0x5000, 1, 3), endpoints("10.209.0.3", 40011, 40012)));
    sendTo(c, "239.255.77.1", sdDatagram(3, 0xC0, offerEntry(0x5000, 1, 0), endpoints("10.209.0.3", 40011, 40012)));
    ASSERT_TRUE(waitLog("CSDServer::handleRemoteStopOfferService: "));
    const size_t announced = countLog("CSDServer::handleLocalFindService: announce is required");
    ASSERT_TRUE(writeAll(finder, request(20, 3, findPayload(0x5000, 1, 1, 0))));
    // A find of something unknown is announced; its entry on B, which the
    // other's would precede, bounds the wait for it.
    ASSERT_TRUE(writeAll(finder, request(20, 4, findPayload(0x7000, 1, 1, 0))));
    const Bytes stoppedFind = serviceEntry(0x00, 0, 0, 0x5000, 1, 1, 3, 0xFFFFFFFF);
    const Bytes unknownFind = serviceEntry(0x00, 0, 0, 0x7000, 1, 1, 3, 0xFFFFFFFF);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(10000));
    Datagram d;
    do
    {
        ASSERT_TRUE(receive(b, d) && std::chrono::steady_clock::now() < deadline);
        EXPECT_FALSE(firstEntryIs(d, stoppedFind)) << "the find of a stopped offer was announced";
    } while (!firstEntryIs(d, unknownFind));
    EXPECT_EQ(countLog("CSDServer::handleLocalFindService: announce is required"), announced + 1);
    // The finder's next answer is that of a later find.
    ASSERT_TRUE(writeAll(finder, request(20, 5, findPayload(0x1234, 1, 1, 0))));
    EXPECT_EQ(nextSomeIPMessage(finder, scaledTimeout(5000)), notice(22, 5, configList({local})));
}

} // namespace finderd_recovery_test
