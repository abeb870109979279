// The process's own devices (NetworkMaster, EnhancedTestability and its
// logical device) on the device model: their functions take the requests of
// a tester with the masks and parameters they fix.
#include "DeviceTestSupport.hpp"

#include <most_netmgmt/GEnhancedTestabilityDevice.hpp>
#include <most_netmgmt/GNetworkMasterDevice.hpp>

#include <gtest/gtest.h>

using namespace mostdevtest;

namespace
{
class ProcessDevicesTest : public DeviceTest
{
protected:
    std::string from(CTester const& t) { return "t:msg " + hex4(client().getClientAddress()) + ">" + hex4(t.address); }
    CTestConsumer mConsumer{"dev"};
};
} // namespace

TEST_F(ProcessDevicesTest, TheNetworkMasterFunctionsReadTheirQueriesAndParameters)
{
    CGNetworkMasterDevice* nm = nullptr;
    CZyMOSTClientImpl& c = client();
    onServer([&] { nm = new CGNetworkMasterDevice(1, &mConsumer, c); });
    std::vector<std::string> queries;
    mConsumer.handler = [&](CZyDeviceInfoEvent const& e)
    {
        if (e.function == &nm->centralRegistry)
        {
            tZyUInt8 fblock = 0, instance = 0;
            nm->centralRegistry.getQuery(fblock, instance);
            queries.push_back(hex4(static_cast<unsigned>(fblock << 8 | instance)));
        }
        if (e.reason == KIND_STARTRESULTACK)
        {
            CZyParaNumber* const second =
                static_cast<CZyParaNumber*>(nm->ownConfigInvalid.getSessionParameter(e.session, 2));
            queries.push_back(hex4(second->getValue()));
        }
    };
    addDevice(std::unique_ptr<CZyDeviceBase>(nm));
    CTester& t = tester("t");
    tZyUInt16 const at = c.getClientAddress();
    onTesters(
        [&]
        {
            t.send(at, 0x0201, 0xA01, ZyMOSTOp::GET, {0x0F, 0xFF});
            t.send(at, 0x0201, 0xA01, ZyMOSTOp::GET, {});
            t.send(at, 0x0201, 0xA01, ZyMOSTOp::GET, {1, 2, 3});
            // OwnConfigInvalid: handle, u16, 0 to 1, u16.
            t.send(at, 0x0201, 0xA03, ZyMOSTOp::STARTRESULTACK, {0, 4, 0x01, 0x02, 2, 0, 0});
            t.send(at, 0x0201, 0xA03, ZyMOSTOp::STARTRESULTACK, {0, 5, 0x01, 0x02, 1, 0xAB, 0xCD});
            // The property of 0xA03 takes the Get, the method not a Start.
            t.send(at, 0x0201, 0xA03, ZyMOSTOp::START, {});
        });
    ASSERT_TRUE(deviceLog().waitFor("t:msg ", 3)) << deviceLog().text();
    ASSERT_TRUE(deviceLog().waitFor("dev:9 A03 ")) << deviceLog().text();
    settle();
    // A Get without a query asks for everything.
    EXPECT_EQ(std::vector<std::string>({"0FFF", "FFFF", "ABCD"}), queries);
    EXPECT_EQ(std::vector<std::string>({from(t) + " 02.01.A01.F [0501]", from(t) + " 02.01.A03.9 [00040602]",
                                        from(t) + " 02.01.A03.F [0400]"}),
              deviceLog().with("t:msg "));
}

TEST_F(ProcessDevicesTest, TheTestabilityDeviceAddsADataSinkOnceAndTheLogicalDeviceTakesEveryMessage)
{
    CGEnhancedTestabilityDevice* et = nullptr;
    CZyMOSTClientImpl& c = client();
    onServer([&] { et = new CGEnhancedTestabilityDevice(0x0F, 0, &mConsumer, c); });
    std::vector<std::string> seen;
    mConsumer.handler = [&](CZyDeviceInfoEvent const& e)
    {
        CZyFunctionMethod* const m = static_cast<CZyFunctionMethod*>(e.function);
        seen.push_back(std::to_string(m->getSessionStream(e.session, e.functionId == 0x3FE ? 0 : 2).getData().size()));
    };
    addDevice(std::unique_ptr<CZyDeviceBase>(et));

    struct SListener : IGETLogDevListener
    {
        void onLogDevMessage(DSYSMOSTTypes::MessageType const& m) override { deviceLog().add("ack " + describe(m)); }
    } listener;
    onServer(
        [&]
        {
            c.getLogDevAdmin().addExclusiveLogDev(
                0xFFFF, std::unique_ptr<CZyLogDevBase>(new CGEnhancedTestabilityLogDev(nullptr, c, &listener)));
        });
    CTester& t = tester("t");
    tZyUInt16 const at = c.getClientAddress();
    onTesters(
        [&]
        {
            t.send(at, 0x0F00, 0x455, ZyMOSTOp::STARTRESULTACK, {0, 1, '1', '2', '3'});
            t.send(at, 0x0F00, 0x455, ZyMOSTOp::STARTRESULTACK, {0, 2});
            t.send(at, 0x0F00, 0x000, ZyMOSTOp::GET, {0, 0});
            // A connection id of 4 bytes reaches the consumer, which judges it.
            t.send(at, 0x0F00, 0x3FE, ZyMOSTOp::STARTACK, {0, 3, 0, 4, 0x0F, 0, 0x04, 0x00, 1, 2, 0, 3, 0, 0});
            t.send(at, 0x3300, 0x200, ZyMOSTOp::STATUS, {9});
        });
    ASSERT_TRUE(deviceLog().waitFor("ack ")) << deviceLog().text();
    settle();
    EXPECT_EQ(std::vector<std::string>({"3", "0", "4"}), seen);
    EXPECT_EQ(2u, deviceLog().with("dev:9 455 ").size());
    EXPECT_EQ(1u, deviceLog().with("dev:11 3FE ").size());
    std::size_t sinks = 0;
    onServer(
        [&]
        {
            for (CZyFunctionBase* f : et->getFunctions())
            {
                sinks += f->getFunctionId() == 0x455 ? 1 : 0;
            }
        });
    EXPECT_EQ(1u, sinks);
    EXPECT_TRUE(deviceLog().with("t:msg ").empty());
    EXPECT_EQ(std::vector<std::string>({"ack " + hex4(t.address) + ">" + hex4(at) + " 33.00.200.C [09]"}),
              deviceLog().with("ack "));
    onServer([&] { c.getLogDevAdmin().removeExclusiveLogDev(); });
}
