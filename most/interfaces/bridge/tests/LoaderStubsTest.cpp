// The two interfaces without operations, ZyDaemonInterface and ZyMOSTDevice,
// on their generated stubs: a component made by role through the loader's
// proxy, the notify of the implementation version answered at once, other
// notifies only recorded, and a request of the interface's own class
// ignored. The stubs run in service thread "EvA"; a recorder thread stands where
// the proxies would be and logs what comes back.
#include <interfaces/ZyDaemonInterfaceProxy.hpp>
#include <interfaces/ZyDaemonInterfaceStub.hpp>
#include <interfaces/ZyMOSTDeviceStub.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>
#include <model/ZyComponentRegistry.hpp>
#include <model/ZyProxyMux.hpp>
#include <transport/ZyDSITables.hpp>
#include <model/ZyServiceEvents.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
typedef CZyComponentRegistry::CZyEntry Entry;
unsigned short const TH_A = 1, TH_REC = 2;

fwtest::CLineLog& log()
{
    static fwtest::CLineLog l;
    return l;
}

std::string hex(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%X", v);
    return b;
}

// The stubs keep their listeners; the test asks them from thread A.
std::atomic<CZyStubBase*> sDaemonStub(nullptr);
std::atomic<CZyStubBase*> sDeviceStub(nullptr);

class CDaemonComponent : public CZyComponent
{
public:
    CDaemonComponent()
    {
        sDaemonStub = &mStub;
        log().add("made:daemon");
    }
    ~CDaemonComponent() override { sDaemonStub = nullptr; }
    CZyDaemonInterfaceStub mStub;
};

class CDeviceComponent : public CZyComponent
{
public:
    CDeviceComponent() { sDeviceStub = &mStub; }
    ~CDeviceComponent() override { sDeviceStub = nullptr; }
    CZyMOSTDeviceStub mStub;
};

CZyComponent* createDaemon()
{
    return new CDaemonComponent;
}
CZyComponent* createDevice()
{
    return new CDeviceComponent;
}

// name, address, creator, exported, imported, major, minor, load on
// notification, to be registered, use sender thread, export over TCP
Entry const kEntries[] = {
    {"BridgeRole.ZyDaemonInterface", CZyComponentAddress(TH_A, 1), 1, false, false, 1, 0, true, true, false, false},
    {"MOSTSubSystem.ZyMOSTDevice", CZyComponentAddress(TH_A, 2), 2, false, false, 1, 0, true, true, false, false},
};
CZyComponentRegistry const kRegistry(kEntries, 2);
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, TH_REC};
CZyComponentMux::tCreator const kCreators[] = {nullptr, &createDaemon, &createDevice};

// What comes back to the recorder thread's proxy address.
class CRecorder : public IZyProxyConsumer
{
public:
    void processEvent(CZyProxyEvent const& event) override
    {
        CZyServiceResponseEvent const* const r =
            runtime_cast<CZyServiceResponseEvent>(const_cast<CZyProxyEvent*>(&event));
        CZyVersion const& v = r->getImplVersion();
        log().add("answer:" + std::to_string(r->getResultType()) + ":" + hex(r->getUpdateId()) + ":" +
                  std::to_string(v.getMajor()) + "." + std::to_string(v.getMinor()) + "." +
                  std::to_string(v.getPatch()));
    }
    void clearConsumer(void*) override {}
};

class LoaderStubs : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        fwtest::ServiceThreadTest::SetUp();
        log().clear();
        fwtest::SServiceSetup const a = {kCreators, 3, CZyComponentAddress::invalid, kRegistry, &kConfig};
        ASSERT_EQ(TH_A, startServiceThread("EvA", a));
        ASSERT_EQ(TH_REC, startEventThread("EvB"));
        runIn(TH_REC,
              [this]
              {
                  mRecorder.reset(new CRecorder);
                  CZyEvent::addListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer&>(*mRecorder));
              });
    }
    void TearDown() override
    {
        joinServiceThread(TH_A);
        runIn(TH_REC, [this] { mRecorder.reset(); });
        fwtest::ServiceThreadTest::TearDown();
    }

    // A service request from the recorder thread to the stub at index.
    void request(int index, ZyServices::RequestType kind, unsigned updateId)
    {
        runIn(TH_REC,
              [=]
              {
                  CZyServiceProxyInfo const info(CZyProxyAddress(TH_REC, 0), CZyComponentAddress(TH_A, index));
                  (new CZyServiceRequestEvent(info, kind, updateId, 0))->send();
              });
    }
    // A request event of the stub's own interface class.
    void ownRequest(int index)
    {
        runIn(
            TH_REC,
            [=]
            {
                CZyServiceProxyInfo const info(CZyProxyAddress(TH_REC, 0), CZyComponentAddress(TH_A, index));
                if (index == 1)
                    (new CZyDaemonInterfaceRequestEvent(info, static_cast<ZyDaemonInterface::UpdateIdEnum>(0)))->send();
                else
                    (new CZyMOSTDeviceRequestEvent(info, static_cast<ZyMOSTDevice::UpdateIdEnum>(0)))->send();
            });
    }
    // Events sent so far have been handled in both threads.
    void flush()
    {
        for (int round = 0; round < 2; ++round)
        {
            runIn(TH_A, [] {});
            runIn(TH_REC, [] {});
        }
    }
    // Whether the stub at index holds a listener of the update id.
    bool listens(std::atomic<CZyStubBase*>& stub, unsigned updateId)
    {
        bool found = false;
        runIn(TH_A,
              [&]
              {
                  CZyStubBase* const s = stub.load();
                  found = s != nullptr && s->findFirstListener(static_cast<int>(updateId)) >= 0;
              });
        return found;
    }

    std::unique_ptr<CRecorder> mRecorder;
};

TEST_F(LoaderStubs, LoadByRoleCreatesTheComponent)
{
    EXPECT_TRUE(log().with("made:daemon").empty());
    runIn(TH_A, [] { CZyDaemonInterfaceProxy::load("BridgeRole"); });
    ASSERT_TRUE(log().waitFor("made:daemon"));
    flush();
    // No proxy object remains, so nothing was asked of the stub.
    EXPECT_TRUE(log().with("answer:").empty());
    EXPECT_EQ(1u, log().with("made:daemon").size());
}

TEST_F(LoaderStubs, NotifiesAndOwnRequestsAtBothStubs)
{
    struct SCase
    {
        int index;
        std::atomic<CZyStubBase*>* stub;
    } const cases[] = {{1, &sDaemonStub}, {2, &sDeviceStub}};
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.index);
        log().clear();
        // Another id is recorded, never answered.
        request(c.index, ZyServices::REQUEST_NOTIFY, 0xC0000000u);
        flush();
        EXPECT_TRUE(log().with("answer:").empty()) << log().text();
        EXPECT_TRUE(listens(*c.stub, 0xC0000000u));
        // The implementation version is answered at once with 0.1.0.
        request(c.index, ZyServices::REQUEST_NOTIFY, 0xFFFFFFFEu);
        ASSERT_TRUE(log().waitFor("answer:"));
        EXPECT_EQ((std::vector<std::string>{"answer:514:0xFFFFFFFE:0.1.0"}), log().with("answer:"));
        EXPECT_TRUE(listens(*c.stub, 0xFFFFFFFEu));
        // A request of the interface's own class changes nothing.
        ownRequest(c.index);
        flush();
        EXPECT_EQ(1u, log().with("answer:").size()) << log().text();
        EXPECT_FALSE(listens(*c.stub, 0u));
        // Stopping a notify goes to the stub base.
        request(c.index, ZyServices::REQUEST_STOP_NOTIFY, 0xC0000000u);
        flush();
        EXPECT_FALSE(listens(*c.stub, 0xC0000000u));
    }
}
} // namespace
