// The MOST component base made by the component mux: its adapter's client
// registers at the process's own server, its ZyMOSTDevice stub answers the
// implementation version, and its end unregisters the client. The server is
// the component "MOSTSubSystem" of thread "EvA", the MOST component is
// "TestMOST" of thread "EvB", and a recorder thread stands where a proxy of
// ZyMOSTDevice would be.
#include "DeviceTestSupport.hpp"

#include <most/ZyMOSTComponent.hpp>

#include <interfaces/ZyMOSTDeviceStub.hpp>

#include <model/ZyProxyMux.hpp>
#include <model/ZyServiceEvents.hpp>
#include <transport/ZyDSITables.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>

using namespace mostdevtest;

namespace
{
typedef CZyComponentRegistry::CZyEntry ComponentEntry;
unsigned short const COMPONENT_THREAD = 2, RECORDER_THREAD = 3;

std::atomic<CZyMOSTComponent*> sMOSTComponent(nullptr);

class CTestMOSTComponent : public CZyMOSTComponent
{
public:
    CTestMOSTComponent() { sMOSTComponent = this; }
    ~CTestMOSTComponent() override { sMOSTComponent = nullptr; }
};

CZyComponent* createTestMOSTComponent()
{
    return new CTestMOSTComponent;
}

// name, address, creator, exported, imported, major, minor, load on
// notification, to be registered, use sender thread, export over TCP
ComponentEntry const kComponentEntries[] = {
    {"MOSTSubSystem.DSYSMOSTServer", CZyComponentAddress(mostserver::SERVER_THREAD, 1), 1, false, false, 4, 5, true,
     true, false, false},
    {"TestMOST.ZyMOSTDevice", CZyComponentAddress(COMPONENT_THREAD, 1), 1, false, false, 1, 0, true, true, false,
     false},
};
CZyComponentRegistry const kComponentRegistry(kComponentEntries, 2);
ZyApplication::SZyDSIConfig const kComponentConfig = {nullptr, 0, nullptr, 0, 32767};
CZyComponentMux::tCreator const kComponentCreators[] = {nullptr, &createTestMOSTComponent};

// What comes back to the recorder thread's proxy address.
class CVersionRecorder : public IZyProxyConsumer
{
public:
    void processEvent(CZyProxyEvent const& event) override
    {
        CZyServiceResponseEvent const* const r =
            runtime_cast<CZyServiceResponseEvent>(const_cast<CZyProxyEvent*>(&event));
        if (r == nullptr)
        {
            deviceLog().add("answer:other");
            return;
        }
        CZyVersion const& v = r->getImplVersion();
        char line[64];
        std::snprintf(line, sizeof line, "answer:%d:0x%X:%u.%u.%u", static_cast<int>(r->getResultType()),
                      static_cast<unsigned>(r->getUpdateId()), static_cast<unsigned>(v.getMajor()),
                      static_cast<unsigned>(v.getMinor()), static_cast<unsigned>(v.getPatch()));
        deviceLog().add(line);
    }
    void clearConsumer(void*) override {}
};

class MOSTComponentTest : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        ServiceThreadTest::SetUp();
        mostserver::prepareServerThread(mConfig, mostserver::SAssemblySettings(), mNetwork);
        ASSERT_EQ(mostserver::SERVER_THREAD, startServiceThread("EvA", mostserver::serverThreadSetup()));
        fwtest::SServiceSetup const component = {kComponentCreators, 2, CZyComponentAddress::invalid,
                                                 kComponentRegistry, &kComponentConfig};
        ASSERT_EQ(COMPONENT_THREAD, startServiceThread("EvB", component));
        ASSERT_EQ(RECORDER_THREAD, startEventThread("EvC"));
        runIn(RECORDER_THREAD,
              [this]
              {
                  mRecorder.reset(new CVersionRecorder);
                  CZyEvent::addListener(CZyProxyEvent::sClassID, static_cast<IZyProxyConsumer&>(*mRecorder));
              });
    }
    void TearDown() override
    {
        joinServiceThread(COMPONENT_THREAD);
        joinServiceThread(mostserver::SERVER_THREAD);
        runIn(RECORDER_THREAD, [this] { mRecorder.reset(); });
        mostserver::resetServerThread();
        ServiceThreadTest::TearDown();
        deviceLog().clear();
        ZySystemConfig::setMOSTConfig(nullptr);
    }

    // Whether the server holds a client record of the id.
    bool serverHasClient(tZyUInt32 id)
    {
        bool found = false;
        runIn(mostserver::SERVER_THREAD,
              [&]
              {
                  mostserver::CServerComponent* const s = mostserver::serverComponent();
                  found = s != nullptr && s->assembly.server().findClient(id) != nullptr;
              });
        return found;
    }

    CTestConfig mConfig;
    CTestNetwork mNetwork;
    std::unique_ptr<CVersionRecorder> mRecorder;
};
} // namespace

TEST_F(MOSTComponentTest, MadeByTheMuxItRegistersItsClientOffersTheDeviceStubAndUnregistersAtItsEnd)
{
    EXPECT_EQ(nullptr, sMOSTComponent.load());
    // The notify of the implementation version at "TestMOST.ZyMOSTDevice"
    // makes the component and is answered by the adapter's stub.
    runIn(RECORDER_THREAD,
          []
          {
              CZyServiceProxyInfo const info(CZyProxyAddress(RECORDER_THREAD, 0),
                                             CZyComponentAddress(COMPONENT_THREAD, 1));
              (new CZyServiceRequestEvent(info, ZyServices::REQUEST_NOTIFY, 0xFFFFFFFEu, 0))->send();
          });
    ASSERT_TRUE(deviceLog().waitFor("answer:")) << deviceLog().text();
    EXPECT_EQ((std::vector<std::string>{"answer:514:0xFFFFFFFE:0.1.0"}), deviceLog().with("answer:"));
    bool stubListens = false;
    runIn(COMPONENT_THREAD,
          [&]
          {
              CZyMOSTComponent* const c = sMOSTComponent.load();
              CZyMOSTDeviceStub* const stub = c != nullptr ? c->getMOSTDeviceStub() : nullptr;
              stubListens = stub != nullptr && stub->findFirstListener(static_cast<int>(0xFFFFFFFEu)) >= 0;
          });
    EXPECT_TRUE(stubListens);

    // The adapter's client is a registered client of the own server.
    tZyUInt32 id = 0;
    ASSERT_TRUE(fwtest::waitUntil(
        [&]
        {
            bool registered = false;
            runIn(COMPONENT_THREAD,
                  [&]
                  {
                      CZyMOSTComponent* const c = sMOSTComponent.load();
                      registered = c != nullptr && c->getRealMOSTClientImpl().isRegistered();
                      id = registered ? c->getRealMOSTClientImpl().getClientId() : 0;
                  });
            return registered;
        }));
    EXPECT_TRUE(serverHasClient(id));

    // Its end (stub, then client) takes the client from the server.
    joinServiceThread(COMPONENT_THREAD);
    EXPECT_EQ(nullptr, sMOSTComponent.load());
    EXPECT_TRUE(fwtest::waitUntil([&] { return !serverHasClient(id); })) << deviceLog().text();
}
