// Three real most processes on the simulated ring: the master on local at
// position 0, slaves on "sa" (position 1, 0x0101) and "sb" (position 2,
// 0x0102), with most-probe clients on each node. The test waits for the
// probes' lines, the system-log markers and the ring's state.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::tabs;

namespace
{
class MostRing : public mostworld::MostWorld
{
protected:
    void SetUp() override
    {
        up("node local 1\nnode sa 2\nnode sb 3\n", "local,sa,sb");
        registries({"local", "sa", "sb"});
    }

    // The nodes' life-cycle watchers, started before most: each sees the
    // power component's first state.
    void watchers()
    {
        for (char const* node : {"local", "sa", "sb"})
            mWatchers.push_back(probe(node));
    }

    // The next central registry of the watcher's lines that holds slave A's
    // FBlock 0x22/0x01 (or lacks it).
    static bool regattr(CLined& watcher, bool holds)
    {
        for (std::string line = watcher.next("regattr"); !line.empty(); line = watcher.next("regattr"))
            if ((line.find("0x0101/0x2201") != std::string::npos) == holds)
                return true;
        return false;
    }

    std::vector<std::unique_ptr<CLined>> mWatchers;
};
} // namespace

TEST_F(MostRing, ThreeNodesScanFollowABreakAndEndOnSigterm)
{
    watchers();
    std::unique_ptr<CLined> a = most("sa", {"--devmode=slave"});
    std::unique_ptr<CLined> b = most("sb", {"--devmode=slave"});
    std::unique_ptr<CLined> master = most("local", {"--devmode=master"});
    // Each publishes "Disconnected", then "Off" once its network connected
    // (a watcher that connected after the connect answer sees "Off" alone); the master scans to OK.
    for (std::unique_ptr<CLined>& w : mWatchers)
    {
        EXPECT_TRUE(w->waitFor(tabs({"state", "Off"})));
        for (std::string const& l : w->with("state\t"))
            EXPECT_TRUE(l == tabs({"state", "Disconnected"}) || l == tabs({"state", "Off"})) << l;
    }
    EXPECT_TRUE(ringHas("ring locked mpr 3")) << mosttools::ringState();
    for (CLined* m : {master.get(), a.get(), b.get()})
        EXPECT_TRUE(logged(*m, "MARKER MOST::NET_ON")) << slogText(*m);
    EXPECT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
    // The slaves' shadows took the master's OK: their communication is OK.
    for (std::size_t i = 1; i < mWatchers.size(); ++i)
        EXPECT_FALSE(mWatchers[i]->withParts("commstate", {"\t1"}).empty()) << mWatchers[i]->text();

    // A break: network off on every node; healed, the ring locks again
    // and every node's network is on once more.
    ASSERT_EQ(0, mosttools::ringCtl("break 1"));
    EXPECT_TRUE(ringHas("ring unlocked")) << mosttools::ringState();
    for (CLined* m : {master.get(), a.get(), b.get()})
        EXPECT_TRUE(logged(*m, "MARKER MOST::NET_OFF")) << slogText(*m);
    ASSERT_EQ(0, mosttools::ringCtl("heal"));
    EXPECT_TRUE(ringHas("ring locked mpr 3")) << mosttools::ringState();
    for (CLined* m : {master.get(), a.get(), b.get()})
        EXPECT_TRUE(logged(*m, "MARKER MOST::NET_ON", 2)) << slogText(*m);
    EXPECT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK", 2)) << slogText(*master);

    // The rescan ends with the master's Configuration status to every
    // other node: once it crossed the ring, nothing is in flight.
    EXPECT_TRUE(fwtest::waitUntil(
        [&] {
            return mosttools::ringLines(*world, {"deliver ", "from=local to=03C8 fb=02 func=0A00 op=12 "}).size() >= 2;
        },
        mostworld::kWait));

    // SIGTERM ends every node's most with 0.
    for (CLined* m : {master.get(), a.get(), b.get()})
        EXPECT_EQ(0, terminate(*m)) << slogText(*m);
}

TEST_F(MostRing, AProbesFBlockOnOneSlaveIsRegisteredAndAnsweredFromTheOther)
{
    std::unique_ptr<CLined> a = most("sa", {"--devmode=slave"});
    std::unique_ptr<CLined> b = most("sb", {"--devmode=slave"});
    std::unique_ptr<CLined> master = most("local", {"--devmode=master"});
    EXPECT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
    std::unique_ptr<CLined> watcher = probe("local", "local");
    // The controller on slave B hears of the FBlock once it is in the
    // central registry.
    std::unique_ptr<CLined> controller = probe("sb", "sb");
    EXPECT_TRUE(controller->say("devctrls 2201"));
    std::unique_ptr<CLined> server = probe("sa", "sa");
    EXPECT_TRUE(server->say("devices 2201"));

    // The master's central registry holds it under slave A's ring address.
    EXPECT_FALSE(watcher->withParts("regattr", {"0x0101/0x2201"}).empty()) << slogText(*a);
    EXPECT_FALSE(controller->withParts("connect", {"0x0101", "0x2201"}).empty()) << slogText(*b);
    // On slave A the FBlock is active once the master listed it.
    EXPECT_FALSE(server->withParts("activate", {"0x2201"}).empty());

    // A Get from B is answered with A's Status.
    EXPECT_TRUE(mosttools::autoStatusOn(*server));
    EXPECT_TRUE(controller->say("send 0x0101 0x22 0x01 0x200 1"));
    EXPECT_FALSE(server->withParts("msg", {"0x22\t0x01\t0x200\t0x1"}).empty());
    EXPECT_FALSE(controller->withParts(tabs({"msg", "0x0101"}), {"0x22\t0x01\t0x200\t0xC\t01"}).empty())
        << controller->text();
}

TEST_F(MostRing, KillingASlavesMostBreaksTheRingAndItsRestartRejoinsAndRegistersItsFBlocksAgain)
{
    std::unique_ptr<CLined> a = most("sa", {"--devmode=slave"});
    std::unique_ptr<CLined> b = most("sb", {"--devmode=slave"});
    std::unique_ptr<CLined> master = most("local", {"--devmode=master"});
    ASSERT_TRUE(ringHas("ring locked mpr 3")) << mosttools::ringState();
    EXPECT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
    // Slave A's probe serves an FBlock, which the master's central registry
    // holds under A's ring address.
    std::unique_ptr<CLined> watcher = probe("local", "local");
    std::unique_ptr<CLined> server = probe("sa", "sa");
    EXPECT_TRUE(mosttools::autoStatusOn(*server));
    EXPECT_TRUE(server->say("devices 2201"));
    EXPECT_TRUE(regattr(*watcher, true)) << watcher->text();

    // Nobody drives sa's chip any more: it leaves the ring.
    ASSERT_TRUE(a->process().kill(SIGKILL));
    a->process().wait(mostworld::kWait);
    EXPECT_TRUE(ringHas("ring unlocked")) << mosttools::ringState();
    for (CLined* m : {master.get(), b.get()})
        EXPECT_TRUE(logged(*m, "MARKER MOST::NET_OFF")) << slogText(*m);
    EXPECT_TRUE(server->waitFor("disconnected"));

    // A new most on sa starts the chip again: the ring locks, every node's
    // network is on and the master's scan ends OK once more.
    a = most("sa", {"--devmode=slave"});
    EXPECT_TRUE(ringHas("ring locked mpr 3")) << mosttools::ringState();
    EXPECT_TRUE(logged(*a, "MARKER MOST::NET_ON")) << slogText(*a);
    for (CLined* m : {master.get(), b.get()})
        EXPECT_TRUE(logged(*m, "MARKER MOST::NET_ON", 2)) << slogText(*m);
    EXPECT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK", 2)) << slogText(*master);

    // The probe registers again at the new most, as a client does on a new
    // connection: the rescan left the FBlock out, and it comes back.
    EXPECT_TRUE(server->waitFor("connected"));
    EXPECT_TRUE(server->say("register sa"));
    EXPECT_TRUE(server->waitFor("client\t"));
    EXPECT_TRUE(server->say("devices 2201"));
    EXPECT_TRUE(regattr(*watcher, false)) << watcher->text();
    EXPECT_TRUE(regattr(*watcher, true)) << watcher->text();
    // A Get from slave B is answered with A's Status once B's copy of the
    // registry has the FBlock again (before that it is answered with an
    // Error).
    std::unique_ptr<CLined> controller = probe("sb", "sb");
    EXPECT_FALSE(controller->withParts("regattr", {"0x0101/0x2201"}).empty()) << controller->text();
    EXPECT_TRUE(controller->say("send 0x0101 0x22 0x01 0x200 1"));
    EXPECT_FALSE(controller->withParts(tabs({"msg", "0x0101"}), {"0x22\t0x01\t0x200\t0xC\t01"}).empty())
        << controller->text();

    for (CLined* m : {master.get(), a.get(), b.get()})
        EXPECT_EQ(0, terminate(*m)) << slogText(*m);
}
