// The loader-control component in "DCS2" with a client on the generated
// proxy in another thread: attributes from the polling thread's events,
// requests with the library closed and open, and the generated stubs' busy
// answers.
#include <interfaces/DSYSVersionInfoClientClientBase.hpp>
#include <interfaces/DSYSVersionInfoClientStub.hpp>
#include <interfaces/SPLoaderControlClientBase.hpp>
#include <interfaces/SPLoaderControlDummyImpl.hpp>
#include <loadercontrol/CPDiscmechWrapper.hpp>
#include <loadercontrol/CSPLoaderControlImpl.hpp>

#include <testkit/ByteStreams.hpp>
#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <devsim/test/Host.hpp>

#include <transport/ZyDSITables.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using fwtest::waitUntil;

namespace
{
// DCS2 is the id of the row SetUp adds, the thread part of the addresses in kEntries and the
// target of sendEvent. SetUp asserts both ids when it starts the threads.
unsigned short const CLIENT = 1, DCS2 = 9;

fwtest::CLineLog& testLog()
{
    // Shared by the service thread, the client thread and the test thread, and kept from test to
    // test, so SetUp and TearDown both clear it.
    static fwtest::CLineLog log;
    return log;
}

// The component with its stored connection state in view.
class CTestLoaderControl : public CSPLoaderControlImpl
{
public:
    CTestLoaderControl() { sInstance.store(this); }
    ~CTestLoaderControl() override { sInstance.store(nullptr); }
    static CZyComponent* create() { return static_cast<CZyComponent*>(new CTestLoaderControl); }
    // Reads the member directly, past the proxy and its notifications. Call it through runIn in
    // the DCS2 thread, where the component lives.
    tZyUInt32 storedConnectionStatus() const { return mConnectionStatus; }
    static inline std::atomic<CTestLoaderControl*> sInstance{nullptr};
};

// Holds every laser-on time request: its answer stays pending.
class CDeferringLoaderControl : public CZyComponent, public CSPLoaderControlDummyImpl
{
public:
    static CZyComponent* create() { return static_cast<CZyComponent*>(new CDeferringLoaderControl); }
    // Gives no response, so the first request stays pending and the generated stub has to refuse
    // the next one before it gets here.
    void requestGetLaserOnTime() override { testLog().add("deferred request"); }
};

// The same for the version list: a request is logged and left without an answer.
class CHeldVersionInfo : public CZyComponent, public CDSYSVersionInfoClientStub
{
public:
    static CZyComponent* create() { return static_cast<CZyComponent*>(new CHeldVersionInfo); }
    void requestVersionList() override { testLog().add("vi request"); }
};

// Builds lines such as "vi 517 0": who received it, the result as a number, the update id. The
// tests search for the beginning of such lines.
std::string resultText(char const* who, int result, std::uint32_t updateId)
{
    return std::string(who) + " " + std::to_string(result) + " " + std::to_string(updateId);
}

// Every value as it reached the client, and each answer as a log line.
class CClient : public CSPLoaderControlClientBase
{
public:
    // The role is the part before the dot in a kEntries name, so "LoaderControl" and "Deferred"
    // reach two different components through the same client class.
    explicit CClient(char const* role) : CSPLoaderControlClientBase(role) {}
    void componentConnected(CZyProxyBase&) override { testLog().add("connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void processEvent(CSPLoaderControlNotificationEvent const& n) override
    {
        int const result = n.mNotification.mResult;
        // Logged here because requestGetLaserOnTimeFailed gets the result but not the update id.
        if (result == ZyServices::RESULT_REQUEST_BUSY || result == ZyServices::RESULT_REQUEST_ERROR)
            testLog().add(resultText("lc", result, n.mNotification.mUpdateId));
        // The notification must still go to the base class, which calls the update, response and
        // failure handlers below.
        CSPLoaderControlClientBase::processEvent(n);
    }
    void onLoaderInfoUpdate(ZyDrvLoaderInfo const& value, ZyServices::DataStateType const&) override
    {
        // Updates arrive in the client thread while the test thread reads the list, hence the lock
        // here and in loaderInfos().
        std::lock_guard<std::mutex> const g(mMutex);
        mLoaderInfos.push_back(value);
    }
    void onDriveInfoUpdate(ZyDrvDriveInfoExtended const& value, ZyServices::DataStateType const&) override
    {
        std::lock_guard<std::mutex> const g(mMutex);
        mDriveInfos.push_back(value);
    }
    void onConnectionStatusUpdate(tZyUInt32 const& value, ZyServices::DataStateType const&) override
    {
        testLog().add("connection " + std::to_string(value));
    }
    void onLaserOnTimeInfoUpdate(ZyDrvLaserOnTime const& value, ZyServices::DataStateType const&) override
    {
        // "zero" means equal to a default-constructed record; any difference gives "set".
        testLog().add(std::string("lot attribute ") + (value == ZyDrvLaserOnTime() ? "zero" : "set"));
    }
    void responseGetLaserOnTime(bool IsValid, ZyDrvLaserOnTime const& value) override
    {
        testLog().add(std::string("lot response ") + (IsValid ? "valid " : "invalid ") +
                      (value == ZyDrvLaserOnTime() ? "zero" : "set"));
    }
    void requestGetLaserOnTimeFailed(ZyServices::ResultType result) override
    {
        testLog().add("lot failed " + std::to_string(int(result)));
    }
    std::vector<ZyDrvLoaderInfo> loaderInfos()
    {
        // Returns a copy made under the lock, so the test can walk through it while further
        // updates arrive.
        std::lock_guard<std::mutex> const g(mMutex);
        return mLoaderInfos;
    }
    std::vector<ZyDrvDriveInfoExtended> driveInfos()
    {
        std::lock_guard<std::mutex> const g(mMutex);
        return mDriveInfos;
    }

private:
    std::mutex mMutex;
    std::vector<ZyDrvLoaderInfo> mLoaderInfos;
    std::vector<ZyDrvDriveInfoExtended> mDriveInfos;
};

class CViClient : public CDSYSVersionInfoClientClientBase
{
public:
    CViClient() : CDSYSVersionInfoClientClientBase("DriveHandler") {}
    void componentConnected(CZyProxyBase&) override { testLog().add("vi connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    // Replaces the base class handling: every notification becomes a log line and goes no further.
    void processEvent(CDSYSVersionInfoClientNotificationEvent const& n) override
    {
        testLog().add(resultText("vi", n.mNotification.mResult, n.mNotification.mUpdateId));
    }
};

// All three components live in the DCS2 thread. The second number of each address is the slot in
// kCreators, so the order of the rows and that of the creators belong together.
CZyComponentRegistry::CZyEntry const kEntries[] = {
    {"LoaderControl.SPLoaderControl", CZyComponentAddress(DCS2, 1), 1, false, false, 1, 5, true, true, false, false},
    {"Deferred.SPLoaderControl", CZyComponentAddress(DCS2, 2), 2, false, false, 1, 5, true, true, false, false},
    {"DriveHandler.DSYSVersionInfoClient", CZyComponentAddress(DCS2, 3), 3, false, false, 1, 2, true, true, false,
     false},
};
CZyComponentRegistry const kRegistry(kEntries, 3);
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, 32767};
CZyComponentMux::tCreator const kCreators[] = {nullptr, &CTestLoaderControl::create, &CDeferringLoaderControl::create,
                                               &CHeldVersionInfo::create};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};

class LoaderControlTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        auto rows = defaultRows();
        rows.push_back({"DCS2", DCS2, fwtest::defaultParam(), ""});
        rows.push_back({"PollingThread_LoaderControl", 10, fwtest::defaultParam(), ""});
        rows.push_back({"PollingThread", 11, fwtest::defaultParam(), "PollingThread_LoaderControl"});
        bringUp(rows);
        // Needed for slog(), which counts lines in this log. It is switched on before the service
        // threads start.
        world().enableSlog("local");
        testLog().clear();
        fwtest::SServiceSetup const service = {kCreators, 4, CZyComponentAddress::invalid, kRegistry, &kConfig};
        fwtest::SServiceSetup const none = {kNoCreators, 1, CZyComponentAddress::invalid, kRegistry, &kConfig};
        ASSERT_EQ(DCS2, startServiceThread("DCS2", service));
        ASSERT_EQ(CLIENT, startServiceThread("EvA", none));
        // Registers interfaces 1 to 3, one for each row of kEntries, from inside the service
        // thread. The client is created only after that.
        runIn(DCS2,
              []
              {
                  for (unsigned int i = 1; i <= 3; ++i)
                      CZyComponentMux::setInterfaceRegistration(i, true);
              });
        runIn(CLIENT, [this] { client.reset(new CClient("LoaderControl")); });
        // The tests use the proxy at once, so SetUp does not end before the connection stands.
        ASSERT_TRUE(testLog().waitFor("connected"));
    }
    void TearDown() override
    {
        // The clients are destroyed in the thread that created them, while it still runs.
        // Resetting deferred or vi is harmless in tests that never made them.
        runIn(CLIENT,
              [this]
              {
                  client.reset();
                  deferred.reset();
                  vi.reset();
              });
        ServiceThreadTest::TearDown();
        // The drive model goes only after the base class has finished its tear-down.
        host.reset();
        testLog().clear();
    }

    // Each thread handled what was sent to it before, three times over.
    void flush()
    {
        // A request goes from CLIENT to DCS2 and its answer comes back in the following round, so
        // the order of the ids and the repetition both matter.
        for (int round = 0; round < 3; ++round)
            for (unsigned short id : {CLIENT, DCS2})
                runIn(id, [] {});
    }
    void onClient(std::function<void(CSPLoaderControlProxy&)> fn)
    {
        // fn is captured by reference and runs in the client thread; the caller's own captures
        // stay valid because runIn waits for it.
        runIn(CLIENT, [&] { fn(*client->getProxy()); });
    }
    void notifyOn(SPLoaderControl::UpdateIdEnum id)
    {
        runIn(CLIENT, [&] { client->notifyOn(id, true); });
        // Makes sure the registration has reached the component before the test causes a change,
        // which could otherwise go unnoticed.
        flush();
    }
    template <class E, class P> void sendEvent(P const& payload)
    {
        // Plays the part of the polling thread: the event is sent straight to the component's
        // thread, so a test can choose the value. The event is handed over to send() and not
        // deleted here.
        runIn(CLIENT, [&] { (new E(payload))->send(DCS2); });
    }
    void startModel()
    {
        // Started on demand, so a test that does not call this runs without a drive.
        host.reset(new devsim::test::HostProcess(world(), "local", {"odd-model", "--profile=6"}));
        ASSERT_TRUE(host->ready());
        ASSERT_EQ(host->command("timing load=0 eject=0"), "ok");
    }
    // Returns once the request is sent, not once the library is open. Tests that need a state wait
    // for the connection report.
    void start(char const* library, int periodMs)
    {
        SPLoaderControl::LoaderControlStartParams params;
        params.libraryPath = CZyString(library);
        params.camDevice = 0;
        params.pollingPeriod = periodMs;
        params.verbose = false;
        params.retryCount = 0;
        onClient([&](CSPLoaderControlProxy& p) { p.requestStart(params); });
    }
    void stop()
    {
        onClient([](CSPLoaderControlProxy& p) { p.requestStop(); });
        // Lets the stop request be handled before the caller looks at the result, such as whether
        // the library is closed.
        flush();
    }
    // Counts only lines of this process that contain the text.
    int slog(std::string const& needle) { return fwtest::countSlog(world(), getpid(), needle); }

    std::unique_ptr<CClient> client;
    std::unique_ptr<CClient> deferred;
    std::unique_ptr<CViClient> vi;
    std::unique_ptr<devsim::test::HostProcess> host;
};

// A path that cannot be loaded: the component is started and reports state 3, but no drive adds
// loader information of its own to what a test sends.
char const kMissingLibrary[] = "/nonexistent/libdiscmech.so";

// The library's values in the drive handler's terms, each event one
// notification with its one change bit, also when nothing changed.
TEST_F(LoaderControlTest, EventsBecomeLoaderInfoNotifications)
{
    notifyOn(SPLoaderControl::UPD_ID_LoaderInfo);
    start(kMissingLibrary, 2000);
    // what selects both the event class to send and the field to check; value is the number in the
    // library's terms, expected the one in the drive handler's.
    struct Case
    {
        char const* what;
        uint32_t value;
        uint32_t expected;
        uint32_t mask;
    } const cases[] = {
        {"mechanical", 2, ZYDRV_MECHANICAL_STATUS_LOADING, ZYDRV_CHANGED_MECHANICAL},
        {"mechanical", 6, ZYDRV_MECHANICAL_STATUS_STEADY, ZYDRV_CHANGED_MECHANICAL},
        {"error", 5, ZYDRV_ERROR_MECHANICAL, ZYDRV_CHANGED_ERROR_CODE},
        {"error", 9, ZYDRV_ERROR_UNKNOWN, ZYDRV_CHANGED_ERROR_CODE},
        {"disc", 3, ZYDRV_DISC_STATUS_DISC_IN_A_SLOT, ZYDRV_CHANGED_DISC_STATUS},
        {"disc", 4, ZYDRV_DISC_STATUS_DISC_LOADED, ZYDRV_CHANGED_DISC_STATUS},
        {"disc", 5, ZYDRV_DISC_STATUS_DISC_EJECTED, ZYDRV_CHANGED_DISC_STATUS},
        {"door", 1, ZYDRV_DOOR_STATUS_OPEN, ZYDRV_CHANGED_DOOR_STATUS},
        {"door", 1, ZYDRV_DOOR_STATUS_OPEN, ZYDRV_CHANGED_DOOR_STATUS},
    };
    for (Case const& c : cases)
    {
        std::string const what = c.what;
        if (what == "mechanical")
            sendEvent<CMechanicalStatusInfoEvent>(c.value);
        else if (what == "error")
            sendEvent<CErrorCodeInfoEvent>(c.value);
        else if (what == "disc")
            sendEvent<CDiscStatusInfoEvent>(c.value);
        else
            sendEvent<CDoorStatusInfoEvent>(c.value);
    }
    // The braces zero the members not set here. Status 1 has to arrive as ZYDRV_TEMPERATURE_OK and
    // current, 41, as temperatureValue.
    discmech_temperature_info_t t{};
    t.status = 1;
    t.current = 41;
    t.highest = 60;
    t.lowest = -5;
    sendEvent<CTemperatureInfoEvent>(t);
    // Nine cases and the temperature make ten. The repeated door event counts in full, so a
    // component that left out unchanged values would deliver nine and fail here.
    size_t const count = std::size(cases) + 1;
    ASSERT_TRUE(waitUntil([&] { return client->loaderInfos().size() >= count; }));
    // The wait above ends at ten or more. The flush gives a surplus notification time to arrive,
    // so the exact comparison below can catch it.
    flush();
    std::vector<ZyDrvLoaderInfo> const infos = client->loaderInfos();
    ASSERT_EQ(count, infos.size());
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        Case const& c = cases[i];
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.value));
        // Notifications arrive in the order of the events, so the same index serves both lists.
        ZyDrvLoaderInfo const& info = infos[i];
        std::string const what = c.what;
        // Follows the same choice as the sending loop, with door as the remaining case in both.
        uint32_t const field = what == "mechanical" ? info.mechanicalStatus
                               : what == "error"    ? info.errorCode
                               : what == "disc"     ? info.discStatus
                                                    : info.doorStatus;
        EXPECT_EQ(c.expected, field);
        EXPECT_EQ(c.mask, info.changeMask);
        EXPECT_EQ(ZYDRV_FLAG_NONE, info.flag);
    }
    ZyDrvLoaderInfo const& last = infos.back();
    EXPECT_EQ(uint32_t(ZYDRV_CHANGED_TEMPERATURE_INFO), last.changeMask);
    EXPECT_EQ(41, last.temperatureValue);
    EXPECT_EQ(uint32_t(ZYDRV_TEMPERATURE_OK), last.temperatureStatus);
    // the record keeps the earlier parts
    EXPECT_EQ(uint32_t(ZYDRV_DOOR_STATUS_OPEN), last.doorStatus);
    // The first mechanical event said loading and the second, value 6, steady; the last record
    // holds the later one.
    EXPECT_EQ(uint32_t(ZYDRV_MECHANICAL_STATUS_STEADY), last.mechanicalStatus);
    stop();
}

// Stored as 2 from the start, yet a listener hears of the state only with
// the polling thread's first report.
TEST_F(LoaderControlTest, ConnectionStatusIsSilentBeforeTheFirstEvent)
{
    notifyOn(SPLoaderControl::UPD_ID_ConnectionStatus);
    runIn(DCS2, [] { EXPECT_EQ(2u, CTestLoaderControl::sInstance.load()->storedConnectionStatus()); });
    // notifyOn() has already flushed, so a report caused by the registration itself would be in
    // the log by now.
    EXPECT_TRUE(testLog().with("connection ").empty());
    start(kMissingLibrary, 2000);
    ASSERT_TRUE(testLog().waitFor("connection 3"));
    // Exactly one line: the stored 2 is not delivered late, and the failed library gives state 3
    // once.
    EXPECT_EQ(std::vector<std::string>{"connection 3"}, testLog().with("connection "));
    stop();
}

// With the library closed a drive request is traced and goes nowhere, and
// the laser-on time answers invalid zeros, which the attribute follows.
TEST_F(LoaderControlTest, ClosedLibraryDropsRequestsAndAnswersNoLaserOnTime)
{
    // Without the traces, the zero counts below would prove nothing, so the test insists that a
    // level was really set.
    ASSERT_GT(fwtest::setTraceLevels("application_loadercontrolservice_C", 0xFF), 0);
    // The wrapper is a single instance for the whole process, so this also depends on earlier
    // tests having stopped the component.
    ASSERT_FALSE(CPDiscmechWrapper::getInstance().isOpen());
    notifyOn(SPLoaderControl::UPD_ID_LaserOnTimeInfo);
    onClient(
        [](CSPLoaderControlProxy& p)
        {
            p.requestLoad();
            p.requestSelectSlot(3);
        });
    flush();
    // The trace is written on arrival of the request, whatever the library's state. The two zero
    // counts show that the request ends there, with neither a library call nor a complaint.
    EXPECT_EQ(1, slog("-->Load"));
    EXPECT_EQ(1, slog("-->SelectSlot(3)"));
    EXPECT_EQ(0, slog("Calling DLL function"));
    EXPECT_EQ(0, slog("not initialized"));

    // Passes the client as the receiver of the answer, which then arrives in
    // responseGetLaserOnTime.
    onClient([this](CSPLoaderControlProxy& p) { (void)p.requestGetLaserOnTime(*client); });
    ASSERT_TRUE(testLog().waitFor("lot response "));
    EXPECT_EQ(std::vector<std::string>{"lot response invalid zero"}, testLog().with("lot response "));
    ASSERT_TRUE(testLog().waitFor("lot attribute "));
    // Just one line, so registering for the attribute did not deliver a value; it came with the
    // answer to the request.
    EXPECT_EQ(std::vector<std::string>{"lot attribute zero"}, testLog().with("lot attribute "));
    // Turns the traces off again, so they do not carry over into later tests.
    fwtest::setTraceLevels("application_loadercontrolservice_C", 0);
}

// Against the drive: state 1 once, the drive information rebuilt with the
// software fields left to the drive handler.
TEST_F(LoaderControlTest, ConnectedDriveGivesItsDriveInfo)
{
    // The drive must be there before the start: the last check allows "connection 1" alone, with
    // no earlier report of a missing drive.
    startModel();
    notifyOn(SPLoaderControl::UPD_ID_DriveInfo);
    notifyOn(SPLoaderControl::UPD_ID_ConnectionStatus);
    start(DISCMECH_LIB, 100);
    ASSERT_TRUE(testLog().waitFor("connection 1"));
    ASSERT_TRUE(waitUntil([&] { return !client->driveInfos().empty(); }));
    ZyDrvDriveInfoExtended const info = client->driveInfos().front();
    // The three software fields are compared over 64 bytes, so leftover characters after a first
    // null would be noticed too.
    char const zeros[64] = {};
    EXPECT_EQ(0, std::memcmp(info.softwareDate, zeros, sizeof zeros));
    EXPECT_EQ(0, std::memcmp(info.softwareTime, zeros, sizeof zeros));
    EXPECT_EQ(0, std::memcmp(info.softwareVersion, zeros, sizeof zeros));
    EXPECT_NE('\0', info.vendorId[0]);
    EXPECT_NE('\0', info.productId[0]);
    EXPECT_EQ(1u, info.numberOfSlots);
    stop();
    EXPECT_FALSE(CPDiscmechWrapper::getInstance().isOpen());
    // Checked after the stop, so this also shows that closing the library sends no further state.
    EXPECT_EQ(std::vector<std::string>{"connection 1"}, testLog().with("connection "));
}

// A request that meets a pending answer is refused busy, under the refused
// request's index.
TEST_F(LoaderControlTest, GeneratedStubsRefuseASecondPendingRequest)
{
    // Made in the client thread, where TearDown destroys them again.
    runIn(CLIENT,
          [this]
          {
              deferred.reset(new CClient("Deferred"));
              vi.reset(new CViClient);
          });
    // Waits for two lines because the client from SetUp has already logged the first.
    ASSERT_TRUE(testLog().waitFor("connected", 2));
    ASSERT_TRUE(testLog().waitFor("vi connected"));
    // Of each pair, the first request reaches its component and stays unanswered; the second meets
    // it in the stub and is refused.
    runIn(CLIENT,
          [this]
          {
              (void)deferred->getProxy()->requestGetLaserOnTime(*deferred);
              (void)deferred->getProxy()->requestGetLaserOnTime(*deferred);
              (void)vi->getProxy()->requestVersionList(*vi);
              (void)vi->getProxy()->requestVersionList(*vi);
          });
    ASSERT_TRUE(testLog().waitFor("lot failed "));
    // Finds "vi 517 0", the refusal; the number after the name is the result.
    ASSERT_TRUE(testLog().waitFor("vi 5"));
    flush();
    // One line each: the refused requests did not get as far as the components.
    EXPECT_EQ(1u, testLog().with("deferred request").size());
    EXPECT_EQ(1u, testLog().with("vi request").size());
    // the refused request's own index: 10 here, 0 for the version list
    EXPECT_EQ(std::vector<std::string>{resultText("lc", ZyServices::RESULT_REQUEST_BUSY, 10)}, testLog().with("lc "));
    // 517 is the busy result as a number, here passed through the failure handler of the same
    // client.
    EXPECT_EQ(std::vector<std::string>{"lot failed 517"}, testLog().with("lot failed "));
    EXPECT_EQ(std::vector<std::string>{resultText("vi", ZyServices::RESULT_REQUEST_BUSY, 0)}, testLog().with("vi 5"));

    // No response is held: the accessors report and give plain values.
    runIn(CLIENT,
          [this]
          {
              // Uses the first client, which has asked for nothing in this test. Outside a
              // response the accessors return false and a default record.
              EXPECT_FALSE(client->getProxy()->getIsValid());
              EXPECT_TRUE(client->getProxy()->getLaserOnTime() == ZyDrvLaserOnTime());
          });
    // At least one line is required, not exactly one, so repeated traces are accepted.
    EXPECT_LE(1, slog("parameter IsValid_NoResponse"));
    EXPECT_LE(1, slog("parameter LaserOnTime_NoResponse"));
}

// The client's commands while the polling thread closes and reopens the
// library, in states 3 and 4 and back to 1: each is handled, none crashes.
TEST_F(LoaderControlTest, CommandsDuringReloads)
{
    notifyOn(SPLoaderControl::UPD_ID_ConnectionStatus);
    // Started without a drive, so the library is opened and closed again until startModel() below.
    start(DISCMECH_LIB, 100);
    // Shared between the test thread and the command thread, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread commands(
        [&]
        {
            while (!done.load())
            {
                // Waits for the client thread in each round, so the commands keep coming without
                // piling up in front of it.
                runIn(CLIENT,
                      [this]
                      {
                          client->getProxy()->requestEject();
                          client->getProxy()->requestSelectSlot(1);
                      });
                rounds.fetch_add(1);
            }
        });
    auto reported = [](char const* line) { return waitUntil([line] { return !testLog().with(line).empty(); }, 20000); };
    // EXPECT and not ASSERT: an early return here would destroy a running std::thread, which ends
    // the whole process.
    EXPECT_TRUE(reported("connection 4"));
    startModel();
    EXPECT_TRUE(reported("connection 1"));
    done = true;
    // Must come before the first ASSERT below, for the same reason, and before the local atomics
    // go out of scope.
    commands.join();
    // Every command before it was handled once the laser-on time answers.
    onClient([this](CSPLoaderControlProxy& p) { (void)p.requestGetLaserOnTime(*client); });
    ASSERT_TRUE(testLog().waitFor("lot response "));
    // Each state once and in this order; the commands in between cause no extra reports.
    EXPECT_EQ((std::vector<std::string>{"connection 3", "connection 4", "connection 1"}),
              testLog().with("connection "));
    // Guards against passing without a single round of commands having run.
    EXPECT_GT(rounds.load(), 0);
    EXPECT_TRUE(CPDiscmechWrapper::getInstance().isOpen());
    // Closes the library again, which a test expecting it closed at its start relies on.
    stop();
}

} // namespace

// A default version entry is its two "UNDEFINED" texts and -1, in this order.
TEST(VersionInfoEntry, DefaultEntryStreamsUndefined)
{
    fwtest::tBytes const entry =
        fwtest::bytesOf([](IZyOStream& s) { DSYSVersionInfoClient::ZyWriteSVersionInfoEntry(s, {}); });
    // Built from the plain stream operators, so the order of the fields and the 32-bit type of the
    // number are fixed here independently of the entry's own writer.
    fwtest::tBytes const expected = fwtest::bytesOf(
        [](IZyOStream& s)
        {
            s << CZyString("UNDEFINED") << CZyString("UNDEFINED");
            s << tZyInt32(-1);
        });
    EXPECT_EQ(expected, entry);
    CZyByteStream in = fwtest::byteStreamOf(entry);
    // Starts with other values in all three fields, so the final comparison fails if the reader
    // leaves one of them untouched.
    DSYSVersionInfoClient::SVersionInfoEntry back("x", "y", DSYSVersionInfoClient::VT_SYSTEM);
    DSYSVersionInfoClient::ZyReadSVersionInfoEntry(in, back);
    EXPECT_FALSE(in.isReadFailed());
    EXPECT_TRUE(back == DSYSVersionInfoClient::SVersionInfoEntry());
}
