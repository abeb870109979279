// The diagnostic test object's client side against a real error-memory stub:
// the error memory in one service thread, the service's test object in
// another, joined by the generated proxies and stubs of both interfaces.
#include <persistency/DTCTestBase.hpp>

#include <interfaces/DSYSErrorMemoryAppClientProxy.hpp>
#include <interfaces/DSYSErrorMemoryAppClientStub.hpp>
#include <interfaces/DSYSErrorMemoryAppStub.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>
#include <transport/ZyDSITables.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
unsigned short const DTC_EM = 1, DTC_SRV = 2;

// A function-local static is built on first use, and C++ makes that thread-safe. Both service
// threads and the test body share this log, and it outlives each test, so SetUp clears it.
fwtest::CLineLog& dtcLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

// One report as text: hex id, result, version, environment bytes in hex, name. The checksum id
// with result 1 and five bytes becomes "4431002/1/1.1/4042010001/Persistency".
std::string dtcText(DSYSErrorMemoryApp::ErrorMemoryEvent const& e)
{
    char head[64];
    std::snprintf(head, sizeof head, "%x/%u/%u.%u/", e.dtcId, e.testResult, e.versionMajor, e.versionMinor);
    std::string env;
    for (unsigned int i = 0; i < e.environmentData.getSize(); ++i)
    {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", e.environmentData.getData()[i]);
        env += b;
    }
    return head + env + "/" + e.name.getBuffer();
}

// The error memory: logs each delayed report with its delay kept aside.
class CEmStub : public CDSYSErrorMemoryAppStub
{
public:
    void requestSetDTC(DSYSErrorMemoryApp::ErrorMemoryTest const&) override { dtcLog().add("em:plain"); }
    void requestSetDTCs(TZyVector<DSYSErrorMemoryApp::ErrorMemoryTest> const&) override { dtcLog().add("em:plain"); }
    void requestSetDTCQualified(DSYSErrorMemoryApp::ErrorMemoryEntry const&) override { dtcLog().add("em:plain"); }
    void requestSetDTCsQualified(TZyVector<DSYSErrorMemoryApp::ErrorMemoryEntry> const&) override
    {
        dtcLog().add("em:plain");
    }
    void requestSetDTCDelayed(DSYSErrorMemoryApp::ErrorMemoryEvent const& e) override
    {
        // The delay varies from run to run, so it stays out of the compared text. It is stored
        // before the line is logged, so a test that has seen the line reads the delay belonging to
        // it.
        sLastDelay.store(e.delay);
        dtcLog().add("em:one " + dtcText(e));
    }
    void requestSetDTCsDelayed(TZyVector<DSYSErrorMemoryApp::ErrorMemoryEvent> const& events) override
    {
        std::string line = "em:list " + std::to_string(events.size());
        for (unsigned int i = 0; i < events.size(); ++i)
            line += " " + dtcText(events[i]);
        dtcLog().add(line);
    }
    static std::atomic<std::uint32_t> sLastDelay;
};
std::atomic<std::uint32_t> CEmStub::sLastDelay(0);

class CEmComponent : public CZyComponent
{
public:
    CEmStub stub;
};

CZyComponent* createEmComponent()
{
    return new CEmComponent;
}

// The service's test object as the diagnostic object will be: the client
// stub and the test base, with connection handlers that queue two reports.
class CTestDtc : public CDSYSErrorMemoryAppClientStub, public CDTCTestBase
{
public:
    CTestDtc() : CDTCTestBase("ErrorMemory", "Persistency")
    {
        dtcLog().add("dtc:created");
        // Lets onDtc() find the object, which the component creates out of the test's reach; the
        // destructor clears it.
        sInstance.store(this);
    }
    ~CTestDtc() override { sInstance.store(nullptr); }

    void requestDoTest(TZyVector<tZyUInt32> const& ids) override
    {
        dtcLog().add("dtc:doTest " + std::to_string(ids.size()));
        dispatchDoTest(ids);
    }
    void requestStartTest(TZyVector<tZyUInt32> const&) override { dtcLog().add("dtc:startTest"); }
    void requestStopTest(TZyVector<tZyUInt32> const&) override {}
    // Queues two reports with result 2 on each connection, checksum first. The expected lists
    // depend on this order: 4431002 comes ahead of 4431001.
    void componentConnected(CZyProxyBase&) override
    {
        dtcLog().add("dtc:connected");
        mReporter.addReport(CHECKSUM_TEST_ID, 2, CZyBuffer());
        mReporter.addReport(IO_TEST_ID, 2, CZyBuffer());
    }
    void componentDisconnected(CZyProxyBase&) override { dtcLog().add("dtc:disconnected"); }
    void reportChecksumTest() override { dtcLog().add("dtc:report crc"); }
    void reportIoTest() override { dtcLog().add("dtc:report io"); }

    static std::atomic<CTestDtc*> sInstance;
};
std::atomic<CTestDtc*> CTestDtc::sInstance(nullptr);

class CDtcComponent : public CZyComponent
{
public:
    CTestDtc dtc;
};

CZyComponent* createDtcComponent()
{
    return new CDtcComponent;
}

// The error memory's client of the service's test interface.
class CEmAsker : public IZyProxyConnectListener
{
public:
    // The fixture builds and destroys this object through runIn() in the error memory's thread, so
    // the proxy is created and freed in the same thread.
    CEmAsker() : mProxy(CDSYSErrorMemoryAppClientProxy::createProxy("Persistency", *this)) {}
    ~CEmAsker() override { mProxy->freeProxy(*this); }
    void componentConnected(CZyProxyBase&) override { dtcLog().add("asker:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    CDSYSErrorMemoryAppClientProxy* mProxy;
};

typedef CZyComponentRegistry::CZyEntry DtcEntry;
// The error memory's interface is registered only when the test says so.
DtcEntry const kDtcEntries[] = {
    {"ErrorMemory.DSYSErrorMemoryApp", CZyComponentAddress(DTC_EM, 1), 1, false, false, 1, 3, true, false, false,
     false},
    {"Persistency.DSYSErrorMemoryAppClient", CZyComponentAddress(DTC_SRV, 1), 1, false, false, 1, 1, true, true, false,
     false},
};
CZyComponentRegistry const kDtcRegistry(kDtcEntries, 2);
ZyApplication::SZyDSIConfig const kDtcConfig = {nullptr, 0, nullptr, 0, 32767};
CZyComponentMux::tCreator const kEmCreators[] = {nullptr, &createEmComponent};
CZyComponentMux::tCreator const kDtcCreators[] = {nullptr, &createDtcComponent};

// Runs the two services in threads of their own. The test body reaches their objects through
// runIn() and the helpers here, and learns what happened from the shared log.
class DtcReporterTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        ServiceThreadTest::SetUp();
        dtcLog().clear();
        fwtest::SServiceSetup const em = {kEmCreators, 2, CZyComponentAddress::invalid, kDtcRegistry, &kDtcConfig};
        fwtest::SServiceSetup const srv = {kDtcCreators, 2, CZyComponentAddress::invalid, kDtcRegistry, &kDtcConfig};
        ASSERT_EQ(DTC_EM, startServiceThread("EvA", em));
        ASSERT_EQ(DTC_SRV, startServiceThread("EvB", srv));
        // The asker's first request creates the test object, whose proxies
        // wait for the error memory's registration.
        runIn(DTC_EM, [this] { mAsker.reset(new CEmAsker); });
        ASSERT_TRUE(dtcLog().waitFor("asker:connected"));
        runIn(DTC_EM, [this] { mAsker->mProxy->requestStartTest(TZyVector<tZyUInt32>()); });
        // The test object itself writes this line, so sInstance is set by now and onDtc() can be
        // used.
        ASSERT_TRUE(dtcLog().waitFor("dtc:startTest"));
    }

    void TearDown() override
    {
        // The asker gives its proxy back in its own thread, which must still be running, so this
        // comes before the joins.
        runIn(DTC_EM, [this] { mAsker.reset(); });
        joinServiceThread(DTC_SRV);
        joinServiceThread(DTC_EM);
        ServiceThreadTest::TearDown();
    }

    // Runs fn on the test object in its own thread. The captures by reference, and the callers
    // that read results right after, rely on runIn() returning only when the function is done.
    void onDtc(std::function<void(CTestDtc&)> fn)
    {
        runIn(DTC_SRV,
              [&]
              {
                  CTestDtc* const dtc = CTestDtc::sInstance.load();
                  // A failed assert leaves only this lambda, so the callers below go on with their
                  // start values.
                  ASSERT_NE(nullptr, dtc);
                  fn(*dtc);
              });
    }

    void setErrorMemory(bool on)
    {
        runIn(DTC_EM, [on] { CZyComponentMux::setInterfaceRegistration(1, on); });
    }

    std::size_t pending()
    {
        // No test expects 99, so a call that never reached the reporter shows up as a wrong count.
        std::size_t n = 99;
        onDtc([&](CTestDtc& d) { n = d.reporter().pendingCount(); });
        return n;
    }

    bool timerRunning()
    {
        bool running = true;
        onDtc([&](CTestDtc& d) { running = d.reporter().timerRunning(); });
        return running;
    }

    // Both threads have handled what was sent before.
    void settle()
    {
        // An empty job passes through each thread in turn; the further rounds cover messages sent
        // in answer to earlier ones.
        for (int round = 0; round < 3; ++round)
        {
            runIn(DTC_SRV, [] {});
            runIn(DTC_EM, [] {});
        }
    }

    // Created, used and released only inside runIn(DTC_EM).
    std::unique_ptr<CEmAsker> mAsker;
};
} // namespace

namespace
{
// The list line of the error memory for reports 0x100.. of result 1, then
// the two connect reports.
std::string heldList(std::uint32_t held, bool withIo)
{
    // heldList(3, true) begins with "em:list 5", then come ids 100, 101 and 102 with result 1,
    // then 4431002 and 4431001 with result 2. The double slash is the empty environment data.
    std::string line = "em:list " + std::to_string(held + (withIo ? 2 : 1));
    for (std::uint32_t i = 0; i < held; ++i)
    {
        char id[16];
        std::snprintf(id, sizeof id, "%x", 0x100 + i);
        line += std::string(" ") + id + "/1/1.1//Persistency";
    }
    return line + " 4431002/2/1.1//Persistency" + (withIo ? " 4431001/2/1.1//Persistency" : "");
}
} // namespace

TEST_F(DtcReporterTest, ReportsHeldOfflineLeaveAheadOfTheConnectReports)
{
    // Three reports while the error memory is away wait, without a timer.
    auto const hold = [this](std::uint32_t n)
    {
        onDtc(
            [n](CTestDtc& d)
            {
                for (std::uint32_t i = 0; i < n; ++i)
                    d.reporter().addReport(0x100 + i, 1, CZyBuffer());
            });
    };
    hold(3);
    EXPECT_EQ(3u, pending());
    EXPECT_FALSE(timerRunning());
    setErrorMemory(true);
    ASSERT_TRUE(dtcLog().waitFor(heldList(3, true))) << dtcLog().text();
    // The test object's handler ran first; nothing else left, and the timer
    // that the first connect report started is stopped.
    EXPECT_EQ(std::vector<std::string>{heldList(3, true)}, dtcLog().after("dtc:connected"));
    EXPECT_EQ(0u, pending());
    EXPECT_FALSE(timerRunning());

    // Of 25 held reports 21 wait. With the first connect report the list
    // reaches twenty and leaves at once; the reporter's own handler sends
    // the second alone.
    setErrorMemory(false);
    // Waits until the reporter's service knows of the loss; reports added earlier could still be
    // treated as connected ones.
    ASSERT_TRUE(dtcLog().waitFor("dtc:disconnected"));
    // Drops the first connection's lines, so after() below finds the new "dtc:connected".
    dtcLog().clear();
    hold(25);
    // The queue keeps the oldest: 0x100 to 0x114 stay, and the last four, 0x115 to 0x118, are
    // dropped. The list sent below therefore has 22 reports, the 21 held and the checksum one.
    EXPECT_EQ(CDTCReporter::sMaxPendingOffline, pending());
    setErrorMemory(true);
    ASSERT_TRUE(dtcLog().waitFor("em:one 4431001/2/1.1//Persistency")) << dtcLog().text();
    EXPECT_EQ((std::vector<std::string>{heldList(21, false), "em:one 4431001/2/1.1//Persistency"}),
              dtcLog().after("dtc:connected"));
    EXPECT_EQ(0u, pending());
    EXPECT_FALSE(timerRunning());
}

TEST_F(DtcReporterTest, ConnectedReportsWaitForTheBatchOrLeaveAtTheTwentieth)
{
    setErrorMemory(true);
    // The two connect reports have to be out first, otherwise they could share a batch with the
    // report under test.
    ASSERT_TRUE(dtcLog().waitFor("em:list 2 4431002/2/1.1//Persistency 4431001/2/1.1//Persistency"));

    // One report waits for the batch time and leaves alone, with its age.
    std::uint8_t const env[] = {0x40, 0x42, 0x01, 0x00, 0x01};
    CZyBuffer buffer(5);
    buffer.copyTo(env, 5, 0);
    onDtc([&](CTestDtc& d) { d.reporter().addReport(CDTCTestBase::CHECKSUM_TEST_ID, 1, buffer); });
    EXPECT_TRUE(timerRunning());
    ASSERT_TRUE(dtcLog().waitFor("em:one 4431002/1/1.1/4042010001/Persistency"));
    // The batch time is in milliseconds and the delay a thousand times finer, so the check
    // multiplies by 1000; 10 ms of slack allow for a timer that fires a little early.
    EXPECT_GE(CEmStub::sLastDelay.load(), (CDTCReporter::sBatchMs - 10) * 1000u);
    EXPECT_EQ(0u, pending());

    // Twenty in a row leave in one list as the twentieth comes.
    dtcLog().clear();
    // All twenty are added in one job of the reporter's thread, so that thread handles nothing
    // else between them, and the queue is already empty when the last addReport() returns.
    onDtc(
        [](CTestDtc& d)
        {
            for (std::uint32_t i = 0; i < 20; ++i)
                d.reporter().addReport(CDTCTestBase::IO_TEST_ID, i % 3, CZyBuffer());
            EXPECT_EQ(0u, d.reporter().pendingCount());
            EXPECT_FALSE(d.reporter().timerRunning());
        });
    // Gives any further message time to arrive, so that a count of one line means something.
    settle();
    std::vector<std::string> const seen = dtcLog().snapshot();
    ASSERT_EQ(1u, seen.size());
    // The results cycle through 0, 1, 2, so the list starts with the report for i = 0, which has
    // result 0.
    EXPECT_EQ(0u, seen[0].find("em:list 20 4431001/0/"));
}

TEST_F(DtcReporterTest, ASendWhileDisconnectedSendsNothingAndEmptiesTheQueue)
{
    setErrorMemory(true);
    ASSERT_TRUE(dtcLog().waitFor("em:list 2 4431002/2/1.1//Persistency 4431001/2/1.1//Persistency"));
    // The batch timer runs when the error memory goes away.
    onDtc([](CTestDtc& d) { d.reporter().addReport(0x77, 1, CZyBuffer()); });
    setErrorMemory(false);
    ASSERT_TRUE(dtcLog().waitFor("dtc:disconnected"));
    // The batch timer fires while disconnected and drops the report, so the queue empties some
    // time after the disconnect and has to be polled.
    ASSERT_TRUE(fwtest::waitUntil([this] { return pending() == 0; }));
    settle();
    // At the next connection only the two connect reports leave.
    dtcLog().clear();
    setErrorMemory(true);
    ASSERT_TRUE(dtcLog().waitFor("em:list 2 4431002/2/1.1//Persistency 4431001/2/1.1//Persistency"));
    settle();
    // Id 0x77 prints as "77/"; its absence shows that the report was dropped and not kept for the
    // next connection.
    for (std::string const& l : dtcLog().snapshot())
        EXPECT_EQ(std::string::npos, l.find("77/")) << l;
}

TEST_F(DtcReporterTest, DoTestDispatchesKnownIdsInOrderAndStartTestDoesNothing)
{
    runIn(DTC_EM,
          [this]
          {
              TZyVector<tZyUInt32> none;
              mAsker->mProxy->requestDoTest(none);
              mAsker->mProxy->requestStartTest(none);
              TZyVector<tZyUInt32> ids;
              ids.push_back(CDTCTestBase::CHECKSUM_TEST_ID);
              // Not a known test id: it counts in "dtc:doTest 3" but gives no report line, and the
              // id after it is still dispatched.
              ids.push_back(7);
              ids.push_back(CDTCTestBase::IO_TEST_ID);
              mAsker->mProxy->requestDoTest(ids);
          });
    ASSERT_TRUE(dtcLog().waitFor("dtc:report io"));
    // The first "dtc:startTest" is the one from SetUp, so after() returns the whole exchange of
    // this test, its own start request included.
    EXPECT_EQ(
        (std::vector<std::string>{"dtc:doTest 0", "dtc:startTest", "dtc:doTest 3", "dtc:report crc", "dtc:report io"}),
        dtcLog().after("dtc:startTest"));
}

namespace
{
// Names each failure handler of the error-memory client base.
class CFailureSeer : public CDSYSErrorMemoryAppClientBase
{
public:
    CFailureSeer() : CDSYSErrorMemoryAppClientBase("ErrorMemory", true) {}
    void componentConnected(CZyProxyBase&) override {}
    void componentDisconnected(CZyProxyBase&) override {}
    void requestSetDTCFailed(ZyServices::ResultType r) override { seen("SetDTC", r); }
    void requestSetDTCsFailed(ZyServices::ResultType r) override { seen("SetDTCs", r); }
    void requestSetDTCDelayedFailed(ZyServices::ResultType r) override { seen("SetDTCDelayed", r); }
    void requestSetDTCsDelayedFailed(ZyServices::ResultType r) override { seen("SetDTCsDelayed", r); }
    void requestSetDTCQualifiedFailed(ZyServices::ResultType r) override { seen("SetDTCQualified", r); }
    void requestSetDTCsQualifiedFailed(ZyServices::ResultType r) override { seen("SetDTCsQualified", r); }
    // Request name and result number of the last failure handler called; empty as long as none
    // was.
    std::string last;

private:
    void seen(char const* name, ZyServices::ResultType r) { last = std::string(name) + " " + std::to_string(r); }
};
} // namespace

// Feeds hand-made notification events straight into processEvent(), so no service thread is
// needed. Ids 0 to 5 each belong to one handler; id 6 has none, and a known id with RESULT_OK
// calls none either. The expected texts also fix the result numbers 516 and 517.
TEST(DtcClientBase, AFailedRequestReachesTheHandlerOfItsId)
{
    struct SCase
    {
        std::uint32_t id;
        ZyServices::ResultType result;
        char const* expected; // empty: no handler
    } const cases[] = {
        {0, ZyServices::RESULT_REQUEST_ERROR, "SetDTC 516"},
        {1, ZyServices::RESULT_REQUEST_BUSY, "SetDTCs 517"},
        {2, ZyServices::RESULT_REQUEST_ERROR, "SetDTCQualified 516"},
        {3, ZyServices::RESULT_REQUEST_ERROR, "SetDTCsQualified 516"},
        {4, ZyServices::RESULT_REQUEST_BUSY, "SetDTCDelayed 517"},
        {5, ZyServices::RESULT_REQUEST_ERROR, "SetDTCsDelayed 516"},
        {6, ZyServices::RESULT_REQUEST_ERROR, ""},
        {4, ZyServices::RESULT_OK, ""},
    };
    for (SCase const& c : cases)
    {
        CFailureSeer seer;
        CDSYSErrorMemoryAppNotificationEvent event(false);
        event.mNotification.mResult = c.result;
        event.mNotification.mUpdateId = c.id;
        seer.processEvent(event);
        EXPECT_EQ(c.expected, seer.last) << c.id;
    }
}
