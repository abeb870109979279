// The on/off state logic as sequences of reports and master requests,
// against the states it publishes and the actions it takes.
#include <Links.hpp>

#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/OnOffStateImpl.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using namespace NHddMgrGeneral;
using links::rec;
typedef std::vector<std::string> Calls;
typedef COnOffStateImpl S;

// The recorded line up to its value; a case adds the number as text. In the sequences below 1 goes
// with operable, 2 with fully operable, 3 with shutdown, 4 with prepare shutdown and 5 with error.
const std::string kPost = "publish DSYSOnOff::OperatingState ";

class OnOff : public ::testing::Test
{
protected:
    // env is a member and so is built before this runs; the reset comes last to drop whatever its
    // construction and the set-up recorded.
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        rec().reset();
    }
    void TearDown() override { HMCommon::setVerbosity(1); }
    // The calls of a step, without the environment controller's own start-up-mode exit lines.
    static Calls actions()
    {
        // Taking the record also empties it, so each check sees just the calls since the one
        // before. The 31 is the length of the literal prefix and must change with it.
        Calls out;
        for (const std::string& c : rec().take())
            if (c.compare(0, 31, "publish DSYSHDDMgrDebug::DebugM") != 0)
                out.push_back(c);
        return out;
    }

    plat::test::World world;
    CEnvironmentController env;
};

// With false as the first argument the reports alone move the state up: set-up done gives 1, the
// drive's connection gives 2. Of the requests, the current state and shutdown are accepted here.
TEST_F(OnOff, DefaultModel)
{
    S s(false, env);
    s.reportDsiSetupDone();
    EXPECT_EQ(actions(), (Calls{kPost + "1"}));
    s.reportEideConnectionState(true);
    EXPECT_EQ(actions(), (Calls{kPost + "2"}));
    EXPECT_FALSE(s.reportSwitchOnOffState(S::STATE_PREPARE_SHUTDOWN));
    EXPECT_FALSE(s.reportSwitchOnOffState(S::STATE_OPERABLE));
    EXPECT_TRUE(s.reportSwitchOnOffState(S::STATE_FULLY_OPERABLE)); // the current state
    EXPECT_EQ(actions(), Calls{});
    EXPECT_TRUE(s.reportSwitchOnOffState(S::STATE_SHUTDOWN));
    // Accepting shutdown only raises the trigger. The state itself changes, and 3 is published,
    // when the termination is reported.
    EXPECT_EQ(actions(), (Calls{"trigTerminate"}));
    s.reportTermination();
    EXPECT_EQ(actions(), (Calls{kPost + "3"}));
    EXPECT_EQ(s.state(), S::STATE_SHUTDOWN);
    EXPECT_FALSE(s.reportSwitchOnOffState(S::STATE_FULLY_OPERABLE));
}

// Each case: steps in order, then the calls they made together.
struct SStrictCase
{
    const char* name;
    std::vector<std::function<void(S&)>> steps;
    Calls calls;
    // The state after the last step, which can lag behind the last accepted request: op, prepare,
    // up ends in STATE_OPERABLE because standby was not reported yet.
    int state;
};

// This helper and the next two check acceptance, not arrival: full before the drive returns true
// while the published state stays at 1.
void op(S& s)
{
    EXPECT_TRUE(s.reportSwitchOnOffState(S::STATE_OPERABLE));
}
void full(S& s)
{
    EXPECT_TRUE(s.reportSwitchOnOffState(S::STATE_FULLY_OPERABLE));
}
void prepare(S& s)
{
    EXPECT_TRUE(s.reportSwitchOnOffState(S::STATE_PREPARE_SHUTDOWN));
}
void up(S& s)
{
    s.reportEideConnectionState(true);
}
void down(S& s)
{
    s.reportEideConnectionState(false);
}

// With true the master's requests lead, and one that cannot be met yet is kept. In op, full, up
// the request waits at 1, and the drive's report then publishes 2 and raises the permit.
TEST_F(OnOff, StrictModel)
{
    const std::vector<SStrictCase> cases = {
        {"dsi start publishes nothing", {[](S& s) { s.reportDsiSetupDone(); }}, {}, S::STATE_UNLOADED},
        {"fully operable before the drive, granted when it comes",
         {op, full, up},
         {kPost + "1", kPost + "2", "trigOnOffAllowFullyOperable", "trigStartupModeExit"},
         S::STATE_FULLY_OPERABLE},
        {"fully operable before the drive, the wait expires",
         {op, full, [](S& s) { s.reportEideWaitTimeout(); }},
         {kPost + "1", kPost + "5"},
         S::STATE_ERROR},
        {"fully operable after the wait without a drive is an error",
         {op, [](S& s) { s.reportEideWaitTimeout(); }, full},
         {kPost + "1", kPost + "5"},
         S::STATE_ERROR},
        {"critical: state and permit, no forced normal operation",
         {[](S& s) { s.reportEnvConditions(true); }, op, up, full},
         {kPost + "1", kPost + "2", "trigOnOffAllowFullyOperable"},
         S::STATE_FULLY_OPERABLE},
        {"the permit only on the first grant",
         {op, up, full, prepare, [](S& s) { s.reportStandby(); }, full},
         {kPost + "1", kPost + "2", "trigOnOffAllowFullyOperable", "trigStartupModeExit",
          "trigExplicitEnvirCondCritical", kPost + "4", kPost + "2", "trigExplicitEnvirCondNormal"},
         S::STATE_FULLY_OPERABLE},
        {"prepare shutdown with the drive up: partial shutdown, published on standby",
         {op, up, prepare, [](S& s) { s.reportStandby(); }},
         {kPost + "1", "trigExplicitEnvirCondCritical", kPost + "4"},
         S::STATE_PREPARE_SHUTDOWN},
        {"prepare shutdown before the drive, partial shutdown when it comes",
         {op, prepare, up},
         {kPost + "1", "trigExplicitEnvirCondCritical"},
         S::STATE_OPERABLE},
        {"prepare shutdown pending, the drive goes away",
         {op, up, prepare, down},
         {kPost + "1", "trigExplicitEnvirCondCritical", kPost + "5"},
         S::STATE_ERROR},
        {"partition mount publishes fully operable and drops the requests",
         {op, prepare, [](S& s) { s.reportPartitionMount(); }, up},
         {kPost + "1", kPost + "2"},
         S::STATE_FULLY_OPERABLE},
        {"after shutdown was accepted fully operable is refused",
         {op, [](S& s) { EXPECT_TRUE(s.reportSwitchOnOffState(S::STATE_SHUTDOWN)); },
          [](S& s) { EXPECT_FALSE(s.reportSwitchOnOffState(S::STATE_FULLY_OPERABLE)); },
          [](S& s) { EXPECT_TRUE(s.reportSwitchOnOffState(S::STATE_SHUTDOWN)); }},
         {kPost + "1", "trigTerminate", "trigTerminate"},
         S::STATE_OPERABLE},
        {"error and unloaded are never accepted",
         {[](S& s) { EXPECT_FALSE(s.reportSwitchOnOffState(S::STATE_ERROR)); },
          [](S& s) { EXPECT_TRUE(s.reportSwitchOnOffState(S::STATE_UNLOADED)); }, op,
          [](S& s) { EXPECT_FALSE(s.reportSwitchOnOffState(S::STATE_UNLOADED)); }},
         {kPost + "1"},
         S::STATE_OPERABLE},
    };
    for (const SStrictCase& c : cases)
    {
        rec().reset();
        // Controller and logic are both new for each case, so that a critical condition or a
        // pending request of one case cannot reach the next.
        CEnvironmentController fresh;
        S s(true, fresh);
        for (const auto& step : c.steps)
            step(s);
        EXPECT_EQ(actions(), c.calls) << c.name;
        EXPECT_EQ(s.state(), c.state) << c.name;
        // A flag in this mask that outlives its step is fatal at a later report, as the next test
        // shows, so none may be left here.
        EXPECT_EQ(s.flags() & S::MASK_ACTION_FLAGS, 0u) << c.name;
    }
}

TEST_F(OnOff, ALeftoverActionFlagIsFatal)
{
    // The statement runs in a child process, whose exit leaves the parent and its env as they
    // were.
    EXPECT_EXIT(
        {
            S s(true, env);
            s.setFlagsForTests(S::FG_INF_EIDE_WAIT | S::FG_ACT_SHUTDOWN);
            s.reportStandby();
        },
        ::testing::ExitedWithCode(255), "");
    // The child wrote this line and the parent counts it, so the log has to live outside the
    // child's memory.
    EXPECT_EQ(hddmgr_test::logCount(world, "Fatal error : '!(mFlags & MASK_ACTION_FLAGS)' is not true!"), 1);
}

} // namespace
