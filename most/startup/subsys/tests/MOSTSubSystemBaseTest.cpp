// The sub-system base in the MOST thread of its component, over the wrapper
// and a real NAL without a back end: the NAL answers a connect at once with
// NetReady. A client of DSYSNetworkManagementInternal in another thread sees
// the base's answers.
#include <most_subsys/GMOSTSubSystemBase.hpp>
#include <most_subsys/GMOSTSubSystemComponent.hpp>
#include <most_subsys/GMOSTSubSystemComponentCreator.hpp>

#include <most_config/GMostSubsystemConfig.hpp>
#include <most_netmgmt/GNalFactory.hpp>

#include <most/GQNXNalJobs.hpp>

#include <interfaces/DSYSMOSTRoutingClientBase.hpp>
#include <interfaces/DSYSNetworkManagementInternalClientBase.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>

#include <transport/ZyDSITables.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace
{
fwtest::CLineLog& baseLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

unsigned short const SB_MOST = 1, SB_CLIENTS = 2;

CZyComponentRegistry::CZyEntry const kSbEntries[] = {
    {"MOSTSubSystem.DSYSNetworkManagementInternal", CZyComponentAddress(SB_MOST, 1), 1, false, false,
     DSYSNetworkManagementInternal::MAJOR_VERSION, DSYSNetworkManagementInternal::MINOR_VERSION, true, true, false,
     false},
    {"MOSTSubSystem.DSYSNetworkManagement", CZyComponentAddress(SB_MOST, 2), 2, false, false,
     DSYSNetworkManagement::MAJOR_VERSION, DSYSNetworkManagement::MINOR_VERSION, true, false, false, false},
    {"MOSTSubSystem.DSYSMOSTServer", CZyComponentAddress(SB_MOST, 3), 3, false, false, DSYSMOSTServer::MAJOR_VERSION,
     DSYSMOSTServer::MINOR_VERSION, true, false, false, false},
    {"MOSTSubSystem.ZyMOSTDevice", CZyComponentAddress(SB_MOST, 4), 1, false, false, 1, 0, true, true, false, false},
    {"MOSTSubSystem.DSYSMOSTRouting", CZyComponentAddress(SB_MOST, 5), 1, false, false, DSYSMOSTRouting::MAJOR_VERSION,
     DSYSMOSTRouting::MINOR_VERSION, true, true, false, false},
};
CZyComponentRegistry const kSbRegistry(kSbEntries, 5);
ZyApplication::SZyDSIConfig const kSbConfig = {nullptr, 0, nullptr, 0, 32767};

class CSbConfig : public CGMostSubsystemConfig
{
public:
    bool isServerStubHidden() const override { return false; }
};

std::atomic<CGMOSTSubSystemComponent*> sSb(nullptr);

// The program's creator over a configuration of the test, without the
// socket IPC.
CZyComponent* createSb()
{
    CZyComponent* const c = mostsubsys::createSubSystemComponent(new CSbConfig, [](CGQNXNalConfig& record)
                                                                 { record.sipcSubnetTarget = 0xFFFF; });
    sSb.store(static_cast<CGMOSTSubSystemComponent*>(c));
    return c;
}

CZyComponentMux::tCreator const kSbCreators[] = {nullptr, &createSb, nullptr, nullptr};
CZyComponentMux::tCreator const kSbNoCreators[] = {nullptr};

class CSbClient : public CDSYSNetworkManagementInternalClientBase
{
public:
    CSbClient() : CDSYSNetworkManagementInternalClientBase("MOSTSubSystem") {}
    void componentConnected(CZyProxyBase&) override { baseLog().add("connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void responseConnectNetwork(DSYSNetworkManagementInternal::SConnectResult const& r) override
    {
        baseLog().add("connect:" + std::to_string(r.Status) + ":" + std::to_string(r.SupportedNetFeatures));
    }
    void responseDisconnectNetwork(tZyUInt32 status) override { baseLog().add("disconnect:" + std::to_string(status)); }
    void responseNalFeature(tZyUInt32 status) override { baseLog().add("feature:" + std::to_string(status)); }
};

class MOSTSubSystemBase : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        rows.push_back({"NalThread", 20, fwtest::defaultParam(), ""});
        bringUp(rows);
        fwtest::SServiceSetup const stubs = {kSbCreators, 4, CZyComponentAddress::invalid, kSbRegistry, &kSbConfig};
        fwtest::SServiceSetup const none = {kSbNoCreators, 1, CZyComponentAddress::invalid, kSbRegistry, &kSbConfig};
        ASSERT_EQ(SB_MOST, startServiceThread("EvA", stubs));
        ASSERT_EQ(SB_CLIENTS, startServiceThread("EvB", none));
        runIn(SB_CLIENTS, [this] { mClient.reset(new CSbClient); });
        ASSERT_TRUE(baseLog().waitFor("connected"));
        runIn(SB_CLIENTS,
              [this]
              {
                  mClient->notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseConnectNetwork, true);
                  mClient->notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseDisconnectNetwork, true);
              });
        ASSERT_TRUE(fwtest::waitUntil([] { return sSb.load() != nullptr; }));
    }

    void TearDown() override
    {
        runIn(SB_CLIENTS, [this] { mClient.reset(); });
        joinServiceThread(SB_CLIENTS);
        joinServiceThread(SB_MOST);
        sSb.store(nullptr);
        ServiceThreadTest::TearDown();
        baseLog().clear();
    }

    void proxy(std::function<void(CDSYSNetworkManagementInternalProxy&)> fn)
    {
        runIn(SB_CLIENTS, [&] { fn(*mClient->getProxy()); });
    }
    void most(std::function<void(CGMOSTSubSystemComponent&)> fn)
    {
        runIn(SB_MOST, [&] { fn(*sSb.load()); });
    }
    // Raises a NAL event through the NAL's own event path.
    void nalEvent(tZyUInt32 type)
    {
        most(
            [type](CGMOSTSubSystemComponent& c)
            {
                CGQNXNal& nal = c.getBase().nal();
                nal.queueJob(new CGNalCallJob([&nal, type](IGNetServices*) { nal.sendEvent(type, 0, nullptr); }));
            });
    }

    std::unique_ptr<CSbClient> mClient;
};

TEST_F(MOSTSubSystemBase, FirstConnectChoosesTheRoleAndNalEventsAnswer)
{
    // Without a back end the NAL is ready at once and has no features.
    proxy([](CDSYSNetworkManagementInternalProxy& p) { p.requestConnectNetwork(CGMOSTSubSystemBase::MODE_CLIENT); });
    ASSERT_TRUE(baseLog().waitFor("connect:1:0"));
    bool client = false;
    most([&](CGMOSTSubSystemComponent& c)
         { client = c.getBase().isClientMode() && c.getBase().server().isClientMode(); });
    EXPECT_TRUE(client);

    // A second connect only connects again: the role stays.
    baseLog().clear();
    proxy([](CDSYSNetworkManagementInternalProxy& p) { p.requestConnectNetwork(CGMOSTSubSystemBase::MODE_MASTER); });
    ASSERT_TRUE(baseLog().waitFor("connect:1:0"));
    most([&](CGMOSTSubSystemComponent& c) { client = c.getBase().isClientMode(); });
    EXPECT_TRUE(client);

    nalEvent(GNalTypes::EVENT_StopNetservices);
    ASSERT_TRUE(baseLog().waitFor("disconnect:1"));
    nalEvent(GNalTypes::EVENT_NetNotReady);
    ASSERT_TRUE(baseLog().waitFor("connect:0:0"));

    // The feature request is answered at once with ErrStatus 1.
    proxy([this](CDSYSNetworkManagementInternalProxy& p) { p.requestNalFeature(*mClient); });
    ASSERT_TRUE(baseLog().waitFor("feature:1"));
}
} // namespace
