// someip_finderd when its SD sender is lost with its link and comes back.
// Host A runs the daemon; C holds the test's SD socket.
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
    ASSERT_TRUE(waitLog("CSDServer::sdSenderLost: restarting the SD sender every 123ms"));
    EXPECT_GE(countLog("CSDServer::unicastEntries: could not send message."), 1u);
    ASSERT_TRUE(waitLog("CSDServer::restartSDSender: SD sender not started, will retry in 123ms", 2));
    expectAnswered(user, 2, cfg);
    ASSERT_TRUE(ipOn(1, {"link", "set", "eth0", "up"}));
    ASSERT_TRUE(ipOn(1, {"route", "add", "224.0.0.0/4", "dev", "eth0"}));
    ASSERT_TRUE(waitLog("CSDServer::restartSDSender: SD sender restarted"));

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

} // namespace finderd_recovery_test
