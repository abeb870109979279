// The environment controller on a real pool and the error-memory reporter:
// start-up mode, the persisted data, the updates and the DTC access lock.
#include <Links.hpp>

#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/ThreadPool.hpp>

#include <hddmgr_common/DTCList.hpp>
#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

namespace
{

using namespace NHddMgrGeneral;
using HDDMgrData::EnvironmentData;
using links::rec;
typedef std::vector<std::string> Calls;

// The pool needs a kernel hook consumer; these tests send it nothing.
class CNoHook : public IEventConsumer<KERNEL_HOOK_EVENT>
{
public:
    void processEvent(const SEventData&) override {}
};

// Unlike a fixture that delivers expiries by hand, this one lets the pool run the controller's
// real timer consumer, so an expiry arrives on a pool thread and tests have to wait for it.
class EnvController : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(4);
        rec().reset();
        const CThreadPool::tECHandle fsm = pool.addExecutionContext("FSM", 0);
        const CThreadPool::tECHandle ctx = pool.addExecutionContext("EnvController", 0);
        pool.registerKernelHookEvent(fsm, &hook, pool.addQuota(1, 1));
        // Without this registration the persistency wait started by env.start() would never reach
        // the controller.
        pool.registerTimerEvent(ctx, &env.timerConsumer(), pool.addQuota(1, 1));
        ASSERT_EQ(0, pool.initThreadPool(13, 16384));
        gate.setContexts(fsm, -1, -1, ctx, -1, -1);
    }
    void TearDown() override
    {
        // Stopped before the members go: env is declared after the pool and is destroyed first,
        // while its timer consumer is registered there.
        pool.stop();
        HMCommon::setVerbosity(1);
    }
    int logged(const std::string& part) { return hddmgr_test::logCount(world, part); }
    // An update of the state overview's values: {index, value} pairs.
    static SEnvUpdate overview(std::initializer_list<std::pair<int, uint32_t>> values)
    {
        // Values that aren't named stay unset and are recorded as a dash: {OV_TEMP_ZONE, 2} alone
        // is recorded as "overview 2 - - -".
        SEnvUpdate u;
        for (const auto& v : values)
            u.setOverview(v.first, v.second);
        return u;
    }
    static SEnvUpdate height(int32_t h)
    {
        SEnvUpdate u;
        // The update flag says that the height is part of the update, the valid flag that it holds
        // a value. An update flag without its valid flag reports the value as lost.
        u.flags = SEnvUpdate::FG_HEIGHT_UPDATE | SEnvUpdate::FG_HEIGHT_VALID;
        u.height = h;
        return u;
    }
    static SEnvUpdate temperature(int32_t t)
    {
        SEnvUpdate u;
        u.flags = SEnvUpdate::FG_TEMP_UPDATE | SEnvUpdate::FG_TEMP_VALID;
        u.temperature = t;
        return u;
    }
    // Takes a copy because update() clears the flags of the object it is given. The caller's
    // update keeps its flags and can be applied again, as the simulation test does with its start
    // and reset.
    void apply(SEnvUpdate u)
    {
        env.update(u);
        EXPECT_EQ(u.flags, 0u);
    }

    plat::test::World world;
    CNoHook hook;
    CThreadPool pool;
    CITCGate gate{pool};
    CEnvironmentController env{gate};
};

TEST_F(EnvController, WithoutPersistencyDataTheWaitEndsStartupMode)
{
    env.start(2000);
    EXPECT_EQ(logged("Wait for persistency data...(use 2000 ms timeout)"), 1);
    EXPECT_EQ(logged("<EnvController> : added timer [id: 1, delay: 2000, interval: 0]"), 1);
    // Holds because the check comes well within the 2000 ms wait.
    EXPECT_TRUE(env.inStartupMode());
    // The job is the last of the three recorded calls, so once it is there take() below returns
    // the complete sequence. The log line is awaited separately.
    ASSERT_TRUE(rec().waitFor("job environment"));
    ASSERT_TRUE(plat::test::waitUntil([&] { return logged("Persistency data wait timeout expired") == 1; }));
    // One bit tells what ended start-up mode: 0x40 the expired wait, 0x80 a drive state switch,
    // 0x100 all zones and the SMART status known, 0x200 the persisted data processed or reported
    // missing, 0x400 termination.
    EXPECT_EQ(env.flags() & CEnvironmentController::MASK_STARTUP_MODE_EXITED, 0x40u);
    EXPECT_EQ(rec().take(), (Calls{"trigStartupModeExit", "publish DSYSHDDMgrDebug::DebugMode 1", "job environment"}));
    EXPECT_EQ(logged("Leave startup operation mode (fg 0x40)"), 1);
    // The job finds no data.
    EnvironmentData d{};
    EXPECT_FALSE(env.getPersistencyData(d));
}

TEST_F(EnvController, PersistencyDataAreProcessedOnceAndNotWhenLate)
{
    // In start-up mode: a job that reads them back; a second delivery is ignored.
    env.start(2000);
    // The fields are flags, temperature, height and the two sector counts, so 1200 is the height
    // and 4 the pending sectors.
    const EnvironmentData data{EnvironmentData::FG_HEIGHT_VALID, 0, 1200, 3, 4};
    env.reportPersistencyData(data);
    EXPECT_EQ(logged("Start persistency data processing..."), 1);
    EnvironmentData d{};
    ASSERT_TRUE(env.getPersistencyData(d));
    EXPECT_EQ(d.height, 1200);
    EXPECT_EQ(d.pendingSectors, 4u);
    // Neither a second delivery nor a report of missing data counts once data have come: the calls
    // below show a single job, and start-up mode goes on.
    env.reportPersistencyData(data);
    env.reportNoPersistencyData();
    EXPECT_EQ(logged("persistency data were already reported, ignore persistency data update"), 1);
    EXPECT_EQ(rec().take(), (Calls{"job environment"}));
    // The job's update ends start-up mode; the wait timer was killed.
    SEnvUpdate processed;
    processed.flags = SEnvUpdate::FG_PERSISTENCY_PROCESSED;
    apply(processed);
    // The mask takes the five exit bits and 0x8. 0x208 is exit bit 0x200 together with 0x8, and
    // since 0x40 is clear the wait's expiry had no part in it.
    EXPECT_EQ(env.flags() & 0x7c8u, 0x208u);
    EXPECT_EQ(rec().take(),
              (Calls{"trigStartupModeExit", "publish DSYSHDDMgrDebug::DebugMode 1", "ENV_CONDITIONS normal"}));
    // Once processed, the data can't be read back a second time.
    EXPECT_FALSE(env.getPersistencyData(d));

    // After start-up mode: late, not processed.
    CEnvironmentController late{gate};
    // Any drive state switch ends start-up mode; here it sets exit bit 0x80, which shows up in the
    // logged 0x82.
    late.switchDriveState(CEnvironmentController::DRIVE_PARTIAL_SHUTDOWN);
    // Drops what the switch recorded, so that the empty list below speaks for the late delivery
    // alone.
    rec().take();
    late.reportPersistencyData(data);
    EXPECT_EQ(logged("Persistency data are late...(fg=0x82)"), 1);
    EXPECT_TRUE(rec().take().empty());
    EXPECT_FALSE(late.getPersistencyData(d));
}

TEST_F(EnvController, NoPersistencyDataEndStartupModeOnce)
{
    env.start(2000);
    env.reportNoPersistencyData();
    env.reportNoPersistencyData();
    // Exit bit 0x200 as after processed data, but with 0x4 where delivered data leave 0x8.
    EXPECT_EQ(env.flags() & 0x7c4u, 0x204u);
    EXPECT_EQ(rec().take(), (Calls{"trigStartupModeExit", "publish DSYSHDDMgrDebug::DebugMode 1"}));
    EXPECT_EQ(logged("There are no persistency data are available, leave startup mode..."), 1);
    // The sum is zero only if both counts are: no timer was set again and the wait didn't expire.
    EXPECT_EQ(logged("Set timer") + logged("Persistency data wait timeout expired"), 0);
}

TEST_F(EnvController, ACriticalZoneKeepsStartupModeAndAllKnownEndIt)
{
    apply(height(500));
    apply(temperature(400));
    // This makes the temperature zone, the height zone and the SMART status known at once, which
    // would end start-up mode if zone 6 weren't critical. The third place of "overview 6 2 - 2" is
    // a value the update doesn't set.
    apply(overview({{SEnvUpdate::OV_TEMP_ZONE, 6}, {SEnvUpdate::OV_HEIGHT_ZONE, 2}, {SEnvUpdate::OV_SMART, 2}}));
    EXPECT_TRUE(env.inStartupMode());
    EXPECT_EQ(logged("'Detached' condition detected on startup, ignore"), 1);
    EXPECT_EQ(rec().take(),
              (Calls{"publish DSYSHDDMgr::Height 500", "ENV_CONDITIONS normal", "publish DSYSHDDMgr::Temperature 400",
                     "ENV_CONDITIONS normal", "overview 6 2 - 2", "ENV_CONDITIONS critical"}));

    // Back to normal: all three known end start-up mode.
    apply(overview({{SEnvUpdate::OV_TEMP_ZONE, 2}}));
    // The update carries the temperature zone alone; the height zone and the SMART status are
    // remembered from the one before, so the three are complete.
    EXPECT_FALSE(env.inStartupMode());
    // 0x3900 is 0x3800, the three known bits, and exit bit 0x100.
    EXPECT_EQ(env.flags() & 0x37fc0u, 0x3900u);
    EXPECT_EQ(rec().take(), (Calls{"overview 2 - - -", "trigStartupModeExit", "publish DSYSHDDMgrDebug::DebugMode 1",
                                   "ENV_CONDITIONS normal"}));
    EXPECT_EQ(logged("Leave startup operation mode (fg 0x100)"), 1);
    // An invalid overview forgets the SMART status and the critical zones.
    SEnvUpdate invalid;
    // Without a valid flag the whole overview is invalidated.
    invalid.flags = SEnvUpdate::FG_OVERVIEW_UPDATE;
    apply(invalid);
    EXPECT_EQ(rec().take(), (Calls{"invalidate DSYSHDDMgr::StateOverview", "ENV_CONDITIONS normal"}));
    EnvironmentData d{};
    ASSERT_TRUE(env.getDataToSave(d));
    // The measured height and temperature aren't part of the overview and survive its loss. No
    // SMART flag is left to save.
    EXPECT_EQ(d.flags, unsigned(EnvironmentData::FG_HEIGHT_VALID | EnvironmentData::FG_TEMP_VALID));
}

TEST_F(EnvController, ASmartSimulationKeepsTheDebugModeOn)
{
    SEnvUpdate started;
    started.flags = SEnvUpdate::FG_SMART_SIMU_STARTED;
    apply(started);
    EXPECT_EQ(rec().take(), (Calls{"publish DSYSHDDMgrDebug::DebugMode 2", "ENV_CONDITIONS normal"}));
    // While the simulation runs, a request to switch debug mode off publishes nothing, whether its
    // value is marked valid or not. DebugMode 2 is on and 1 is off.
    for (bool valid : {false, true})
    {
        SEnvUpdate off;
        off.flags = SEnvUpdate::FG_DEBUG_UPDATE | (valid ? unsigned(SEnvUpdate::FG_DEBUG_VALID) : 0u);
        off.debugMode = 0;
        apply(off);
        EXPECT_EQ(rec().take(), (Calls{"ENV_CONDITIONS normal"})) << valid;
    }
    SEnvUpdate reset;
    reset.flags = SEnvUpdate::FG_SMART_SIMU_RESET;
    apply(reset);
    EXPECT_EQ(rec().take(), (Calls{"publish DSYSHDDMgrDebug::DebugMode 1", "ENV_CONDITIONS normal"}));
    // The reset leaves 0x4000 set and the two higher bits of the mask clear.
    EXPECT_EQ(env.flags() & 0xc4000u, 0x4000u);

    // Set on request, the simulation's end leaves it on.
    SEnvUpdate on;
    on.flags = SEnvUpdate::FG_DEBUG_UPDATE | SEnvUpdate::FG_DEBUG_VALID;
    on.debugMode = 1;
    apply(on);
    apply(started);
    apply(reset);
    // Three updates record one publication: the request switches the mode on, and the simulation's
    // start and end find it on and leave it so. Each update still evaluates the conditions, hence
    // three "ENV_CONDITIONS normal".
    EXPECT_EQ(rec().take(), (Calls{"publish DSYSHDDMgrDebug::DebugMode 2", "ENV_CONDITIONS normal",
                                   "ENV_CONDITIONS normal", "ENV_CONDITIONS normal"}));
    EnvironmentData d{};
    ASSERT_TRUE(env.getDataToSave(d));
    // No height or temperature was ever given, so the debug mode is all there is to save, and it
    // alone makes the call succeed.
    EXPECT_EQ(d.flags, unsigned(EnvironmentData::FG_DEBUG_MODE));
}

TEST_F(EnvController, DataToSave)
{
    const EnvironmentData stored{EnvironmentData::FG_HEIGHT_VALID, 0, 777, 1, 2};
    struct Case
    {
        const char* name;
        bool persisted;   // the stored data were delivered
        bool known;       // a height is known
        bool leftStartup; // start-up mode ended
        bool result;
        int16_t height;
    };
    // The stored height is 777 and the current one 300, so the result shows which was chosen. In
    // start-up mode the stored data win even over a known height; afterwards the current data win,
    // and the stored ones serve only while nothing current is known.
    const Case cases[] = {
        {"nothing at all", false, false, false, false, 0},
        {"only current data", false, true, false, true, 300},
        {"stored data in start-up mode", true, true, false, true, 777},
        {"stored data, nothing known after start-up", true, false, true, true, 777},
        {"stored data, current known after start-up", true, true, true, true, 300},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new controller for each case, since delivered data, the end of start-up mode and
        // FG_DATA_HANDED_OUT would carry over to the next.
        CEnvironmentController e{gate};
        if (c.persisted)
            e.reportPersistencyData(stored);
        if (c.known)
        {
            SEnvUpdate u = height(300);
            e.update(u);
        }
        if (c.leftStartup)
            e.switchDriveState(CEnvironmentController::DRIVE_PARTIAL_SHUTDOWN);
        EnvironmentData d{};
        EXPECT_EQ(e.getDataToSave(d), c.result);
        // With no data to save, d keeps the zero it was initialised with.
        EXPECT_EQ(d.height, c.height);
        EXPECT_EQ((e.flags() & CEnvironmentController::FG_DATA_HANDED_OUT) != 0, c.result);
    }
}

TEST_F(EnvController, DriveStateSwitchesRaiseTheirTriggers)
{
    env.switchDriveState(CEnvironmentController::DRIVE_NORMAL);
    // The first switch is used up by leaving start-up mode: it raises trigStartupModeExit in place
    // of the trigger for DRIVE_NORMAL.
    EXPECT_EQ(env.flags() & CEnvironmentController::MASK_STARTUP_MODE_EXITED, 0x80u);
    EXPECT_EQ(rec().take(), (Calls{"publish DSYSHDDMgrDebug::DebugMode 1", "trigStartupModeExit"}));
    // The same DRIVE_NORMAL now raises its own trigger, as start-up mode is over.
    const std::pair<int, const char*> cases[] = {
        {CEnvironmentController::DRIVE_NORMAL, "trigExplicitEnvirCondNormal"},
        {CEnvironmentController::DRIVE_PARTIAL_SHUTDOWN, "trigExplicitEnvirCondCritical"},
        {CEnvironmentController::DRIVE_SHUTDOWN, "trigTerminate"}};
    for (const auto& c : cases)
    {
        env.switchDriveState(c.first);
        EXPECT_EQ(rec().take(), (Calls{c.second}));
    }
}

TEST_F(EnvController, TerminationStoresTheData)
{
    env.saveOnTermination();
    // 0x420 is exit bit 0x400 together with 0x20. This way out of start-up mode raises no
    // trigStartupModeExit; it publishes the debug mode and records "service 0".
    EXPECT_EQ(env.flags() & 0x7e0u, 0x420u);
    EXPECT_EQ(rec().take(), (Calls{"publish DSYSHDDMgrDebug::DebugMode 1", "service 0"}));
    // Termination has ended start-up mode, so even a first delivery counts as late.
    env.reportPersistencyData(EnvironmentData{});
    EXPECT_EQ(logged("Persistency data are late"), 1);
    env.persistSectorCounts(11, 12);
    apply(temperature(250));
    EnvironmentData d{};
    // Values that change after saveOnTermination() still reach the data: the counts and the
    // temperature were set after it.
    ASSERT_TRUE(env.getDataToSave(d));
    EXPECT_EQ(d.reallocatedSectors, 11u);
    EXPECT_EQ(d.pendingSectors, 12u);
    EXPECT_EQ(d.temperature, 250);
}

// The reporter over the process's DTC list.
class Reporter : public EnvController
{
protected:
    // The list belongs to the process, not to the fixture, so results stay from one test to the
    // next. Tests therefore set the state they start from.
    static int32_t result(unsigned index) { return getDTCList().data[index].testResult; }
    CDtcReporter dtc{SDTCSetup{true, true, true}, false, &env};
};

TEST_F(Reporter, LockedReportsAreBlockedAndNotRepeated)
{
    // Brings both DTCs to PASSED, whatever an earlier test left, so that the checks after the
    // blocked reports have a known value to compare with.
    dtc.reportNonCriticalTemp();
    dtc.reportNonCriticalHeight();
    dtc.lockDtcAccess();
    EXPECT_EQ(logged("[SM] lock access to DTCs..."), 1);
    // The lock is itself reported as a DTC: it fails while access is locked and passes again on
    // unlock.
    EXPECT_EQ(result(DTC_HDD_SAFE_MODE), DTC_RESULT_FAILED);
    rec().take();
    dtc.reportCriticalTemp();
    dtc.reportCriticalHeight();
    dtc.reportPartitionCheckFailure(1);
    dtc.reportEIDEAccessNotAvailable();
    EXPECT_TRUE(rec().take().empty());
    for (const char* name : {"CriticalTemp", "CriticalHeight", "PartitionCheckFailure", "EIDEAccessNotAvailable"})
        EXPECT_EQ(logged(std::string("DTC: <") + name + "> report has been blocked"), 1) << name;
    // A blocked report leaves the result as it was.
    EXPECT_EQ(result(DTC_CRITICAL_TEMP), DTC_RESULT_PASSED);
    EXPECT_EQ(result(DTC_CRITICAL_HEIGHT), DTC_RESULT_PASSED);

    dtc.unlockDtcAccess();
    EXPECT_EQ(logged("[SM] unlock access to DTCs..."), 1);
    EXPECT_EQ(result(DTC_HDD_SAFE_MODE), DTC_RESULT_PASSED);
    // Unlocking doesn't make up for blocked reports; the temperature has to be reported again.
    EXPECT_EQ(result(DTC_CRITICAL_TEMP), DTC_RESULT_PASSED);
    EXPECT_EQ(logged("report has to be delivered"), 2);
    rec().take();
    dtc.reportCriticalTemp();
    EXPECT_EQ(result(DTC_CRITICAL_TEMP), DTC_RESULT_FAILED);
    EXPECT_EQ(rec().take(), (Calls{"publish DTC list"}));
    // CriticalTemp was reported twice in this test, and only the report after the unlock is
    // counted.
    EXPECT_EQ(logged("DTC: <CriticalTemp> report has to be delivered"), 1);
    // Leaves the shared list with a passed temperature for the tests that follow.
    dtc.reportNonCriticalTemp();
}

// Every DTC of the list INACTIVE, in its data and its report entry.
bool allInactive()
{
    const SDTCList& list = getDTCList();
    for (unsigned i = 0; i < list.count; ++i)
        if (list.data[i].testResult != DTC_RESULT_INACTIVE || list.entries[i].testResult != DTC_RESULT_INACTIVE)
            return false;
    return true;
}

void dummyReporter()
{
    CDtcReporter dummy{SDTCSetup{true, true, true}, true, nullptr};
    // Leaves the child at once, without running destructors or exit handlers, and carries the
    // verdict out as the exit status that EXPECT_EXIT checks.
    _exit(allInactive() ? 0 : 1);
}

// In a child: the process's list is changed for good.
TEST(ReporterDeath, DummyModeMakesEveryDTCInactive)
{
    EXPECT_EXIT(dummyReporter(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Reporter, ADeliveredPartitionCheckFailureAsksForARefresh)
{
    dtc.reportPartitionCheckFailure(1);
    EXPECT_EQ(rec().count("job environment update"), 1u);
    rec().jobsRefused = true;
    // The same failure again still asks for a refresh. The refusal is logged and doesn't stop the
    // report.
    dtc.reportPartitionCheckFailure(1);
    EXPECT_EQ(rec().count("job environment update refused"), 1u);
    EXPECT_EQ(logged("Failed to request SMART attribute sector data update"), 1);
}

TEST_F(Reporter, Lists)
{
    // Every active DTC, in list order.
    DTCReportEntry** active = dtc.listActiveDTCs();
    const SDTCList& list = getDTCList();
    size_t n = 0;
    for (unsigned i = 0; i < list.count; ++i)
    {
        if (!list.data[i].active)
            continue;
        // The returned array ends with a null pointer, and its n-th entry belongs to the n-th
        // active DTC, so inactive ones leave no gap.
        ASSERT_NE(active[n], nullptr);
        EXPECT_EQ(active[n]->dtcId, list.definitions[i].id);
        ++n;
    }
    EXPECT_EQ(active[n], nullptr);
    // Without this, a list with no active DTC would pass the loop unchecked.
    EXPECT_GT(n, 0u);
    // Once listed, a DTC is listed again only after a change.
    dtc.listChangedDTCs();
    EXPECT_EQ(dtc.listChangedDTCs()[0], nullptr);
    // Passed first, then failed: the result is sure to change whatever state the DTC was in, and
    // two reports still give one entry.
    dtc.reportNonCriticalTemp();
    dtc.reportCriticalTemp();
    DTCReportEntry** changed = dtc.listChangedDTCs();
    ASSERT_NE(changed[0], nullptr);
    EXPECT_EQ(changed[0]->dtcId, getDTCList().definitions[DTC_CRITICAL_TEMP].id);
    EXPECT_EQ(changed[0]->testResult, DTC_RESULT_FAILED);
    EXPECT_EQ(changed[1], nullptr);
    dtc.reportNonCriticalTemp();
    // The second id isn't in the list. It is skipped without an entry, so two requested DTCs give
    // one found and a null pointer after it.
    const uint32_t ids[] = {getDTCList().definitions[DTC_CRITICAL_TEMP].id, 0xFFFFFFu};
    DTCReportEntry** tested = dtc.listDTCsToTest(ids, 2);
    ASSERT_NE(tested[0], nullptr);
    EXPECT_EQ(tested[0]->dtcId, ids[0]);
    EXPECT_EQ(tested[1], nullptr);
    EXPECT_EQ(logged("Requested to test 2 DTCs, found 1"), 1);
}

} // namespace
