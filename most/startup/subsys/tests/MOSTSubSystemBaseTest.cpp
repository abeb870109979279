// The sub-system component made by the program's creator in the MOST thread,
// over the wrapper and a real NAL without a back end (the NAL answers a
// connect at once with NetReady), or over the stand-in NetServices stack on
// the node's simulated INIC of most-ringsim. Clients of
// DSYSNetworkManagementInternal and DSYSMOSTRouting in another thread see
// the base's answers; the parts' traces go to the system log.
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace
{
// One log for both clients. They write to it in the client thread while the test thread waits for
// lines. It outlives a single test, so TearDown has to empty it.
fwtest::CLineLog& baseLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

// The numbers are the results startServiceThread must give, and the rows below use SB_MOST in
// their addresses. SetUp checks both, so the MOST thread has to be started first.
unsigned short const SB_MOST = 1, SB_CLIENTS = 2;

// The sub-system's rows of the program, all made by creator 3, as in the
// program: the component's slot is the address of its first row.
CZyComponentRegistry::CZyEntry const kSbEntries[] = {
    {"MOSTSubSystem.DSYSMOSTRouting", CZyComponentAddress(SB_MOST, 3), 3, false, false, DSYSMOSTRouting::MAJOR_VERSION,
     DSYSMOSTRouting::MINOR_VERSION, true, true, false, false},
    {"MOSTSubSystem.DSYSMOSTServer", CZyComponentAddress(SB_MOST, 5), 3, false, false, DSYSMOSTServer::MAJOR_VERSION,
     DSYSMOSTServer::MINOR_VERSION, true, false, false, false},
    {"MOSTSubSystem.ZyMOSTDevice", CZyComponentAddress(SB_MOST, 6), 3, false, false, 1, 0, true, true, false, false},
    {"MOSTSubSystem.DSYSNetworkManagement", CZyComponentAddress(SB_MOST, 7), 3, false, false,
     DSYSNetworkManagement::MAJOR_VERSION, DSYSNetworkManagement::MINOR_VERSION, true, false, false, false},
    {"MOSTSubSystem.DSYSNetworkManagementInternal", CZyComponentAddress(SB_MOST, 8), 3, false, false,
     DSYSNetworkManagementInternal::MAJOR_VERSION, DSYSNetworkManagementInternal::MINOR_VERSION, true, true, false,
     false},
    {"MOSTSubSystem.DSYSVersionInfoClient", CZyComponentAddress(SB_MOST, 9), 3, false, false,
     DSYSVersionInfoClient::MAJOR_VERSION, DSYSVersionInfoClient::MINOR_VERSION, true, true, false, false},
};
// The count must match the number of rows above.
CZyComponentRegistry const kSbRegistry(kSbEntries, 6);
ZyApplication::SZyDSIConfig const kSbConfig = {nullptr, 0, nullptr, 0, 32767};

class CSbConfig : public CGMostSubsystemConfig
{
public:
    bool isServerStubHidden() const override { return false; }
};

// Both are set in the MOST thread by createSb and read from the test's thread, hence the atomics.
// They own nothing.
std::atomic<CGMOSTSubSystemComponent*> sSb(nullptr);
std::atomic<CSbConfig*> sConfig(nullptr);
// The NAL's back end for the next component: the stand-in, or none.
std::atomic<bool> sWithStandIn(false);

// The program's creator over a configuration of the test, without the
// socket IPC, with the node's resource table.
CZyComponent* createSb()
{
    // The configuration passes to the component, which deletes it through its configuration array.
    // The test just keeps the pointer, and TearDown clears it.
    CSbConfig* const config = new CSbConfig;
    sConfig.store(config);
    // The lambda runs before the component makes its base, and with it the NAL, so the changed
    // record is the one the NAL is made from.
    CZyComponent* const c = mostsubsys::createSubSystemComponent(config,
                                                                 [](CGQNXNalConfig& record)
                                                                 {
                                                                     record.sipcSubnetTarget = 0xFFFF;
                                                                     if (sWithStandIn.load())
                                                                         record.backEndLibrary = MOST_RINGSTACK_PATH;
                                                                 });
    // Stored after the constructor has returned: a non-null sSb tells SetUp that the component is
    // complete.
    sSb.store(static_cast<CGMOSTSubSystemComponent*>(c));
    return c;
}

// The position counts: createSb stands at index 3, the creator number of the rows above. The six
// entries that are not written out are null.
CZyComponentMux::tCreator const kSbCreators[10] = {nullptr, nullptr, nullptr, &createSb};
CZyComponentMux::tCreator const kSbNoCreators[] = {nullptr};

// Turns each answer into a line for the log. A connect answer reads "connect:status:features", so
// "connect:1:16" is a ready network with feature mask 16.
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

// Two digits per byte without a separator: 04 05 gives "0405", and an empty buffer gives an empty
// string.
std::string hexOf(CZyBuffer const& b)
{
    std::string s;
    char byte[4];
    for (unsigned i = 0; i < b.getSize(); ++i)
    {
        std::snprintf(byte, sizeof byte, "%02X", unsigned(b.getData()[i]));
        s += byte;
    }
    return s;
}

// Shows "-" for a descriptor with neither list nor label. A tag 3 value would show as "-" too.
std::string channelsOf(DSYSMOSTRouting::ChannelDescriptor const& c)
{
    if (c.tag == 1)
        return "list=" + hexOf(c.channelList);
    if (c.tag == 2)
        return "label=" + std::to_string(c.connectionLabel);
    return "-";
}

// Every routing answer as a line.
class CRoutingClient : public CDSYSMOSTRoutingClientBase
{
public:
    CRoutingClient() : CDSYSMOSTRoutingClientBase("MOSTSubSystem") {}
    void componentConnected(CZyProxyBase&) override { baseLog().add("routing connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    // The line holds the handle, the channels, the status and the information bytes in hex, as in
    // "sourceInit:11:list=0405:2:FF2020".
    void responseSourceInit(tZyUInt32 srcID, DSYSMOSTRouting::ChannelDescriptor const& channels,
                            DSYSMOSTRouting::eRoutingStatus status, CZyBuffer const& info) override
    {
        baseLog().add("sourceInit:" + std::to_string(srcID) + ":" + channelsOf(channels) + ":" +
                      std::to_string(status) + ":" + hexOf(info));
    }
    void responseSinkInit(tZyUInt32 sinkID, tZyUInt32 srcID, DSYSMOSTRouting::ChannelDescriptor const& channels,
                          DSYSMOSTRouting::eRoutingStatus status, CZyBuffer const& info) override
    {
        baseLog().add("sinkInit:" + std::to_string(sinkID) + ":" + std::to_string(srcID) + ":" + channelsOf(channels) +
                      ":" + std::to_string(status) + ":" + hexOf(info));
    }
    void responseSourceDeInit(tZyUInt32 srcID, DSYSMOSTRouting::eRoutingStatus status, CZyBuffer const& info) override
    {
        baseLog().add("sourceDeInit:" + std::to_string(srcID) + ":" + std::to_string(status) + ":" + hexOf(info));
    }
    void responseSinkDeInit(tZyUInt32 sinkID, DSYSMOSTRouting::eRoutingStatus status, CZyBuffer const& info) override
    {
        baseLog().add("sinkDeInit:" + std::to_string(sinkID) + ":" + std::to_string(status) + ":" + hexOf(info));
    }
    void responseDeallocateChannels(DSYSMOSTRouting::DeallocateResult const& r) override
    {
        // The label is printed in decimal: 0x0102 shows as 258.
        baseLog().add("deallocate:" + std::to_string(r.ConnectionLabel) + ":" + std::to_string(r.Status));
    }
    void responseSetBoundary(DSYSMOSTRouting::eBoundaryResult result) override
    {
        baseLog().add("boundary:" + std::to_string(result));
    }
    void responseResourceConfig(DSYSMOSTRouting::ResourceConfig const& config) override
    {
        // Each entry ends with a blank, so one resource 7 with bandwidth 4 gives "resources:7/4 ",
        // and a test must wait for the line with that blank.
        std::string line = "resources:";
        for (DSYSMOSTRouting::ResourceConfigEntry const& e : config)
            line += std::to_string(e.resourceID) + "/" + std::to_string(e.bandwidth) + " ";
        baseLog().add(line);
    }
    void onNodeDelayUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override
    {
        // An update in another state is not logged, so a nodeDelay line stands for a value the
        // service has really published.
        if (state == ZyServices::DATA_STATE_VALID)
            baseLog().add("nodeDelay:" + std::to_string(value));
    }
};

class MOSTSubSystemBase : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        // The NAL's thread needs a row of its own beside the default ones, and it has to be in the
        // list before bringUp.
        rows.push_back({"NalThread", 20, fwtest::defaultParam(), ""});
        bringUp(rows);
        // Written before the MOST thread starts, so the table is there whenever the NAL reads it.
        writeResourceTable("resource 7 bw=4 in=most/sync out=mlb0/sync\n");
        if (mWithStandIn)
        {
            mSim = world().spawn("local", {plat::test::World::binary("most-ringsim"), "--ring", "local"});
            // The simulator has to be ready before the MOST thread starts, as the NAL's back end
            // works on its device.
            ASSERT_TRUE(mSim->expect("ready"));
            setenv("MOST_INIC_DEVICE", "/dev/most/inic0", 1);
        }
        // createSb reads this flag when the MOST thread starts, so it must be set before that.
        sWithStandIn.store(mWithStandIn);
        fwtest::SServiceSetup const stubs = {kSbCreators, 10, CZyComponentAddress::invalid, kSbRegistry, &kSbConfig};
        fwtest::SServiceSetup const none = {kSbNoCreators, 1, CZyComponentAddress::invalid, kSbRegistry, &kSbConfig};
        ASSERT_EQ(SB_MOST, startServiceThread("EvA", stubs));
        ASSERT_EQ(SB_CLIENTS, startServiceThread("EvB", none));
        runIn(SB_CLIENTS, [this] { mClient.reset(new CSbClient); });
        ASSERT_TRUE(baseLog().waitFor("connected"));
        // The connect and disconnect requests name no client to answer, unlike requestNalFeature.
        // The client has to subscribe to their answers, or the tests would wait in vain.
        runIn(SB_CLIENTS,
              [this]
              {
                  mClient->notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseConnectNetwork, true);
                  mClient->notifyOn(DSYSNetworkManagementInternal::UPD_ID_responseDisconnectNetwork, true);
              });
        // most() uses sSb without a null test, so no test body may start before the component is
        // there.
        ASSERT_TRUE(fwtest::waitUntil([] { return sSb.load() != nullptr; }));
    }

    void TearDown() override
    {
        // The client is deleted in the thread that made it, while that thread still runs. After
        // the join there would be no thread left to do it in.
        runIn(SB_CLIENTS, [this] { mClient.reset(); });
        joinServiceThread(SB_CLIENTS);
        joinServiceThread(SB_MOST);
        sSb.store(nullptr);
        sConfig.store(nullptr);
        ServiceThreadTest::TearDown();
        // Cleared after both service threads have been joined, so no late answer can slip into the
        // next test's log.
        baseLog().clear();
        if (mWithStandIn)
            unsetenv("MOST_INIC_DEVICE");
        // The simulator ends last, after the component and its NAL are gone. The variable is unset
        // above so that later tests in this process do not inherit it.
        mSim.reset();
    }

    void writeResourceTable(char const* text)
    {
        std::string const dir = world().fsRoot("local") + "/etc/most";
        ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
        FILE* f = fopen((dir + "/resources.conf").c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs(text, f);
        fclose(f);
    }
    // Counts the lines of the system log that contain the text, so a short needle can match
    // several messages.
    int slog(std::string const& needle) { return fwtest::countSlog(world(), needle); }
    bool waitSlog(std::string const& needle)
    {
        return fwtest::waitUntil([&] { return slog(needle) >= 1; });
    }
    void connect(tZyUInt32 mode)
    {
        proxy([mode](CDSYSNetworkManagementInternalProxy& p) { p.requestConnectNetwork(mode); });
    }
    // The parts that the role made: controller, scanner, shadow, client mode.
    std::string parts()
    {
        // One character per part, then the mode: "CS-" for the master, "--H" for the shadow,
        // "---client" for client mode. The word appears when base and server agree, so a flag set
        // in just one of them shows as a failure.
        std::string text;
        most(
            [&](CGMOSTSubSystemComponent& c)
            {
                CGMOSTSubSystemBase& b = c.getBase();
                text = std::string(b.controller() ? "C" : "-") + (b.scanner() ? "S" : "-") + (b.shadow() ? "H" : "-") +
                       (b.isClientMode() && b.server().isClientMode() ? "client" : "");
            });
        return text;
    }
    // Raises a NAL event with a payload through the NAL's own event path.
    void nalEvent(tZyUInt32 type, std::vector<tZyUInt8> const& data)
    {
        // The job may run after this method has returned, so type and data are captured by value.
        // The NAL is captured by reference and belongs to the component, which lives until
        // TearDown.
        most(
            [type, data](CGMOSTSubSystemComponent& c)
            {
                CGQNXNal& nal = c.getBase().nal();
                nal.queueJob(
                    new CGNalCallJob([&nal, type, data](IGNetServices*)
                                     { nal.sendEvent(type, static_cast<tZyUInt32>(data.size()), data.data()); }));
            });
    }

    // The base SetUp reads this, so a derived fixture has to set it before calling that.
    bool mWithStandIn = false;
    std::unique_ptr<plat::test::Process> mSim;

    void proxy(std::function<void(CDSYSNetworkManagementInternalProxy&)> fn)
    {
        // The proxy is used in the client's own thread. The functions passed here and to most()
        // capture locals by reference, which relies on runIn returning after the function has run.
        runIn(SB_CLIENTS, [&] { fn(*mClient->getProxy()); });
    }
    void most(std::function<void(CGMOSTSubSystemComponent&)> fn)
    {
        // Access to the component goes through here, so that the base and its parts are touched in
        // their own thread.
        runIn(SB_MOST, [&] { fn(*sSb.load()); });
    }
    void nalEvent(tZyUInt32 type) { nalEvent(type, {}); }

    std::unique_ptr<CSbClient> mClient;
};

TEST_F(MOSTSubSystemBase, FirstConnectChoosesTheRoleAndNalEventsAnswer)
{
    // Without a back end the NAL is ready at once and has no features.
    proxy([](CDSYSNetworkManagementInternalProxy& p) { p.requestConnectNetwork(CGMOSTSubSystemBase::MODE_CLIENT); });
    // Status 1 and a feature mask of 0.
    ASSERT_TRUE(baseLog().waitFor("connect:1:0"));
    bool client = false;
    most([&](CGMOSTSubSystemComponent& c)
         { client = c.getBase().isClientMode() && c.getBase().server().isClientMode(); });
    EXPECT_TRUE(client);

    // A second connect only connects again: the role stays.
    baseLog().clear();
    proxy([](CDSYSNetworkManagementInternalProxy& p) { p.requestConnectNetwork(CGMOSTSubSystemBase::MODE_MASTER); });
    // The log was emptied before the request, so this line can only be the answer to the second
    // connect.
    ASSERT_TRUE(baseLog().waitFor("connect:1:0"));
    most([&](CGMOSTSubSystemComponent& c) { client = c.getBase().isClientMode(); });
    EXPECT_TRUE(client);

    // The two events are raised by hand and show the remaining answers: StopNetservices gives
    // disconnect status 1, NetNotReady gives connect status 0.
    nalEvent(GNalTypes::EVENT_StopNetservices);
    ASSERT_TRUE(baseLog().waitFor("disconnect:1"));
    nalEvent(GNalTypes::EVENT_NetNotReady);
    ASSERT_TRUE(baseLog().waitFor("connect:0:0"));

    // The feature request is answered at once with ErrStatus 1.
    proxy([this](CDSYSNetworkManagementInternalProxy& p) { p.requestNalFeature(*mClient); });
    ASSERT_TRUE(baseLog().waitFor("feature:1"));
}

char const kScope[] = "sys_most_mss_CGMOSTSubSystemBase";

TZyVector<tZyUInt16> keys(tZyUInt16 key)
{
    TZyVector<tZyUInt16> v;
    v.push_back(key);
    return v;
}

// The first connect's device mode chooses the role and makes its parts; a
// configuration that contradicts it is only traced.
struct SRoleCase
{
    tZyUInt32 mode;
    bool networkMasterField;
    // In the form that parts() returns.
    char const* parts;
    char const* error; // null: none of the three errors
};

// Rows 0, 2 and 5 hold the three error texts, and the test below takes them by index. A row put in
// between would shift them.
SRoleCase const kRoleCases[] = {
    {CGMOSTSubSystemBase::MODE_MASTER, false, "CS-",
     "MSSBase::CGMOSTSubSystemBase() - Started NetworkMaster with wrong MSS Configuration!"},
    {CGMOSTSubSystemBase::MODE_MASTER, true, "CS-", nullptr},
    {CGMOSTSubSystemBase::MODE_SHADOW, true, "--H",
     "MSSBase::CGMOSTSubSystemBase() - Started NetworkMaster shadow with wrong MSS Configuration!"},
    {CGMOSTSubSystemBase::MODE_SHADOW, false, "--H", nullptr},
    {CGMOSTSubSystemBase::MODE_CLIENT, true, "---client", nullptr},
    {7, true, "---", "CGMOSTSubSystemBase::requestConnectNetwork() - Unknown device mode !"},
};

void PrintTo(SRoleCase const& c, std::ostream* os)
{
    *os << "mode " << c.mode << ", network master " << c.networkMasterField;
}

class MOSTSubSystemRole : public MOSTSubSystemBase, public ::testing::WithParamInterface<SRoleCase>
{
};

TEST_P(MOSTSubSystemRole, TheFirstConnectMakesTheRolesParts)
{
    SRoleCase const& c = GetParam();
    ASSERT_TRUE(fwtest::setTraceLevel(kScope, "requestConnectNetwork", ZyTraceLevel::ERROR | ZyTraceLevel::MESSAGE));
    // The base looks at this setting when the first connect starts a role, so it has to be changed
    // before connect() is called.
    most([&](CGMOSTSubSystemComponent&) { sConfig.load()->setNetworkMaster(c.networkMasterField); });
    connect(c.mode);
    // Every mode connects the NAL, an unknown one too.
    ASSERT_TRUE(baseLog().waitFor("connect:1:0"));
    EXPECT_EQ(c.parts, parts());
    // All three errors are checked in each case: the expected one must be there exactly once and
    // the other two not at all. A role that traces the wrong error fails here as well.
    char const* const errors[] = {kRoleCases[0].error, kRoleCases[2].error, kRoleCases[5].error};
    for (char const* e : errors)
        EXPECT_EQ(c.error != nullptr && std::string(c.error) == e ? 1 : 0, slog(e)) << e;
}

// Test names must be unique, and they are as long as no two rows have the same mode and the same
// field. The last row becomes "mode7Master".
std::string roleName(::testing::TestParamInfo<SRoleCase> const& info)
{
    return "mode" + std::to_string(info.param.mode) + (info.param.networkMasterField ? "Master" : "Slave");
}

INSTANTIATE_TEST_SUITE_P(Modes, MOSTSubSystemRole, ::testing::ValuesIn(kRoleCases), roleName);

TEST_F(MOSTSubSystemBase, ALaterConnectOnlyConnectsTheNalAgain)
{
    ASSERT_TRUE(fwtest::setTraceLevel(kScope, "requestConnectNetwork", ZyTraceLevel::ERROR | ZyTraceLevel::MESSAGE));
    connect(CGMOSTSubSystemBase::MODE_MASTER);
    ASSERT_TRUE(baseLog().waitFor("connect:1:0"));
    ASSERT_EQ("CS-", parts());
    // Kept just to be compared later: the same addresses after two more connects mean that the
    // parts were not made anew.
    CGDeviceNetworkMasterController* controller = nullptr;
    CGDeviceScanner* scanner = nullptr;
    most(
        [&](CGMOSTSubSystemComponent& c)
        {
            controller = c.getBase().controller();
            scanner = c.getBase().scanner();
        });
    connect(CGMOSTSubSystemBase::MODE_SHADOW);
    connect(CGMOSTSubSystemBase::MODE_CLIENT);
    // The log is not cleared in this test, so three lines are the first answer and one for each
    // later connect.
    ASSERT_TRUE(baseLog().waitFor("connect:1:0", 3));
    EXPECT_EQ("CS-", parts());
    most(
        [&](CGMOSTSubSystemComponent& c)
        {
            EXPECT_EQ(controller, c.getBase().controller());
            EXPECT_EQ(scanner, c.getBase().scanner());
        });
    // This text is also the beginning of the shadow's message, so a count of 1 leaves no room for
    // a second start of either kind.
    EXPECT_EQ(1, slog("MSSBase::CGMOSTSubSystemBase() - Start NetworkMaster"));
    EXPECT_EQ(0, slog("Start NetworkMaster shadow"));
}

// Without a shadow and a scanner a NAL event reaches the network
// management, the MOST server and the wrapper; a scanner made later hears
// the events too.
TEST_F(MOSTSubSystemBase, NalEventsReachTheParts)
{
    ASSERT_GT(fwtest::setTraceLevels("sys_most", ZyTraceLevel::MESSAGE | ZyTraceLevel::WARNING | ZyTraceLevel::ERROR),
              0);
    ASSERT_EQ("---", parts());
    // The payload is the address with its high byte first: 01 23 is read as 0x0123.
    nalEvent(GNalTypes::EVENT_DeviceIDChanged, {0x01, 0x23});
    EXPECT_TRUE(waitSlog("CGNetworkManagement::processEvent(EVENT_DeviceIDChanged)"));
    EXPECT_TRUE(waitSlog("MSS::MOSTServer - Set external deviceID to 0x0123"));
    tZyUInt16 own = 0;
    // The event runs through the NAL's job queue, so the wrapper's address is polled until it has
    // changed.
    EXPECT_TRUE(fwtest::waitUntil(
        [&]
        {
            most([&](CGMOSTSubSystemComponent& c) { own = c.getBase().wrapper().getOwnDeviceAddress(); });
            return own == 0x0123;
        }));

    connect(CGMOSTSubSystemBase::MODE_MASTER);
    ASSERT_TRUE(baseLog().waitFor("connect:1:0"));
    // With the master role there is a scanner now. Its trace line shows that it gets the event as
    // a listener, since the base does not pass NAL events to it.
    nalEvent(GNalTypes::EVENT_NetOff);
    EXPECT_TRUE(waitSlog("DS::processEvent - NetOff -> mDevicesQueried reset"));
    EXPECT_TRUE(waitSlog("CGNetworkManagement::processEvent(EVENT_NetOff)"));
    // The levels are turned off again so that the parts do not go on tracing after this test.
    fwtest::setTraceLevels("sys_most", 0);
}

TEST_F(MOSTSubSystemBase, TheRegistryPointTracesTheTablesOfItsUpdates)
{
    // The own subnet is registered with the first connect.
    connect(CGMOSTSubSystemBase::MODE_SHADOW);
    ASSERT_TRUE(baseLog().waitFor("connect:1:0"));
    // Off: no table is traced.
    most(
        [](CGMOSTSubSystemComponent& c)
        {
            c.getBase().names().requestRegisterFBlockKeys(keys(0x2201), 5, 0x0100, false);
            c.getBase().names().requestRegisterLogDev(keys(0x3105), 0x0102);
        });
    // An empty turn through the MOST thread: updates that the registrations have queued there get
    // their chance to be traced before the count of 0 is taken.
    most([](CGMOSTSubSystemComponent&) {});
    EXPECT_EQ(0, slog("Registry - "));

    // The base tests for EXIT, not MESSAGE, before it traces a table.
    ASSERT_TRUE(fwtest::setTraceLevel(kScope, "Registry", ZyTraceLevel::EXIT));
    most(
        [](CGMOSTSubSystemComponent& c)
        {
            c.getBase().names().requestRegisterFBlockKeys(keys(0x2202), 5, 0x0100, false);
            c.getBase().names().requestRegisterLogDev(keys(0x3106), 0x0102);
        });
    // A client's registration replaces its keys; none is visible yet.
    EXPECT_TRUE(waitSlog("Public Registry - 0100,2202(0005) "));
    // The characters in front keep "Public Registry - " and "DeviceCtrl Registry - " from
    // matching, as both contain the shorter text.
    EXPECT_TRUE(waitSlog("): Registry - "));
    // 3105 comes from the registration made while tracing was off. Device controllers add up,
    // whereas client 5's key 2201 has given way to 2202.
    EXPECT_TRUE(waitSlog("DeviceCtrl Registry - 3105(0102) 3106(0102) "));
    fwtest::setTraceLevel(kScope, "Registry", 0);
}

TEST_F(MOSTSubSystemBase, RoutingRequestsAreAnswered)
{
    std::unique_ptr<CRoutingClient> routing;
    runIn(SB_CLIENTS, [&] { routing.reset(new CRoutingClient); });
    ASSERT_TRUE(baseLog().waitFor("routing connected"));
    // The subscription waits for the connection, and the current value then arrives without a
    // change on the service's side.
    runIn(SB_CLIENTS, [&] { routing->notifyOn(DSYSMOSTRouting::UPD_ID_NodeDelay, true); });
    // The base publishes 0 from its construction on.
    EXPECT_TRUE(baseLog().waitFor("nodeDelay:0"));
    // Runs a request in the client thread, with the proxy to send it and the client that is to get
    // the answer.
    auto const request = [&](std::function<void(CDSYSMOSTRoutingProxy&, CRoutingClient&)> fn)
    { runIn(SB_CLIENTS, [&] { fn(*routing->getProxy(), *routing); }); };

    // The network is not ready: sources and sinks fail at once, with the
    // NAL's error code and its two blanks.
    DSYSMOSTRouting::ChannelDescriptor list;
    list.tag = 1;
    tZyUInt8 const channels[2] = {0x04, 0x05};
    list.channelList = CZyBuffer(2);
    list.channelList.copyTo(channels, 2, 0);
    request(
        [&](CDSYSMOSTRoutingProxy& p, CRoutingClient& c)
        {
            p.requestSourceInit(c, 11, list, CZyBuffer());
            p.requestSinkInit(c, 12, list);
            p.requestSourceDeInit(c, 13);
            p.requestSinkDeInit(c, 14);
        });
    EXPECT_TRUE(baseLog().waitFor("sourceInit:11:list=0405:2:FF2020"));
    // The sink was asked for with the same list as the source, but its answer carries no channels
    // and a source handle of 0.
    EXPECT_TRUE(baseLog().waitFor("sinkInit:12:0:-:2:FF2020"));
    EXPECT_TRUE(baseLog().waitFor("sourceDeInit:13:2:FF2020"));
    EXPECT_TRUE(baseLog().waitFor("sinkDeInit:14:2:FF2020"));

    // Deallocation and boundary are answered by the NAL's completions: without
    // a back end the deallocation fails with 2, the boundary job with 3.
    request(
        [&](CDSYSMOSTRoutingProxy& p, CRoutingClient& c)
        {
            p.requestDeallocateChannels(c, 0x0102);
            // The base passes on the low byte 0x34. The result does not show that, as it comes
            // from the job's failure.
            p.requestSetBoundary(c, 0x1234);
        });
    EXPECT_TRUE(baseLog().waitFor("deallocate:258:2"));
    EXPECT_TRUE(baseLog().waitFor("boundary:3"));

    // The resource configuration is the NAL's table, answered at once.
    request([&](CDSYSMOSTRoutingProxy& p, CRoutingClient& c) { p.requestResourceConfig(c); });
    // The row that SetUp wrote to the resource table, resource 7 with bw=4.
    EXPECT_TRUE(baseLog().waitFor("resources:7/4 "));

    // The base has no branch of its own for this type. It hands the event to the parts, and the
    // value comes back through informNodeDelay, which sets the attribute.
    nalEvent(GNalTypes::EVENT_NodeDelay, {5});
    EXPECT_TRUE(baseLog().waitFor("nodeDelay:5"));
    // The local client has to go in its own thread, and before TearDown joins that thread.
    runIn(SB_CLIENTS, [&] { routing.reset(); });
}

// The NAL over the stand-in NetServices stack: NetReady carries the
// features that the stack answers (of the eight, it has number 6 only).
class MOSTSubSystemStandIn : public MOSTSubSystemBase
{
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp, which starts the simulator and picks the back end by
        // this flag.
        mWithStandIn = true;
        MOSTSubSystemBase::SetUp();
    }
};

TEST_F(MOSTSubSystemStandIn, NetReadyCarriesTheStacksFeatures)
{
    connect(CGMOSTSubSystemBase::MODE_MASTER);
    // Feature number 6 is the fifth of the eight that the base asks for, so it sets bit 4, and 1
    // << 4 is 16.
    EXPECT_TRUE(baseLog().waitFor("connect:1:16"));
    // Shows that no answer with an empty mask was sent besides the one with the stack's features.
    EXPECT_TRUE(baseLog().with("connect:1:0").empty());
}
} // namespace
