#include <finderd/AnnounceSTM.hpp>

#include <someip/SDTimingConfig.hpp>
#include <someip/test/ManualClockWatcher.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string>
#include <vector>

using namespace SomeIPSD;

namespace
{

// Every send as "<m|u><ms since start>" plus "/stop" for TTL 0.
class RecordingSender : public ISDSender
{
public:
    explicit RecordingSender(SomeIP::CDispatcher& d, uint64_t start) : mDisp(d), mStart(start) {}
    int multicastEntry(const CSDEntry& e) override { return record('m', e); }
    int unicastEntry(const CSDEntry& e, const sockaddr* to) override
    {
        lastDestination = reinterpret_cast<const sockaddr_in*>(to)->sin_addr.s_addr;
        return record('u', e);
    }
    SomeIP::CDispatcher& dispatcher() override { return mDisp; }
    // Times from now on.
    void restart()
    {
        mStart = mDisp.nowMs();
        sent.clear();
    }

    std::vector<std::string> sent;
    uint32_t lastDestination = 0;

private:
    int record(char kind, const CSDEntry& e)
    {
        sent.push_back(kind + std::to_string(mDisp.nowMs() - mStart) + (e.mTTL == 0 ? "/stop" : ""));
        return 1;
    }
    SomeIP::CDispatcher& mDisp;
    uint64_t mStart;
};

class AnnounceMachines : public ::testing::Test
{
protected:
    AnnounceMachines() : watcher(disp) { disp.setWatcher(&watcher); }
    ~AnnounceMachines() override
    {
        offer.reset();
        find.reset();
        disp.setWatcher(nullptr);
    }

    std::shared_ptr<COfferServiceAnnounceSTM> makeOffer(const COfferServiceTimingConfig& t)
    {
        offerTiming = t;
        entry.mType = ENTRYTYPE_OFFER_SERVICE;
        return std::make_shared<COfferServiceAnnounceSTM>(sender, offerTiming, &entry);
    }
    std::shared_ptr<CFindServiceAnnounceSTM> makeFind(const CFindServiceTimingConfig& t)
    {
        findTiming = t;
        findEntry.mType = ENTRYTYPE_FIND_SERVICE;
        return std::make_shared<CFindServiceAnnounceSTM>(sender, findTiming, &findEntry);
    }
    static sockaddr_in peer()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("10.209.0.2");
        a.sin_port = htons(30490);
        return a;
    }
    const sockaddr* peerAddr() { return reinterpret_cast<const sockaddr*>(&peerStore); }

    SomeIP::CDispatcher disp;
    SomeIP::test::ManualClockWatcher watcher;
    RecordingSender sender{disp, watcher.nowMs()};
    COfferServiceTimingConfig offerTiming = COfferServiceTimingConfig::builtInDefault();
    CFindServiceTimingConfig findTiming = CFindServiceTimingConfig::builtInDefault();
    CSDEntry entry, findEntry;
    sockaddr_in peerStore = peer();
    std::shared_ptr<COfferServiceAnnounceSTM> offer;
    std::shared_ptr<CFindServiceAnnounceSTM> find;
};

using Sends = std::vector<std::string>;

TEST_F(AnnounceMachines, BuiltInTimingOfOffersAndFinds)
{
    offer = makeOffer(COfferServiceTimingConfig::builtInDefault());
    find = makeFind(CFindServiceTimingConfig::builtInDefault());
    offer->start();
    find->start();
    EXPECT_TRUE(sender.sent.empty());
    watcher.advance(2300);
    EXPECT_EQ(sender.sent, (Sends{"m10", "m10", "m40", "m40", "m100", "m100", "m220", "m220", "m1220", "m2220"}));
    EXPECT_EQ(offer->phase(), CAnnounceSTM::eMainPhase);
    EXPECT_EQ(find->phase(), CAnnounceSTM::eMainPhase);
    sender.sent.clear();
    find->stop(); // no offer came: the stop find goes out
    offer->stop();
    EXPECT_EQ(sender.sent, (Sends{"m2300/stop", "m2300/stop"}));
    watcher.advance(3000);
    EXPECT_EQ(sender.sent.size(), 2u);
}

// An offer ends the find's repetitions; its stop still goes out at the end.
TEST_F(AnnounceMachines, OfferReceivedEndsTheFind)
{
    find = makeFind(CFindServiceTimingConfig::builtInDefault());
    find->start();
    watcher.advance(50);
    find->onOfferRecieved();
    watcher.advance(1000);
    find->stop();
    EXPECT_EQ(sender.sent, (Sends{"m10", "m40", "m1050/stop"}));
}

TEST_F(AnnounceMachines, PhaseBoundsAndZeroes)
{
    // Initial bounds 0/0: the first send happens inside start.
    offer = makeOffer({3000, 0, 0, 30, 3, 1000, 10, 10});
    offer->start();
    EXPECT_EQ(sender.sent, (Sends{"m0"}));
    EXPECT_EQ(offer->phase(), CAnnounceSTM::eRepetitionPhase);
    offer.reset();

    // No repetitions: straight to the main phase.
    sender.restart();
    offer = makeOffer({3000, 10, 10, 30, 0, 1000, 10, 10});
    offer->start();
    watcher.advance(1010);
    EXPECT_EQ(sender.sent, (Sends{"m10", "m1010"}));
    offer.reset();

    // Cyclic delay 0: no offers in the main phase.
    sender.restart();
    offer = makeOffer({3000, 10, 10, 30, 1, 0, 10, 10});
    offer->start();
    watcher.advance(5000);
    EXPECT_EQ(sender.sent, (Sends{"m10", "m40"}));
    EXPECT_EQ(offer->phase(), CAnnounceSTM::eMainPhase);
    offer.reset();

    // Bounds 100/200: the first send from 100 to 199 ms after start, anew on every start.
    for (int i = 0; i < 8; ++i)
    {
        sender.restart();
        const uint64_t t0 = watcher.nowMs();
        find = makeFind({3000, 100, 200, 30, 3, 1000});
        find->start();
        watcher.advance(99);
        EXPECT_TRUE(sender.sent.empty());
        uint64_t at = 0;
        while (sender.sent.empty() && watcher.nowMs() - t0 < 300)
        {
            watcher.advance(1);
            at = watcher.nowMs() - t0;
        }
        EXPECT_GE(at, 100u);
        EXPECT_LE(at, 199u);
        find.reset();
    }
}

TEST_F(AnnounceMachines, StopSendsTtlZeroOnlyAfterAnnouncing)
{
    struct Case
    {
        unsigned stopAt;
        Sends sent;
    };
    const Case cases[] = {
        {5, {}},                                            // initial wait: nothing, no stop
        {20, {"m10", "m20/stop"}},                          // repetition
        {300, {"m10", "m40", "m100", "m220", "m300/stop"}}, // main
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stopAt);
        sender.restart();
        offer = makeOffer(COfferServiceTimingConfig::builtInDefault());
        offer->start();
        watcher.advance(c.stopAt);
        offer->stop();
        watcher.advance(2000);
        EXPECT_EQ(sender.sent, c.sent);
        EXPECT_EQ(offer->phase(), CAnnounceSTM::eNotRunning);
        offer.reset();
    }
}

TEST_F(AnnounceMachines, UnicastAnswersAndHalfCycleRule)
{
    offer = makeOffer(COfferServiceTimingConfig::builtInDefault());
    offer->start();
    watcher.advance(220 + 1000); // main phase; last multicast at 1220
    sender.sent.clear();
    watcher.advance(600);
    offer->unicast(7, peerAddr()); // 600 ms back of a 1000 ms cycle: a fresh multicast
    EXPECT_EQ(sender.sent, (Sends{"m1820"}));
    watcher.advance(400); // the cycle's own offer at 2220
    sender.sent.clear();
    watcher.advance(400);
    offer->unicast(8, peerAddr()); // 400 ms back: unicast after 10 ms
    EXPECT_TRUE(sender.sent.empty());
    watcher.advance(9);
    EXPECT_TRUE(sender.sent.empty());
    watcher.advance(1);
    EXPECT_EQ(sender.sent, (Sends{"u2630"}));
    EXPECT_EQ(sender.lastDestination, inet_addr("10.209.0.2"));

    // A pending unicast that fires after stop sends nothing.
    sender.sent.clear();
    offer->unicast(9, peerAddr());
    offer->stop();
    watcher.advance(50);
    EXPECT_EQ(sender.sent, (Sends{"m2630/stop"}));
    EXPECT_EQ(offer->exec(0x7FFFFFF0, 0), 0); // no timer of the machine
}

} // namespace
