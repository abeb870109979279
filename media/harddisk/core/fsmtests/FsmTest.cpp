// The state machine with the real service objects: the drive's path through
// its states, the join states' pending targets, start-up mode, the waits and
// the service start-up.
#include "Fixture.hpp"

#include <hddmgr_common/HMNameTables.hpp>

namespace
{

using namespace fsm_test;
// The expected lists are written as (Lines{...}) with outer parentheses because the preprocessor
// would otherwise split the macro's arguments at the commas inside the braces.
typedef std::vector<std::string> Lines;

// One full run: mount, version request, detach under a critical environment, return, and loss of
// the drive. The checks at the end compare complete ordered lists, so an additional transition,
// power command or published value fails the test as surely as a missing one.
TEST_F(FsmTest, TheDriveFromPowerOnToGone)
{
    toReady();
    EXPECT_EQ(mounts(), std::string(kDevice) + " on " + kMountPoint + " type ext4 (rw,noatime)\n");
    EXPECT_EQ(fsm->modeFlags() & CHddMgrFsm::MODE_STARTUP, 0u);
    // The drive's three vendor entries answer the version request.
    NHDDMgrDSI::CDSIJob version;
    version.requestId = NHDDMgrDSI::REQUEST_GET_VERSION_INFO;
    ASSERT_TRUE(jobs->addDSIJob(version));
    ASSERT_TRUE(plat::test::waitUntil([&] { return rec().with("response 30").size() == 1; }));
    const std::string answer = rec().with("response 30")[0];
    // The first 30 characters end inside the model name, after "TEST DI" of "TEST DISK". The count
    // of '=' below then shows that three entries came, without fixing the text of the other two.
    EXPECT_EQ(answer.substr(0, 30), "response 30 1 HDDModel=TEST DI") << answer;
    EXPECT_EQ(std::count(answer.begin(), answer.end(), '='), 3) << answer;
    // Critical: unmounted and detached to standby; normal again: active and mounted.
    raise({trigExplicitEnvirCondCritical});
    // raise() returns when the trigger has been taken, but the unmount still has to finish before
    // the machine leaves Unmount_Job_Join. The state therefore needs a wait of its own here.
    ASSERT_TRUE(waitState(HDD_Detached));
    EXPECT_EQ(mounts(), "");
    raise({trigExplicitEnvirCondNormal});
    ASSERT_TRUE(waitState(Ready));
    // The drive goes.
    ASSERT_EQ(cmd("pin off"), "ok");
    ASSERT_TRUE(waitState(HDD_Unavailable));
    // Both ways out of Ready pass through Unmount_Job_Join, and only the target behind it differs:
    // HDD_Detached for the critical condition, HDD_Unavailable for the missing drive. The return
    // from HDD_Detached goes straight to Partitions_Available, without HDD_Available in between.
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
    // The first unmount is followed by STANDBY and the return begins with ACTIVE before the second
    // mounting. The last unmount has no power line after it, as there is no drive left to command.
    EXPECT_EQ(
        logLines({"'Early mounting' process finished", "all partitions unmounted", "Set HDD power mode"}),
        (Lines{"'Early mounting' process finished", "all partitions unmounted", "Set HDD power mode to 'STANDBY'",
               "Set HDD power mode to 'ACTIVE'", "'Early mounting' process finished", "all partitions unmounted"}));
    // The model saw standby (3), then active (1), and nothing after the drive went.
    EXPECT_EQ(modelEide(), (Lines{"eide /dev/hd0 selector=2 value=3", "eide /dev/hd0 selector=2 value=1"}));
    // The first 0 belongs to the start and the last to the loss of the drive. Detaching adds no
    // value of its own between the two 1s.
    EXPECT_EQ(rec().with("publish DSYSHDDMgr::PartitionTableState"),
              (Lines{"publish DSYSHDDMgr::PartitionTableState 0", "publish DSYSHDDMgr::PartitionTableState 1",
                     "publish DSYSHDDMgr::PartitionTableState 1", "publish DSYSHDDMgr::PartitionTableState 0"}));
    // Two values cover the whole run: neither the detour through standby nor the loss of the drive
    // publishes another operating state.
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
    // The order of urgency is Terminating, then HDD_Unavailable, then HDD_Detached. In the first
    // case the pending target rises from HDD_Detached to HDD_Unavailable; in the second the later
    // critical trigger must not lower it again. The last four place trigTerminate first, in the
    // middle and last, and it wins each time.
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
        // From the second case on, the process is rebuilt. The old model has to end before SetUp()
        // and toReady() bring up a fresh one, and SetUp() also clears the recorder, so the counts
        // below belong to one case only.
        if (i > 0)
        {
            pool->stop();
            fsm.reset();
            TearDown();
            hdd.reset();
            SetUp();
        }
        toReady();
        // The hold has to be in place before the first trigger. Otherwise the unmount could finish
        // and the machine leave the join state before the remaining triggers arrive.
        rec().hold();
        const unsigned before = fsm->pulsesTaken();
        for (EHddMgrFsmTriggers t : c.triggers)
            ASSERT_EQ(0, CHddMgrFsm::raiseTrigger(t));
        ASSERT_TRUE(plat::test::waitUntil([&] { return fsm->pulsesTaken() >= before + c.triggers.size(); }));
        // Two things must be true before the state is read: the triggers have all been taken, and
        // the unmount's end has arrived at the hold. Only then is Unmount_Job_Join sure to stay
        // until the release.
        ASSERT_TRUE(rec().waitHeld()) << i;
        EXPECT_EQ(fsm->state(), Unmount_Job_Join) << i;
        EXPECT_EQ(fsm->pendingAfterUnmountJob(), c.pending) << i;
        rec().release();
        ASSERT_TRUE(waitState(c.final)) << i << " " << CHddMgrFsm::stateName(fsm->state());
        // 0 stands for no pending target. A value left behind would steer the next unmount to a
        // state nobody asked for.
        EXPECT_EQ(fsm->pendingAfterUnmountJob(), 0) << i;
        // The termination sequence belongs to Terminating alone, so the first two cases must
        // record none.
        EXPECT_EQ(rec().count("termination sequence"), c.final == Terminating ? 1u : 0u) << i;
        EXPECT_EQ(mounts(), "") << i;
    }
}

// No model runs here, so the drive and partition events are raised by hand. The point is that a
// trigger which changes no state can still leave a lasting mark that decides a later transition.
TEST_F(FsmTest, PartitionsSeenWhileUnavailableLeadBackToThemFromDetached)
{
    SOptions o;
    o.drive = false;
    start(o);
    ASSERT_TRUE(waitStarted());
    // The drive was there once (the HDD wait is over), then went.
    raise({trigExitEarlyStartup, trigHddAvailable, trigHddUnavailable});
    ASSERT_EQ(fsm->state(), HDD_Unavailable);
    raise({trigPartitionsAvailable});
    EXPECT_EQ(fsm->state(), HDD_Unavailable);
    // The trigger counts as unserviced and yet its news is kept: the flag checked next is set
    // although the state did not change.
    EXPECT_EQ(unserviced("trigPartitionsAvailable"), 1);
    EXPECT_TRUE(fsm->envFlags() & CHddMgrFsm::ENV_PARTITIONS_SEEN);
    // The critical condition comes while the drive is away and is remembered. When the drive
    // appears, the machine therefore goes to HDD_Detached and not to HDD_Available.
    raise({trigExplicitEnvirCondCritical, trigHddAvailable});
    ASSERT_EQ(fsm->state(), HDD_Detached);
    raise({trigExplicitEnvirCondNormal});
    // The log is checked and not the current state, because it still shows the transition if the
    // machine has already moved on.
    EXPECT_EQ(logged("Default: transition <HDD_Detached> -> <Partitions_Available>..."), 1);
}

TEST_F(FsmTest, TerminateInDefaultAndTerminatingIsUnserviced)
{
    SOptions o;
    o.drive = false;
    start(o);
    ASSERT_TRUE(waitStarted());
    // Raised in Initializing, this first trigTerminate is serviced. Only the one below, raised in
    // Terminating, is left unserviced, hence the count of 1 and a single termination sequence.
    raise({trigTerminate});
    ASSERT_EQ(fsm->state(), Terminating);
    raise({trigTerminate, trigNormalMode});
    EXPECT_EQ(fsm->state(), Terminating);
    EXPECT_EQ(unserviced("trigTerminate"), 1);
    EXPECT_EQ(unserviced("trigNormalMode"), 1);
    EXPECT_EQ(rec().count("termination sequence"), 1u);
}

TEST_F(FsmTest, InvalidAndUnspecifiedTriggers)
{
    SOptions o;
    o.drive = false;
    start(o);
    ASSERT_TRUE(waitStarted());
    const unsigned before = fsm->pulsesTaken();
    // The value 16 is refused by raiseTrigger() itself with 22, which is EINVAL, so no pulse
    // reaches the thread. The value 10 passes that check and is rejected only by the thread, after
    // it has been counted as a pulse.
    EXPECT_EQ(CHddMgrFsm::raiseTrigger(EHddMgrFsmTriggers(16)), 22);
    EXPECT_EQ(logged("Default : ERROR: Called for invalid trigger [16]"), 1);
    raise({EHddMgrFsmTriggers(10)});
    EXPECT_EQ(fsm->pulsesTaken(), before + 1); // 16 sent nothing
    // 0xa is the 10 raised above, printed in hexadecimal. The searched text stops there, so
    // whatever the line says after it does not matter.
    EXPECT_EQ(logged("Got unspecified pulse [value: 0xa"), 1);
    EXPECT_EQ(fsm->state(), Initializing);
}

TEST_F(FsmTest, ThePermitMountsAtOnceInPartitionsAvailable)
{
    SOptions o;
    // With strict set, mounting has two conditions, the end of start-up mode and the on/off
    // permit. The test lets the first come true alone and shows that it is not enough.
    o.strict = true;
    start(o);
    ASSERT_TRUE(waitStarted());
    raise({trigExitEarlyStartup});
    ASSERT_TRUE(waitState(Partitions_Available));
    // Start-up mode ends with the persistency wait; the permit is still missing.
    ASSERT_TRUE(plat::test::waitUntil([&] { return !(fsm->modeFlags() & CHddMgrFsm::MODE_STARTUP); }));
    EXPECT_EQ(mounts(), "");
    // At least one line is asked for, not exactly one, since the postponement may be logged more
    // than once.
    EXPECT_GE(logged("Partition mounting is postponed (waitForOnOffPermit=1"), 1);
    // The permit arrives through the on/off logic and not as a trigger raised by the test.
    // Afterwards the machine must no longer wait for it, which the last check confirms.
    EXPECT_TRUE(onOff->reportSwitchOnOffState(COnOffStateImpl::STATE_FULLY_OPERABLE));
    ASSERT_TRUE(waitState(Ready));
    EXPECT_EQ(mounts(), std::string(kDevice) + " on " + kMountPoint + " type ext4 (rw,noatime)\n");
    EXPECT_FALSE(fsm->waitForOnOffPermit());
}

// Detached from Initializing while critical: standby; leaving restores
// active, except on the way to Terminating.
TEST_F(FsmTest, DetachedFromInitializingPutsTheDriveToStandby)
{
    // The two rounds differ only in how HDD_Detached is left. The second needs a new world and a
    // new model, because the model's log is compared as a whole and must not contain the first
    // round's commands.
    for (bool terminate : {false, true})
    {
        if (terminate)
        {
            TearDown();
            hdd.reset();
            SetUp();
        }
        start();
        ASSERT_TRUE(waitStarted());
        // The critical condition is raised first, while the machine is still in Initializing. It
        // has to be known when early start-up ends, so that the drive is detached instead of being
        // taken into use.
        raise({trigExplicitEnvirCondCritical, trigExitEarlyStartup});
        ASSERT_TRUE(waitState(HDD_Detached));
        // The partition report can come later than the detached state. Without this wait the
        // normal condition might be raised before the partitions are known, and the transition to
        // Partitions_Available expected below depends on them.
        ASSERT_TRUE(plat::test::waitUntil([&] { return fsm->envFlags() & CHddMgrFsm::ENV_PARTITIONS_SEEN; }));
        EXPECT_EQ(modelEide(), (Lines{"eide /dev/hd0 selector=2 value=3"})) << terminate;
        raise({terminate ? trigTerminate : trigExplicitEnvirCondNormal});
        if (terminate)
        {
            EXPECT_EQ(fsm->state(), Terminating);
            // The list is unchanged: value 3 for standby is still the last command, so the way to
            // Terminating does not wake the drive.
            EXPECT_EQ(modelEide(), (Lines{"eide /dev/hd0 selector=2 value=3"}));
        }
        else
        {
            EXPECT_EQ(logged("Default: transition <HDD_Detached> -> <Partitions_Available>..."), 1);
            EXPECT_EQ(modelEide(), (Lines{"eide /dev/hd0 selector=2 value=3", "eide /dev/hd0 selector=2 value=1"}));
        }
    }
}

TEST_F(FsmTest, StartupModeDefersUserAccessAndMounting)
{
    SOptions o;
    // 600000 ms are ten minutes, far longer than the test runs, so only the trigger raised below
    // can end start-up mode.
    o.persistencyWaitMs = 600000;
    start(o);
    ASSERT_TRUE(waitStarted());
    raise({trigExitEarlyStartup});
    ASSERT_TRUE(waitState(Partitions_Available));
    // The state is published before its entry has deferred the mounting.
    const unsigned deferred = CHddMgrFsm::MODE_STARTUP | CHddMgrFsm::MODE_MOUNT_DEFERRED;
    // The comparison is exact: both flags are set and no other. Waiting for the deferred flag also
    // makes sure that the empty mount list is read after the decision to defer, not before it.
    EXPECT_TRUE(plat::test::waitUntil([&] { return fsm->modeFlags() == deferred; }, plat::test::scaledTimeout(10000)))
        << fsm->modeFlags();
    EXPECT_EQ(mounts(), "");
    raise({trigStartupModeExit});
    ASSERT_TRUE(waitState(Ready));
    EXPECT_EQ(fsm->modeFlags(), 0u);
    EXPECT_EQ(mounts(), std::string(kDevice) + " on " + kMountPoint + " type ext4 (rw,noatime)\n");
    // Start-up mode never comes back.
    raise({trigStartupModeExit});
    EXPECT_EQ(unserviced("trigStartupModeExit"), 1);
}

TEST_F(FsmTest, TheHddWaitExpiresWithoutADrive)
{
    SOptions o;
    o.drive = false;
    o.hddWaitMs = 200;
    start(o);
    ASSERT_TRUE(waitStarted());
    raise({trigExitEarlyStartup});
    ASSERT_TRUE(waitState(HDD_Unavailable));
    EXPECT_EQ(logged("HDD availability timer fired!"), 1);
    EXPECT_EQ(onOff->flags() & COnOffStateImpl::FG_INF_EIDE_WAIT, 0u);
    EXPECT_EQ(logged("<EIDEWaitTimeoutExpired>"), 1);
    // Two publications of the same value: the first comes with the service start-up, the second
    // when the wait expires and the machine enters HDD_Unavailable.
    EXPECT_EQ(rec().with("publish DSYSHDDMgr::PartitionTableState"),
              (Lines{"publish DSYSHDDMgr::PartitionTableState 0", "publish DSYSHDDMgr::PartitionTableState 0"}));
}

TEST_F(FsmTest, ThePartitionsWaitExpiresWithoutThePartitions)
{
    SOptions o;
    // The model runs but its description has no partition line, so the drive is found and the wait
    // for its partitions is the one that runs out.
    o.partition = false;
    o.partitionsWaitMs = 300;
    start(o);
    ASSERT_TRUE(waitStarted());
    raise({trigExitEarlyStartup});
    ASSERT_TRUE(waitState(HDD_Available));
    // The expiry publishes 2, different from the 0 of a missing drive. It is a report only: the
    // last check shows that the machine stays in HDD_Available.
    ASSERT_TRUE(plat::test::waitUntil([&] { return rec().count("publish DSYSHDDMgr::PartitionTableState 2") == 1; }));
    EXPECT_EQ(logged("HDD partitions availability timer fired!"), 1);
    EXPECT_EQ(logged("<PartitionsNotAvailable>"), 1);
    EXPECT_EQ(fsm->state(), HDD_Available);
}

// Partition devices before the drive: the report waits for the drive.
TEST_F(FsmTest, PartitionsBeforeTheDriveArePostponed)
{
    SOptions o;
    o.drive = false;
    // start() creates an image only together with the drive, so the test makes its own. A second
    // host then offers it as a block device under the partition's name while no drive exists.
    ASSERT_TRUE(plat::test::makeExt4(world.fsRoot("local") + kDevice, kSectors / 2));
    world.writeFile("local", "extra.txt", std::string("device block ") + kDevice + " image=" + kDevice + "\n");
    devsim::test::HostProcess extra(
        world, "local", {"devsim-host", "--board", "extra", "--file", world.nodeDir("local") + "/extra.txt"});
    ASSERT_TRUE(extra.ready());
    world.enter("local");
    start(o);
    ASSERT_TRUE(waitStarted());
    raise({trigExitEarlyStartup});
    // Equality with the one flag also shows that the drive's own flag is not set yet. The state
    // remains Initializing, so the partitions alone move nothing.
    ASSERT_TRUE(plat::test::waitUntil(
        [&] { return fsm->kernelHookHandler().flags() == CKernelHookHandlerBase::FG_PARTITIONS_POSTPONED; }));
    // Each kernel hook before the drive logs it again; how many come first
    // is the device events' timing.
    EXPECT_GE(logged("Partition devices are available, but HDD device is not! Postpone report"), 1);
    EXPECT_EQ(fsm->state(), Initializing);
    // The drive comes (without partitions of its own).
    const std::string file = world.dir() + "/test.disk";
    // This is the description start() writes, without the partition line. The partition that leads
    // to Partitions_Available can therefore only be the one the second host has offered all along.
    std::ofstream(file) << "model TEST DISK\nserial S1\nfirmware F1\ncapacity 65536\n";
    hdd.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
    ASSERT_TRUE(hdd->ready());
    world.enter("local");
    ASSERT_TRUE(waitState(Partitions_Available));
    // The postponed flag has to be gone: the report was delivered once the drive was there. The
    // transitions below show the usual order, drive first, although the devices came the other way
    // round.
    EXPECT_EQ(fsm->kernelHookHandler().flags(),
              unsigned(CKernelHookHandlerBase::FG_EIDE_AVAILABLE | CKernelHookHandlerBase::FG_PARTITIONS_REPORTED));
    EXPECT_EQ(logLines({"transition <"}), (Lines{"Default: transition <Default> -> <Initializing>...",
                                                 "Default: transition <Initializing> -> <HDD_Available>...",
                                                 "Default: transition <HDD_Available> -> <Partitions_Available>..."}));
}

TEST_F(FsmTest, StartupContextsQuotasAndThreads)
{
    SOptions o;
    o.drive = false;
    start(o);
    ASSERT_TRUE(waitStarted());
    // 13 is the sum of the private and shared threads listed below: 3 + 1 + 1 + 1 + 1 + 3 = 10
    // private ones, plus 3 shared. Changing a quota changes this number too.
    EXPECT_EQ(logged("Started Thread pool [max threads 13]..."), 1);
    // The order is part of the check: the service interface is initialized and started before the
    // first states are published, and the safe-mode service starts before the partition table
    // state goes out.
    EXPECT_EQ(rec().take(), (Lines{"dsi init HDDMgr HDDMgr HDDMgr HDDMgr HDDMgr ErrorMemory HDDMgr drive 0 overview "
                                   "0010 dummy 0 valid debug -",
                                   "dsi start", "publish DSYSOnOff::OperatingState 1", "partitions 1",
                                   "safe mode start", "publish DSYSHDDMgr::PartitionTableState 0"}));
    pool->printConfiguration();
    // The system log shows a line break as a blank.
    const std::string ctx = " max allowed threads quota : ";
    const std::string codes = " (not active when 0)             Pulse codes range : ";
    const std::string sub = "             Registered events are described by subsections ";
    // Pulse codes are handed out in the order of registration, one for each event, so the eight
    // events take 0 to 7 and FSM with its two events has [1, 2]. An event's quota is the index of
    // a line in section 3; it is -1 where the context has a quota of its own, as for DIAG and
    // EnvController. Adding an event or a context shifts the numbers behind it.
    EXPECT_EQ(
        logLines({"Section 1. Global", "Section 2.", "Section 3."}),
        (Lines{
            "Section 1. Global quoting info :             Max allowed threads : 13, shared threads : 3",
            "Section 2.0 Execution context <Monitor>             " + ctx + "0" + codes + "[0, 0]" + sub +
                "2.0.0 - 2.0.0",
            "Section 2.0.0 : event <TIMER_EVENT>, quota : 0",
            "Section 2.1 Execution context <FSM>             " + ctx + "0" + codes + "[1, 2]" + sub + "2.1.0 - 2.1.1",
            "Section 2.1.0 : event <TIMER_EVENT>, quota : 1",
            "Section 2.1.1 : event <KERNEL_HOOK_EVENT>, quota : 2",
            "Section 2.2 Execution context <PartitionHandler>             " + ctx + "0" + codes + "[3, 4]" + sub +
                "2.2.0 - 2.2.1",
            "Section 2.2.0 : event <TIMER_EVENT>, quota : 3",
            "Section 2.2.1 : event <PARTITION_EVENT>, quota : 4",
            "Section 2.3 Execution context <DIAG>             " + ctx + "1" + codes + "[5, 5]" + sub + "2.3.0 - 2.3.0",
            "Section 2.3.0 : event <TIMER_EVENT>, quota : -1",
            "Section 2.4 Execution context <EnvController>             " + ctx + "1" + codes + "[6, 6]" + sub +
                "2.4.0 - 2.4.0",
            "Section 2.4.0 : event <TIMER_EVENT>, quota : -1",
            "Section 2.5 Execution context <JobProcessor>             " + ctx + "0" + codes + "[7, 7]" + sub +
                "2.5.0 - 2.5.0",
            "Section 2.5.0 : event <QUEUE_EVENT>, quota : 5",
            "Section 3.0 : ind = 0, private threads : 3, max allowed : 3",
            "Section 3.1 : ind = 1, private threads : 1, max allowed : 1",
            "Section 3.2 : ind = 2, private threads : 1, max allowed : 1",
            "Section 3.3 : ind = 3, private threads : 1, max allowed : 1",
            "Section 3.4 : ind = 4, private threads : 1, max allowed : 1",
            "Section 3.5 : ind = 5, private threads : 3, max allowed : 0"}));
    EXPECT_TRUE(fsm->modeFlags() & CHddMgrFsm::MODE_STARTUP);
}

TEST_F(FsmTest, DummyModeInstallsTheDummyTableAndLeavesStartupMode)
{
    SOptions o;
    o.drive = false;
    o.dummy = true;
    start(o);
    // Dummy mode is awaited directly, not through waitStarted(), which expects the machine to be
    // seen in Initializing. Start-up mode is over at this point without any trigger from the test.
    ASSERT_TRUE(waitState(Dummy_Mode));
    EXPECT_EQ(fsm->modeFlags(), 0u);
    EXPECT_EQ(
        rec().with("dsi init"),
        (Lines{"dsi init HDDMgr HDDMgr HDDMgr HDDMgr HDDMgr ErrorMemory HDDMgr drive 0 overview 0010 dummy 1 valid "
               "debug 2"}));
    NHDDMgrDSI::CDSIJob job;
    job.requestId = NHDDMgrDSI::REQUEST_REMOUNT_PARTITION; // the normal table answers 5 for mount state 0
    job.priority = 1;
    ASSERT_TRUE(jobs->addDSIJob(job));
    // The answer 2 instead of 5 proves that the request went through the dummy table. The recorded
    // init line alone would only show that dummy mode was requested.
    ASSERT_TRUE(rec().waitFor("response 0 2"));
    raise({trigTerminate});
    EXPECT_EQ(fsm->state(), Terminating);
}

TEST_F(FsmTest, ASecondInitAndForeignMessagesAreRefused)
{
    SOptions o;
    o.drive = false;
    start(o);
    ASSERT_TRUE(waitStarted());
    // The second call returns 22, EINVAL, and must leave the running machine alone, which the
    // state check at the end confirms.
    EXPECT_EQ(fsm->initFSM(CHddMgrFsm::Config()), 22);
    EXPECT_EQ(logged("Default : ERROR: Calling initFSM() for already initialized FSM."), 1);
    const int coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, fsm->channelId(), PLAT_NTO_SIDE_CHANNEL, 0);
    ASSERT_GE(coid, 0);
    const uint32_t msg = 7;
    // The machine's channel is meant for pulses. A real message is answered with an error, so the
    // sender gets -1 with EINVAL back and is not left blocked waiting for a reply.
    EXPECT_EQ(plat_msg_send(coid, &msg, sizeof msg, nullptr, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    plat_connect_detach(coid);
    EXPECT_EQ(logged("Got spurious message [type: 7, subtype: 0]"), 1);
    EXPECT_EQ(fsm->state(), Initializing);
}

TEST_F(FsmTest, AStartupCheckThatFailsEndsTheProcess)
{
    SOptions o;
    o.drive = false;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe"; // the world's threads run already
    // Set before start(), which overwrites only the permit field and hands the rest to initFSM().
    // The check asks for more than 3, so 3 is the largest value that fails.
    fsmConfig.jobProcessorMaxThreadsCnt = 3;                // no worker besides the job processor's private ones
    // In the threadsafe style gtest starts the test program again for this statement, and the
    // child runs the test from its beginning with a world of its own. The exit and the text on
    // stderr are the child's; the parent only compares them, the text as a regular expression.
    EXPECT_EXIT(start(o), ::testing::ExitedWithCode(255),
                "Fatal error : 'mConfig.jobProcessorMaxThreadsCnt > 3' is not true!");
}

} // namespace
