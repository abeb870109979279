// The monitor over the hard-disk model: power-mode polls, the temperature,
// SMART and height timers, the simulations and the persisted data.
#include "DriveFixture.hpp"

#include <hddmgr_core/EnvironmentLinks.hpp>

#include <future>
#include <thread>

namespace
{

using namespace drive_test;
using HDDMgrData::EnvironmentData;
using links::rec;
typedef CTempHeightProcessor P;

class Monitor : public DriveTest
{
protected:
    void SetUp() override
    {
        // An ASSERT that fails inside the base SetUp() returns from there only, and the lines
        // below still run.
        DriveTest::SetUp();
        // false selects normal operation, which creates the power-mode and height timers; with
        // true, as the dummy test shows, there is no power-mode timer.
        ASSERT_EQ(0, monitor.init(false));
        power = monitor.powerModeTimer();
        height = monitor.heightTimer();
        ASSERT_GT(power, 0);
        ASSERT_GT(height, 0);
    }
    int power = -1;
    int height = -1;
};

TEST_F(Monitor, TimersAreArmedWithTheirPeriods)
{
    // The first delay and interval differ from the later ones: the height timer is added with 5000
    // and 1000, and its first expiry sets it to 5000 and 5000.
    EXPECT_EQ(logged(added("Monitor", height, 5000, 1000)), 1);
    EXPECT_EQ(logged(added("Monitor", power, 25, 5000)), 1);
    // The temperature and SMART timers exist from here until stopMonitoring(); outside that time
    // their ids read -1.
    monitor.reportHddAvailable();
    const int temp = monitor.temperatureTimer();
    const int smart = monitor.smartTimer();
    EXPECT_EQ(logged(added("Monitor", temp, 5, 10000)), 1);
    EXPECT_EQ(logged(added("Monitor", smart, 5, 600000)), 1);
    deliver(height);
    EXPECT_EQ(logged(armed(height, 5000, 5000)), 1);
    deliver(power);
    EXPECT_EQ(logged(armed(power, 5000, 5000)), 1);
    deliver(smart);
    EXPECT_EQ(logged(armed(smart, 600000, 600000)), 1);
    EXPECT_EQ(rec().count("overview - - - 2"), 1u);
    deliver(temp);
    EXPECT_EQ(logged(armed(temp, 10000, 10000)), 1);
    // The disk's 35 degrees in tenths.
    EXPECT_EQ(logged("Got temperature <350> in [0.1C degrees]"), 1);
    // Nothing known until the SMART status and the temperature came.
    EXPECT_EQ(logged("Polled Monitor State is <UNKNOWN>"), 2);
    EXPECT_EQ(logged("Polled Monitor State is <NORMAL>"), 2);
    // An id that belongs to no timer of the monitor is logged.
    deliver(12345);
    EXPECT_EQ(logged("Got spurious Monitor timer event [timerId: 12345]"), 1);
    monitor.stopMonitoring();
    EXPECT_EQ(monitor.temperatureTimer(), -1);
    EXPECT_EQ(monitor.smartTimer(), -1);
}

TEST_F(Monitor, RemovalAndInsertionFromThePowerMode)
{
    deliver(power);
    EXPECT_EQ(rec().count("publish DSYSHDDMgr::DriveState 5"), 1u);
    EXPECT_EQ(monitor.getDriveState(), CMonitor::DS_ACTIVE);
    ASSERT_EQ(cmd("unresponsive on"), "ok");
    deliver(power);
    // Two failing polls give one removal trigger and one publication.
    deliver(power);
    EXPECT_EQ(rec().count("trigHddUnavailable"), 1u);
    EXPECT_EQ(rec().count("publish DSYSHDDMgr::DriveState 1"), 1u);
    EXPECT_EQ(logged("Detected HDD removal ..."), 1);
    // The first successful poll at the top didn't count as an insertion; that takes a removal
    // before it.
    EXPECT_EQ(rec().count("trigHddAvailable"), 0u);
    ASSERT_EQ(cmd("unresponsive off"), "ok");
    deliver(power);
    EXPECT_EQ(rec().count("trigHddAvailable"), 1u);
    EXPECT_EQ(rec().count("publish DSYSHDDMgr::DriveState 5"), 2u);
    EXPECT_EQ(logged("Detected HDD insertion ..."), 1);
}

TEST_F(Monitor, AnUnexpectedWakeUpIsRepairedOnlyAfterStandby)
{
    ASSERT_EQ(0, monitor.setEidePowerMode(EIDE_PM_STANDBY));
    // Standby reaches the drive as value 3, so the count of this line tells how often the monitor
    // sent it.
    EXPECT_EQ(modelCount("eide /dev/hd0 selector=2 value=3"), 1);
    // A set brings the next poll forward to 1 ms, so the new mode is checked without waiting out
    // the 5000 ms period.
    EXPECT_EQ(logged(armed(power, 1, 5000)), 1);
    deliver(power);
    EXPECT_EQ(logged("Fix it..."), 0);
    // Changes the mode in the model without the monitor's doing, as if the drive had woken by
    // itself.
    ASSERT_EQ(cmd("power-mode active"), "ok");
    deliver(power);
    EXPECT_EQ(logged("Got <ACTIVE> HDD power mode while <STANDBY> HDD power mode is expected! Fix it..."), 1);
    // The second line is the repair: the monitor sent standby again.
    EXPECT_EQ(modelCount("eide /dev/hd0 selector=2 value=3"), 2);

    // After ACTIVE was set, a drive going to STANDBY on its own is left alone.
    ASSERT_EQ(0, monitor.setEidePowerMode(EIDE_PM_ACTIVE));
    ASSERT_EQ(cmd("power-mode standby"), "ok");
    deliver(power);
    // The count is still the one from the repair above, so this poll added none.
    EXPECT_EQ(logged("Fix it..."), 1);
    EXPECT_EQ(modelCount("eide /dev/hd0 selector=2 value=3"), 2);
    EXPECT_EQ(logged("HDD power mode changed from <ACTIVE.ACTIVE> to <STANDBY.LOW POWER IDLE>"), 1);
    EXPECT_EQ(monitor.getDriveState(), CMonitor::DS_STANDBY);
}

TEST_F(Monitor, ASetWaitsForARunningPoll)
{
    deliver(power);
    ASSERT_EQ(cmd("hold"), "ok");
    // Runs on its own thread because deliver() doesn't return while the model holds the poll's
    // request.
    auto poll = std::async(std::launch::async, [&] { deliver(power); });
    // The set may start only when the poll is known to be under way, otherwise it could get in
    // first.
    ASSERT_TRUE(devsim::test::waitForLog(modelLog(), "held "));
    auto set = std::async(std::launch::async, [&] { return monitor.setEidePowerMode(EIDE_PM_STANDBY); });
    // 0x10 shows that the set has begun and is waiting. Without this, finding no "eide " line
    // below could just mean that its thread hadn't run yet.
    ASSERT_TRUE(plat::test::waitUntil([&] { return (monitor.powerModeFlags() & 0x10) != 0; }));
    EXPECT_EQ(modelCount("eide "), 0);
    ASSERT_EQ(cmd("release"), "ok");
    poll.get();
    EXPECT_EQ(set.get(), 0);
    // No poll inside the set: the set's line comes after the held poll, and
    // the next poll after the set.
    deliver(power);
    const auto texts = devsim::test::logTexts(modelLog());
    int held = -1, eide = -1, lastPt = -1;
    // Each index ends on the last matching record, so lastPt belongs to the poll delivered after
    // the set.
    for (int i = 0; i < int(texts.size()); ++i)
    {
        if (texts[i].rfind("held ", 0) == 0)
            held = i;
        if (texts[i].rfind("eide ", 0) == 0)
            eide = i;
        if (texts[i].rfind("pt ", 0) == 0)
            lastPt = i;
    }
    EXPECT_LT(held, eide);
    EXPECT_GT(lastPt, eide);
    // No CHECK POWER MODE (0xE5) between the held poll and the set.
    for (int i = held + 1; i < eide; ++i)
    {
        const size_t at = texts[i].find("cdb=");
        if (texts[i].rfind("pt ", 0) == 0 && at != std::string::npos)
        {
            // The 4 skips "cdb=", and 28 hex digits are 14 bytes, so this reads byte 14, where a
            // 16-byte ATA PASS-THROUGH block holds the command.
            EXPECT_NE(texts[i].substr(at + 4 + 28, 2), "E5") << texts[i];
        }
    }
    // The waiting bit 0x10 is clear again, and so are 0x1 and 0x4.
    EXPECT_EQ(monitor.powerModeFlags() & 0x15u, 0u);
}

TEST_F(Monitor, TemperatureFailuresStretchTheRetry)
{
    monitor.reportHddAvailable();
    const int temp = monitor.temperatureTimer();
    // Eighteen faults last for the six polls below, three requests each, and the seventh finds the
    // drive working.
    ASSERT_EQ(cmd("fault busy /dev/hd0 req=cam count=18"), "ok");
    for (int i = 0; i < 6; ++i)
        deliver(temp);
    EXPECT_EQ(logged("Disk temperature poll failed with"), 6);
    // The first five failures retry after 1000 ms and the sixth after 10000.
    EXPECT_EQ(logged(armed(temp, 1000, 1000)), 5);
    EXPECT_EQ(logged(armed(temp, 10000, 10000)), 1);
    deliver(temp);
    // The stretched retry and the normal period are both 10000 ms, so the timer line alone can't
    // tell success from failure; the temperature below does.
    EXPECT_EQ(logged(armed(temp, 10000, 10000)), 2);
    EXPECT_EQ(logged("Got temperature <350>"), 1);
    EXPECT_EQ(rec().count("publish DSYSHDDMgr::Temperature 350"), 1u);
}

TEST_F(Monitor, ASmartExpiryDuringATemperaturePollRunsAfterIt)
{
    monitor.reportHddAvailable();
    const int temp = monitor.temperatureTimer();
    const int smart = monitor.smartTimer();
    ASSERT_EQ(cmd("hold"), "ok");
    auto poll = std::async(std::launch::async, [&] { deliver(temp); });
    ASSERT_TRUE(devsim::test::waitForLog(modelLog(), "held "));
    deliver(smart); // marked, left to the running poll
    // 0x1 stands for the temperature poll that is running, 0x2 further down for the postponed
    // SMART poll.
    EXPECT_EQ(logged("Ignore timer event (active timers 0x1)"), 1);
    // The SMART timer isn't set again until its poll has really run.
    EXPECT_EQ(logged(armed(smart, 600000, 600000)), 0);
    ASSERT_EQ(cmd("release"), "ok");
    // The thread that held the temperature poll also runs the postponed one, so both are done when
    // get() returns.
    poll.get();
    EXPECT_EQ(logged("Process postponed timer event(0x2)"), 1);
    EXPECT_EQ(logged(armed(temp, 10000, 10000)), 1);
    EXPECT_EQ(logged(armed(smart, 600000, 600000)), 1);
}

TEST_F(Monitor, SmartStatusPolls)
{
    monitor.reportHddAvailable();
    const int smart = monitor.smartTimer();
    // A bad status: critical, reported once.
    ASSERT_EQ(cmd("smart 5 10"), "ok");
    deliver(smart);
    deliver(smart);
    // The first update also carries the zones' first state: no value known.
    EXPECT_EQ(rec().take(),
              (std::vector<std::string>{"invalidate DSYSHDDMgr::Height", "invalidate DSYSHDDMgr::Temperature",
                                        "overview 0 0 - 1", "ENV_CONDITIONS normal", "overview - - - 1",
                                        "ENV_CONDITIONS normal"}));
    EXPECT_EQ(env.flags() & 0x3800u, 0x2000u); // only the SMART status known
    EXPECT_EQ(logged("DTC: <CriticalSMART> report has to be delivered"), 1);
    EXPECT_EQ(logged("Polled Monitor State is <CRITICAL>"), 2);
    // Failures: logged once and again after ten more, the retry stretched
    // after five.
    ASSERT_EQ(cmd("fault busy /dev/hd0 req=cam count=36"), "ok");
    // With three faults for each poll, the 36 last for exactly these twelve.
    for (int i = 0; i < 12; ++i)
        deliver(smart);
    // Of the twelve failures the first and the eleventh are logged.
    EXPECT_EQ(logged("Disk SMART status poll failed with"), 2);
    EXPECT_EQ(logged("Disk SMART status polling error."), 1);
    EXPECT_EQ(logged(armed(smart, 1000, 1000)), 5);
    // Failures six to twelve, which makes seven.
    EXPECT_EQ(logged(armed(smart, 10000, 10000)), 7);
    EXPECT_EQ(rec().count("overview - - - 0"), 12u);
    // take() above emptied the list: the height was invalidated with the first update and isn't
    // invalidated again by the failures.
    EXPECT_EQ(rec().count("invalidate DSYSHDDMgr::Height"), 0u);
    deliver(smart);
    // The two bad but successful polls at the start and this one.
    EXPECT_EQ(logged(armed(smart, 600000, 600000)), 3);
}

TEST_F(Monitor, ALostConnectionRetriesTheSmartPollQuietly)
{
    monitor.reportHddAvailable();
    const int smart = monitor.smartTimer();
    ASSERT_EQ(cmd("pin off"), "ok");
    rec().take();
    deliver(smart);
    // A lost connection isn't treated as a failed poll: it retries after 1000 ms, logs no failure
    // and leaves the published status as it is.
    EXPECT_EQ(logged(armed(smart, 1000, 1000)), 1);
    EXPECT_EQ(logged("Disk SMART status poll failed"), 0);
    EXPECT_TRUE(rec().take().empty());
}

TEST_F(Monitor, TheDriverConnection)
{
    monitor.reportHddAvailable();
    const int temp = monitor.temperatureTimer();
    const int smart = monitor.smartTimer();
    // Both values have to be known first, so that the loss of the connection has something to
    // invalidate.
    deliver(temp);
    deliver(smart);
    rec().take();
    // The EINVAL comes back although the forced update has been carried out, as the log and the
    // calls below show.
    EXPECT_EQ(monitor.setEideConnectionState(false), EINVAL);
    EXPECT_EQ(logged("No connection with EIDE driver is available, force temperature/disk state update..."), 1);
    EXPECT_EQ(logged("Disk SMART status polling error."), 1);
    // The temperature zone and the SMART status become unknown; the height doesn't come from the
    // drive and keeps its dash.
    EXPECT_EQ(rec().take(), (std::vector<std::string>{"invalidate DSYSHDDMgr::Temperature", "overview 0 - - 0",
                                                      "ENV_CONDITIONS normal"}));
    // Up: both polls at once.
    EXPECT_EQ(monitor.setEideConnectionState(true), 0);
    // Interval 0 makes this a single expiry after 1 ms; the poll it starts sets the regular period
    // again.
    EXPECT_EQ(logged(armed(temp, 1, 0)), 1);
    EXPECT_EQ(logged(armed(smart, 1, 0)), 1);
}

TEST_F(Monitor, HeightRequestsAndTicks)
{
    EXPECT_EQ(monitor.postHeight(6001), EINVAL);
    EXPECT_EQ(logged("Ignored out of range height 6001 [m]"), 1);
    // The height is only posted here. The next height tick takes it over.
    EXPECT_EQ(monitor.postHeight(-1000), 0);
    EXPECT_EQ(logged("Posted height -1000 [m]"), 1);
    deliver(height); // the tick that takes the sample
    rec().take();
    // The sample's age is counted in ticks, since these are delivered without any time between
    // them. It outlives 59 ticks and is dropped on the 60th, which at 5000 ms each is 300 seconds.
    for (int i = 0; i < 59; ++i)
        deliver(height);
    EXPECT_EQ(rec().count("overview - 0 - -"), 0u);
    deliver(height);
    EXPECT_EQ(rec().count("overview - 0 - -"), 1u);
    EXPECT_EQ(rec().count("invalidate DSYSHDDMgr::Height"), 1u);
}

TEST_F(Monitor, ASimulationHoldsTheDebugMode)
{
    EXPECT_EQ(monitor.simulateTemperature(300), 0);
    EXPECT_TRUE(monitor.debugMode());
    EXPECT_EQ(rec().count("publish DSYSHDDMgrDebug::DebugMode 2"), 1u);
    // A refused simulation returns EINVAL and leaves the running one in place: the debug mode goes
    // off only with the reset below.
    EXPECT_EQ(monitor.simulateTemperature(1001), EINVAL);
    EXPECT_EQ(logged("Simulated temperature 1001 [0.1C] is out of range"), 1);
    EXPECT_EQ(monitor.simulateHeight(7000), EINVAL);
    // A poll error is a status the monitor may have but not one that can be simulated.
    EXPECT_EQ(monitor.simulateDiskStatus(CMonitor::SMART_RS_POLL_ERROR), EINVAL);
    monitor.resetSimulation();
    EXPECT_FALSE(monitor.debugMode());
    EXPECT_EQ(rec().count("publish DSYSHDDMgrDebug::DebugMode 1"), 1u);
}

TEST_F(Monitor, DummyModeKeepsTheTemperatureSimulated)
{
    CMonitor dummy{CMonitor::SConfig(), gate, drive, env, dtc, &diag};
    ASSERT_EQ(0, dummy.init(true));
    dummy.reportHddAvailable();
    EXPECT_EQ(dummy.temperatureTimer(), -1);
    EXPECT_EQ(dummy.powerModeTimer(), -1);
    EXPECT_EQ(dummy.simulateHeight(100), 0);
    // This ends the simulated height, but in dummy mode the debug mode stays on after a reset.
    dummy.resetSimulation();
    EXPECT_TRUE(dummy.debugMode());
    // Succeeds without sending the drive anything.
    EXPECT_EQ(0, dummy.setEidePowerMode(EIDE_PM_STANDBY));
    EXPECT_EQ(modelCount("eide "), 0);
}

TEST(MonitorTables, DriveStateOfEachPowerMode)
{
    // -1 stands for a mode that isn't known and maps to state 0. The results are the numbers
    // published as DriveState, such as 5 for active.
    const std::pair<int, int> cases[] = {
        {-1, 0}, {EIDE_PM_ERROR, 1}, {EIDE_PM_IDLE, 2}, {EIDE_PM_STANDBY, 3}, {EIDE_PM_SLEEP, 4}, {EIDE_PM_ACTIVE, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(CMonitor::driveStateOf(c.first), c.second) << c.first;
}

TEST(MonitorTables, MonitorStateOfZonesAndSmart)
{
    struct Case
    {
        bool temp, height;
        int tz, hz, smart;
        int state;
    };
    const int U = P::ZONE_UNKNOWN, N = P::ZONE_NORMAL, W = P::ZONE_WARNING, C = P::ZONE_CRITICAL,
              NA = P::ZONE_NOT_AVAILABLE;
    // The two flags say which zones count: a critical temperature zone with its flag off gives
    // NORMAL. A critical zone or a SMART value of 2 outranks a warning. Unknown zones give UNKNOWN
    // with SMART -1 but NORMAL with 3. These SMART numbers aren't those of the overview, where 2
    // is good.
    const Case cases[] = {
        {true, true, U, U, -1, CMonitor::MS_UNKNOWN},   {true, true, NA, NA, 0, CMonitor::MS_SENSOR_ERROR},
        {true, false, NA, NA, -1, CMonitor::MS_NORMAL}, {true, true, C, N, 0, CMonitor::MS_CRITICAL},
        {false, true, C, N, 0, CMonitor::MS_NORMAL},    {true, true, N, C, 0, CMonitor::MS_CRITICAL},
        {true, true, N, N, 2, CMonitor::MS_CRITICAL},   {true, true, W, N, 0, CMonitor::MS_WARNING},
        {true, true, N, W, 3, CMonitor::MS_WARNING},    {true, true, N, N, 0, CMonitor::MS_NORMAL},
        {true, true, U, U, 3, CMonitor::MS_NORMAL},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMonitor::monitorState(c.temp, c.height, c.tz, c.hz, c.smart), c.state)
            << c.temp << c.height << " " << c.tz << " " << c.hz << " " << c.smart;
    EXPECT_STREQ(CMonitor::monitorStateName(CMonitor::MS_SENSOR_ERROR), "SENSOR_ERROR");
}

TEST_F(Monitor, PersistedDataAreTakenAsProvisionalValues)
{
    struct Case
    {
        const char* name;
        EnvironmentData data;
        bool heightTaken, tempTaken, smartTaken, debug;
    };
    const uint32_t all = EnvironmentData::FG_HEIGHT_VALID | EnvironmentData::FG_TEMP_VALID;
    // The height is taken with or without the debug bit, the temperature only with it. In the last
    // case the bit is set, but with both values out of range the debug mode stays off too.
    const Case cases[] = {
        {"without the debug bit", {all | EnvironmentData::FG_SMART_GOOD, 400, 5000, 0, 0}, true, false, true, false},
        {"with the debug bit",
         {all | EnvironmentData::FG_SMART_BAD | EnvironmentData::FG_DEBUG_MODE, 400, 5000, 0, 0},
         true,
         true,
         true,
         true},
        {"out of range", {all | EnvironmentData::FG_DEBUG_MODE, 2000, 30000, 0, 0}, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new monitor for each case, so that no value or debug mode is left from the one before.
        CMonitor m{CMonitor::SConfig(), gate, drive, env, dtc, &diag};
        rec().take();
        m.processPersistencyData(c.data);
        const auto calls = rec().take();
        auto has = [&](const std::string& s) { return std::count(calls.begin(), calls.end(), s) > 0; };
        EXPECT_EQ(has("publish DSYSHDDMgr::Height " + std::to_string(c.data.height)), c.heightTaken);
        EXPECT_EQ(has("publish DSYSHDDMgr::Temperature " + std::to_string(c.data.temperature)), c.tempTaken);
        bool smart = false;
        // The SMART status is the last value of an "overview" call, so a call that doesn't end in
        // a dash carries one.
        for (const std::string& s : calls)
            smart = smart || (s.rfind("overview", 0) == 0 && s.back() != '-');
        EXPECT_EQ(smart, c.smartTaken);
        EXPECT_EQ(m.debugMode(), c.debug);
    }
    EXPECT_EQ(logged("Persisted height 30000 [m] is out of range, not taken"), 1);
    EXPECT_EQ(logged("Persisted temperature 2000 [0.1C] is out of range, not taken"), 1);
    // Each record's line and the current conditions after it.
    EXPECT_EQ(logged("Section 1. Height=5000 [metres]"), 4);
}

} // namespace
