// The network-master diagnostics over the generated DSYSNetworkManagement
// stub in one service thread, watched by a client in another: the counters
// and the device-id table are the stub's attributes.
#include <most_netmgmt/GNetworkMasterDiagnostics.hpp>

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
#include <string>

namespace
{
// Filled by the client in its own thread and read by the test. It outlasts a single test, so
// TearDown empties it.
fwtest::CLineLog& nmLog()
{
    static fwtest::CLineLog sLog;
    return sLog;
}

// Thread numbers in the order of the starts in SetUp, which asserts them because the registry
// entry contains NM_STUBS.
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
    // The order of the numbers is OK, New, Invalid, NewEmpty, request time-out. It reads the
    // attributes directly, so it has to run in the stub's thread; the fixture's counters() sees to
    // that.
    std::string counters() const
    {
        return std::to_string(mConfigOkCount) + " " + std::to_string(mConfigNewCount) + " " +
               std::to_string(mConfigInvalidCount) + " " + std::to_string(mConfigNewEmptyCount) + " " +
               std::to_string(mDeviceRequestTimeoutCount);
    }
    std::string table() const
    {
        std::string out;
        // Four hex digits, a space and the terminating zero take 6 bytes, so any 16-bit id fits.
        // The space after each id is also why the expected tables end in one.
        char buf[8];
        for (tZyUInt16 id : mDeviceIDTable)
        {
            std::snprintf(buf, sizeof(buf), "%04X ", unsigned(id));
            out += buf;
        }
        return out;
    }
    // Writes the storage itself instead of making some four thousand million reports. One report
    // more would turn a counter that simply wraps back to 0.
    void saturate() { mConfigOkCount = mDeviceRequestTimeoutCount = 0xFFFFFFFFu; }
};

class CNmComponent : public CZyComponent
{
public:
    CNmStub stub;
};

// Set by createNm in the stub's thread and polled by the test thread. It is valid until the stub's
// thread has been joined.
std::atomic<CNmComponent*> sNm(nullptr);

CZyComponent* createNm()
{
    CNmComponent* const c = new CNmComponent;
    sNm.store(c);
    return c;
}

// The length 2 is passed separately in SetUp. Slot 1 matches the component number in the
// registry's address.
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
    // The id is logged in decimal: 0x0345 gives "ignored:837".
    void responseDeviceID(tZyUInt16 id) override { nmLog().add("ignored:" + std::to_string(id)); }
};

// Keeps the stub's thread and the client's thread apart. The diagnostics object works on the
// stub's attributes, so it is made, called and destroyed in the stub's thread, through onStub().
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
                  // Sent only so that something reaches the component's address and the component
                  // is made; no answer is looked for.
                  mClient->getProxy()->requestReserved1();
                  mClient->notifyOn(DSYSNetworkManagement::UPD_ID_DeviceIDTable, true);
                  mClient->notifyOn(DSYSNetworkManagement::UPD_ID_ConfigOkCount, true);
                  mClient->notifyOn(DSYSNetworkManagement::UPD_ID_responseDeviceID, true);
              });
        ASSERT_TRUE(fwtest::waitUntil([] { return sNm.load() != nullptr; }));
        // The subscriptions have to be with the stub before the diagnostics object is made, so
        // that the client sees its first values.
        settle();
        onStub([this](CNmStub& stub) { mDiag.reset(new CGNetworkMasterDiagnostics(stub)); });
    }

    void TearDown() override
    {
        // The diagnostics object refers to the stub, so it goes while the component and its thread
        // still exist.
        onStub([this](CNmStub&) { mDiag.reset(); });
        runIn(NM_CLIENTS, [this] { mClient.reset(); });
        joinServiceThread(NM_CLIENTS);
        joinServiceThread(NM_STUBS);
        sNm.store(nullptr);
        ServiceThreadTest::TearDown();
        nmLog().clear();
    }

    // Relies on runIn waiting for fn, since the callers capture by reference, and on SetUp having
    // seen sNm set, as the pointer is not checked.
    void onStub(std::function<void(CNmStub&)> fn)
    {
        runIn(NM_STUBS, [&] { fn(sNm.load()->stub); });
    }
    void settle()
    {
        // Lets both threads work off their queues in turn, several times, so that a message and
        // what it sets off have both arrived.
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
};
} // namespace

// Each report moves its own counter (OK, New, Invalid, NewEmpty, request
// time-out); OK and NotOK show the table, other states change nothing.
TEST_F(NetworkMasterDiagnostics, ReportsCountIntoTheAttributes)
{
    EXPECT_EQ("0 0 0 0 0", counters());
    // Even before a scan the table has one entry, the own one.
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
    // Two reports of state 1 give OK 2, three of state 3 give New 3, and one of state 2 gives
    // Invalid 1. The empty list counts 1 and the time-outs 2, while state 4 shows up nowhere.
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
    // Both counters stay at 4294967295 instead of wrapping to 0.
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
    // Positions count from 0, where the own entry 0100 stands. Three nodes make positions 0 to 2,
    // so 0x0201 lands in the last one, 0x0301 at position 3 is dropped, and position 1, never
    // reported, stays at FFFF.
    EXPECT_EQ("0100 FFFF 0201 ", table());
    onStub([this](CNmStub&) { mDiag->reportMOSTNodes(1); });
    EXPECT_EQ("0100 ", table());
    onStub(
        [this](CNmStub&)
        {
            mDiag->reportMOSTNodes(2);
            // State 1 makes the client see the table, now with two entries.
            mDiag->reportConfigurationState(1);
        });
    ASSERT_TRUE(nmLog().waitFor("table:2"));
    // A table of one entry has been logged since the start, so the earlier lines are counted and a
    // further one is awaited after the reset.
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
