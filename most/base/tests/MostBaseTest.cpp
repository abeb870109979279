// Address and operation tests, the message wrappers and the MOST configuration.
#include <most/DSYSMOSTTypesUtil.hpp>
#include <most/GMOSTRXMessage.hpp>
#include <most/GMOSTTXMessage.hpp>
#include <most/ZyMOSTConfig.hpp>
#include <most/ZyMOSTTypes.hpp>

#include <corekit/ZyByteStream.hpp>

#include <gtest/gtest.h>

#include <cstring>

// Checks the address and operation classifiers with tables of border values, then the tagged
// transmission information through the free functions and the TX and RX wrappers, and last the
// exchangeable configuration. The second test builds one TX message and passes it on to an RX
// wrapper and to the text dump. The installed configuration is shared state, so the last test puts
// the default back before its local objects go.
TEST(MostBase, AddressesSubnetsAndOperationTypes)
{
    // The rows sit on the range borders: 0x0001 to 0x0FFF is external, 0x1000 to 0xFFFE internal,
    // and 0x0000 and 0xFFFF are neither. The subnet is the top four bits, so 0xEFFF gives 0xE.
    struct
    {
        tZyUInt16 address;
        bool external;
        bool internal;
        tZyUInt8 subnet;
    } const addresses[] = {
        {0x0000, false, false, 0x0}, {0x0001, true, false, 0x0},  {0x03C8, true, false, 0x0},
        {0x0400, true, false, 0x0},  {0x0FFF, true, false, 0x0},  {0x1000, false, true, 0x1},
        {0x2003, false, true, 0x2},  {0xEFFF, false, true, 0xE},  {0xF000, false, true, 0xF},
        {0xFFFE, false, true, 0xF},  {0xFFFF, false, false, 0xF},
    };
    for (auto const& a : addresses)
    {
        EXPECT_EQ(a.external, DSYSMOSTTypes::isExtMostAddress(a.address)) << std::hex << a.address;
        EXPECT_EQ(a.internal, DSYSMOSTTypes::isIntMostAddress(a.address)) << std::hex << a.address;
        EXPECT_EQ(a.subnet, ZyMOSTTypes::getSubnetID(a.address)) << std::hex << a.address;
    }
    EXPECT_EQ(0x2005, ZyMOSTTypes::createDeviceID(0x0005, 2));
    // The subnet replaces the top four bits: 0x1FFF with 2 gives 0x2FFF, where a plain OR would
    // give 0x3FFF.
    EXPECT_EQ(0x2FFF, ZyMOSTTypes::createDeviceID(0x1FFF, 2));

    struct
    {
        tZyUInt8 op;
        bool request;
        // The border lies between 8, the last request, and 9, the first report.
        bool report;
    } const ops[] = {{0, true, false}, {8, true, false}, {9, false, true}, {12, false, true}, {15, false, true}};
    for (auto const& o : ops)
    {
        EXPECT_EQ(o.request, DSYSMOSTTypes::isRequest(o.op)) << int(o.op);
        EXPECT_EQ(o.report, DSYSMOSTTypes::isReport(o.op)) << int(o.op);
    }
}

TEST(MostBase, TransmissionInformationByTag)
{
    // Tag 1 exposes the value as control, tag 2 as receive information; tags 0 and 3 give 0 for
    // both. A status needs the tag as well as the value: 4 counts under tag 2 but not under tag 1.
    struct
    {
        tZyUInt32 tag;
        tZyUInt32 value;
        tZyUInt32 control;
        tZyUInt32 info;
        bool status;
    } const cases[] = {
        {1, 128, 128, 0, false}, {2, 2, 0, 2, false}, {2, 4, 0, 4, true},  {2, 9, 0, 9, true},
        {2, 10, 0, 10, false},   {1, 4, 4, 0, false}, {3, 4, 0, 0, false}, {0, 0, 0, 0, false},
    };
    for (auto const& c : cases)
    {
        DSYSMOSTTypes::MessageType m;
        m.transmissionInfo = DSYSMOSTTypes::TransmissionVariant(c.tag, c.value);
        EXPECT_EQ(c.control, DSYSMOSTTypes::getTransmissionControl(m)) << c.tag << "/" << c.value;
        EXPECT_EQ(c.info, DSYSMOSTTypes::getRXTransmissionInfo(m)) << c.tag << "/" << c.value;
        EXPECT_EQ(c.status, DSYSMOSTTypes::isTransmissionStatus(m)) << c.tag << "/" << c.value;
        // The wrappers carry only their own kind of information.
        EXPECT_EQ(c.control, CGMOSTTXMessage(m).getTransmissionControl());
        EXPECT_EQ(c.info, CGMOSTRXMessage(m).getTransmissionInfo());
    }

    CZyBuffer payload(2u);
    payload.getBuffer()[0] = 0xAA;
    payload.getBuffer()[1] = 0x01;
    CGMOSTTXMessage const tx(0x0101, 0x2001, 0x22, 0x01, 0x200, 1, 5u, payload, DSYSMOSTTypes::TRANSMISSION_PACKET,
                             DSYSMOSTTypes::TRANSCTRL_INFINITE_HOLD);
    // The block 0x22 is the high byte of the key, the instance 0x01 the low byte.
    EXPECT_EQ(0x2201, tx.getFBlockKey());
    EXPECT_EQ(5u, tx.getHandle());
    EXPECT_EQ(1u, tx.getMessage().transmissionInfo.tag);
    EXPECT_EQ(128u, DSYSMOSTTypes::getTransmissionControl(tx.getMessage()));
    // Wrapping a TX message for receiving changes the tag from 1 to 2 and drops the control value
    // 128; source address and payload stay.
    CGMOSTRXMessage const rx(tx.getMessage());
    EXPECT_EQ(0u, rx.getTransmissionInfo());
    EXPECT_EQ(2u, rx.getMessage().transmissionInfo.tag);
    EXPECT_EQ(0x2001, rx.getSourceAddress());
    EXPECT_EQ(2u, rx.getPayload().getSize());

    char text[160];
    DSYSMOSTTypes::dumpMostMessage(tx.getMessage(), text, sizeof text);
    EXPECT_STREQ("MOST tt=1 tag=1/128 0x2001->0x0101 FB=0x22.01 F=0x200 OP=0x1 H=0x00000005 len=2: AA 01", text);
    // Eight bytes hold 7 characters and the terminator. The return value is still the length of
    // the whole line, so a caller can detect the cut.
    char small[8];
    int const full = DSYSMOSTTypes::dumpMostMessage(tx.getMessage(), small, sizeof small);
    EXPECT_EQ(static_cast<int>(std::strlen(text)), full);
    EXPECT_EQ(7u, std::strlen(small));
}

namespace
{
class CMostNoticedErrors : public IZyMOSTErrorHandler
{
public:
    void error(tZyUInt16 target, tZyUInt16 key, tZyInt32 code, CZyByteStream const&) override
    {
        // Folds all three arguments into one number: 0x0101, 0x2201 and 1 give 0x2301, which
        // differs from the initial 0, so a handler that was not called is noticed.
        last = target ^ key ^ static_cast<tZyUInt32>(code);
    }
    tZyUInt32 last = 0;
};

// Answers one query differently; the others keep the defaults.
class CMostVariantZero : public CZyMOSTConfig
{
public:
    tZyUInt32 getMOSTVariant() const override { return 0u; }
};
} // namespace

TEST(MostBase, ConfigurationDefaultsAndAnOverride)
{
    // Kept as a reference so that the end of the test can compare addresses and prove the same
    // default object is back.
    CZyMOSTConfig& own = ZySystemConfig::getMOSTConfig();
    EXPECT_EQ(1u, own.getMOSTVariant());
    EXPECT_FALSE(own.isInstanceZeroReal());
    EXPECT_FALSE(own.isRescanOnExternalTimeout());
    EXPECT_EQ(0u, own.getMethodValue1());
    EXPECT_EQ(0u, own.getMethodValue2());
    EXPECT_TRUE(own.getErrorHandlers().empty());

    CMostVariantZero zero;
    CMostNoticedErrors handler;
    zero.addErrorHandler(&handler);
    // Adding the same handler again has no effect; the list size checked below is 1.
    zero.addErrorHandler(&handler);
    ZySystemConfig::setMOSTConfig(&zero);
    CZyMOSTConfig& installed = ZySystemConfig::getMOSTConfig();
    EXPECT_EQ(&zero, &installed);
    EXPECT_EQ(0u, installed.getMOSTVariant());
    EXPECT_FALSE(installed.isInstanceZeroReal());
    ASSERT_EQ(1u, installed.getErrorHandlers().size());
    installed.getErrorHandlers()[0]->error(0x0101, 0x2201, 1, CZyByteStream());
    EXPECT_EQ(0x0101u ^ 0x2201u ^ 1u, handler.last);
    zero.removeErrorHandler(&handler);
    EXPECT_TRUE(installed.getErrorHandlers().empty());
    // Null brings the default back. It has to happen before zero leaves scope, because the
    // configuration is installed by address.
    ZySystemConfig::setMOSTConfig(nullptr);
    EXPECT_EQ(&own, &ZySystemConfig::getMOSTConfig());
}
