// The power component inside the real program most on the simulated ring,
// with most-probe as the unit's life-cycle master: what it publishes and
// answers while the network runs, and where the simulated INIC's faults at
// start-up leave it.
#include "LinedProcess.hpp"

#include <devsim/test/Host.hpp>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace mostpowerproc
{
using mosttools::CLined;
using mosttools::kWait;
using mosttools::tabs;
using plat::test::Process;
using plat::test::World;

class MostPowerProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld, kWait);
        ASSERT_TRUE(mRegistry != nullptr);
        mRing = mWorld.spawn("local", {World::binary("most-ringsim"), "--ring", "local"});
        ASSERT_TRUE(mRing->expect("ready", nullptr, kWait));
    }

    // most on the node's simulated INIC, every text of the power component
    // and of the MOST server's scopes in the system log.
    std::unique_ptr<Process> most()
    {
        return mWorld.spawn("local",
                            {World::binary("most"), mosttools::traceOption(mWorld, "sys_most_pf_power_ 62 04\n")},
                            {"MOST_INIC_DEVICE=/dev/most/inic0", std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR});
    }
    std::unique_ptr<CLined> master()
    {
        return std::unique_ptr<CLined>(new CLined(mWorld.spawn("local", {World::binary("most-probe")})));
    }
    // A life-cycle request and its answer.
    static std::string request(CLined& master, std::string const& state)
    {
        EXPECT_TRUE(master.say("state " + state));
        return master.next(tabs({"trigger", state, ""}));
    }
    // Every state the master saw published.
    static std::vector<std::string> states(CLined const& master)
    {
        std::vector<std::string> out;
        for (std::string const& l : master.with("state\t"))
            out.push_back(l.substr(6));
        return out;
    }

    std::string ringStatus() const
    {
        int const fd = plat_open("/dev/most/ringctl", O_RDONLY);
        char buf[1024];
        ssize_t const n = fd < 0 ? -1 : plat_read(fd, buf, sizeof buf);
        if (fd >= 0)
            plat_close(fd);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }
    std::string inicLog() const
    {
        std::string all;
        for (std::string const& t : devsim::test::logTexts(devsim::test::logPath(mWorld, "local", "inic")))
            all += t + "\n";
        return all;
    }

    int count(Process const& p, std::string const& needle) const { return fwtest::countSlog(mWorld, p.pid(), needle); }
    std::string log(Process const& p) const { return mosttools::processLog(mWorld, p.pid()); }

    World mWorld;
    std::unique_ptr<Process> mRegistry;
    std::unique_ptr<Process> mRing;
};

char const* const kStart = "MPWR: OnOffClientInt - trigger startup diag: 0";
char const* const kStop = "MPWR: OnOffClientInt trigger shutdown diag";
char const* const kSubsysStop = "CGMOSTSubSystemBase::requestShutdownNetwork()";

// Forced power-on: connected and started by itself, "Off" until a request
// says otherwise (no start answer says success); then every valid request
// is published and answered true, and none touches the running network.
TEST_F(MostPowerProcess, LifeCycleRequestsOnTheRunningRing)
{
    std::unique_ptr<Process> p = most();
    std::unique_ptr<CLined> lc = master();
    ASSERT_TRUE(lc->waitFor("state\tOff")) << log(*p);
    // "Disconnected" first, for a master that came before the connect's answer.
    std::vector<std::string> const early = states(*lc);
    EXPECT_TRUE(early == std::vector<std::string>({"Off"}) ||
                early == std::vector<std::string>({"Disconnected", "Off"}))
        << lc->text();
    ASSERT_TRUE(fwtest::waitUntil([&] { return ringStatus().find("ring locked") != std::string::npos; }, kWait))
        << ringStatus() << log(*p);
    ASSERT_TRUE(fwtest::waitUntil([&] { return count(*p, kStart) > 0; }, kWait)) << log(*p);
    EXPECT_EQ(1, count(*p, "MPWR: OnOffClient - FAKE: connect to network immediately, without OnOff request"));
    EXPECT_EQ(1, count(*p, "MPWR: OnOffClientInt connect to network PWR_MASTER"));

    // A name outside the table, in the wrong case: refused, nothing published.
    EXPECT_EQ("trigger\ton\trefused", request(*lc, "on"));
    EXPECT_EQ(1, count(*p, "MPWR: Srv TriggerNewState wrong: on"));
    // The states come before their answers.
    EXPECT_EQ("trigger\tOn\tok", request(*lc, "On"));
    EXPECT_EQ("On", states(*lc).back());
    // "Off" while the ring runs: published and answered, the ring stays up.
    EXPECT_EQ("trigger\tOff\tok", request(*lc, "Off"));
    EXPECT_EQ("Off", states(*lc).back());
    std::size_t const published = states(*lc).size();
    // The published state once more: answered true, no notification; the
    // refused name after it is the fence that no late one came.
    EXPECT_EQ("trigger\tOff\tok", request(*lc, "Off"));
    EXPECT_EQ("trigger\tOFF\trefused", request(*lc, "OFF"));
    EXPECT_EQ(published, states(*lc).size()) << lc->text();
    EXPECT_EQ(early.size() + 2, published) << lc->text();

    // The power component and the sub-system share MOSTThread: a stop that an
    // "Off" sent would have been handled, and traced, before the next answer.
    EXPECT_EQ(0, count(*p, kStop));
    EXPECT_EQ(0, count(*p, kSubsysStop));
    EXPECT_EQ(1, count(*p, kStart));
    std::string const status = ringStatus();
    EXPECT_NE(std::string::npos, status.find("node local pos 0 addr 0x0100 started\n")) << status;
    EXPECT_NE(std::string::npos, status.find("ring locked")) << status;
    EXPECT_TRUE(mosttools::ringLines(mWorld, {"cmd=stop"}).empty());

    ASSERT_TRUE(p->kill(SIGTERM));
    EXPECT_LE(0, p->wait(kWait));
}

// The simulated INIC's faults at start-up; no retry follows either.
TEST_F(MostPowerProcess, StartUpFaultsOfTheInicLeaveTheirStates)
{
    struct SCase
    {
        char const* fault;   // for the INIC's control node before most opens the chip
        char const* trace;   // the power component's answer to it
        char const* state;   // the state it stays in
        int starts;          // start requests sent
        char const* restore; // after the run
    };
    SCase const cases[] = {
        // Power lost as the ring stack first reads the chip: NetNotReady
        // answers the connect with 0.
        {"fault cut inic0 req=reg-r", "MPWR: OnOffClientInt connect network failed", "Disconnected", 0,
         "power inic0 on"},
        // The start command refused once with EBUSY: the start answered 2.
        {"fault busy inic0 req=reg-w match=1800000001", "MPWR: StartNetwork fails - Most Chip busy", "Off", 1, nullptr},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ("ok\n", devsim::test::controlAsk("inic", c.fault));
        std::unique_ptr<Process> p = most();
        ASSERT_TRUE(fwtest::waitUntil([&] { return count(*p, c.trace) > 0; }, kWait)) << log(*p) << inicLog();
        std::unique_ptr<CLined> lc = master();
        ASSERT_TRUE(lc->waitFor(std::string("state\t") + c.state));
        // A refused request as the fence: nothing published after the fault.
        EXPECT_EQ("trigger\ton\trefused", request(*lc, "on"));
        EXPECT_EQ(std::vector<std::string>({c.state}), states(*lc)) << log(*p);
        EXPECT_EQ(1, count(*p, c.trace));
        EXPECT_EQ(c.starts, count(*p, kStart));
        EXPECT_TRUE(mosttools::ringLines(mWorld, {"cmd=start local"}).empty());
        EXPECT_NE(std::string::npos, ringStatus().find("ring unlocked")) << ringStatus();

        ASSERT_TRUE(p->kill(SIGTERM));
        EXPECT_LE(0, p->wait(kWait));
        if (c.restore != nullptr)
        {
            EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", c.restore));
        }
    }
}
} // namespace mostpowerproc
