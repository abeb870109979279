// The MOST and network-master diagnostics over the generated
// DSYSNetworkManagement stub in one service thread, watched by a client in
// another: the counters and the device-id table are the stub's attributes.
// The long timers' expiries are delivered to the part's handler.
#include <most_netmgmt/GMOSTDiagnostics.hpp>
#include <most_netmgmt/GNetworkMasterDiagnostics.hpp>

#include <most_config/GMostSubsystemConfig.hpp>

#include <interfaces/DSYSNetworkManagementClientBase.hpp>
#include <interfaces/DSYSNetworkManagementDummyImpl.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>

#include <transport/ZyDSITables.hpp>

#include <testkit/LineLog.hpp>
#include <testkit/ServiceThreads.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
fwtest::CLineLog& nmLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

unsigned short const NM_STUBS = 1, NM_CLIENTS = 2;

CZyComponentRegistry::CZyEntry const kEntries[] = {
    {"Srv.DSYSNetworkManagement", CZyComponentAddress(NM_STUBS, 1), 1, false, false,
     DSYSNetworkManagement::MAJOR_VERSION, DSYSNetworkManagement::MINOR_VERSION, true, true, false, false},
};
CZyComponentRegistry const kRegistry(kEntries, 1);
ZyApplication::SZyDSIConfig const kConfig = {nullptr, 0, nullptr, 0, 32767};

// The stub's attribute storage, read by the test.
class CNmStub : public CDSYSNetworkManagementDummyImpl
{
public:
    std::string counters() const
    {
        return std::to_string(mConfigOkCount) + " " + std::to_string(mConfigNewCount) + " " +
               std::to_string(mConfigInvalidCount) + " " + std::to_string(mConfigNewEmptyCount) + " " +
               std::to_string(mDeviceRequestTimeoutCount);
    }
    std::string table() const
    {
        std::string out;
        char buf[8];
        for (tZyUInt16 id : mDeviceIDTable)
        {
            std::snprintf(buf, sizeof(buf), "%04X ", unsigned(id));
            out += buf;
        }
        return out;
    }
    void saturate() { mConfigOkCount = mDeviceRequestTimeoutCount = mSuddenLightOffCount = 0xFFFFFFFFu; }
    std::string errors() const
    {
        return std::to_string(mShortUnlockCount) + " " + std::to_string(mCriticalUnlockCount) + " " +
               std::to_string(mLightNotOffCount) + " " + std::to_string(mConfigStatusTimeoutCount) + " " +
               std::to_string(mSuddenLightOffCount);
    }
    static std::string record(DSYSNetworkManagement::SMessageRecord const& r)
    {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%u %04X %02X %02X %04X %02X", unsigned(r.count), unsigned(r.deviceAddress),
                      unsigned(r.fblockID), unsigned(r.instanceID), unsigned(r.functionID), unsigned(r.opType));
        return buf;
    }
    std::string records() const { return record(mMsgNotAck) + " | " + record(mDeviceNoAnswer); }
};

class CNmComponent : public CZyComponent
{
public:
    CNmStub stub;
};

std::atomic<CNmComponent*> sNm(nullptr);

CZyComponent* createNm()
{
    CNmComponent* const c = new CNmComponent;
    sNm.store(c);
    return c;
}

CZyComponentMux::tCreator const kCreators[] = {nullptr, &createNm};
CZyComponentMux::tCreator const kNoCreators[] = {nullptr};

class CNmClient : public CDSYSNetworkManagementClientBase
{
public:
    CNmClient() : CDSYSNetworkManagementClientBase("Srv") {}
    void componentConnected(CZyProxyBase&) override { nmLog().add("connected"); }
    void componentDisconnected(CZyProxyBase&) override {}
    void onDeviceIDTableUpdate(DSYSNetworkManagement::DeviceIDVector const& v,
                               ZyServices::DataStateType const&) override
    {
        nmLog().add("table:" + std::to_string(v.size()));
    }
    void onConfigOkCountUpdate(tZyUInt32 const& v, ZyServices::DataStateType const&) override
    {
        nmLog().add("ok:" + std::to_string(v));
    }
    void responseDeviceID(tZyUInt16 id) override { nmLog().add("ignored:" + std::to_string(id)); }
    void responseCodingErrorCounter(DSYSNetworkManagement::SCodingErrorCounter const& c) override
    {
        nmLog().add("coding:" + std::to_string(c.Running) + ":" + std::to_string(c.ErrorCounter));
    }
};

class NetworkMasterDiagnostics : public fwtest::ServiceThreadTest
{
protected:
    void SetUp() override
    {
        ServiceThreadTest::SetUp();
        fwtest::SServiceSetup const stubs = {kCreators, 2, CZyComponentAddress::invalid, kRegistry, &kConfig};
        fwtest::SServiceSetup const none = {kNoCreators, 1, CZyComponentAddress::invalid, kRegistry, &kConfig};
        ASSERT_EQ(NM_STUBS, startServiceThread("EvA", stubs));
        ASSERT_EQ(NM_CLIENTS, startServiceThread("EvB", none));
        runIn(NM_CLIENTS, [this] { mClient.reset(new CNmClient); });
        ASSERT_TRUE(nmLog().waitFor("connected"));
        // The component is made when the first event reaches it.
        runIn(NM_CLIENTS,
              [this]
              {
                  mClient->getProxy()->requestReserved1();
                  mClient->notifyOn(DSYSNetworkManagement::UPD_ID_DeviceIDTable, true);
                  mClient->notifyOn(DSYSNetworkManagement::UPD_ID_ConfigOkCount, true);
                  mClient->notifyOn(DSYSNetworkManagement::UPD_ID_responseDeviceID, true);
                  mClient->notifyOn(DSYSNetworkManagement::UPD_ID_responseCodingErrorCounter, true);
              });
        ASSERT_TRUE(fwtest::waitUntil([] { return sNm.load() != nullptr; }));
        settle();
        onStub([this](CNmStub& stub) { mDiag.reset(new CGNetworkMasterDiagnostics(stub)); });
    }

    void TearDown() override
    {
        onStub(
            [this](CNmStub&)
            {
                mDiag.reset();
                mMost.reset();
            });
        runIn(NM_CLIENTS, [this] { mClient.reset(); });
        joinServiceThread(NM_CLIENTS);
        joinServiceThread(NM_STUBS);
        sNm.store(nullptr);
        ServiceThreadTest::TearDown();
        nmLog().clear();
    }

    void onStub(std::function<void(CNmStub&)> fn)
    {
        runIn(NM_STUBS, [&] { fn(sNm.load()->stub); });
    }
    void settle()
    {
        for (int round = 0; round < 3; ++round)
        {
            runIn(NM_STUBS, [] {});
            runIn(NM_CLIENTS, [] {});
        }
    }
    std::string counters()
    {
        std::string out;
        onStub([&](CNmStub& s) { out = s.counters(); });
        return out;
    }
    std::string table()
    {
        std::string out;
        onStub([&](CNmStub& s) { out = s.table(); });
        return out;
    }

    std::unique_ptr<CNmClient> mClient;
    std::unique_ptr<CGNetworkMasterDiagnostics> mDiag;
    std::unique_ptr<CGMOSTDiagnostics> mMost;
};

// What the diagnostics asked of NetServices, in order.
class CRecordingNetServices : public IGNetServicesDiagnosis
{
public:
    void requestVersionInfo() override { calls += "version "; }
    void resetCodingErrorCounter() override { calls += "reset "; }
    void readCodingErrorCounter() override { calls += "read "; }
    void requestNetOnFollowUp() override { calls += "followUp "; }
    void forwardNetServicesMode(tZyInt32 mode, int argument) override
    {
        calls += "mode" + std::to_string(mode) + ":" + std::to_string(argument) + " ";
    }
    std::string calls;
};

class MOSTDiagnostics : public NetworkMasterDiagnostics
{
protected:
    void SetUp() override
    {
        NetworkMasterDiagnostics::SetUp();
        onStub([this](CNmStub& stub) { mMost.reset(new CGMOSTDiagnostics(mConfig, mNetServices, stub)); });
    }
    void event(tZyUInt32 type, std::vector<std::uint8_t> const& payload = {}, tZyUInt32 status = 255)
    {
        onStub(
            [&](CNmStub&)
            {
                CGNalEventData e;
                e.setType(type);
                e.setStatus(status);
                if (!payload.empty())
                {
                    e.setData(CZyByteStream(payload.data(), static_cast<unsigned int>(payload.size())));
                }
                mMost->processNalEvent(e);
            });
    }
    // A long timer's expiry, as the timer manager would deliver it.
    void expire(CGMOSTDiagnostics::eTimer which)
    {
        onStub(
            [&](CNmStub&)
            {
                CZyTimer& timer = mMost->getTimer(which);
                timer.stop();
                CZyTimerEvent const expiry(CZyTimerData(&timer), false);
                mMost->processEvent(expiry);
            });
    }
    bool running(CGMOSTDiagnostics::eTimer which)
    {
        bool out = false;
        onStub([&](CNmStub&) { out = mMost->getTimer(which).isRunning(); });
        return out;
    }
    int state()
    {
        int out = -1;
        onStub([&](CNmStub&) { out = mMost->getShortUnlockState(); });
        return out;
    }
    std::string errors()
    {
        std::string out;
        onStub([&](CNmStub& s) { out = s.errors(); });
        return out;
    }
    std::string calls()
    {
        std::string out;
        onStub([&](CNmStub&) { out = mNetServices.calls; });
        return out;
    }

    CGMostSubsystemConfig mConfig;
    CRecordingNetServices mNetServices;
};
} // namespace

// Each report moves its own counter (OK, New, Invalid, NewEmpty, request
// time-out); OK and NotOK show the table, other states change nothing.
TEST_F(NetworkMasterDiagnostics, ReportsCountIntoTheAttributes)
{
    EXPECT_EQ("0 0 0 0 0", counters());
    EXPECT_EQ("0100 ", table());
    ASSERT_TRUE(nmLog().waitFor("table:1"));
    ASSERT_TRUE(nmLog().waitFor("ok:0"));
    onStub(
        [this](CNmStub&)
        {
            mDiag->reportConfigurationState(1);
            mDiag->reportConfigurationState(1);
            mDiag->reportConfigurationState(2);
            mDiag->reportConfigurationState(3);
            mDiag->reportConfigurationState(3);
            mDiag->reportConfigurationState(3);
            mDiag->reportConfigurationState(4);
            mDiag->reportConfigurationNewWithEmptyList();
            mDiag->reportDeviceRequestTimeout();
            mDiag->reportDeviceRequestTimeout();
        });
    EXPECT_EQ("2 3 1 1 2", counters());
    ASSERT_TRUE(nmLog().waitFor("ok:2"));
}

TEST_F(NetworkMasterDiagnostics, CountersStopAtTheirMaximum)
{
    onStub(
        [this](CNmStub& stub)
        {
            stub.saturate();
            mDiag->reportConfigurationState(1);
            mDiag->reportDeviceRequestTimeout();
        });
    EXPECT_EQ("4294967295 0 0 0 4294967295", counters());
}

// The scanner sizes the table by the node count and fills it by position;
// a position beyond it changes nothing, NotOK resets it to the own entry.
TEST_F(NetworkMasterDiagnostics, DeviceIDTableFollowsTheScan)
{
    onStub(
        [this](CNmStub&)
        {
            mDiag->reportMOSTNodes(3);
            mDiag->reportNewDevice(0x0201, 2);
            mDiag->reportNewDevice(0x0301, 3);
        });
    EXPECT_EQ("0100 FFFF 0201 ", table());
    onStub([this](CNmStub&) { mDiag->reportMOSTNodes(1); });
    EXPECT_EQ("0100 ", table());
    onStub(
        [this](CNmStub&)
        {
            mDiag->reportMOSTNodes(2);
            mDiag->reportConfigurationState(1);
        });
    ASSERT_TRUE(nmLog().waitFor("table:2"));
    std::size_t const shown = nmLog().with("table:1").size();
    onStub([this](CNmStub&) { mDiag->reportConfigurationState(0); });
    EXPECT_EQ("0100 ", table());
    ASSERT_TRUE(nmLog().waitFor("table:1", shown + 1)) << nmLog().text();
}

TEST_F(NetworkMasterDiagnostics, IgnoredDeviceIsAnswered)
{
    onStub([this](CNmStub&) { mDiag->reportIgnoredDeviceAfterRingScan(0x0345); });
    ASSERT_TRUE(nmLog().waitFor("ignored:" + std::to_string(0x0345)));
}

// Counts in the order short unlock, critical unlock, light not off,
// configuration-status time-out, sudden light off.
TEST_F(MOSTDiagnostics, LightOffAfterShutdownCriticalUnlockOrNeither)
{
    event(GNalTypes::EVENT_NetOn);
    EXPECT_EQ("followUp ", calls());
    event(GNalTypes::EVENT_ShutdownResult, {3});
    EXPECT_TRUE(running(CGMOSTDiagnostics::TIMER_LIGHT_NOT_OFF));
    event(GNalTypes::EVENT_NetOff);
    EXPECT_FALSE(running(CGMOSTDiagnostics::TIMER_LIGHT_NOT_OFF));
    EXPECT_EQ("0 0 0 0 0", errors());

    event(GNalTypes::EVENT_NetOn);
    event(GNalTypes::EVENT_NetOff);
    EXPECT_EQ("0 0 0 0 1", errors());
    event(GNalTypes::EVENT_NetOff);
    EXPECT_EQ("0 0 0 0 1", errors());

    // A critical unlock (error code 77) explains the next light off.
    event(GNalTypes::EVENT_NetOn);
    event(GNalTypes::EVENT_Error, {}, 78);
    event(GNalTypes::EVENT_Error, {}, 77);
    event(GNalTypes::EVENT_NetOff);
    EXPECT_EQ("0 1 0 0 1", errors());

    // A shutdown request of 2 starts the light-not-off watch; its expiry counts.
    event(GNalTypes::EVENT_NetOn);
    event(GNalTypes::EVENT_ShutdownRequest, {2});
    expire(CGMOSTDiagnostics::TIMER_LIGHT_NOT_OFF);
    expire(CGMOSTDiagnostics::TIMER_CONFIG_STATUS);
    EXPECT_EQ("0 1 1 1 1", errors());
}

TEST_F(MOSTDiagnostics, ShortUnlockCountsOnlyOnceSettledWithUnchangedNodeCount)
{
    event(GNalTypes::EVENT_NetOn);
    event(GNalTypes::EVENT_Unlock);
    EXPECT_FALSE(running(CGMOSTDiagnostics::TIMER_MPR));
    onStub([this](CNmStub&) { mMost->reportConfigurationStatus(1); });
    EXPECT_FALSE(running(CGMOSTDiagnostics::TIMER_CONFIG_STATUS));
    EXPECT_EQ(3, state());
    event(GNalTypes::EVENT_Unlock);
    EXPECT_EQ(3, state());
    expire(CGMOSTDiagnostics::TIMER_NET_ON);
    ASSERT_EQ(4, state());

    event(GNalTypes::EVENT_Unlock);
    EXPECT_TRUE(running(CGMOSTDiagnostics::TIMER_MPR));
    event(GNalTypes::EVENT_Mpr);
    EXPECT_FALSE(running(CGMOSTDiagnostics::TIMER_MPR));
    event(GNalTypes::EVENT_MprChanged, {3, 3});
    EXPECT_EQ("1 0 0 0 0", errors());
    event(GNalTypes::EVENT_Unlock);
    event(GNalTypes::EVENT_Mpr);
    event(GNalTypes::EVENT_MprChanged, {4, 3});
    EXPECT_EQ("1 0 0 0 0", errors());
    EXPECT_EQ(4, state());

    // Without a node-count report the 100 ms MPR timer counts it.
    event(GNalTypes::EVENT_Unlock);
    EXPECT_TRUE(fwtest::waitUntil([this] { return errors() == "2 0 0 0 0"; })) << errors();
    EXPECT_EQ(4, state());
}

TEST_F(MOSTDiagnostics, CodingErrorsCountUntilStopped)
{
    onStub([this](CNmStub&) { mMost->startCodingErrorCounter(50, 10); });
    EXPECT_EQ("", calls());
    EXPECT_FALSE(running(CGMOSTDiagnostics::TIMER_CODING_POLL));

    onStub([this](CNmStub&) { mMost->startCodingErrorCounter(60000, 0xFFFFFFFFu); });
    EXPECT_EQ("reset ", calls());
    EXPECT_TRUE(running(CGMOSTDiagnostics::TIMER_CODING_POLL));
    EXPECT_FALSE(running(CGMOSTDiagnostics::TIMER_CODING_TIMEOUT));
    expire(CGMOSTDiagnostics::TIMER_CODING_POLL);
    EXPECT_EQ("reset read ", calls());
    EXPECT_TRUE(running(CGMOSTDiagnostics::TIMER_CODING_POLL));
    event(GNalTypes::EVENT_MostCodingErrors, {0x02, 0x01});
    event(GNalTypes::EVENT_MostCodingErrors, {0x01, 0x00});
    ASSERT_TRUE(nmLog().waitFor("coding:", 2));
    onStub([this](CNmStub&) { mMost->stopCodingErrorCounter(); });
    EXPECT_FALSE(running(CGMOSTDiagnostics::TIMER_CODING_POLL));
    event(GNalTypes::EVENT_MostCodingErrors, {0x00, 0x00});
    ASSERT_TRUE(nmLog().waitFor("coding:", 3));
    EXPECT_EQ((std::vector<std::string>{"coding:1:258", "coding:1:259", "coding:0:259"}), nmLog().with("coding:"));
    EXPECT_EQ("reset read read ", calls());

    // A time-out ends the counting.
    onStub([this](CNmStub&) { mMost->startCodingErrorCounter(60000, 120000); });
    EXPECT_TRUE(running(CGMOSTDiagnostics::TIMER_CODING_TIMEOUT));
    expire(CGMOSTDiagnostics::TIMER_CODING_TIMEOUT);
    EXPECT_FALSE(running(CGMOSTDiagnostics::TIMER_CODING_POLL));
}

TEST_F(MOSTDiagnostics, MessageRecordsFromPayloadAndCountersAtMaximum)
{
    event(GNalTypes::EVENT_MostMsgNotACK, {0x01, 0x02, 0x22, 0x01, 0x0A, 0x0B, 0x0C});
    event(GNalTypes::EVENT_MostMsgNotACK, {0x01, 0x03, 0x22, 0x01, 0x0A, 0x0B, 0x0D});
    onStub([this](CNmStub&) { mMost->reportDeviceNoAnswer(0x0203, 0x52, 0x02, 0x0C00, 0x01); });
    std::string out;
    onStub([&](CNmStub& s) { out = s.records(); });
    EXPECT_EQ("2 0103 22 01 0A0B 0D | 1 0203 52 02 0C00 01", out);

    onStub(
        [this](CNmStub& stub)
        {
            stub.saturate();
            mMost->onNetOnEvent();
            mMost->onNetOffEvent();
        });
    EXPECT_EQ("0 0 0 0 4294967295", errors());
    onStub([this](CNmStub&) { mMost->requestResetErrorCounters(); });
    onStub([&](CNmStub& s) { out = s.records(); });
    EXPECT_EQ("0 0000 00 00 0000 00 | 0 0000 00 00 0000 00", out);
    EXPECT_EQ("0 0 0 0 0", errors());
}
