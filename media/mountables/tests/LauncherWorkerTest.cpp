// The launcher worker against the launcher model: registration, texts
// turned into one event each, connection states as entries of kinds 1 to
// 3, and a launcher that is not there yet.
#include <mountables/CConnectionCtrl.hpp>
#include <mountables/CGMountablesEvent.hpp>
#include <mountables/CGMountablesWorker.hpp>
#include <mountables/CGUnplugMountablesJob.hpp>

#include <testkit/FrameworkTest.hpp>
#include <testkit/LineLog.hpp>

#include <devsim/test/Host.hpp>

#include <plat/fsys.h>
#include <plat/test/Images.hpp>
#include <plat/test/World.hpp>

#include "TestText.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

using mountablestest::str;
using namespace mountables;

namespace
{
unsigned short const kWorkerEvents = 1, kWorkerThread = 2;

fwtest::CLineLog& workerReports()
{
    static fwtest::CLineLog log;
    return log;
}

// One line per event: "kind/type/mount/errno;...".
class CWorkerLog : public IGMountablesEventConsumer
{
public:
    CWorkerLog() { CGMountablesEvent::addListener(*this); }
    ~CWorkerLog() override { CGMountablesEvent::removeListener(*this); }
    void processEvent(CGMountablesEvent const& e) override
    {
        std::string line;
        for (LauncherEventEntry const& x : e.mEntries)
            line += (line.empty() ? "" : ";") + std::to_string(x.kind) + "/" + std::to_string(x.messageType) + "/" +
                    str(x.mountedAs) + "/" + std::to_string(x.systemError);
        workerReports().add(line);
    }
};

ZyOSTypes::SZyThreadParam workerLimit(unsigned int limitMs)
{
    ZyOSTypes::SZyThreadParam p = fwtest::defaultParam();
    p.watchdogLimit = limitMs;
    return p;
}

class LauncherWorkerTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        workerReports().clear();
        bringUp({{"Root", 0, fwtest::defaultParam(), ""},
                 {"EvA", kWorkerEvents, workerLimit(120000), ""},
                 {"MountablesWorker", kWorkerThread, workerLimit(240000), ""}});
        ASSERT_EQ(kWorkerEvents, startEventThread("EvA"));
        runIn(kWorkerEvents, [this] { mLog.reset(new CWorkerLog); });
        mConnections.reset(new CConnectionCtrl("/dev/mediaslotter", "/dev/usbPowerMonitor"));
    }

    void TearDown() override
    {
        if (mWorker != 0)
        {
            CZyThread::stop(mWorker);
            // A text ends the worker's wait on the device.
            if (mHost)
            {
                mHost->command("raw WAKE");
                mHost->stop();
            }
            CZyThread::join(mWorker);
        }
        mHost.reset();
        mConnections.reset();
        runIn(kWorkerEvents, [this] { mLog.reset(); });
        FrameworkTest::TearDown();
    }

    void startModel()
    {
        mHost.reset(new devsim::test::HostProcess(world(), "local", {"mediaslot-model"}));
        ASSERT_TRUE(mHost->ready());
    }
    void ask(std::string const& line) { ASSERT_EQ("ok", mHost->command(line)) << line; }
    void startWorker(std::uint32_t retryMs)
    {
        mRetryMs = retryMs;
        runIn(kWorkerEvents,
              [&] { mWorker = TZyThread<CGMountablesWorker>::start("MountablesWorker", *mConnections, mRetryMs); });
        ASSERT_NE(0, mWorker);
    }
    // Runs a job to its end in the listener's thread (internal events reach
    // the listeners of the thread they are sent for).
    void runJob(CJob& job)
    {
        runIn(kWorkerEvents,
              [&]
              {
                  int scratch = 0;
                  while (!job.execute(scratch))
                  {
                  }
              });
    }
    std::string modelLog()
    {
        std::string out;
        for (std::string const& t : devsim::test::logTexts(devsim::test::logPath(world(), "local", "mediaslot-model")))
            out += t + "\n";
        return out;
    }

    std::unique_ptr<devsim::test::HostProcess> mHost;
    std::unique_ptr<CConnectionCtrl> mConnections;
    std::unique_ptr<CWorkerLog> mLog;
    unsigned short mWorker = 0;
    std::uint32_t mRetryMs = 0;
};
} // namespace

TEST_F(LauncherWorkerTest, RegistersAndReportsEachTextAsOneEvent)
{
    ASSERT_TRUE(plat::test::makeLabelledVfat(world().fsRoot("local") + "/dev/umass0t12", "MUSIC"));
    startModel();
    startWorker(20);
    ASSERT_TRUE(workerReports().waitFor("3/0/")) << modelLog();
    // All thirteen types registered, in order.
    std::string const log = modelLog();
    std::size_t at = 0;
    for (char const* type : {"8", "23", "24", "9", "21", "666", "22", "25", "441", "6664", "26", "27", "70"})
    {
        at = log.find(std::string("register /dev/mediaslotter type=") + type + "\n", at);
        ASSERT_NE(std::string::npos, at) << type << "\n" << log;
    }

    ask("insert usb /dev/umass0t12 /fs/usb0 vfat bus=3 dev=7 vendor=0781");
    ASSERT_TRUE(workerReports().waitFor("0/6/")) << modelLog();
    std::vector<std::string> got = workerReports().after("3/0/");
    ASSERT_EQ(3u, got.size());
    EXPECT_EQ("0/5//0", got[0]);
    EXPECT_EQ("0/1//fs/usb0/0", got[1]);

    // Three lines in one text: one event with their entries.
    workerReports().clear();
    ask("raw DETECTION_IN_PROGRESS\\nREM_USB_MSD_/fs/usb9\\nDETECTION_FINISHED");
    ASSERT_TRUE(workerReports().waitFor("0/5//0;0/2//fs/usb9/0;0/6//0")) << modelLog();
    EXPECT_EQ(1u, workerReports().snapshot().size());
}

TEST_F(LauncherWorkerTest, AMissingLauncherIsRetriedAfterTheDelay)
{
    startWorker(20);
    ASSERT_TRUE(workerReports().waitFor("2/0/", 2));
    EXPECT_TRUE(workerReports().with("3/").empty());
    startModel();
    ASSERT_TRUE(workerReports().waitFor("3/0/")) << modelLog();
}

TEST_F(LauncherWorkerTest, AHeldRegistrationRegistersAgainFromTheFirstType)
{
    startModel();
    ask("fault timeout mediaslotter req=write nth=7 count=1");
    startWorker(2000);
    ASSERT_TRUE(workerReports().waitFor("3/0/")) << modelLog();
    // Six types, the held seventh, then all thirteen from the first after
    // the wait; the connection came up once.
    std::vector<std::string> types;
    std::string const log = modelLog();
    for (std::size_t at = 0; (at = log.find("register /dev/mediaslotter type=", at)) != std::string::npos; ++at)
        types.push_back(log.substr(at + 32, log.find('\n', at) - at - 32));
    std::vector<std::string> const order = {"8",  "23",  "24",   "9",  "21", "666", "22",
                                            "25", "441", "6664", "26", "27", "70"};
    std::vector<std::string> want(order.begin(), order.begin() + 6);
    want.insert(want.end(), order.begin(), order.end());
    EXPECT_EQ(want, types) << log;
    EXPECT_NE(std::string::npos, log.find("fault /dev/mediaslotter kind=timeout req=write")) << log;
    EXPECT_EQ(1u, workerReports().with("3/").size());
}

TEST_F(LauncherWorkerTest, UnplugAnswersDoneOrTheDriversErrno)
{
    ASSERT_TRUE(plat::test::makeLabelledVfat(world().fsRoot("local") + "/dev/umass0t12", "MUSIC"));
    startModel();
    ask("insert usb /dev/umass0t12 /fs/usb0 vfat bus=3 dev=7 vendor=0781");
    char at[256];
    ASSERT_TRUE(fwtest::waitUntil([&] { return plat_fsys_mounted_at("/fs/usb0", at, sizeof at) > 0; }));

    UnplugTarget target;
    target.deviceType = 1;
    target.busNumber = 3;
    target.deviceNumber = 7;
    target.vendorId = 0x781;
    target.mountPath = CZyString("/fs/usb0");
    ask("fail C1780504 EIO");
    {
        CGUnplugMountablesJob job(*mConnections, target);
        runJob(job);
    }
    ASSERT_TRUE(workerReports().waitFor("5/0//" + std::to_string(EIO)))
        << ::testing::PrintToString(workerReports().snapshot()) << modelLog();
    ask("fail C1780504 off");
    {
        CGUnplugMountablesJob job(*mConnections, target);
        runJob(job);
    }
    ASSERT_TRUE(workerReports().waitFor("4/0//0")) << ::testing::PrintToString(workerReports().snapshot());
    EXPECT_NE(std::string::npos, modelLog().find("devctl /dev/mediaslotter cmd=C1780504 path=/fs/usb0 bus=3 dev=7"))
        << modelLog();
    EXPECT_EQ(-1, plat_fsys_mounted_at("/fs/usb0", at, sizeof at)) << "unplugged: unmounted";

    // No launcher: failed without an errno.
    ask("gone");
    mConnections->close(CConnectionCtrl::LAUNCHER, "UnplugMountablesJob");
    {
        CGUnplugMountablesJob job(*mConnections, target);
        runJob(job);
    }
    ASSERT_TRUE(workerReports().waitFor("5/0//0")) << ::testing::PrintToString(workerReports().snapshot());
}
