// The state machine with the real service objects: the drive's path through
// its states, the join states' pending targets, start-up mode, the waits and
// the service start-up.
#include "Fixture.hpp"

namespace
{

using namespace fsm_test;
typedef std::vector<std::string> Lines;

TEST_F(FsmTest, TheDriveFromPowerOnToGone)
{
    toReady();
    EXPECT_EQ(mounts(), std::string(kDevice) + " on " + kMountPoint + " type ext4 (rw,noatime)\n");
    EXPECT_EQ(fsm->modeFlags() & CHddMgrFsm::MODE_STARTUP, 0u);
    // Critical: unmounted and detached to standby; normal again: active and mounted.
    raise({trigExplicitEnvirCondCritical});
    ASSERT_TRUE(waitState(HDD_Detached));
    EXPECT_EQ(mounts(), "");
    raise({trigExplicitEnvirCondNormal});
    ASSERT_TRUE(waitState(Ready));
    // The drive goes.
    ASSERT_EQ(cmd("pin off"), "ok");
    ASSERT_TRUE(waitState(HDD_Unavailable));
    EXPECT_EQ(logLines({"transition <"}), (Lines{"Default: transition <Default> -> <Initializing>...",
                                                 "Default: transition <Initializing> -> <HDD_Available>...",
                                                 "Default: transition <HDD_Available> -> <Partitions_Available>...",
                                                 "Default: transition <Partitions_Available> -> <Ready>...",
                                                 "Default: transition <Ready> -> <Unmount_Job_Join>...",
                                                 "Default: transition <Unmount_Job_Join> -> <HDD_Detached>...",
                                                 "Default: transition <HDD_Detached> -> <Partitions_Available>...",
                                                 "Default: transition <Partitions_Available> -> <Ready>...",
                                                 "Default: transition <Ready> -> <Unmount_Job_Join>...",
                                                 "Default: transition <Unmount_Job_Join> -> <HDD_Unavailable>..."}));
    EXPECT_EQ(
        logLines({"'Early mounting' process finished", "all partitions unmounted", "Set HDD power mode"}),
        (Lines{"'Early mounting' process finished", "all partitions unmounted", "Set HDD power mode to 'STANDBY'",
               "Set HDD power mode to 'ACTIVE'", "'Early mounting' process finished", "all partitions unmounted"}));
    // The model saw standby (3), then active (1), and nothing after the drive went.
    EXPECT_EQ(modelEide(), (Lines{"eide /dev/hd0 selector=2 value=3", "eide /dev/hd0 selector=2 value=1"}));
    EXPECT_EQ(rec().with("publish DSYSHDDMgr::PartitionTableState"),
              (Lines{"publish DSYSHDDMgr::PartitionTableState 0", "publish DSYSHDDMgr::PartitionTableState 1",
                     "publish DSYSHDDMgr::PartitionTableState 1", "publish DSYSHDDMgr::PartitionTableState 0"}));
    EXPECT_EQ(rec().with("publish DSYSOnOff"),
              (Lines{"publish DSYSOnOff::OperatingState 1", "publish DSYSOnOff::OperatingState 2"}));
}

// From Ready, the triggers raised while the unmount's end is held, and the
// state after the cancel.
TEST_F(FsmTest, JoinStatesKeepTheMostUrgentTarget)
{
    struct SCase
    {
        std::vector<EHddMgrFsmTriggers> triggers;
        int pending; // after the triggers
        int final;
    };
    const std::vector<SCase> cases = {
        {{trigExplicitEnvirCondCritical, trigHddUnavailable}, HDD_Unavailable, HDD_Unavailable},
        {{trigHddUnavailable, trigExplicitEnvirCondCritical}, HDD_Unavailable, HDD_Unavailable},
        {{trigTerminate, trigExplicitEnvirCondCritical, trigHddUnavailable}, Terminating, Terminating},
        {{trigExplicitEnvirCondCritical, trigTerminate, trigHddUnavailable}, Terminating, Terminating},
        {{trigExplicitEnvirCondCritical, trigHddUnavailable, trigTerminate}, Terminating, Terminating},
        {{trigTerminate, trigHddUnavailable, trigExplicitEnvirCondCritical}, Terminating, Terminating},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const SCase& c = cases[i];
        if (i > 0)
        {
            pool->stop();
            fsm.reset();
            TearDown();
            hdd.reset();
            SetUp();
        }
        toReady();
        rec().hold();
        const unsigned before = fsm->pulsesTaken();
        for (EHddMgrFsmTriggers t : c.triggers)
            ASSERT_EQ(0, CHddMgrFsm::raiseTrigger(t));
        ASSERT_TRUE(plat::test::waitUntil([&] { return fsm->pulsesTaken() >= before + c.triggers.size(); }));
        ASSERT_TRUE(rec().waitHeld()) << i;
        EXPECT_EQ(fsm->state(), Unmount_Job_Join) << i;
        EXPECT_EQ(fsm->pendingAfterUnmountJob(), c.pending) << i;
        rec().release();
        ASSERT_TRUE(waitState(c.final)) << i << " " << CHddMgrFsm::stateName(fsm->state());
        EXPECT_EQ(fsm->pendingAfterUnmountJob(), 0) << i;
        EXPECT_EQ(rec().count("termination sequence"), c.final == Terminating ? 1u : 0u) << i;
        EXPECT_EQ(mounts(), "") << i;
    }
}

TEST_F(FsmTest, PartitionsSeenWhileUnavailableLeadBackToThemFromDetached)
{
    SOptions o;
    o.drive = false;
    start(o);
    ASSERT_TRUE(waitState(Initializing));
    // The drive was there once (the HDD wait is over), then went.
    raise({trigExitEarlyStartup, trigHddAvailable, trigHddUnavailable});
    ASSERT_EQ(fsm->state(), HDD_Unavailable);
    raise({trigPartitionsAvailable});
    EXPECT_EQ(fsm->state(), HDD_Unavailable);
    EXPECT_EQ(logged("Leaving trigger... UNSERVICED"), 1);
    EXPECT_TRUE(fsm->envFlags() & CHddMgrFsm::ENV_PARTITIONS_SEEN);
    raise({trigExplicitEnvirCondCritical, trigHddAvailable});
    ASSERT_EQ(fsm->state(), HDD_Detached);
    raise({trigExplicitEnvirCondNormal});
    EXPECT_EQ(logged("Default: transition <HDD_Detached> -> <Partitions_Available>..."), 1);
}

TEST_F(FsmTest, TerminateInDefaultAndTerminatingIsUnserviced)
{
    SOptions o;
    o.drive = false;
    start(o);
    ASSERT_TRUE(waitState(Initializing));
    raise({trigTerminate});
    ASSERT_EQ(fsm->state(), Terminating);
    raise({trigTerminate, trigNormalMode});
    EXPECT_EQ(fsm->state(), Terminating);
    EXPECT_EQ(logged("Leaving trigger... UNSERVICED"), 2);
    EXPECT_EQ(rec().count("termination sequence"), 1u);
}

TEST_F(FsmTest, InvalidAndUnspecifiedTriggers)
{
    SOptions o;
    o.drive = false;
    start(o);
    ASSERT_TRUE(waitState(Initializing));
    const unsigned before = fsm->pulsesTaken();
    EXPECT_EQ(CHddMgrFsm::raiseTrigger(EHddMgrFsmTriggers(16)), 22);
    EXPECT_EQ(logged("Default : ERROR: Called for invalid trigger [16]"), 1);
    raise({EHddMgrFsmTriggers(10)});
    EXPECT_EQ(fsm->pulsesTaken(), before + 1); // 16 sent nothing
    EXPECT_EQ(logged("Got unspecified pulse [value: 0xa"), 1);
    EXPECT_EQ(fsm->state(), Initializing);
}

TEST_F(FsmTest, ThePermitMountsAtOnceInPartitionsAvailable)
{
    SOptions o;
    o.strict = true;
    start(o);
    ASSERT_TRUE(waitState(Initializing));
    raise({trigExitEarlyStartup});
    ASSERT_TRUE(waitState(Partitions_Available));
    // Start-up mode ends with the persistency wait; the permit is still missing.
    ASSERT_TRUE(plat::test::waitUntil([&] { return !(fsm->modeFlags() & CHddMgrFsm::MODE_STARTUP); }));
    EXPECT_EQ(mounts(), "");
    EXPECT_GE(logged("Partition mounting is postponed (waitForOnOffPermit=1"), 1);
    EXPECT_TRUE(onOff->reportSwitchOnOffState(COnOffStateImpl::STATE_FULLY_OPERABLE));
    ASSERT_TRUE(waitState(Ready));
    EXPECT_EQ(mounts(), std::string(kDevice) + " on " + kMountPoint + " type ext4 (rw,noatime)\n");
    EXPECT_FALSE(fsm->waitForOnOffPermit());
}

} // namespace
