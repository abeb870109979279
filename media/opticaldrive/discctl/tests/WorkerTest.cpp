// The drive worker on its own thread against zydrv-standin: its events reach
// a recording consumer on the event thread that started it.
#include <discctl/CGOptDriveIntWorker.hpp>
#include <discctl/DevctlTimeout.hpp>

#include <testkit/FrameworkTest.hpp>

#include <devsim/test/Host.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyError.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using fwtest::FrameworkTest;
using fwtest::waitUntil;

namespace
{
char const* workerMountPoint(char const* name)
{
    return std::strcmp(name, "discmechd") == 0 ? "/srv/zydrv0" : name;
}

std::atomic<CGOptDriveIntWorker*> sWorker(nullptr);

class CTestWorker : public CGOptDriveIntWorker
{
public:
    CTestWorker(tZyUInt32 attempts, tZyUInt32 delay, tZyUInt32 request) : CGOptDriveIntWorker(attempts, delay, request)
    {
        sWorker.store(this);
    }
    ~CTestWorker() override { sWorker.store(nullptr); }
};

// Every worker event as a short line, in arrival order.
class CWorkerLog : public IZyTypedEventConsumer<CGOptDriveIntCtrlEvent>,
                   public IZyTypedEventConsumer<CGMechanicalStatusEvent>,
                   public IZyTypedEventConsumer<CGDoorStatusEvent>,
                   public IZyTypedEventConsumer<CGDiscStatusEvent>,
                   public IZyTypedEventConsumer<CGSlotInfoEvent>,
                   public IZyTypedEventConsumer<CGDiscTypeEvent>,
                   public IZyTypedEventConsumer<CGBCACodeEvent>,
                   public IZyTypedEventConsumer<CGTemperatureInfoEvent>,
                   public IZyTypedEventConsumer<CGErrorCodeEvent>,
                   public IZyTypedEventConsumer<CGDriveInfoEvent>,
                   public IZyTypedEventConsumer<CGDiodeEvent>
{
public:
    CWorkerLog() { listen(true); }
    ~CWorkerLog() override { listen(false); }

    void processEvent(CGOptDriveIntCtrlEvent const& e) override { add("state:" + n(e.getPayload())); }
    void processEvent(CGMechanicalStatusEvent const& e) override { add("mech:" + n(e.getPayload())); }
    void processEvent(CGDoorStatusEvent const& e) override { add("door:" + n(e.getPayload())); }
    void processEvent(CGDiscStatusEvent const& e) override { add("disc:" + n(e.getPayload())); }
    void processEvent(CGSlotInfoEvent const& e) override
    {
        add("slots:" + n(e.getPayload().currentSlot) + "/" + n(e.getPayload().numberOfSlots) + "/" +
            n(e.getPayload().slotStatus[0]));
    }
    void processEvent(CGDiscTypeEvent const& e) override { add("type:" + n(e.getPayload())); }
    void processEvent(CGBCACodeEvent const& e) override
    {
        add("bca:" + n(e.getPayload().size()) + "/" + n(e.getPayload().empty() ? 0 : e.getPayload()[0]));
    }
    void processEvent(CGTemperatureInfoEvent const& e) override
    {
        add("temp:" + n(e.getPayload().status) + "/" + std::to_string(e.getPayload().temperature));
    }
    void processEvent(CGErrorCodeEvent const& e) override { add("error:" + n(e.getPayload())); }
    void processEvent(CGDriveInfoEvent const& e) override
    {
        DSYSOpticalDriveCtrl::DriveInformation const& d = e.getPayload();
        add(std::string("drive:") + d.vendorId.getBuffer() + "/" + n(d.driveType) + "/" + n(d.numberOfSlots) + "/" +
            (d.isLaserOnTimeSupported ? "laser" : "nolaser"));
    }
    void processEvent(CGDiodeEvent const& e) override { add(std::string("diode:") + (e.getPayload() ? "1" : "0")); }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> const g(mMutex);
        return mLines;
    }
    std::vector<std::string> since(size_t first)
    {
        std::lock_guard<std::mutex> const g(mMutex);
        return std::vector<std::string>(mLines.begin() + std::min(first, mLines.size()), mLines.end());
    }
    std::vector<std::string> firstLines(size_t n)
    {
        std::lock_guard<std::mutex> const g(mMutex);
        return std::vector<std::string>(mLines.begin(), mLines.begin() + std::min(n, mLines.size()));
    }
    size_t count()
    {
        std::lock_guard<std::mutex> const g(mMutex);
        return mLines.size();
    }

private:
    static std::string n(unsigned long v) { return std::to_string(v); }
    void add(std::string const& line)
    {
        std::lock_guard<std::mutex> const g(mMutex);
        mLines.push_back(line);
    }
    template <class E> void one(bool on)
    {
        if (on)
            E::addListener(*this);
        else
            E::removeListener(*this);
    }
    void listen(bool on)
    {
        one<CGOptDriveIntCtrlEvent>(on);
        one<CGMechanicalStatusEvent>(on);
        one<CGDoorStatusEvent>(on);
        one<CGDiscStatusEvent>(on);
        one<CGSlotInfoEvent>(on);
        one<CGDiscTypeEvent>(on);
        one<CGBCACodeEvent>(on);
        one<CGTemperatureInfoEvent>(on);
        one<CGErrorCodeEvent>(on);
        one<CGDriveInfoEvent>(on);
        one<CGDiodeEvent>(on);
    }

    std::mutex mMutex;
    std::vector<std::string> mLines;
};

ZyOSTypes::SZyThreadParam withLimit(std::uint32_t limitMs)
{
    ZyOSTypes::SZyThreadParam p = fwtest::defaultParam();
    p.watchdogLimit = limitMs;
    return p;
}

class WorkerTest : public FrameworkTest
{
protected:
    void SetUp() override
    {
        auto rows = defaultRows();
        // 4/10 of 2500 ms: the shortest devctl time-out the worker takes.
        rows.push_back({"DriveWorker", 9, withLimit(2500), ""});
        rows.push_back({"ShortWorker", 10, withLimit(2000), ""});
        bringUp(rows);
        world().enableSlog("local");
        ASSERT_TRUE(fwtest::setTraceLevel("sys_media_optdriveint_CGOptDriveIntWorker", "debug", 0xFF));
        ASSERT_TRUE(fwtest::setTraceLevel("sys_media_optdriveint_CDriveIOWrapper", "commonIO", 0xFF));
        savedMount = CZyIODevice::spDeviceIO2MountPointFunc;
        CZyIODevice::spDeviceIO2MountPointFunc = &workerMountPoint;
        owner = startEventThread("EvA");
        ASSERT_NE(32767, owner);
        runIn(owner, [this] { events.reset(new CWorkerLog); });
    }
    void TearDown() override
    {
        if (worker != 32767)
        {
            CZyThread::stop(worker);
            EXPECT_TRUE(CZyThread::join(worker));
        }
        runIn(owner, [this] { events.reset(); });
        host.reset();
        CZyIODevice::spDeviceIO2MountPointFunc = savedMount;
        FrameworkTest::TearDown();
    }

    void startHost()
    {
        host.reset(new devsim::test::HostProcess(world(), "local", {"zydrv-standin"}));
        ASSERT_TRUE(host->ready());
        ask("drive " + driveHex());
        ask("laser supported=1");
    }
    void startWorker(tZyUInt32 attempts, tZyUInt32 delay, tZyUInt32 request)
    {
        runIn(owner, [&] { worker = TZyThread<CTestWorker>::start("DriveWorker", attempts, delay, request); });
        ASSERT_NE(32767, worker);
        ASSERT_TRUE(waitUntil([] { return sWorker.load() != nullptr; }));
    }
    void request(tZyUInt32 r)
    {
        runIn(owner, [r] { sWorker.load()->setControlRequest(r); });
    }
    // On the row whose watchdog limit gives a devctl time-out below 1000 ms.
    void startShortWorker()
    {
        tZyUInt32 attempts = 3;
        tZyUInt32 delay = 100;
        tZyUInt32 idle = CGOptDriveIntWorker::CTRL_REQ_IDLE;
        unsigned short id = 32767;
        runIn(owner, [&] { id = TZyThread<CTestWorker>::start("ShortWorker", attempts, delay, idle); });
        CZyThread::join(id);
    }
    void ask(std::string const& line) { ASSERT_EQ("ok", host->command(line)) << line; }

    // The stand-in's devctl lines of one command, in order.
    std::vector<std::string> devctls(std::string const& name)
    {
        std::vector<std::string> found;
        std::ifstream in(devsim::test::logPath(world(), "local", "zydrv-standin"));
        std::string line;
        while (std::getline(in, line))
        {
            size_t const at = line.find("devctl /srv/zydrv0 " + name + " ");
            if (at != std::string::npos)
                found.push_back(line.substr(at + 19));
        }
        return found;
    }
    bool waitDevctls(std::string const& name, size_t count)
    {
        return waitUntil([&] { return devctls(name).size() >= count; });
    }
    bool waitEvents(size_t count)
    {
        return waitUntil([&] { return events->count() >= count; });
    }
    // The vendor "ACME", drive type 2, 5 slots.
    static std::string driveHex()
    {
        ZyDrvDriveInfoExtended d;
        std::memset(static_cast<void*>(&d), 0, sizeof d);
        std::memcpy(d.vendorId, "ACME", 4);
        d.driveId = 2;
        d.numberOfSlots = 5;
        return devsim::toHex(reinterpret_cast<uint8_t const*>(&d), sizeof d);
    }
    // Connected: the first loader information read and its events in.
    void connect()
    {
        startHost();
        startWorker(3, 100, CGOptDriveIntWorker::CTRL_REQ_CONNECT);
        ASSERT_TRUE(waitDevctls("DCMD_ZYDRV_GETLOADERINFO_QUEUED", 1));
        ASSERT_TRUE(waitUntil([this] { return !events->lines().empty() && events->lines().back() == "diode:1"; }));
    }

    std::unique_ptr<devsim::test::HostProcess> host;
    std::unique_ptr<CWorkerLog> events;
    CZyIODevice::tMountPointFunc savedMount = nullptr;
    unsigned short owner = 32767;
    unsigned short worker = 32767;
};
} // namespace

TEST_F(WorkerTest, AnAbsentDriveHandlerCostsTheAttemptsThenAConnectStartsAgain)
{
    startWorker(3, 100, CGOptDriveIntWorker::CTRL_REQ_CONNECT);
    ASSERT_TRUE(waitEvents(1));
    ASSERT_TRUE(waitUntil(
        [this] { return fwtest::countSlog(world(), "<3> maximum number of connect attempts has been reached") == 1; }));
    EXPECT_EQ(3, fwtest::countSlog(world(), "Failed to connect to discmechd"));
    EXPECT_EQ(std::vector<std::string>{"state:2"}, events->lines());

    startHost();
    request(CGOptDriveIntWorker::CTRL_REQ_CONNECT);
    ASSERT_TRUE(waitEvents(4));
    std::vector<std::string> const connected = {"state:2", "state:1", "state:0", "drive:ACME/2/5/laser"};
    EXPECT_EQ(connected, events->firstLines(4));

    // A disconnect ends the connection; the next connect request is taken
    // although it equals the first one.
    request(CGOptDriveIntWorker::CTRL_REQ_DISCONNECT);
    ASSERT_TRUE(waitUntil([this] { return events->lines().back() == "state:2"; }));
    size_t const base = events->count();
    request(CGOptDriveIntWorker::CTRL_REQ_CONNECT);
    ASSERT_TRUE(waitEvents(base + 3));
    std::vector<std::string> const again = {"state:1", "state:0", "drive:ACME/2/5/laser"};
    std::vector<std::string> tail = events->since(base);
    tail.resize(3);
    EXPECT_EQ(again, tail);
}

TEST_F(WorkerTest, ConnectReadsTheDriveOnceAndDispatchesTheLoaderInformation)
{
    startHost();
    ask("fail DCMD_ZYDRV_GETLASERONTIME EIO");
    ask("loader mech=5 mask=0x04 disc=4");
    startWorker(3, 100, CGOptDriveIntWorker::CTRL_REQ_CONNECT);
    ASSERT_TRUE(waitDevctls("DCMD_ZYDRV_GETLOADERINFO_QUEUED", 1));
    ASSERT_TRUE(waitEvents(4));
    // GETLOADERINFO answers the stand-in's current record (all zero, mask 0);
    // the queued one follows the status check.
    std::vector<std::string> const first = {"state:0", "drive:ACME/2/5/nolaser", "diode:1", "disc:4"};
    EXPECT_EQ(first, events->lines());
    EXPECT_EQ(std::vector<std::string>{"DCMD_ZYDRV_CREATE_NOTIFICATION_BUF size=4 data=0F000000"},
              devctls("DCMD_ZYDRV_CREATE_NOTIFICATION_BUF"));
    EXPECT_EQ(1u, devctls("DCMD_ZYDRV_GETDRIVEINFO_EXTENDED").size());
    // The queued request names the queue in its first word.
    EXPECT_EQ(0u, devctls("DCMD_ZYDRV_GETLOADERINFO_QUEUED")[0].find(
                      "DCMD_ZYDRV_GETLOADERINFO_QUEUED size=268 data=01000000"));
}

TEST_F(WorkerTest, DispatchSendsTheChangedKindsInOrder)
{
    connect();
    // The last BCA code is kept per process: start from a known one.
    ask("loader medium=1 bca=EE mask=0x10");
    ASSERT_TRUE(waitDevctls("DCMD_ZYDRV_GETLOADERINFO_QUEUED", 2));
    runIn(owner, [] {});
    size_t const base = events->count();
    std::string const all = "loader mech=5 door=2 disc=4 slots=3 current=1 slot1=1 medium=1 tempstatus=1 temp=40 "
                            "error=1 bca=07 mask=0x80";
    ask(all);
    ASSERT_TRUE(waitEvents(base + 9));
    std::vector<std::string> const kinds = {"mech:5",    "door:2",    "disc:4",  "slots:1/3/1", "type:1",
                                            "bca:188/7", "temp:1/40", "error:1", "diode:1"};
    EXPECT_EQ(kinds, events->since(base));

    // The same record again sends nothing; a changed disc information with the
    // same BCA code sends no BCA event; a missed event is logged.
    ask(all);
    ask("loader medium=2 bca=07 mask=0x10 flag=1");
    ASSERT_TRUE(waitDevctls("DCMD_ZYDRV_GETLOADERINFO_QUEUED", 6));
    ASSERT_TRUE(waitEvents(base + 11));
    std::vector<std::string> const after = {"type:2", "diode:1"};
    EXPECT_EQ(after, events->since(base + 9));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Missed discmechd event"));
    EXPECT_EQ(2, fwtest::countSlog(world(), "ChangeMask(0x10) = CHANGED_DISC_INFO"));
}

TEST_F(WorkerTest, TimeOutPollsAgainAndALostConnectionReconnectsWithANewQueue)
{
    connect();
    // No loader information: the request times out and the next one goes out.
    ASSERT_TRUE(waitDevctls("DCMD_ZYDRV_GETLOADERINFO_QUEUED", 2));
    size_t const base = events->count();
    ask("loader disc=4 mask=0x04");
    ASSERT_TRUE(waitEvents(base + 1));
    ask("fail DCMD_ZYDRV_GETLOADERINFO_QUEUED EIO");
    // The reconnection destroys the first queue before the close, then reads
    // the current record, dispatched with its mask.
    ASSERT_TRUE(waitDevctls("DCMD_ZYDRV_CREATE_NOTIFICATION_BUF", 2));
    ASSERT_TRUE(waitEvents(base + 5));
    EXPECT_EQ(std::vector<std::string>{"DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF size=4 data=01000000"},
              devctls("DCMD_ZYDRV_DESTROY_NOTIFICATION_BUF"));
    std::vector<std::string> const again = {"disc:4", "state:0", "drive:ACME/2/5/laser", "disc:4", "diode:1"};
    EXPECT_EQ(again, events->since(base));
    ASSERT_TRUE(waitUntil(
        [this]
        {
            auto q = devctls("DCMD_ZYDRV_GETLOADERINFO_QUEUED");
            return !q.empty() && q.back().find("data=02000000") != std::string::npos;
        }));
}

TEST_F(WorkerTest, DisconnectRequests)
{
    // While not connected: ignored with its warning.
    startWorker(3, 100, CGOptDriveIntWorker::CTRL_REQ_IDLE);
    ASSERT_TRUE(waitEvents(1));
    request(CGOptDriveIntWorker::CTRL_REQ_DISCONNECT);
    ASSERT_TRUE(waitUntil([this] { return fwtest::countSlog(world(), "Ignore DISCONNECT request") == 1; }));
    // While connecting: the attempts stop, without a give-up.
    request(CGOptDriveIntWorker::CTRL_REQ_CONNECT);
    ASSERT_TRUE(waitEvents(2));
    request(CGOptDriveIntWorker::CTRL_REQ_DISCONNECT);
    ASSERT_TRUE(
        waitUntil([this] { return fwtest::countSlog(world(), "Stop connection attempts on external request!") == 1; }));
    EXPECT_EQ(0, fwtest::countSlog(world(), "maximum number of connect attempts"));
    std::vector<std::string> const states = {"state:2", "state:1"};
    EXPECT_EQ(states, events->lines());
}

TEST_F(WorkerTest, AWatchdogLimitBelowTheMinimumIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZyError::setErrorHandler([](void*) { _exit(EXIT_FAILURE); }, nullptr);
    EXPECT_DEATH(
        startShortWorker(),
        "CGOptDriveIntWorker:122: FATAL ERROR \"Invalid wdog configuration! Minimum wd error timeout : 4 seconds!\"");
    ZyError::setErrorHandler(nullptr, nullptr);
}

TEST(WorkerStatusTest, TheDiodeFollowsTheAccessValue)
{
    EXPECT_TRUE(CGOptDriveIntWorker::diodeOn(0));
    EXPECT_FALSE(CGOptDriveIntWorker::diodeOn(1));
    EXPECT_FALSE(CGOptDriveIntWorker::diodeOn(7));
    EXPECT_EQ(CZyString("CHANGED_MECHANICALCHANGED_ERROR_CODE"), CGOptDriveIntWorker::changeMaskText(0x41));
}
