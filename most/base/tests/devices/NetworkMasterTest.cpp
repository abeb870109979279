// The NetworkMaster controller on its device: CentralRegistry, Configuration,
// save and OwnConfigInvalid requests of a tester, answered from the server's
// name registry through the device's functions.
#include "DeviceTestSupport.hpp"

#include <most_netmgmt/GDeviceNetworkMasterController.hpp>

#include <gtest/gtest.h>

using namespace mostdevtest;

namespace
{
tZyUInt16 const NM = 0x0201;

DSYSMOSTTypes::FBlockKeyVector oneKey(tZyUInt16 key)
{
    DSYSMOSTTypes::FBlockKeyVector keys;
    keys.push_back(key);
    return keys;
}

class COwner : public IGNetworkMasterControllerOwner
{
public:
    tZyUInt32 getMOSTCommunicationState() const override { return state; }
    tZyUInt16 getOwnDeviceAddress() const override { return 0x0100; }
    bool storeDefaultRegistry() override { return saves; }

    tZyUInt32 state = 1;
    bool saves = true;
};

class CMasterConfig : public CTestConfig
{
public:
    tZyUInt8 getNetworkMasterInstanceID() const override { return 1; }
    bool isNetworkMasterFunctionOffered() const override { return save; }
    bool isSecondNetworkMasterFunctionOffered() const override { return second; }
    tZyUInt32 getValue56() const override { return value56; }
    bool save = true;
    bool second = false;
    tZyUInt32 value56 = 0;
};

class NetworkMasterTest : public DeviceTest
{
protected:
    void start()
    {
        CZyMOSTAdapter& a = adapter();
        onAssembly([&](mostserver::CServerAssembly& s)
                   { mController.reset(new CGDeviceNetworkMasterController(mMaster, mOwner, s.names(), a)); });
        EXPECT_TRUE(fwtest::waitUntil([&] { return registered(NM); }));
        // Another node's FBlocks, visible at once.
        onAssembly(
            [&](mostserver::CServerAssembly& s)
            {
                TZyVector<tZyUInt16> keys;
                for (tZyUInt16 k : {0x5201, 0x5202, 0x0F01, 0xF501, 0x3101})
                {
                    keys.push_back(k);
                }
                s.names().requestRegisterFBlockKeysWithCommState(keys, 77, 0x0101, 1, false);
            });
        EXPECT_TRUE(fwtest::waitUntil([&] { return registered(0x3101); }));
    }
    void TearDown() override
    {
        onServer([&] { mController.reset(); });
        DeviceTest::TearDown();
    }
    std::string from(CTester const& t) { return "t:msg " + hex4(client().getClientAddress()) + ">" + hex4(t.address); }
    std::size_t pending()
    {
        std::size_t count = 0;
        onServer([&] { count = mController->getPendingSessionCount(); });
        return count;
    }

    CMasterConfig mMaster;
    COwner mOwner;
    std::unique_ptr<CGDeviceNetworkMasterController> mController;
};
} // namespace

TEST_F(NetworkMasterTest, CentralRegistryQueriesAreAnsweredFromTheNameRegistry)
{
    start();
    CTester& t = tester("t");
    tZyUInt16 const at = client().getClientAddress();
    struct SCase
    {
        std::vector<tZyUInt8> query;
        char const* answer;
    };
    // The own device's internal address becomes the wrapper's own 0x0100.
    SCase const cases[] = {
        {{0x0F, 0xFF}, "F [07010F]"},
        {{0xF5, 0xFF}, "F [0701F5]"},
        {{0xFF, 0x01}, "F [06]"},
        {{0x00, 0x01}, "F [060100]"},
        {{0xFF, 0xFF}, "C [01000201010131010101520101015202]"},
        {{}, "C [01000201010131010101520101015202]"},
        {{0x52, 0x02}, "C [01015202]"},
        {{0x52, 0x03}, "F [07015203]"},
        {{0x52, 0x00}, "C [0101520101015202]"},
        {{0x52, 0xFF}, "C [0101520101015202]"},
        {{0x77, 0xFF}, "F [070177]"},
    };
    std::size_t n = 0;
    for (SCase const& c : cases)
    {
        onTesters([&] { t.send(at, NM, 0xA01, ZyMOSTOp::GET, c.query); });
        ASSERT_TRUE(deviceLog().waitFor("t:msg ", ++n)) << deviceLog().text();
        EXPECT_EQ(from(t) + " 02.01.A01." + c.answer, deviceLog().with("t:msg ").back());
    }
    // Without any entry the registry is not available.
    onServer([&] { client().unregisterDevice(NM); });
    onAssembly([&](mostserver::CServerAssembly& s)
               { s.names().requestRegisterFBlockKeysWithCommState(TZyVector<tZyUInt16>(), 77, 0x0101, 1, false); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return !registered(0x3101) && !registered(NM); }));
    onTesters([&] { t.send(at, NM, 0xA01, ZyMOSTOp::GET, {}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", ++n)) << deviceLog().text();
    EXPECT_EQ(from(t) + " 02.01.A01.F [41]", deviceLog().with("t:msg ").back());
}

TEST_F(NetworkMasterTest, ConfigurationSaveAndSystemAvailability)
{
    mMaster.second = true;
    mMaster.save = false;
    start();
    CTester& t = tester("t");
    tZyUInt16 const at = client().getClientAddress();
    onTesters([&] { t.send(at, NM, 0xA00, ZyMOSTOp::GET, {}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ")) << deviceLog().text();
    // The save function is there until the device's setup takes it away.
    onTesters([&] { t.send(at, NM, 0xA02, ZyMOSTOp::STARTRESULT, {}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 2)) << deviceLog().text();
    onServer([&] { mOwner.saves = false; });
    onTesters([&] { t.send(at, NM, 0xA02, ZyMOSTOp::STARTRESULT, {}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 3)) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>(
                  {from(t) + " 02.01.A00.C [01]", from(t) + " 02.01.A02.C []", from(t) + " 02.01.A02.F [41]"}),
              deviceLog().with("t:msg "));

    // Setup on activation offers 0xC01 (position 55) and removes the save function (52).
    onServer(
        [&]
        {
            EXPECT_NE(nullptr, mController->getDevice().getFunction(0xA02));
            adapter().setNetworkOn(true);
            EXPECT_TRUE(mController->getDevice().isActive());
            EXPECT_EQ(nullptr, mController->getDevice().getFunction(0xA02));
            EXPECT_NE(nullptr, mController->getDevice().getFunction(0xC01));
            mController->reportSystemAvailability(1, 0);
        });
    ASSERT_TRUE(deviceLog().waitFor("net:send ")) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>({"net:send " + hex4(at) + ">0FF0 02.01.A10.C [0100]"}),
              deviceLog().with("net:send "));
}

TEST_F(NetworkMasterTest, OwnConfigInvalidWaitsForTheDevicesEntriesToLeaveAndNotOkDropsIt)
{
    start();
    CTester& t = tester("t");
    CTester& u = tester("u");
    tZyUInt16 const at = client().getClientAddress();
    std::vector<tZyUInt8> const request = {0, 1, 0x01, 0x02, 1, 0, 0};
    // Not registered: answered at once.
    onTesters([&] { t.send(at, NM, 0xA03, ZyMOSTOp::STARTRESULTACK, request); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ")) << deviceLog().text();
    EXPECT_EQ(from(t) + " 02.01.A03.D [0001]", deviceLog().with("t:msg ").back());

    // Registered: the answer waits until the entries went.
    onTesters([&] { t.getProxy()->requestRegisterDevices(t.id, oneKey(0x7701)); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return registered(0x7701); }));
    onTesters([&] { t.send(at, NM, 0xA03, ZyMOSTOp::STARTRESULTACK, request); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return pending() == 1; }));
    // The withdrawal took the entries; the change of the registry answers.
    settle();
    EXPECT_EQ(1u, deviceLog().with("t:msg ").size());
    EXPECT_FALSE(registered(0x7701));
    onServer([&] { mController->onRegistryChanged(0xC0000004u); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 2)) << deviceLog().text();
    EXPECT_EQ(from(t) + " 02.01.A03.D [0001]", deviceLog().with("t:msg ").back());

    // NotOK drops a pending session unanswered.
    onTesters([&] { u.getProxy()->requestRegisterDevices(u.id, oneKey(0x7801)); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return registered(0x7801); }));
    onTesters([&] { u.send(at, NM, 0xA03, ZyMOSTOp::STARTRESULTACK, request); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return pending() == 1; }));
    onServer(
        [&]
        {
            mController->onCommunicationState(0);
            EXPECT_EQ(0u, mController->getPendingSessionCount());
            EXPECT_EQ(0u, mController->getDevice().ownConfigInvalid.getSessionCount());
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return !registered(0x7801); }));
    onServer([&] { mController->onRegistryChanged(0xC0000004u); });
    settle();
    EXPECT_TRUE(deviceLog().with("u:msg ").empty());
}

namespace
{
// With the network-management provider in the process.
class NetworkMasterProviderTest : public NetworkMasterTest
{
protected:
    NetworkMasterProviderTest() { mWithProvider = true; }
    bool providerConnected()
    {
        bool connected = false;
        onServer([&] { connected = mController->isProviderConnected(); });
        return connected;
    }
};
} // namespace

TEST_F(NetworkMasterProviderTest, Position56AsksTheProviderForANotOkWhereTheRegistryCannotAnswer)
{
    mMaster.value56 = 1;
    start();
    ASSERT_TRUE(fwtest::waitUntil([&] { return providerConnected(); }));
    CTester& t = tester("t");
    tZyUInt16 const at = client().getClientAddress();
    // OK: answered from the registry, the provider is not asked.
    onTesters([&] { t.send(at, NM, 0xA01, ZyMOSTOp::GET, {0x52, 0x02}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ")) << deviceLog().text();
    EXPECT_EQ(from(t) + " 02.01.A01.C [01015202]", deviceLog().with("t:msg ").back());
    // NotOK: not available, and the provider is asked for a configuration NotOK.
    onServer([&] { mOwner.state = 0; });
    onTesters([&] { t.send(at, NM, 0xA01, ZyMOSTOp::GET, {0x52, 0x02}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 2)) << deviceLog().text();
    EXPECT_EQ(from(t) + " 02.01.A01.F [41]", deviceLog().with("t:msg ").back());
    ASSERT_TRUE(deviceLog().waitFor("nmp:trigger")) << deviceLog().text();
    settle();
    EXPECT_EQ(1u, deviceLog().with("nmp:trigger").size());
}

TEST_F(NetworkMasterProviderTest, WithoutPosition56TheProviderIsNeverAsked)
{
    start();
    ASSERT_TRUE(fwtest::waitUntil([&] { return providerConnected(); }));
    CTester& t = tester("t");
    tZyUInt16 const at = client().getClientAddress();
    onServer([&] { mOwner.state = 0; });
    // Answered from the registry even while NotOK; an empty one is not available.
    onTesters([&] { t.send(at, NM, 0xA01, ZyMOSTOp::GET, {0x52, 0x02}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ")) << deviceLog().text();
    EXPECT_EQ(from(t) + " 02.01.A01.C [01015202]", deviceLog().with("t:msg ").back());
    onServer([&] { client().unregisterDevice(NM); });
    onAssembly([&](mostserver::CServerAssembly& s)
               { s.names().requestRegisterFBlockKeysWithCommState(TZyVector<tZyUInt16>(), 77, 0x0101, 1, false); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return !registered(0x3101) && !registered(NM); }));
    onTesters([&] { t.send(at, NM, 0xA01, ZyMOSTOp::GET, {}); });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 2)) << deviceLog().text();
    EXPECT_EQ(from(t) + " 02.01.A01.F [41]", deviceLog().with("t:msg ").back());
    settle();
    EXPECT_TRUE(deviceLog().with("nmp:trigger").empty());
}
