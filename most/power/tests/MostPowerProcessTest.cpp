// The power component inside the real program most on the simulated ring,
// with most-probe as the unit's life-cycle master: what it publishes and
// answers while the network runs, and where the simulated INIC's faults at
// start-up leave it.
#include <testkit/FrameworkTest.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace mostpowerproc
{
using plat::test::Process;
using plat::test::World;

int const kBound = 20000;

class MostPowerProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.enter();
        mRegistry = fwtest::startNameregistry(mWorld, kBound);
        ASSERT_TRUE(mRegistry != nullptr);
        mRing = mWorld.spawn("local", {World::binary("most-ringsim"), "--ring", "local"});
        ASSERT_TRUE(mRing->expect("ready", nullptr, kBound));
    }

    // most on the node's simulated INIC, every text of the power component
    // and of the sub-system base in the system log.
    std::unique_ptr<Process> most()
    {
        std::string const tp = mWorld.dir() + "/most-power.tp";
        std::FILE* const f = std::fopen(tp.c_str(), "w");
        EXPECT_NE(nullptr, f);
        if (f != nullptr)
        {
            std::fputs("ZyTracePersistence 1.1.0\nsys_most_pf_power_ 62 04\nsys_most_mss_CGMOSTSubSystemBase 62 04\n",
                       f);
            std::fclose(f);
        }
        return mWorld.spawn("local", {World::binary("most"), "--tp=" + tp},
                            {"MOST_INIC_DEVICE=/dev/most/inic0", std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR});
    }
    std::unique_ptr<Process> probe() { return mWorld.spawn("local", {World::binary("most-probe")}); }

    // The probe's lines up to the first that starts with prefix (included);
    // empty when none comes.
    static std::vector<std::string> linesUntil(Process& p, std::string const& prefix)
    {
        std::vector<std::string> lines;
        std::string line;
        while (p.readLine(line, kBound))
        {
            lines.push_back(line);
            if (line.compare(0, prefix.size(), prefix) == 0)
                return lines;
        }
        ADD_FAILURE() << "no line '" << prefix << "' after " << lines.size() << " lines";
        return {};
    }
    // The published states among them.
    static std::vector<std::string> statesIn(std::vector<std::string> const& lines)
    {
        std::vector<std::string> states;
        for (std::string const& l : lines)
            if (l.compare(0, 6, "state\t") == 0)
                states.push_back(l.substr(6));
        return states;
    }
    // A life-cycle request and the probe's lines up to its answer.
    static std::vector<std::string> request(Process& p, std::string const& state)
    {
        EXPECT_TRUE(p.writeLine("state " + state));
        return linesUntil(p, "trigger\t" + state + "\t");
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
    bool ringLogged(std::string const& text) const
    {
        std::ifstream in(mWorld.nodeDir("local") + "/devsim/most-ringsim.log");
        std::string line;
        while (std::getline(in, line))
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::string inicLog() const
    {
        std::string all;
        for (std::string const& t : devsim::test::logTexts(devsim::test::logPath(mWorld, "local", "inic")))
            all += t + "\n";
        return all;
    }
    int count(Process const& p, std::string const& needle) const { return fwtest::countSlog(mWorld, p.pid(), needle); }
    bool waitForSlog(Process const& p, std::string const& needle) const
    {
        return fwtest::waitUntil([&] { return count(p, needle) > 0; }, kBound);
    }
    std::string log(Process const& p) const
    {
        std::string all;
        for (std::string const& text : fwtest::slogTexts(mWorld, p.pid()))
            all += text + "\n";
        return all;
    }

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
    std::unique_ptr<Process> master = probe();
    // "Disconnected" first, for a probe that came before the connect's answer.
    std::vector<std::string> const early = statesIn(linesUntil(*master, "state\tOff"));
    EXPECT_TRUE(early == std::vector<std::string>({"Off"}) ||
                early == std::vector<std::string>({"Disconnected", "Off"}))
        << log(*p);
    ASSERT_TRUE(fwtest::waitUntil([&] { return ringStatus().find("ring locked") != std::string::npos; }, kBound))
        << ringStatus() << log(*p);
    ASSERT_TRUE(waitForSlog(*p, kStart)) << log(*p);
    EXPECT_EQ(1, count(*p, "MPWR: OnOffClient - FAKE: connect to network immediately, without OnOff request"));
    EXPECT_EQ(1, count(*p, "MPWR: OnOffClientInt connect to network PWR_MASTER"));

    // A name outside the table, in the wrong case: refused, nothing published.
    std::vector<std::string> lines = request(*master, "on");
    EXPECT_EQ("trigger\ton\trefused", lines.back());
    EXPECT_TRUE(statesIn(lines).empty());
    EXPECT_EQ(1, count(*p, "MPWR: Srv TriggerNewState wrong: on"));

    lines = request(*master, "On");
    EXPECT_EQ("trigger\tOn\tok", lines.back());
    EXPECT_EQ(std::vector<std::string>({"On"}), statesIn(lines));

    // "Off" while the ring runs: published and answered, the ring stays up.
    lines = request(*master, "Off");
    EXPECT_EQ("trigger\tOff\tok", lines.back());
    EXPECT_EQ(std::vector<std::string>({"Off"}), statesIn(lines));

    // The published state once more: answered true, no notification; the
    // refused name after it is the fence that no late one came.
    lines = request(*master, "Off");
    EXPECT_EQ("trigger\tOff\tok", lines.back());
    std::vector<std::string> const fence = request(*master, "OFF");
    lines.insert(lines.end(), fence.begin(), fence.end());
    EXPECT_EQ("trigger\tOFF\trefused", lines.back());
    EXPECT_TRUE(statesIn(lines).empty());

    // The power component and the sub-system share MOSTThread: a stop that an
    // "Off" sent would have been handled, and traced, before the next answer.
    EXPECT_EQ(0, count(*p, kStop));
    EXPECT_EQ(0, count(*p, kSubsysStop));
    EXPECT_EQ(1, count(*p, kStart));
    std::string const status = ringStatus();
    EXPECT_NE(std::string::npos, status.find("node local pos 0 addr 0x0100 started\n")) << status;
    EXPECT_NE(std::string::npos, status.find("ring locked")) << status;
    EXPECT_FALSE(ringLogged("cmd=stop"));

    ASSERT_TRUE(p->kill(SIGTERM));
    EXPECT_LE(0, p->wait(kBound));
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
        ASSERT_TRUE(waitForSlog(*p, c.trace)) << log(*p) << inicLog();
        std::unique_ptr<Process> master = probe();
        std::vector<std::string> lines = linesUntil(*master, std::string("state\t") + c.state);
        // A refused request as the fence: nothing published after the fault.
        std::vector<std::string> const fence = request(*master, "on");
        lines.insert(lines.end(), fence.begin(), fence.end());
        EXPECT_EQ(std::vector<std::string>({c.state}), statesIn(lines)) << log(*p);
        EXPECT_EQ(1, count(*p, c.trace));
        EXPECT_EQ(c.starts, count(*p, kStart));
        EXPECT_FALSE(ringLogged("cmd=start local"));
        EXPECT_NE(std::string::npos, ringStatus().find("ring unlocked")) << ringStatus();

        ASSERT_TRUE(p->kill(SIGTERM));
        EXPECT_LE(0, p->wait(kBound));
        if (c.restore != nullptr)
        {
            EXPECT_EQ("ok\n", devsim::test::controlAsk("inic", c.restore));
        }
    }
}
} // namespace mostpowerproc
