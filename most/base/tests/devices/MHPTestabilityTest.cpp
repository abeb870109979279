// The packet-data tests of the EnhancedTestability FBlock over MHP with the
// real MOST server: a tester on another client of the server asks for data
// source and data sink tests; the test blocks the part sends to the network
// side are logged with their transmission type and control.
#include "DeviceTestSupport.hpp"

#include <most_netmgmt/GEnhancedMHPTestability.hpp>
#include <most_netmgmt/GEnhancedTestability.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace mostdevtest;

namespace
{
// The sub-system as the EnhancedTestability part sees it: a configuration
// that asks for the MHP tests, the adapter, and the wrapper's send path,
// which logs "blk <target> <fblock.instance.function.op> type=<t> tx=<c>
// n=<size> <first four bytes> <last byte>".
class CMHPConfig : public CGMostSubsystemConfig
{
public:
    tZyUInt32 getValue72() const override { return 1; }
};

class CBlockOwner : public IGNetworkManagementOwner
{
public:
    void sendTXMessage(CGMOSTTXMessage const& message) override
    {
        DSYSMOSTTypes::MessageType const& m = message.getMessage();
        tZyUInt8 const* d = m.payload.getData();
        unsigned const n = m.payload.getSize();
        char line[128];
        std::snprintf(line, sizeof line, "blk %04X %02X.%02X.%03X.%X type=%u tx=%u n=%u %02X%02X%02X%02X %02X",
                      m.targetAddress, m.fblockID, m.instanceID, m.functionID, m.opType,
                      static_cast<unsigned>(m.transmissionType),
                      static_cast<unsigned>(message.getTransmissionControl()), n, n > 3 ? d[0] : 0, n > 3 ? d[1] : 0,
                      n > 3 ? d[2] : 0, n > 3 ? d[3] : 0, n > 0 ? d[n - 1] : 0);
        deviceLog().add(line);
    }
    void setETVoltageLevel(tZyUInt8 const*) override {}
    CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override { return config; }
    CZyMOSTAdapter* getMOSTAdapter() override { return adapter; }

    CMHPConfig config;
    CZyMOSTAdapter* adapter = nullptr;
};

void nalEvent(CGEnhancedTestability& part, tZyUInt32 type, std::vector<std::uint8_t> const& payload)
{
    CGNalEventData e;
    e.setType(type);
    if (!payload.empty())
    {
        e.setData(CZyByteStream(payload.data(), static_cast<unsigned int>(payload.size())));
    }
    part.processNalEvent(e);
}

class MHPTestabilityTest : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        mOwner.adapter = &adapter();
        onServer(
            [&]
            {
                mET.reset(new CGEnhancedTestability(mOwner));
                nalEvent(*mET, GNalTypes::EVENT_NetReady, {});
                mPart = mET->getMHPTestability();
                // A second readiness makes no second part.
                nalEvent(*mET, GNalTypes::EVENT_NetReady, {});
            });
        ASSERT_NE(nullptr, mPart);
        ASSERT_NE(nullptr, mPart->getDevice());
        onServer([&] { EXPECT_EQ(mPart, mET->getMHPTestability()); });
        EXPECT_TRUE(fwtest::waitUntil([&] { return registered(0x0F00); })) << deviceLog().text();
        mTester = &tester("t");
        mAt = client().getClientAddress();
    }
    void TearDown() override
    {
        onServer([&] { mET.reset(); });
        DeviceTest::TearDown();
    }

    // A data-source request: handle, connection id, flag, mode, count.
    void requestSource(tZyUInt16 handle, std::vector<tZyUInt8> const& id, tZyUInt8 flag, tZyUInt8 mode, tZyUInt16 count)
    {
        std::vector<tZyUInt8> p{static_cast<tZyUInt8>(handle >> 8), static_cast<tZyUInt8>(handle), 0,
                                static_cast<tZyUInt8>(id.size())};
        p.insert(p.end(), id.begin(), id.end());
        p.insert(p.end(), {flag, mode, static_cast<tZyUInt8>(count >> 8), static_cast<tZyUInt8>(count), 0, 0});
        onTesters([&] { mTester->send(mAt, 0x0F00, 0x3FE, ZyMOSTOp::STARTACK, p); });
    }
    // One acknowledgement through the logical device.
    void acknowledge()
    {
        onTesters([&] { mTester->send(mAt, 0x3300, 0x200, ZyMOSTOp::STATUS, {1}); });
    }
    std::size_t connections()
    {
        std::size_t n = 0;
        onServer([&] { n = mPart->getConnections().size(); });
        return n;
    }
    std::size_t sourceSessions()
    {
        std::size_t n = 0;
        onServer(
            [&]
            { n = static_cast<CZyFunctionMethod*>(mPart->getDevice()->getFunction(0x3FE, true))->getSessionCount(); });
        return n;
    }
    std::string block(std::string const& rest) { return "blk " + hex4(mTester->address) + " " + rest; }
    std::string answer(std::string const& rest)
    {
        return "t:msg " + hex4(client().getClientAddress()) + ">" + hex4(mTester->address) + " " + rest;
    }
    std::vector<std::string> blocks() { return deviceLog().with("blk "); }

    CBlockOwner mOwner;
    std::unique_ptr<CGEnhancedTestability> mET;
    CGEnhancedMHPTestability* mPart = nullptr;
    CTester* mTester = nullptr;
    tZyUInt16 mAt = 0;
};
} // namespace

TEST(ETCrc32, FixedVectors)
{
    struct
    {
        std::string data;
        tZyUInt32 crc;
    } const cases[] = {
        {"", 0x00000000},    {"123456789", 0xCBF43926},          {"a", 0xE8B7BE43},
        {"abc", 0x352441C2}, {std::string(1, '\0'), 0xD202EF8D}, {std::string(4, '\xFF'), 0xFFFFFFFF},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.crc, getETCrc32(reinterpret_cast<tZyUInt8 const*>(c.data.data()), c.data.size())) << c.data;
    }
}

TEST_F(MHPTestabilityTest, ADataSourceOfThreeBlocksSendsOneBlockPerAcknowledgement)
{
    requestSource(0x0103, {0x22, 0x01, 0x0A, 0xBC, 0x06}, 0, 0, 3);
    ASSERT_TRUE(deviceLog().waitFor("blk ")) << deviceLog().text();
    // Bytes 0 and 1 carry the session, then the counting bytes 00 01 ...; the
    // last of 8192 counting bytes is 0xFF.
    std::string const one = block("22.01.ABC.6 type=2 tx=1 n=8194 01030001 FF");
    EXPECT_EQ(std::vector<std::string>({one}), blocks());
    acknowledge();
    ASSERT_TRUE(fwtest::waitUntil([&] { return blocks().size() == 2; })) << deviceLog().text();
    EXPECT_EQ(1u, connections());
    acknowledge();
    ASSERT_TRUE(fwtest::waitUntil([&] { return blocks().size() == 3; })) << deviceLog().text();
    EXPECT_EQ(1u, sourceSessions());
    acknowledge();
    ASSERT_TRUE(fwtest::waitUntil([&] { return connections() == 0; })) << deviceLog().text();
    EXPECT_EQ(0u, sourceSessions());
    // A further acknowledgement finds no connection and sends nothing.
    acknowledge();
    settle();
    EXPECT_EQ(std::vector<std::string>({one, one, one}), blocks());
    EXPECT_TRUE(deviceLog().with("t:msg ").empty()) << deviceLog().text();
}

TEST_F(MHPTestabilityTest, WithFlagOneTheLastBlockCarriesTxControl32)
{
    requestSource(0x0007, {0x22, 0x01, 0x0A, 0xBC, 0x00}, 1, 1, 2);
    ASSERT_TRUE(deviceLog().waitFor("blk ")) << deviceLog().text();
    acknowledge();
    ASSERT_TRUE(fwtest::waitUntil([&] { return blocks().size() == 2; })) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>({block("22.01.ABC.0 type=3 tx=1 n=8194 00070001 FF"),
                                        block("22.01.ABC.0 type=3 tx=32 n=8194 00070001 FF")}),
              blocks());
}

TEST_F(MHPTestabilityTest, BadAndDuplicateConnectionIdsAreRefused)
{
    requestSource(0x0001, {0x22, 0x01, 0x0A, 0xBC}, 0, 0, 2);
    requestSource(0x0002, {0x22, 0x01, 0x0A, 0xBC, 0x09}, 0, 0, 2);
    requestSource(0x0003, {0x22, 0x01, 0x0A, 0xBC, 0x08}, 0, 0, 2);
    requestSource(0x0004, {0x22, 0x01, 0x0A, 0xBC, 0x08}, 0, 0, 2);
    ASSERT_TRUE(fwtest::waitUntil([&] { return deviceLog().with("t:msg ").size() == 3; })) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>(
                  {answer("0F.00.3FE.9 [00010605]"), answer("0F.00.3FE.9 [00020605]"), answer("0F.00.3FE.9 [000440]")}),
              deviceLog().with("t:msg "));
    // The first connection goes on.
    EXPECT_EQ(1u, connections());
    acknowledge();
    ASSERT_TRUE(fwtest::waitUntil([&] { return blocks().size() == 2; })) << deviceLog().text();
    EXPECT_EQ(block("22.01.ABC.8 type=2 tx=1 n=8194 00030001 FF"), blocks().back());
}

TEST_F(MHPTestabilityTest, TheDataSinkAnswersCrcAndLengthAndMakesEachFunctionOnce)
{
    onTesters(
        [&]
        {
            mTester->send(mAt, 0x0F00, 0x400, ZyMOSTOp::STARTRESULTACK, {0, 1});
            mTester->send(mAt, 0x0F00, 0x455, ZyMOSTOp::STARTRESULTACK,
                          {0, 2, '1', '2', '3', '4', '5', '6', '7', '8', '9'});
            mTester->send(mAt, 0x0F00, 0x455, ZyMOSTOp::STARTRESULTACK, {0, 3, 'a'});
        });
    ASSERT_TRUE(fwtest::waitUntil([&] { return deviceLog().with("t:msg ").size() == 3; })) << deviceLog().text();
    EXPECT_EQ(std::vector<std::string>({answer("0F.00.400.D [00010000000000000000]"),
                                        answer("0F.00.455.D [0002CBF4392600000009]"),
                                        answer("0F.00.455.D [0003E8B7BE4300000001]")}),
              deviceLog().with("t:msg "));
    std::size_t sinks = 0;
    onServer(
        [&]
        {
            for (CZyFunctionBase* f : mPart->getDevice()->getFunctions())
            {
                sinks += f->getFunctionId() == 0x455 ? 1 : 0;
            }
        });
    EXPECT_EQ(1u, sinks);
}

TEST_F(MHPTestabilityTest, NodePositionCountsOnlyWhenValidAndNew)
{
    struct
    {
        tZyUInt8 position;
        tZyUInt32 state;
        tZyUInt8 stored;
    } const cases[] = {{3, 1, 0}, {3, 2, 3}, {3, 2, 3}, {5, 0, 3}, {5, 2, 5}};
    for (auto const& c : cases)
    {
        tZyUInt8 stored = 0;
        onServer(
            [&]
            {
                mPart->onNodePositionUpdate(c.position, c.state);
                stored = mPart->getNodePosition();
            });
        EXPECT_EQ(c.stored, stored) << int(c.position) << " " << c.state;
    }
    // The network layer's node position reaches the part as valid.
    tZyUInt8 stored = 0;
    onServer(
        [&]
        {
            nalEvent(*mET, GNalTypes::EVENT_NodePosition, {9});
            stored = mPart->getNodePosition();
        });
    EXPECT_EQ(9, stored);
}

TEST_F(MHPTestabilityTest, WithoutPosition72TheComponentHasNoMHPTests)
{
    struct SPlainOwner : CBlockOwner
    {
        CGMostSubsystemDefaultConfig const& getSubsystemConfig() const override { return plain; }
        CGMostSubsystemConfig plain;
    } owner;
    owner.adapter = mOwner.adapter;
    bool made = true;
    onServer(
        [&]
        {
            CGEnhancedTestability et(owner);
            nalEvent(et, GNalTypes::EVENT_NetReady, {});
            made = et.getMHPTestability() != nullptr;
        });
    EXPECT_FALSE(made);
}

TEST_F(MHPTestabilityTest, NetworkOffEndsEveryConnection)
{
    CZyMOSTAdapter& a = adapter();
    onServer([&] { a.setNetworkOn(true); });
    requestSource(0x0001, {0x22, 0x01, 0x0A, 0xBC, 0x00}, 0, 0, 5);
    requestSource(0x0002, {0x22, 0x01, 0x0A, 0xBD, 0x00}, 0, 0, 5);
    ASSERT_TRUE(fwtest::waitUntil([&] { return connections() == 2; })) << deviceLog().text();
    EXPECT_EQ(2u, sourceSessions());
    onServer([&] { a.setNetworkOn(false); });
    EXPECT_EQ(0u, connections());
    EXPECT_EQ(0u, sourceSessions());
    acknowledge();
    settle();
    EXPECT_EQ(2u, blocks().size());
}

TEST_F(MHPTestabilityTest, TheMhpLimitsReachTheirPropertyWhenTheDeviceIsActive)
{
    auto limits = [&]
    {
        std::string text;
        onServer(
            [&]
            {
                CZyFunctionBase* const f = mPart->getDevice()->getFunction(0x3FD, false);
                for (std::size_t i = 0; i < 2; ++i)
                {
                    text += hex4(static_cast<CZyParaNumber&>(f->getParameter(i)).getValue());
                }
            });
        return text;
    };
    tZyUInt16 const me = mTester->address;
    onTesters(
        [&]
        {
            mTester->send(mAt, 0x0F00, 0x001, ZyMOSTOp::SET,
                          {1, static_cast<tZyUInt8>(me >> 8), static_cast<tZyUInt8>(me), 0x03, 0xFD});
        });
    settle();
    std::size_t const before = deviceLog().with("t:msg ").size();
    onServer([&] { nalEvent(*mET, GNalTypes::EVENT_MaxMhpRxTx, {0x12, 0x34, 0x00, 0x56}); });
    // Not yet: the device is inactive.
    EXPECT_EQ("00000000", limits());
    CZyMOSTAdapter& a = adapter();
    onServer([&] { a.setNetworkOn(true); });
    // Activation reports the limits to the notified requester.
    ASSERT_TRUE(fwtest::waitUntil([&] { return deviceLog().with("t:msg ").size() == before + 1; }))
        << deviceLog().text();
    EXPECT_EQ(answer("0F.00.3FD.C [3456]"), deviceLog().with("t:msg ").back());
    EXPECT_EQ("00340056", limits());
    onServer([&] { nalEvent(*mET, GNalTypes::EVENT_MaxMhpRxTx, {0x01, 0x07, 0x00, 0x08}); });
    EXPECT_EQ("00070008", limits());
}

TEST_F(MHPTestabilityTest, ACountOfZeroSendsOneBlockAndNeverWrapsAround)
{
    requestSource(0x0009, {0x22, 0x01, 0x0A, 0xBC, 0x00}, 0, 0, 0);
    ASSERT_TRUE(deviceLog().waitFor("blk ")) << deviceLog().text();
    acknowledge();
    ASSERT_TRUE(fwtest::waitUntil([&] { return connections() == 0; })) << deviceLog().text();
    EXPECT_EQ(0u, sourceSessions());
    EXPECT_EQ(1u, blocks().size());
}

namespace
{
// With the server processor's network management in the process.
class MHPWithProviderTest : public MHPTestabilityTest
{
protected:
    MHPWithProviderTest() { mWithProvider = true; }
};
} // namespace

TEST_F(MHPWithProviderTest, TheNetworkManagementsNodePositionReachesThePart)
{
    // The part set its notification when its proxy connected: each valid
    // position of the network management reaches it.
    auto stored = [&]
    {
        tZyUInt8 position = 0;
        onServer([&] { position = mPart->getNodePosition(); });
        return position;
    };
    onProvider([](CProviderStub& s) { s.setOwnNodePosition(4); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return stored() == 4; })) << deviceLog().text();
    onProvider([](CProviderStub& s) { s.setOwnNodePosition(6); });
    ASSERT_TRUE(fwtest::waitUntil([&] { return stored() == 6; })) << deviceLog().text();
}
