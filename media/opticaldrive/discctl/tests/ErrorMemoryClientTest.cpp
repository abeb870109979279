// The drive control's error-memory client against a real error-memory stub:
// the error memory in one service thread, the client in the other, joined by
// the generated proxies and stubs of both interfaces.
#include <discctl/CGOptDriveIntErrorMemoryClient.hpp>

#include <interfaces/DSYSErrorMemoryAppClientProxy.hpp>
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
unsigned short const EMC_EM = 1, EMC_DRV = 2;

fwtest::CLineLog& emLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

class CEmcStub : public CDSYSErrorMemoryAppStub
{
public:
    void requestSetDTC(DSYSErrorMemoryApp::ErrorMemoryTest const& t) override
    {
        char head[96];
        std::snprintf(head, sizeof head, "em:%08X/%u/%u.%u/", t.dtcId, t.testResult, t.versionMajor, t.versionMinor);
        std::string line = head;
        for (unsigned int i = 0; i < t.environmentData.getSize(); ++i)
        {
            std::snprintf(head, sizeof head, "%02x", t.environmentData.getData()[i]);
            line += head;
        }
        emLog().add(line + "/" + t.name.getBuffer());
    }
    void requestSetDTCs(TZyVector<DSYSErrorMemoryApp::ErrorMemoryTest> const&) override { emLog().add("em:other"); }
    void requestSetDTCQualified(DSYSErrorMemoryApp::ErrorMemoryEntry const&) override { emLog().add("em:other"); }
    void requestSetDTCsQualified(TZyVector<DSYSErrorMemoryApp::ErrorMemoryEntry> const&) override
    {
        emLog().add("em:other");
    }
    void requestSetDTCDelayed(DSYSErrorMemoryApp::ErrorMemoryEvent const&) override { emLog().add("em:other"); }
    void requestSetDTCsDelayed(TZyVector<DSYSErrorMemoryApp::ErrorMemoryEvent> const&) override
    {
        emLog().add("em:other");
    }
};

class CEmcComponent : public CZyComponent
{
public:
    CEmcStub stub;
};

CZyComponent* createEmcComponent()
{
    return new CEmcComponent;
}

std::atomic<CGOptDriveIntErrorMemoryClient*> sClient(nullptr);

class CDriveComponent : public CZyComponent
{
public:
    CDriveComponent() { sClient.store(&client); }
    ~CDriveComponent() override { sClient.store(nullptr); }
    CGOptDriveIntErrorMemoryClient client;
};

CZyComponent* createDriveComponent()
{
    return new CDriveComponent;
}

class CEmcAsker : public IZyProxyConnectListener
{
public:
    CEmcAsker() : mProxy(CDSYSErrorMemoryAppClientProxy::createProxy("GOptDriveIntCtrl", *this)) {}
    ~CEmcAsker() override { mProxy->freeProxy(*this); }
    void componentConnected(CZyProxyBase&) override { emLog().add("asker:connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    CDSYSErrorMemoryAppClientProxy* mProxy;
};

typedef CZyComponentRegistry::CZyEntry EmcEntry;
EmcEntry const kEmcEntries[] = {
    {"ErrorMemory.DSYSErrorMemoryApp", CZyComponentAddress(EMC_EM, 1), 1, false, false, 1, 3, true, false, false,
     false},
    {"GOptDriveIntCtrl.DSYSErrorMemoryAppClient", CZyComponentAddress(EMC_DRV, 1), 1, false, false, 1, 1, true, true,
     false, false},
};
CZyComponentRegistry const kEmcRegistry(kEmcEntries, 2);
ZyApplication::SZyDSIConfig const kEmcConfig = {nullptr, 0, nullptr, 0, 32767};
CZyComponentMux::tCreator const kEmcEmCreators[] = {nullptr, &createEmcComponent};
CZyComponentMux::tCreator const kDriveCreators[] = {nullptr, &createDriveComponent};

std::string rep(char const* id, int result, char const* env = "")
{
    return std::string("em:") + id + "/" + std::to_string(result) + "/1.0/" + env + "/GOptDriveIntCtrl";
}

class ErrorMemoryClientTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        ServiceThreadTest::SetUp();
        emLog().clear();
        fwtest::SServiceSetup const em = {kEmcEmCreators, 2, CZyComponentAddress::invalid, kEmcRegistry, &kEmcConfig};
        fwtest::SServiceSetup const drv = {kDriveCreators, 2, CZyComponentAddress::invalid, kEmcRegistry, &kEmcConfig};
        ASSERT_EQ(EMC_EM, startServiceThread("EvA", em));
        ASSERT_EQ(EMC_DRV, startServiceThread("EvB", drv));
        // The asker's first request creates the client component.
        runIn(EMC_EM, [this] { mAsker.reset(new CEmcAsker); });
        ASSERT_TRUE(emLog().waitFor("asker:connected"));
        runIn(EMC_EM, [this] { mAsker->mProxy->requestStartTest(TZyVector<tZyUInt32>()); });
        ASSERT_TRUE(fwtest::waitUntil([] { return sClient.load() != nullptr; }));
    }

    void TearDown() override
    {
        runIn(EMC_EM, [this] { mAsker.reset(); });
        joinServiceThread(EMC_DRV);
        joinServiceThread(EMC_EM);
        ServiceThreadTest::TearDown();
    }

    // Sent through the client thread's dispatcher, as the worker's are.
    template <class E, class P> void post(P const& payload)
    {
        runIn(EMC_DRV, [payload] { (new E(payload))->send(CZyThread::currentContextID()); });
    }

    bool timerRunning()
    {
        bool running = false;
        runIn(EMC_DRV, [&] { running = sClient.load()->isSwResetTimerRunning(); });
        return running;
    }

    std::unique_ptr<CEmcAsker> mAsker;
};
} // namespace

TEST_F(ErrorMemoryClientTest, ConnectionEventsAndExplicitTestsReachTheErrorMemory)
{
    // Decided before the error memory is there: sent with the connection.
    post<CGOptDriveIntCtrlEvent>(WORKER_NOT_CONNECTED);
    runIn(EMC_EM, [] { CZyComponentMux::setInterfaceRegistration(1, true); });
    ASSERT_TRUE(emLog().waitFor("em:", 4)) << emLog().text();
    std::vector<std::string> const connected = {rep("04B30005", 2), rep("24B34002", 2), rep("04B37C03", 1),
                                                rep("24B37C04", 2)};
    EXPECT_EQ(connected, emLog().with("em:"));

    emLog().clear();
    post<CGDiscTypeEvent>(MEDIUM_INVALID);
    post<CGDiscStatusEvent>(DISC_STATUS_LOAD_EJECT_FAILURE);
    post<CGOptDriveIntCtrlEvent>(WORKER_CONNECTED);
    ASSERT_TRUE(emLog().waitFor("em:", 3)) << emLog().text();
    std::vector<std::string> const changes = {rep("04B30005", 1, "2742010000"), rep("24B34002", 1), rep("24B37C04", 0)};
    EXPECT_EQ(changes, emLog().with("em:"));

    emLog().clear();
    runIn(EMC_EM,
          [this]
          {
              TZyVector<tZyUInt32> ids;
              ids.push_back(0x24B37C04u);
              ids.push_back(0x0BADu);
              ids.push_back(0x04B37C03u);
              mAsker->mProxy->requestDoTest(ids);
          });
    ASSERT_TRUE(emLog().waitFor("em:", 2)) << emLog().text();
    std::vector<std::string> const asked = {rep("04B37C03", 1), rep("24B37C04", 0)};
    EXPECT_EQ(asked, emLog().with("em:"));
}

TEST_F(ErrorMemoryClientTest, SoftwareResetRunsTheTimerUntilItEnds)
{
    post<CGOptDriveIntCtrlEvent>(WORKER_CONNECTED);
    EXPECT_FALSE(timerRunning());
    post<CGErrorCodeEvent>(ERROR_SW_RESET);
    EXPECT_TRUE(timerRunning());
    post<CGErrorCodeEvent>(ERROR_MECHANICAL);
    EXPECT_TRUE(timerRunning());
    post<CGErrorCodeEvent>(ERROR_NONE);
    EXPECT_FALSE(timerRunning());
    post<CGErrorCodeEvent>(ERROR_SW_RESET);
    post<CGOptDriveIntCtrlEvent>(WORKER_NOT_CONNECTED);
    EXPECT_FALSE(timerRunning());
    runIn(EMC_DRV, []
          { EXPECT_EQ(DtcLogic::TEST_FAILED, sClient.load()->dtcLogic().result(DtcLogic::DVD_COMMUNICATION_ERROR)); });
}
