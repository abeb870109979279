// The drive access against the hard-disk model: retries on a fresh
// connection, the power-mode exclusion, user access, a missing driver and
// the SMART reports.
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/SmartDataSimu.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HddCommonIO.hpp>
#include <hddmgr_testkit/Wait.hpp>
#include <mediasim/HardDisk.hpp>

#include <devsim/test/Host.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace
{

// What the drive access reported, in order.
std::mutex gMu;
// Guarded by gMu, since tests also drive the access from std::async threads. SetUp empties it, so
// a test compares only its own reports.
std::vector<std::string> gReports;
// Copy of the last attributes sector handed to the reporter, empty until one arrives. Also guarded
// by gMu.
std::vector<uint8_t> gAttributes;
void record(const std::string& r)
{
    std::lock_guard<std::mutex> g(gMu);
    gReports.push_back(r);
}
// Returns a copy made under the lock, so callers can compare it without holding gMu. A caller that
// already holds gMu must not call this, as std::mutex is not recursive.
std::vector<std::string> reports()
{
    std::lock_guard<std::mutex> g(gMu);
    return gReports;
}

} // namespace

namespace NHddMgrGeneral
{
// The reporter's methods are defined here as recorders. Each turns its call into one short string,
// so a test can compare the whole sequence of reports, order and repeats included.
void CDtcReporter::reportCriticalTemp()
{
    record("CriticalTemp");
}
void CDtcReporter::reportNonCriticalTemp()
{
    record("NonCriticalTemp");
}
void CDtcReporter::reportEIDEAccessOk()
{
    record("EIDEAccessOk");
}
void CDtcReporter::reportEIDEAccessNotAvailable()
{
    record("EIDEAccessNotAvailable");
}
void CDtcReporter::reportEIDEccessFailed()
{
    record("EIDEccessFailed");
}
void CDtcReporter::reportSMARTDiagnosticStatus(int status)
{
    record("SMARTDiagnosticStatus " + std::to_string(status));
}
void CDtcReporter::reportSMARTThresholdsSector(const uint8_t*, size_t length)
{
    record("SMARTThresholdsSector " + std::to_string(length));
}
void CDtcReporter::reportSMARTAttributesSector(const uint8_t* sector, size_t length)
{
    {
        // The inner block releases gMu before record() locks it again. With one guard over the
        // whole method the thread would lock a non-recursive mutex twice.
        std::lock_guard<std::mutex> g(gMu);
        gAttributes.assign(sector, sector + length);
    }
    record("SMARTAttributesSector " + std::to_string(length));
}
void CDtcReporter::reportNonCriticalSMART()
{
    record("NonCriticalSMART");
}
void CDtcReporter::reportCriticalSMART()
{
    record("CriticalSMART");
}
// Answers yes to each call. The test of a SMART status turning bad expects both sector reports
// under this answer.
bool CDtcReporter::isSmartSectorsReportRequired()
{
    return true;
}
// Locking leaves no trace in gReports, so the expected sequences hold no entries for it.
void CDtcReporter::lockDtcAccess() {}
void CDtcReporter::unlockDtcAccess() {}
} // namespace NHddMgrGeneral

namespace
{

using NHddMgrGeneral::CDtcReporter;
using NHddMgrGeneral::CEideAccess;
using NHddMgrGeneral::CSmartDataSimu;

// The disk that the model serves. Capacity counts 512-byte sectors, so 4096 gives 2097152 bytes.
// Attribute 5 starts at 100 against a threshold of 36 and so counts as good until a test lowers
// it. The partition shows up as /dev/hd0t177.
const char* const kDisk = R"(model EIDE TEST DISK
serial S1
firmware F1
capacity 4096
attribute 1 0x000F 100 100 0
attribute 5 0x0033 100 100 0
threshold 5 36
partition t177 64
)";

// Each test gets its own world and its own model process, so faults, open counts and log lines
// start afresh. Tests steer the model with cmd() and check three places: the returned codes, the
// recorded reports and the two logs.
class EideAccessTest : public ::testing::Test
{
protected:
    plat::test::World world;
    // Declared after world because it is built on it: members are destroyed in reverse order, so
    // the model process object goes first.
    std::unique_ptr<devsim::test::HostProcess> host;
    CDtcReporter dtc;

    void SetUp() override
    {
        {
            // The recorded reports are globals and outlive the fixture, so what an earlier test
            // left must go before this one starts.
            std::lock_guard<std::mutex> g(gMu);
            gReports.clear();
            gAttributes.clear();
        }
        std::string const file = world.dir() + "/test.disk";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file. The model started on the next line therefore finds the whole description.
        std::ofstream(file) << kDisk;
        host.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", file}));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a model
        // that did not come up.
        ASSERT_TRUE(host->ready());
        world.enter("local");
        world.enableSlog("local");
        HMCommon::setVerbosity(3);
        HddCommonIO::setRequestTimeLimit(10000);
    }
    void TearDown() override
    {
        HMCommon::setVerbosity(1);
        // One test lowers the limit to 300; setting it again here keeps that from reaching the
        // tests after it.
        HddCommonIO::setRequestTimeLimit(10000);
    }
    std::string cmd(const std::string& line) { return host->command(line); }
    std::string logPath() const { return devsim::test::logPath(world, "local", "hdd-model"); }
    // Gives the number of matching log lines since the start of the test, not since the last call.
    // Expected counts must therefore include what earlier steps logged.
    int logged(const std::string& part) { return hddmgr_test::logCount(world, part); }
    // Waits until the system log holds part.
    bool waitLogged(const std::string& part)
    {
        // The steady clock keeps the deadline independent of changes to the wall clock.
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(plat::test::scaledTimeout(10000));
        // The log is read before the deadline is checked, so text that is already there succeeds
        // at once. On a timeout the result is false, and callers assert on it.
        while (logged(part) == 0)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
};

TEST_F(EideAccessTest, FailedAttemptsReopenAndTheThirdErrorIsReturned)
{
    // The first argument allows three attempts. The two busy answers use up the first two, and the
    // third meets the CAM error, which is what the caller gets as EIO.
    CEideAccess drive(3, nullptr, nullptr, &dtc);
    int state = -1;
    // Busy twice, then a CAM error: the third attempt's error.
    ASSERT_EQ(cmd("fault busy /dev/hd0 req=cam count=2"), "ok");
    ASSERT_EQ(cmd("cam-status 4"), "ok");
    uint8_t sector[512];
    EXPECT_EQ(drive.getEideSmartAttributesSector(sector, sizeof sector), EIO);
    // Three attempts need only two reopens: the first attempt opens the connection, and no reopen
    // follows the last error.
    EXPECT_EQ(logged("reopen [REQ=GET_SMART_ATTRIBUTES_SECTOR]: close existing connection"), 2);
    EXPECT_TRUE(devsim::test::logHasInOrder(logPath(), {"open /dev/hd0 count=3"}));

    // Once busy, then done on a new connection.
    ASSERT_EQ(cmd("fault busy /dev/hd0 req=cam count=1"), "ok");
    EXPECT_EQ(drive.getEideSmartStatus(state), 0);
    EXPECT_EQ(state, HddCommonIO::SMART_GOOD);
    EXPECT_EQ(logged("reopen [REQ=GET_SMART_STATUS]: <" + std::string(mediasim::kHddDevicePath) +
                     "> EIDE driver mountpoint : open() succeeded"),
              1);
    // One more open than before, from 3 to 4. The call began on the connection that the failed
    // request had left, and its single busy answer cost one reopen.
    EXPECT_TRUE(devsim::test::logHasInOrder(logPath(), {"open /dev/hd0 count=4"}));
    EXPECT_EQ(drive.checkConnection(), 0);
}

TEST_F(EideAccessTest, AReopenBesideAnotherUserMakesANewContext)
{
    CEideAccess drive(3, nullptr, nullptr, &dtc);
    ASSERT_EQ(cmd("hold"), "ok");
    int state = -1;
    // The worker writes state through a reference, so state must not be read before held.get() has
    // returned.
    auto held = std::async(std::launch::async, [&] { return drive.getEideSmartStatus(state); });
    // The first request must have reached the drive before the fault is armed. Otherwise the busy
    // answer could hit that request instead of the second one.
    ASSERT_TRUE(devsim::test::waitForLog(logPath(), "held "));
    // This one fails once while the first still holds the descriptor.
    ASSERT_EQ(cmd("fault busy /dev/hd0 req=cam count=1"), "ok");
    EXPECT_EQ(drive.ctrlSmartOperations(true), 0);
    // The held request still uses the old context (ctx_users=1), so the retry cannot close it and
    // has to open a context of its own.
    EXPECT_EQ(logged("reopen [REQ=CTRL_SMART_OPERATIONS]: allocate new context (ctx_users=1)"), 1);
    EXPECT_EQ(logged("cleanup [REQ=CTRL_SMART_OPERATIONS]: done (ctx_users=0)"), 1);
    // The first request is still running, so nothing of its context may have been cleaned up yet.
    EXPECT_EQ(logged("cleanup [REQ=GET_SMART_STATUS]"), 0);
    ASSERT_EQ(cmd("release"), "ok");
    EXPECT_EQ(held.get(), 0);
    EXPECT_EQ(state, HddCommonIO::SMART_GOOD);
    // The old context is closed and freed by its last user, here the held request, once its own
    // result is in.
    EXPECT_EQ(logged("cleanup [REQ=GET_SMART_STATUS]: close connection"), 1);
    EXPECT_EQ(logged("cleanup [REQ=GET_SMART_STATUS]: release memory"), 1);
    // The new context serves on.
    EXPECT_EQ(drive.ctrlSmartOperations(true), 0);
    // The counts cover both calls of ctrlSmartOperations. The first joined the held request and
    // logged 2 users; the second ran alone on the new context and logged 1.
    EXPECT_EQ(logged("init [REQ=CTRL_SMART_OPERATIONS]: done, connection context provided (ctx_users=2)"), 1);
    EXPECT_EQ(logged("init [REQ=CTRL_SMART_OPERATIONS]: done, connection context provided (ctx_users=1)"), 1);
    EXPECT_EQ(drive.checkConnection(), 0);
}

TEST_F(EideAccessTest, ADriveRequestIsRefusedWhileAPowerModeChangeWaits)
{
    CEideAccess drive(3, nullptr, nullptr, &dtc);
    // The open scope counts as a running request, which keeps the power-mode change below waiting
    // for as long as the test needs.
    ASSERT_TRUE(drive.openDriveAccessScope());
    auto change = std::async(std::launch::async, [&] { return drive.setEidePowerMode(NHddMgrGeneral::EIDE_PM_IDLE); });
    // Without this wait the self-test could be asked for before the change is pending, and would
    // then not be refused.
    ASSERT_TRUE(waitLogged("setEidePowerMode : wait for 1 existing HDD requests to complete"));
    EXPECT_EQ(drive.startSmartSelfTest(1), CEideAccess::RES_NOT_ALLOWED);
    EXPECT_EQ(logged("init [REQ=START_SMART_SELFTEST]: not allowed (due to pmode restrictions)"), 1);
    EXPECT_FALSE(drive.openDriveAccessScope());
    int32_t t = 0;
    EXPECT_EQ(drive.getEideTemperature(t), 0); // not a drive-access kind
    // Closing the scope is what lets the change go on. Calling change.get() before it would block,
    // since the change waits for this very scope.
    drive.closeDriveAccessScope();
    EXPECT_EQ(change.get(), 0);
    EXPECT_EQ(drive.powerState(), NHddMgrGeneral::EIDE_PM_IDLE);
    EXPECT_TRUE(devsim::test::logHasInOrder(logPath(), {"eide /dev/hd0 selector=2 value=2"}));
    // Not ACTIVE: drive-access kinds stay refused until user access is on.
    EXPECT_EQ(drive.startSmartSelfTest(1), CEideAccess::RES_NOT_ALLOWED);
    // User access overrides the power state here: the mode is still IDLE, yet the same self-test
    // now goes through.
    drive.changeUserDriveAccessState(true);
    EXPECT_EQ(drive.startSmartSelfTest(1), 0);
}

TEST_F(EideAccessTest, UserAccessOffRefusesOnlyTheDriveAccessKinds)
{
    CEideAccess drive(3, nullptr, nullptr, &dtc);
    drive.changeUserDriveAccessState(false);
    // No power mode has been set through this object yet, which reads as -1.
    EXPECT_EQ(drive.powerState(), -1);
    uint8_t sector[512];
    uint8_t code = 0;
    int a = 0;
    int b = 0;
    int32_t t = 0;
    // These five kinds are refused with the positive code 1, distinct from the -1 of a lost
    // connection and from errno values such as EIO.
    EXPECT_EQ(drive.getEideSmartAttributesSector(sector, sizeof sector), 1);
    EXPECT_EQ(drive.getEideSmartThresholdsSector(sector, sizeof sector), 1);
    EXPECT_EQ(drive.getEideSmartLogSector(6, sector, sizeof sector), 1);
    EXPECT_EQ(drive.getEideIdentificationSector(sector, sizeof sector), 1);
    EXPECT_EQ(drive.startSmartSelfTest(1), 1);
    // The other six kinds still reach the drive. Note that startDriveSelfTest passes while
    // startSmartSelfTest above is refused.
    EXPECT_EQ(drive.getEideSmartStatus(a), 0);
    EXPECT_EQ(drive.getEidePowerMode(a, b), 0);
    EXPECT_EQ(drive.getEideTemperature(t), 0);
    EXPECT_EQ(drive.startDriveSelfTest(code), 0);
    EXPECT_EQ(drive.ctrlSmartOperations(true), 0);
    EXPECT_EQ(drive.setEideAPMLevel(0x80), 0);
    drive.changeUserDriveAccessState(true);
    // This call also fills sector with the identification data that the two static readers below
    // take apart.
    EXPECT_EQ(drive.getEideIdentificationSector(sector, sizeof sector), 0);
    uint64_t bytes = 0;
    bool smart = false;
    ASSERT_EQ(CEideAccess::driveCapacity(sector, sizeof sector, bytes), 0);
    EXPECT_EQ(bytes, 4096u * 512u);
    ASSERT_EQ(CEideAccess::smartEnabled(sector, sizeof sector, smart), 0);
    EXPECT_TRUE(smart);
    // One byte less than a full sector is refused.
    EXPECT_EQ(CEideAccess::driveCapacity(sector, 511, bytes), EINVAL);
}

TEST_F(EideAccessTest, AMissingDriverIsReportedAndEveryOperationReturnsALostConnection)
{
    {
        // Reporting is off unless setDtcReporting(true) is called, so this object returns the same
        // ENOENT but records nothing.
        CEideAccess quiet(3, nullptr, "/dev/hd9", &dtc);
        EXPECT_EQ(quiet.initConnection(), ENOENT);
        EXPECT_TRUE(reports().empty());
    }
    CEideAccess drive(3, nullptr, "/dev/hd9", &dtc);
    drive.setDtcReporting(true);
    EXPECT_EQ(drive.initConnection(), ENOENT);
    EXPECT_EQ(reports(), (std::vector<std::string>{"EIDEAccessNotAvailable"}));
    EXPECT_EQ(drive.checkConnection(), EBADF);
    uint8_t sector[512];
    uint8_t code = 0;
    int a = 7;
    int b = 7;
    int32_t t = 7;
    // Only initConnection tells the cause, ENOENT. The requests themselves give the general -1 for
    // a connection that could not be made.
    EXPECT_EQ(drive.getEideSmartAttributesSector(sector, sizeof sector), -1);
    EXPECT_EQ(drive.getEideSmartThresholdsSector(sector, sizeof sector), -1);
    EXPECT_EQ(drive.getEideSmartLogSector(6, sector, sizeof sector), -1);
    EXPECT_EQ(drive.getEideIdentificationSector(sector, sizeof sector), -1);
    EXPECT_EQ(drive.getEideAPMLevel(a), -1);
    EXPECT_EQ(drive.startSmartSelfTest(1), -1);
    EXPECT_EQ(drive.getEideSmartStatus(a), -1);
    EXPECT_EQ(drive.getEidePowerMode(a, b), -1);
    EXPECT_EQ(drive.getEideTemperature(t), -1);
    EXPECT_EQ(drive.startDriveSelfTest(code), -1);
    EXPECT_EQ(drive.ctrlSmartOperations(true), -1);
    EXPECT_EQ(drive.setEideAPMLevel(0x80), -1);
    EXPECT_EQ(drive.setEidePowerMode(NHddMgrGeneral::EIDE_PM_STANDBY), -1);
}

TEST_F(EideAccessTest, ThePowerPinTakesTheDriverAwayAndBringsItBack)
{
    CEideAccess drive(3, nullptr, nullptr, &dtc);
    drive.setDtcReporting(true);
    ASSERT_EQ(drive.initConnection(), 0);
    ASSERT_EQ(cmd("pin off"), "ok");
    EXPECT_EQ(drive.initConnection(), ENOENT);
    int state = -1;
    EXPECT_EQ(drive.getEideSmartStatus(state), -1);
    ASSERT_EQ(cmd("pin on"), "ok");
    // No initConnection is needed after the driver's return: the request opens the connection by
    // itself.
    EXPECT_EQ(drive.getEideSmartStatus(state), 0);
    // The partition's path goes and comes with the disk's (its image file
    // lies at the same system path for the file-system tools).
    EXPECT_TRUE(devsim::test::logHasInOrder(
        logPath(), {"withdraw /dev/hd0", "withdraw /dev/hd0t177", "restore /dev/hd0", "restore /dev/hd0t177"}));
    // In order: the first init, the init with the pin off, the status request with the pin off,
    // then the status request after the return, which adds the SMART result. A driver that stays
    // away is reported again for each call.
    EXPECT_EQ(reports(), (std::vector<std::string>{"EIDEAccessOk", "EIDEAccessNotAvailable", "EIDEAccessNotAvailable",
                                                   "EIDEAccessOk", "NonCriticalSMART"}));
    ASSERT_EQ(cmd("remove"), "ok");
    EXPECT_EQ(drive.initConnection(), ENOENT);
}

TEST_F(EideAccessTest, UserAccessWaitsForARunningPowerModeChange)
{
    // A single attempt, so the request that times out is not tried again.
    CEideAccess drive(1, nullptr, nullptr, &dtc);
    // The flush before STANDBY is held by the drive until our time limit.
    HddCommonIO::setRequestTimeLimit(300);
    ASSERT_EQ(cmd("fault timeout /dev/hd0 req=cam"), "ok");
    auto change =
        std::async(std::launch::async, [&] { return drive.setEidePowerMode(NHddMgrGeneral::EIDE_PM_STANDBY); });
    // The change must have reached the held flush before user access is switched. Otherwise there
    // would be nothing to wait for.
    ASSERT_TRUE(devsim::test::waitForLog(logPath(), "fault "));
    // This call has to block until the change is through, which is why the log is read right after
    // it without further waiting.
    drive.changeUserDriveAccessState(false);
    // The change had ended: its devctl is in the log. Its caller's thread
    // may still be on its way out, so its result is waited for.
    std::vector<std::string> const t = devsim::test::logTexts(logPath());
    EXPECT_NE(std::find(t.begin(), t.end(), "eide /dev/hd0 selector=2 value=3"), t.end());
    EXPECT_EQ(change.wait_for(std::chrono::milliseconds(plat::test::scaledTimeout(5000))), std::future_status::ready);
    // The change succeeds although its flush timed out: STANDBY is set all the same.
    EXPECT_EQ(change.get(), 0);
    EXPECT_EQ(drive.powerState(), NHddMgrGeneral::EIDE_PM_STANDBY);
}

TEST_F(EideAccessTest, ASmartStatusTurningBadReportsTheSectorsAndCriticalOnce)
{
    CSmartDataSimu simu(nullptr);
    // A value that differs from the drive's 100, so the recorded sector shows whether simulated
    // data was merged in.
    simu.setNormalizedValue(1, 42);
    CEideAccess drive(3, &simu, nullptr, &dtc);
    drive.setDtcReporting(true);
    int state = -1;
    // Sets the good starting point, from which the next status counts as a change.
    ASSERT_EQ(drive.getEideSmartStatus(state), 0);
    // 20 is below the threshold of 36, so the drive now reports a bad status.
    ASSERT_EQ(cmd("smart 5 20"), "ok");
    ASSERT_EQ(drive.getEideSmartStatus(state), 0);
    EXPECT_EQ(state, HddCommonIO::SMART_BAD);
    // Still bad, but no longer a change: this call must add nothing to the reports.
    ASSERT_EQ(drive.getEideSmartStatus(state), 0);
    EXPECT_EQ(reports(), (std::vector<std::string>{"EIDEAccessOk", "NonCriticalSMART", "SMARTThresholdsSector 512",
                                                   "SMARTAttributesSector 512", "CriticalSMART"}));
    EXPECT_EQ(logged("Smart status changed to BAD, get SMART thresholds/attributes sectors..."), 1);
    // Taken only after reports() has returned, because that function locks gMu itself.
    std::lock_guard<std::mutex> g(gMu);
    ASSERT_EQ(gAttributes.size(), 512u);
    // Entries are 12 bytes long from offset 2, with the value in byte 3. Attribute 1 is the first
    // entry (index 5), attribute 5 the second (index 17).
    EXPECT_EQ(gAttributes[2 + 3], 42);  // simulated
    EXPECT_EQ(gAttributes[14 + 3], 20); // the drive's
}

} // namespace
