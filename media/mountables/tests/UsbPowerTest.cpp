// USB power against the power monitor model: the over-current watcher on a
// framework worker thread, the switch and get-state jobs, the shared
// connection and the kernel time-out of a budgeted call.
#include <mountables/CConnectionCtrl.hpp>
#include <mountables/CGPowerMonitor.hpp>

#include <interfaces/DSYSMountables.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/LineLog.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <string>

using fwtest::waitUntil;

namespace
{
char const kPath[] = "/dev/usbPowerMonitor";
// The numbers tie the thread names in SetUp's table to the threads the tests run code on. The
// starved and small threads get a 5000 ms watchdog limit, the others 120 000 ms.
unsigned short const kWatched = 1, kStarved = 2, kWorker = 9, kSmallWorker = 10;

// Shared by all tests and cleared in SetUp, since it outlives each fixture.
fwtest::CLineLog& events()
{
    static fwtest::CLineLog log;
    return log;
}

// "kind:state:mask:changes:errno" per event.
class CPowerLog : public IGUSBPowerEventConsumer
{
public:
    CPowerLog() { CGUSBPowerEvent::addListener(*this); }
    ~CPowerLog() override { CGUSBPowerEvent::removeListener(*this); }
    void processEvent(CGUSBPowerEvent const& e) override
    {
        mountables::DevicePowerStatus const& s = e.mStatus;
        events().add(std::to_string(s.kind) + ":" + std::to_string(s.powerState) + ":" +
                     std::to_string(s.overcurrentMask) + ":" + std::to_string(s.overcurrentChangeMask) + ":" +
                     std::to_string(s.errorNumber));
    }
};

// The default thread parameters with only the watchdog limit changed, which is the value the step
// and run budgets are worked out from.
ZyOSTypes::SZyThreadParam limited(unsigned int limitMs)
{
    ZyOSTypes::SZyThreadParam p = fwtest::defaultParam();
    p.watchdogLimit = limitMs;
    return p;
}

std::string err(int e)
{
    return std::to_string(e);
}

class UsbPowerTest : public fwtest::FrameworkTest
{
protected:
    // The thread table must be in place before any of its threads is started. The listeners are
    // created on the event threads themselves, and no device is served yet: a test calls
    // startModel() when it wants one.
    void SetUp() override
    {
        events().clear();
        bringUp({{"Root", 0, fwtest::defaultParam(), ""},
                 {"EvA", kWatched, limited(120000), ""},
                 {"EvB", kStarved, limited(5000), ""},
                 {"USBPowerMonitorWorker", kWorker, limited(120000), ""},
                 {"SmallWorker", kSmallWorker, limited(5000), ""}});
        world().enableSlog("local");
        ASSERT_EQ(kWatched, startEventThread("EvA"));
        ASSERT_EQ(kStarved, startEventThread("EvB"));
        runIn(kWatched, [this] { mWatchedLog.reset(new CPowerLog); });
        runIn(kStarved, [this] { mStarvedLog.reset(new CPowerLog); });
        mConnections.reset(new CConnectionCtrl("/dev/mediaslotter", kPath));
    }

    // The worker uses the connections by reference, so it has to be joined before they are
    // destroyed. It may be sitting in a detection that only the end of the model releases, hence
    // stop, end the model, then join.
    void TearDown() override
    {
        // Stays 0 in tests that never start the watcher.
        if (mWorker != 0)
        {
            CZyThread::stop(mWorker);
            // a detection held by the model ends with the model
            if (mHost)
                mHost->stop();
            CZyThread::join(mWorker);
        }
        mHost.reset();
        mConnections.reset();
        runIn(kWatched, [this] { mWatchedLog.reset(); });
        runIn(kStarved, [this] { mStarvedLog.reset(); });
        FrameworkTest::TearDown();
    }

    // Kept out of SetUp so that tests can also run with the device missing or appearing late.
    void startModel()
    {
        mHost.reset(new devsim::test::HostProcess(world(), "local", {"usbpower-model"}));
        ASSERT_TRUE(mHost->ready());
    }
    void ask(std::string const& line) { ASSERT_EQ("ok", mHost->command(line)) << line; }

    // The thread name picks the watchdog limit, and with it the step budget. The retry delay is
    // how long the worker waits before it tries a missing or failed device again.
    void startWatcher(std::uint32_t retryMs, char const* thread = "USBPowerMonitorWorker")
    {
        mRetryMs = retryMs;
        runIn(kWatched, [&] { mWorker = TZyThread<CGPowerMonitorWorker>::start(thread, *mConnections, mRetryMs); });
        ASSERT_NE(0, mWorker);
    }

    // The model holds n detections (log lines "wait").
    bool detectionsHeld(std::size_t n)
    {
        // The count runs over the whole log and never goes down. A test therefore asks for 1, then
        // 2, then 3 as the watcher comes back to wait after each event.
        std::string const log = devsim::test::logPath(world(), "local", "usbpower-model");
        return waitUntil(
            [&]
            {
                std::size_t held = 0;
                for (std::string const& t : devsim::test::logTexts(log))
                    held += t.compare(0, 5, "wait ") == 0;
                return held >= n;
            });
    }

    // Runs a job to its end in a thread (its watchdog limit sets the budget).
    void runJob(unsigned short thread, CJob& job)
    {
        // Calls execute() until it returns true. There is no cap here: a job that cannot get its
        // call through has to give up by itself, as the starved jobs do.
        runIn(thread,
              [&]
              {
                  int scratch = 0;
                  while (!job.execute(scratch))
                  {
                  }
              });
    }

    std::unique_ptr<devsim::test::HostProcess> mHost;
    std::unique_ptr<CConnectionCtrl> mConnections;
    std::unique_ptr<CPowerLog> mWatchedLog, mStarvedLog;
    unsigned short mWorker = 0;
    std::uint32_t mRetryMs = 0;
};
} // namespace

// The first four bytes are a little-endian count, followed by one byte per port: the high half is
// the port number, bit 0 means active and bit 1 changed. Port n sets bit n - 1, so 0x23 is port 2
// with both bits and gives 0x2 in each mask. At most three entries are read, even for a count of
// 256. An entry with port 0 sets no bit but is still counted.
TEST(OvercurrentRecord, Decoding)
{
    struct
    {
        char const* what;
        std::uint8_t record[8];
        std::uint32_t mask, changes, ports;
    } const cases[] = {
        {"port 2 active and changed", {1, 0, 0, 0, 0x23, 0, 0, 0}, 0x2, 0x2, 1},
        {"count 5: only three entries", {5, 0, 0, 0, 0x11, 0x21, 0x31, 0x41}, 0x7, 0, 3},
        {"port number 0 gives nothing", {2, 0, 0, 0, 0x03, 0x52, 0, 0}, 0, 0x10, 2},
        {"port 15", {1, 0, 0, 0, 0xF1, 0, 0, 0}, 0x4000, 0, 1},
        {"no entries", {0, 0, 0, 0, 0x23, 0, 0, 0}, 0, 0, 0},
        {"a count beyond 255", {0, 1, 0, 0, 0x13, 0x23, 0x33, 0}, 0x7, 0x7, 3},
    };
    for (auto const& c : cases)
    {
        // The odd starting values show that all three results are written, even when the record
        // has no entries.
        std::uint32_t mask = 99, changes = 99, ports = 99;
        mountables::decodeOvercurrent(c.record, mask, changes, ports);
        EXPECT_EQ(c.mask, mask) << c.what;
        EXPECT_EQ(c.changes, changes) << c.what;
        EXPECT_EQ(c.ports, ports) << c.what;
    }
}

TEST_F(UsbPowerTest, WatcherReportsOvercurrentChanges)
{
    // The start line with the step budget is only written with this trace on, so it is enabled
    // before the worker exists.
    ASSERT_TRUE(fwtest::setTraceLevel("sys_media_mountables_CThread", "execute", 0xFF));
    startModel();
    startWatcher(2000);
    ASSERT_TRUE(events().waitFor("3:0:0:0:0"));
    // A change is only made once the watcher is waiting again, so that each one gives its own
    // event. The later waits serve the same purpose.
    ASSERT_TRUE(detectionsHeld(1));
    // On a 120 000 ms thread the step budget is 30 000 ms.
    EXPECT_TRUE(waitUntil(
        [&] { return fwtest::countSlog(world(), "<thread POWER_MONITOR> : start (timeout=30000 ms)") >= 1; }));
    ask("oc 2 on");
    // Port 2 is bit 1, so both the active mask and the change mask are 2.
    ASSERT_TRUE(events().waitFor("8:0:2:2:0"));
    ASSERT_TRUE(detectionsHeld(2));
    ask("oc 3 on");
    // Ports 2 and 3 are now active, 2 + 4 = 6, while the change mask names only port 3.
    ASSERT_TRUE(events().waitFor("8:0:6:4:0"));
    ASSERT_TRUE(detectionsHeld(3));
    ask("oc 2 off");
    // A port that recovers is reported as changed too: port 3 remains in the mask as 4, and the
    // change is port 2.
    ASSERT_TRUE(events().waitFor("8:0:4:2:0"));
    // The debounced status follows the ports.
    int fd = plat_open(kPath, O_RDWR);
    ASSERT_GE(fd, 0);
    std::int32_t debounced = -1;
    EXPECT_EQ(0, plat_devctl(fd, 0x4004050D, &debounced, sizeof debounced, nullptr));
    // Port 3 is still on. The starting value of -1 shows that the device really wrote the answer.
    EXPECT_EQ(1, debounced);
    plat_close(fd);
}

TEST_F(UsbPowerTest, AWatchdogLimitBelowTheLowestIsReported)
{
    ASSERT_TRUE(fwtest::setTraceLevel("sys_media_mountables_CThread", "execute", 0xFF));
    // No model runs here, so the worker keeps failing and retrying every 20 ms. That brings the
    // second report quickly, since each step checks the limit again. The 6000 ms is the lowest
    // limit of the watcher, and 5000 lies below it.
    startWatcher(20, "SmallWorker");
    EXPECT_TRUE(waitUntil(
        [&]
        {
            return fwtest::countSlog(world(),
                                     "<thread POWER_MONITOR> watchdog timeout (5000 ms) is too small! Should be "
                                     "at least '6000' ms") >= 2;
        }));
    // at or below the lowest limit the step gets the lowest limit
    EXPECT_GE(fwtest::countSlog(world(), "<thread POWER_MONITOR> : start (timeout=6000 ms)"), 1);
}

TEST_F(UsbPowerTest, AMissingMonitorIsRetriedAfterTheDelay)
{
    startWatcher(20);
    // Three failures show that the watcher keeps trying and does not stop after the first.
    ASSERT_TRUE(events().waitFor("2:0:0:0:0", 3));
    EXPECT_TRUE(events().with("3:").empty());
    startModel();
    ASSERT_TRUE(events().waitFor("3:0:0:0:0"));
}

TEST_F(UsbPowerTest, AFailingDetectionClosesAndReconnects)
{
    startModel();
    // Set before the watcher starts, so that its very first detection already fails.
    ask("fail 40080503 EIO");
    startWatcher(20);
    ASSERT_TRUE(events().waitFor("9:0:0:0:" + err(EIO)));
    ask("fail 40080503 off");
    // opened again after the failure
    ASSERT_TRUE(waitUntil(
        [&]
        {
            // Only events after the failure count. The first connection logged the same
            // "3:0:0:0:0" line, so a plain wait would succeed without any reconnect.
            std::vector<std::string> const after = events().after("9:");
            for (std::string const& l : after)
                if (l == "3:0:0:0:0")
                    return true;
            return false;
        }));
    // The new connection is also used: the watcher is waiting in a detection again.
    ASSERT_TRUE(detectionsHeld(1));
}

TEST_F(UsbPowerTest, SwitchAndStateJobs)
{
    startModel();
    CGSwitchUSBPowerJob off(*mConnections, false);
    runJob(kWatched, off);
    // The event for a successful switch does not say which way it went, so the state job that
    // follows has to confirm it.
    ASSERT_TRUE(events().waitFor("6:0:0:0:0"));
    CGGetPowerStateJob state(*mConnections);
    runJob(kWatched, state);
    ASSERT_TRUE(events().waitFor("4:" + std::to_string(DSYSMountables::PowerOff) + ":0:0:0"));
    CGSwitchUSBPowerJob on(*mConnections, true);
    runJob(kWatched, on);
    // The count of 2 is needed because switching on logs the same line as switching off.
    ASSERT_TRUE(events().waitFor("6:0:0:0:0", 2));
    CGGetPowerStateJob again(*mConnections);
    runJob(kWatched, again);
    ASSERT_TRUE(events().waitFor("4:" + std::to_string(DSYSMountables::PowerOn) + ":0:0:0"));

    // A failing devctl reports its errno.
    ask("fail 80040502 EIO");
    // The two calls fail with different errors, so each job must report that of its own call.
    ask("fail 40040504 EBUSY");
    CGSwitchUSBPowerJob failing(*mConnections, false);
    runJob(kWatched, failing);
    ASSERT_TRUE(events().waitFor("7:0:0:0:" + err(EIO)));
    CGGetPowerStateJob failingState(*mConnections);
    runJob(kWatched, failingState);
    ASSERT_TRUE(events().waitFor("5:0:0:0:" + err(EBUSY)));
}

TEST_F(UsbPowerTest, JobsWithoutBudgetOrDevice)
{
    // No device: failure at once.
    CGSwitchUSBPowerJob none(*mConnections, true);
    runJob(kWatched, none);
    // Without a connection no call is made, so the error number stays 0.
    ASSERT_TRUE(events().waitFor("7:0:0:0:0"));
    CGGetPowerStateJob noneState(*mConnections);
    runJob(kWatched, noneState);
    ASSERT_TRUE(events().waitFor("5:0:0:0:0"));

    // A 5000 ms thread gives a 2000 ms run budget: never enough for the
    // call, so the jobs give up after their allowed time with ETIMEDOUT.
    startModel();
    CGSwitchUSBPowerJob starved(*mConnections, true);
    runJob(kStarved, starved);
    ASSERT_TRUE(events().waitFor("7:0:0:0:" + err(ETIMEDOUT)));
    // The job does not fail at the first refusal. It keeps returning unfinished until more than 30
    // 000 ms have been counted.
    EXPECT_GT(starved.getOperatingTimeMs(), 30000u);
    CGGetPowerStateJob starvedState(*mConnections);
    runJob(kStarved, starvedState);
    ASSERT_TRUE(events().waitFor("5:0:0:0:" + err(ETIMEDOUT)));
}

TEST_F(UsbPowerTest, UsersShareOneDescriptor)
{
    ASSERT_TRUE(fwtest::setTraceLevel("sys_media_mountables_CConnectionCtrl", "connection", 0xFF));
    startModel();
    int const a = mConnections->open(CConnectionCtrl::POWER_MONITOR, "first");
    int const b = mConnections->open(CConnectionCtrl::POWER_MONITOR, "second");
    ASSERT_GE(a, 0);
    // The second user gets the descriptor that is already open, and the log line names it.
    EXPECT_EQ(a, b);
    EXPECT_TRUE(waitUntil(
        [&]
        {
            return fwtest::countSlog(world(), "[/dev/usbPowerMonitor | second] : open() not required, provide with "
                                              "existing fd (fd=" +
                                                  std::to_string(a) + ")") == 1;
        }));
    EXPECT_EQ(0, fwtest::countSlog(world(), "[/dev/usbPowerMonitor | first] : open() not required"));
    // Closing is not counted per user: "second" never closed, yet this call ends the connection
    // for it as well.
    mConnections->close(CConnectionCtrl::POWER_MONITOR, "first");
    // closed for every user; the next open is a new one
    EXPECT_GE(mConnections->open(CConnectionCtrl::POWER_MONITOR, "third"), 0);
    EXPECT_TRUE(
        waitUntil([&] { return fwtest::countSlog(world(), "[/dev/usbPowerMonitor | third] : open() : OK") == 1; }));
    // A missing device: -1 for every user until it is there.
    EXPECT_EQ(-1, mConnections->open(CConnectionCtrl::LAUNCHER, "first"));
}

TEST_F(UsbPowerTest, AnAllowedCallHeldByTheDeviceTimesOut)
{
    startModel();
    ask("fault timeout usbPowerMonitor");
    runIn(kWatched,
          []
          {
              int const fd = plat_open(kPath, O_RDWR);
              ASSERT_GE(fd, 0);
              CTimeoutHandler h;
              h.start(10000);
              // Taken before the time-out is set, so the measured time covers the whole wait.
              auto const t0 = std::chrono::steady_clock::now();
              // Besides checking that 500 ms fit into the 10 000 ms budget, this sets the time-out
              // that ends the next blocking call.
              ASSERT_TRUE(h.isAllowed(500));
              std::int32_t value = 0;
              int const rc =
                  plat_devctl(fd, static_cast<int>(mountables::DEVCTL_USB_POWER_STATE), &value, sizeof value, nullptr);
              // Has to follow the call, or the time-out could still apply to later calls on this
              // thread.
              h.clearTimeout();
              auto const ms =
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
              // plat_devctl returns the error number itself and not -1 with errno.
              EXPECT_EQ(ETIMEDOUT, rc);
              // A little under 500 ms is accepted for timer tolerance. The upper bound is half the
              // whole budget, so the call must have ended by its own time-out.
              EXPECT_GE(ms, 450);
              EXPECT_LT(ms, 5000);
              // cleared: the next call is not bounded by it
              EXPECT_EQ(0, plat_devctl(fd, 0x4004050D, &value, sizeof value, nullptr));
              plat_close(fd);
          });
}
