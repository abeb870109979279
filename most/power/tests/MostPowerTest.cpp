// The power component in its service thread beside a network-management
// stub that answers when the test says, and a life-cycle master in another
// thread, all through the framework's events.
#include <most_power/GMostPowerComponent.hpp>
#include <most_power/GMostPowerComponentCreator.hpp>

#include <most_config/GMostPowerConfig.hpp>

#include <interfaces/DSYSNetworkManagementInternalDummyImpl.hpp>
#include <interfaces/DSYSOnOffClientBase.hpp>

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
#include <vector>

namespace
{
fwtest::CLineLog& powerLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

typedef CZyComponentRegistry::CZyEntry PowerEntry;
unsigned short const MOST_THREAD = 1, MASTER_THREAD = 2;

PowerEntry const kPowerEntries[] = {
    {"MOSTPower.DSYSOnOff", CZyComponentAddress(MOST_THREAD, 1), 1, false, false, 1, 1, true, true, false, false},
    {"MOSTSubSystem.DSYSNetworkManagementInternal", CZyComponentAddress(MOST_THREAD, 2), 2, false, false, 3, 1, true,
     true, false, false},
    {"MOSTPower.ZyRootService", CZyComponentAddress(MOST_THREAD, 3), 1, false, false, 1, 0, true, false, false, false},
};
CZyComponentRegistry const kPowerRegistry(kPowerEntries, 3);
int const NMI_INDEX = 2;

// The same with the network management's interface offered only when the
// test says so, as a sub-system that withdraws it and offers it again.
PowerEntry const kControlledEntries[] = {
    kPowerEntries[0],
    {"MOSTSubSystem.DSYSNetworkManagementInternal", CZyComponentAddress(MOST_THREAD, NMI_INDEX), NMI_INDEX, false,
     false, 3, 1, true, false, false, false},
    kPowerEntries[2],
};
CZyComponentRegistry const kControlledRegistry(kControlledEntries, 3);
ZyApplication::SZyDSIConfig const kPowerConfig = {nullptr, 0, nullptr, 0, 32767};

// A device mode and forced power-on as a test sets them.
class CTestPowerConfig : public CGMostPowerDefaultConfig
{
public:
    CTestPowerConfig(tZyUInt32 deviceMode, tZyUInt32 forced) : CGMostPowerDefaultConfig(forced)
    {
        mDeviceMode = deviceMode;
    }
};

// Logs the power requests; the test answers them.
class CNmiStub : public CDSYSNetworkManagementInternalDummyImpl
{
public:
    void requestConnectNetwork(tZyUInt32 mode) override { powerLog().add("nmi:connect:" + std::to_string(mode)); }
    void requestDisconnectNetwork() override { powerLog().add("nmi:disconnect"); }
    void requestStartNetwork(tZyUInt32 diag) override { powerLog().add("nmi:start:" + std::to_string(diag)); }
    void requestStopNetwork(tZyUInt32 diag) override { powerLog().add("nmi:stop:" + std::to_string(diag)); }
    void connectAnswer(tZyUInt32 status)
    {
        DSYSNetworkManagementInternal::SConnectResult r;
        r.Status = status;
        r.SupportedNetFeatures = 0xFF;
        responseConnectNetwork(r);
    }
};

class CNmiComponent : public CZyComponent
{
public:
    CNmiStub stub;
};

std::atomic<CGMostPowerDefaultConfig const*> sConfig(nullptr);
std::atomic<CGMostPowerComponent*> sPower(nullptr);
std::atomic<CNmiComponent*> sNmi(nullptr);

// Without a test configuration: the program's creator and configuration.
CZyComponent* createPower()
{
    CGMostPowerDefaultConfig const* const config = sConfig.load();
    CGMostPowerComponent* const c = config != nullptr
                                        ? new CGMostPowerComponent(*config)
                                        : static_cast<CGMostPowerComponent*>(mostpower::createPowerComponent());
    sPower.store(c);
    return c;
}

CZyComponent* createNmi()
{
    CNmiComponent* const c = new CNmiComponent;
    sNmi.store(c);
    return c;
}

CZyComponentMux::tCreator const kPowerCreators[] = {nullptr, &createPower, &createNmi, nullptr};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};

// The unit's life-cycle master.
class CLifeCycleMaster : public CDSYSOnOffClientBase
{
public:
    CLifeCycleMaster() : CDSYSOnOffClientBase("MOSTPower") {}
    void componentConnected(CZyProxyBase&) override
    {
        notifyOn(DSYSOnOff::UPD_ID_currentOperatingState, true);
        powerLog().add("master:connected");
    }
    void componentDisconnected(CZyProxyBase&) override {}
    void trigger(char const* state) { mpProxy->requestTriggerNewState(*this, CZyString(state)); }
    void responseTriggerNewState(bool ok) override
    {
        powerLog().add(std::string("master:trigger:") + (ok ? "1" : "0"));
    }
    void requestTriggerNewStateFailed(ZyServices::ResultType r) override
    {
        powerLog().add("master:triggerFailed:" + std::to_string(r));
    }
    void onCurrentOperatingStateUpdate(CZyString const& value, ZyServices::DataStateType const& state) override
    {
        if (state == ZyServices::DATA_STATE_VALID)
        {
            powerLog().add(std::string("state:") + value.getBuffer());
        }
    }
};

class MostPowerTest : public fwtest::ServiceThreadTest
{
protected:
    void TearDown() override
    {
        if (mStarted)
        {
            runIn(MASTER_THREAD, [this] { mMaster.reset(); });
            joinServiceThread(MASTER_THREAD);
            joinServiceThread(MOST_THREAD);
            mStarted = false;
        }
        sPower.store(nullptr);
        sNmi.store(nullptr);
        sConfig.store(nullptr);
        ServiceThreadTest::TearDown();
        powerLog().clear();
    }

    // The MOST thread with the power component and the stub, then the master,
    // which connects to the power server and so has the component made.
    void start(tZyUInt32 deviceMode, tZyUInt32 forced = CGMostPowerDefaultConfig::FORCED_TRUE, bool controlled = false)
    {
        CZyComponentRegistry const& registry = controlled ? kControlledRegistry : kPowerRegistry;
        // Every text of the power scopes (six of the component, one of the
        // configuration's command line), to the system log.
        ASSERT_EQ(7, fwtest::setTraceLevels("sys_most_pf_power_",
                                            ZyTraceLevel::MESSAGE | ZyTraceLevel::WARNING | ZyTraceLevel::ERROR));
        if (!mProgramConfig)
        {
            mConfig.reset(new CTestPowerConfig(deviceMode, forced));
            sConfig.store(mConfig.get());
        }
        fwtest::SServiceSetup const most = {kPowerCreators, 4, CZyComponentAddress::invalid, registry, &kPowerConfig};
        fwtest::SServiceSetup const master = {kNoCreators, 1, CZyComponentAddress::invalid, registry, &kPowerConfig};
        ASSERT_EQ(MOST_THREAD, startServiceThread("EvA", most));
        ASSERT_EQ(MASTER_THREAD, startServiceThread("EvB", master));
        mStarted = true;
        runIn(MASTER_THREAD, [this] { mMaster.reset(new CLifeCycleMaster); });
        ASSERT_TRUE(powerLog().waitFor("master:connected"));
        ASSERT_TRUE(fwtest::waitUntil([] { return sPower.load() != nullptr; }));
    }

    void onStub(std::function<void(CNmiStub&)> fn)
    {
        runIn(MOST_THREAD, [&] { fn(sNmi.load()->stub); });
    }
    void trigger(char const* state)
    {
        runIn(MASTER_THREAD, [&] { mMaster->trigger(state); });
    }
    // Both threads have handled what was sent before, three times over.
    void settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            runIn(MOST_THREAD, [] {});
            runIn(MASTER_THREAD, [] {});
        }
    }
    // One answer of the stub and the trace it must give, once.
    struct SAnswer
    {
        std::function<void(CNmiStub&)> answer;
        char const* trace;
    };
    void answerEach(std::vector<SAnswer> const& answers)
    {
        for (SAnswer const& a : answers)
        {
            SCOPED_TRACE(a.trace);
            onStub(a.answer);
            EXPECT_TRUE(fwtest::waitUntil([&] { return slog(a.trace) == 1; }));
        }
    }
    std::vector<std::string> states() const { return powerLog().with("state:"); }
    int slog(std::string const& needle) { return fwtest::countSlog(world(), needle); }

    // Forced on, master: connected, then the network started.
    void startToOn()
    {
        start(CGMostPowerDefaultConfig::POWER_MASTER);
        ASSERT_TRUE(powerLog().waitFor("nmi:connect:0"));
        onStub([](CNmiStub& s) { s.connectAnswer(1); });
        ASSERT_TRUE(powerLog().waitFor("nmi:start:0"));
        onStub([](CNmiStub& s) { s.responseStartNetwork(1); });
        ASSERT_TRUE(powerLog().waitFor("state:On"));
    }

    std::unique_ptr<CTestPowerConfig> mConfig;
    bool mProgramConfig = false; // the program's creator and configuration
    std::unique_ptr<CLifeCycleMaster> mMaster;
    bool mStarted = false;
};
} // namespace

TEST(MostPowerStates, NamesAndNumbersAreExact)
{
    char const* const names[] = {"Init", "Disconnected", "Off", "On", "ForceSwitchOff", "Error", "ErrorInfo"};
    for (tZyUInt32 n = 1; n <= 7; ++n)
    {
        EXPECT_EQ(n, CGMostPowerServer::stateNumber(names[n - 1]));
        EXPECT_STREQ(names[n - 1], CGMostPowerServer::stateName(n));
    }
    EXPECT_EQ(0u, CGMostPowerServer::stateNumber("on"));
    EXPECT_EQ(0u, CGMostPowerServer::stateNumber(""));
    EXPECT_EQ(0u, CGMostPowerServer::stateNumber(nullptr));
    EXPECT_STREQ("Invalid", CGMostPowerServer::stateName(0));
    EXPECT_STREQ("Invalid", CGMostPowerServer::stateName(8));
}

TEST_F(MostPowerTest, ForcedOnConnectsStartsAndMirrorsEveryRequest)
{
    mProgramConfig = true;
    startToOn();
    EXPECT_EQ(std::vector<std::string>({"state:Disconnected", "state:Off", "state:On"}), states());
    EXPECT_EQ(1, slog("MPWR: OnOffClient - FAKE: connect to network immediately, without OnOff request"));

    // A name outside the table is refused and changes nothing.
    trigger("on");
    ASSERT_TRUE(powerLog().waitFor("master:trigger:0"));
    EXPECT_EQ(1, slog("MPWR: Srv TriggerNewState wrong: on"));
    runIn(MOST_THREAD, [] { EXPECT_EQ(1u, sPower.load()->getServer().getRequestedState()); });

    // "Off" while running is published; the network is not stopped.
    trigger("Off");
    ASSERT_TRUE(powerLog().waitFor("master:trigger:1"));
    ASSERT_TRUE(powerLog().waitFor("state:Off", 2));
    runIn(MOST_THREAD,
          []
          {
              EXPECT_EQ(3u, sPower.load()->getServer().getRequestedState());
              EXPECT_EQ(3u, sPower.load()->getServer().getOperatingState());
          });

    // The published state again: answered true, nobody notified.
    trigger("Off");
    ASSERT_TRUE(powerLog().waitFor("master:trigger:1", 2));
    trigger("ErrorInfo");
    ASSERT_TRUE(powerLog().waitFor("state:ErrorInfo"));
    settle();
    EXPECT_EQ(std::vector<std::string>({"state:Disconnected", "state:Off", "state:On", "state:Off", "state:ErrorInfo"}),
              states());
    EXPECT_TRUE(powerLog().with("nmi:stop").empty());
    EXPECT_TRUE(powerLog().with("nmi:disconnect").empty());
    EXPECT_EQ(1u, powerLog().with("nmi:connect:").size());
    EXPECT_EQ(1u, powerLog().with("nmi:start:").size());
}

TEST_F(MostPowerTest, StatesOutsideTheTablePublishNothing)
{
    startToOn();
    runIn(MOST_THREAD,
          []
          {
              sPower.load()->getServer().setOperatingState(0);
              sPower.load()->getServer().setOperatingState(8);
          });
    settle();
    EXPECT_EQ(1, slog("MPWR: invalid response state 0"));
    EXPECT_EQ(1, slog("MPWR: invalid response state 8"));
    EXPECT_EQ(std::vector<std::string>({"state:Disconnected", "state:Off", "state:On"}), states());
}

TEST_F(MostPowerTest, FailedConnectLeavesDisconnected)
{
    start(CGMostPowerDefaultConfig::POWER_MASTER);
    ASSERT_TRUE(powerLog().waitFor("nmi:connect:0"));
    onStub([](CNmiStub& s) { s.connectAnswer(0); });
    ASSERT_TRUE(fwtest::waitUntil([this] { return slog("MPWR: OnOffClientInt connect network failed") == 1; }));
    onStub([](CNmiStub& s) { s.error(DSYSNetworkManagementInternal::UPD_ID_requestConnectNetwork); });
    ASSERT_TRUE(fwtest::waitUntil([this] { return slog("MPWR: requestConnectNetworkFailed resulttype: 516 ") == 1; }));
    settle();
    EXPECT_EQ(std::vector<std::string>({"state:Disconnected"}), states());
    EXPECT_TRUE(powerLog().with("nmi:start:").empty());
}

// A failed start answer or request leaves "Off" with its trace; no retry.
TEST_F(MostPowerTest, FailedStartLeavesOff)
{
    std::vector<SAnswer> const cases = {
        {[](CNmiStub& s) { s.responseStartNetwork(2); }, "MPWR: StartNetwork fails - Most Chip busy"},
        {[](CNmiStub& s) { s.responseStartNetwork(0); }, "MPWR: StartNetwork fails - Most Chip error"},
        {[](CNmiStub& s) { s.responseStartNetwork(3); }, "MPWR: StartNetwork fails - wrong parameter"},
        {[](CNmiStub& s) { s.responseStartNetwork(9); }, "MPWR: StartNetwork fails - unknown error"},
        {[](CNmiStub& s) { s.error(DSYSNetworkManagementInternal::UPD_ID_requestStartNetwork); },
         "MPWR: requestStartNetworkFailed resulttype: 516 "},
    };
    start(CGMostPowerDefaultConfig::POWER_MASTER);
    ASSERT_TRUE(powerLog().waitFor("nmi:connect:0"));
    onStub([](CNmiStub& s) { s.connectAnswer(1); });
    ASSERT_TRUE(powerLog().waitFor("nmi:start:0"));
    answerEach(cases);
    settle();
    EXPECT_EQ(std::vector<std::string>({"state:Disconnected", "state:Off"}), states());
    EXPECT_EQ(1u, powerLog().with("nmi:start:").size());
}

TEST_F(MostPowerTest, DeviceModesGiveTheirPowerModes)
{
    struct SCase
    {
        tZyUInt32 deviceMode;
        char const* request; // null: nothing sent
        char const* trace;
    };
    SCase const cases[] = {
        {1, "nmi:connect:1", "MPWR: OnOffClientInt connect to network PWR_SLAVE"},
        {2, "nmi:connect:1", "MPWR: OnOffClientInt connect to network PWR_SLAVE"},
        {3, "nmi:connect:2", "MPWR: OnOffClientInt connect to network PWR_CLIENT"},
        {4, "nmi:connect:1", "MPWR: OnOffClientInt connect to network PWR_SIMPLE"},
        {7, nullptr, "MPWR: OnOffClientInt sendConnectNetworkRequest unknown: 7"},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.deviceMode);
        start(c.deviceMode);
        ASSERT_TRUE(fwtest::waitUntil([&] { return slog(c.trace) >= 1; }));
        if (c.request != nullptr)
        {
            ASSERT_TRUE(powerLog().waitFor(c.request));
        }
        settle();
        EXPECT_EQ(c.request != nullptr ? 1u : 0u, powerLog().with("nmi:connect:").size());
        // Client mode starts from "Init"; the connection publishes "Disconnected".
        std::vector<std::string> const expected = c.deviceMode == CGMostPowerDefaultConfig::CLIENT
                                                      ? std::vector<std::string>({"state:Init", "state:Disconnected"})
                                                      : std::vector<std::string>({"state:Disconnected"});
        EXPECT_EQ(expected, states());
        TearDown();
        SetUp();
    }
}

// Without forced power-on the network is left alone and, outside client
// mode, requests are only recorded.
TEST_F(MostPowerTest, NotForcedIsSynchronisedFromTheStart)
{
    start(CGMostPowerDefaultConfig::POWER_MASTER, CGMostPowerDefaultConfig::FORCED_FALSE);
    trigger("On");
    ASSERT_TRUE(powerLog().waitFor("master:trigger:1"));
    settle();
    EXPECT_EQ(std::vector<std::string>({"state:Init"}), states());
    EXPECT_TRUE(powerLog().with("nmi:").empty());
    runIn(MOST_THREAD,
          []
          {
              CGMostPowerServer& server = sPower.load()->getServer();
              EXPECT_TRUE(server.isSynchronised());
              EXPECT_TRUE(server.isOnRequested());
              EXPECT_EQ(4u, server.getTrackedState());
              EXPECT_TRUE(server.isTrackedStateBeyondDisconnected());
          });
    EXPECT_EQ(1, slog("MPWR: OnOffSrv inital value init"));
    EXPECT_EQ(1, slog("MPWR: Srv TriggerNewState current: 1, soll: 4"));
}

// In client mode the requests are published even without forced power-on.
TEST_F(MostPowerTest, NotForcedClientPublishesRequests)
{
    start(CGMostPowerDefaultConfig::CLIENT, CGMostPowerDefaultConfig::FORCED_FALSE);
    trigger("On");
    ASSERT_TRUE(powerLog().waitFor("state:On"));
    ASSERT_TRUE(powerLog().waitFor("master:trigger:1"));
    settle();
    EXPECT_EQ(std::vector<std::string>({"state:Init", "state:On"}), states());
    EXPECT_TRUE(powerLog().with("nmi:").empty());
    runIn(MOST_THREAD, [] { EXPECT_FALSE(sPower.load()->getServer().isSynchronised()); });
}

// Stop and disconnect answers are traced and change nothing.
TEST_F(MostPowerTest, StopAndDisconnectAnswersOnlyTrace)
{
    startToOn();
    runIn(MOST_THREAD,
          []
          {
              sPower.load()->getClient().triggerShutdown(5);
              sPower.load()->getClient().disconnectNetwork();
          });
    ASSERT_TRUE(powerLog().waitFor("nmi:stop:5"));
    ASSERT_TRUE(powerLog().waitFor("nmi:disconnect"));
    EXPECT_EQ(1, slog("MPWR: OnOffClientInt trigger shutdown diag 5"));
    std::vector<SAnswer> const cases = {
        {[](CNmiStub& s) { s.responseStopNetwork(0); }, "MPWR: StopNetwork fails - Most Chip error"},
        {[](CNmiStub& s) { s.responseStopNetwork(2); }, "MPWR: StopNetwork fails - Most Chip busy"},
        {[](CNmiStub& s) { s.responseStopNetwork(3); }, "MPWR: StopNetwork fails - wrong parameter"},
        {[](CNmiStub& s) { s.responseStopNetwork(7); }, "MPWR: StopNetwork fails - unknown error"},
        {[](CNmiStub& s) { s.responseDisconnectNetwork(0); }, "MPWR: OnOffClientInt disconnect network failed"},
        {[](CNmiStub& s) { s.error(DSYSNetworkManagementInternal::UPD_ID_requestStopNetwork); },
         "MPWR: requestStopNetworkFailed resulttype: 516 "},
        {[](CNmiStub& s) { s.error(DSYSNetworkManagementInternal::UPD_ID_requestDisconnectNetwork); },
         "MPWR: requestDisconnectNetworkFailed resulttype: 516 "},
    };
    answerEach(cases);
    onStub([](CNmiStub& s) { s.responseStopNetwork(1); });
    onStub([](CNmiStub& s) { s.responseDisconnectNetwork(1); });
    settle();
    EXPECT_EQ(std::vector<std::string>({"state:Disconnected", "state:Off", "state:On"}), states());
}

TEST_F(MostPowerTest, ReconnectedNetworkManagementRepeatsTheSequence)
{
    start(CGMostPowerDefaultConfig::POWER_MASTER, CGMostPowerDefaultConfig::FORCED_TRUE, true);
    settle();
    EXPECT_TRUE(powerLog().with("nmi:").empty());
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE(round);
        runIn(MOST_THREAD, [] { CZyComponentMux::setInterfaceRegistration(NMI_INDEX, true); });
        ASSERT_TRUE(powerLog().waitFor("nmi:connect:0", static_cast<std::size_t>(round)));
        onStub([](CNmiStub& s) { s.connectAnswer(1); });
        ASSERT_TRUE(powerLog().waitFor("nmi:start:0", static_cast<std::size_t>(round)));
        onStub([](CNmiStub& s) { s.responseStartNetwork(1); });
        ASSERT_TRUE(powerLog().waitFor("state:On", static_cast<std::size_t>(round)));
        runIn(MOST_THREAD, [] { CZyComponentMux::setInterfaceRegistration(NMI_INDEX, false); });
        ASSERT_TRUE(fwtest::waitUntil([this, round] { return slog("MPWR: OnOffClientInt - disconnected") == round; }));
        runIn(MOST_THREAD, [] { EXPECT_FALSE(sPower.load()->getClient().isConnected()); });
    }
    // The disconnection changes nothing; the new connection publishes "Disconnected" again.
    EXPECT_EQ(std::vector<std::string>(
                  {"state:Disconnected", "state:Off", "state:On", "state:Disconnected", "state:Off", "state:On"}),
              states());
}
