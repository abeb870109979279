#include <someip/SomeIPMessage.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <vector>

using namespace SomeIP;

namespace
{

std::vector<unsigned char> bytesOf(const CSomeIPMessage& m)
{
    return std::vector<unsigned char>(m.getBytes(), m.getBytes() + m.getBytesWritten());
}

TEST(SomeIPMessage, HeaderFieldsInPlace)
{
    CSomeIPMessage m;
    EXPECT_EQ(m.getBytesWritten(), 16u);
    EXPECT_EQ(m.getBytesRead(), 16u);
    m.setServiceID(0x1234);
    m.setEventID(0x8001);
    m.setMessageLength(0x0A0B0C0D);
    m.setClientID(0x5566);
    m.setSessionID(0x7788);
    m.setProtoVersion(1);
    m.setInterfaceVersion(3);
    m.setReturnCode(0x05);
    m.setMessageType(RESPONSE);
    const std::vector<unsigned char> want = {0x12, 0x34, 0x80, 0x01, 0x0A, 0x0B, 0x0C, 0x0D,
                                             0x55, 0x66, 0x77, 0x88, 0x01, 0x03, 0x80, 0x05};
    EXPECT_EQ(bytesOf(m), want);
    EXPECT_EQ(m.getMethodID(), 0x8001);
    EXPECT_EQ(m.getMessageLength(), 0x0A0B0C0Du);
    EXPECT_EQ(m.getSessionID(), 0x7788);

    // Types up to NOTIFICATION reset the return code; others keep it.
    const struct
    {
        unsigned char type, code;
    } cases[] = {{REQUEST, 0}, {REQUEST_NO_RETURN, 0}, {NOTIFICATION, 0}, {REQUEST_ACK, 5}, {RESPONSE, 5}, {ERROR, 5}};
    for (const auto& c : cases)
    {
        m.setReturnCode(0x05);
        m.setMessageType(c.type);
        EXPECT_EQ(m.getReturnCode(), c.code) << int(c.type);
    }
}

TEST(SomeIPMessage, PayloadGrowthAndReads)
{
    CSomeIPMessage m;
    m.setServiceID(0xABCD);
    unsigned char payload[17];
    for (unsigned i = 0; i < sizeof payload; ++i)
        payload[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(m.getPayLoadOStream().write(payload, 17), 17u);
    EXPECT_EQ(m.getBytesWritten(), 33u);
    EXPECT_EQ(m.getPayLoadOStream().getBuffer().size(), 64u);
    EXPECT_EQ(m.getBytes()[0], 0xAB); // the header moved with the grown array
    EXPECT_EQ(m.getBytes()[16], 1);
    EXPECT_EQ(m.getBytes()[32], 17);

    unsigned char rx[20] = {0x00, 0x01, 0x00, 0x02, 0, 0, 0, 12, 0, 0, 0, 0, 1, 1, 0x02, 0, 0xDE, 0xAD, 0xBE, 0xEF};
    CSomeIPMessage in(rx, sizeof rx);
    EXPECT_EQ(in.getBytesWritten(), 20u);
    unsigned char got[4] = {};
    EXPECT_EQ(in.getPayLoadIStream().read(got, 4), 4u);
    EXPECT_EQ(std::vector<unsigned char>(got, got + 4), (std::vector<unsigned char>{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(in.getPayLoadIStream().read(got, 4), 0u);
    EXPECT_EQ(in.getBytesRead(), 20u);
}

TEST(SomeIPMessage, ShortDataGetsAZeroFilledHeader)
{
    unsigned char rx[3] = {0x12, 0x34, 0x56};
    CSomeIPMessage m(rx, sizeof rx);
    EXPECT_EQ(bytesOf(m), (std::vector<unsigned char>{0x12, 0x34, 0x56, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.getReturnCode(), 0);
    EXPECT_EQ(m.getMessageLength(), 0u);
}

TEST(SomeIPBuffer, AlignPadsWithFE)
{
    CSomeIPBuffer buf(nullptr, 16);
    CSomeIPOStream out(buf, 18);
    EXPECT_EQ(out.align(4), 2);
    EXPECT_EQ(out.getPos(), 20u);
    EXPECT_EQ(buf.data()[18], 0xFE);
    EXPECT_EQ(buf.data()[19], 0xFE);
    EXPECT_EQ(out.align(4), 0);
    EXPECT_EQ(out.align(0), -1);
    EXPECT_EQ(out.align(1), 0);
    CSomeIPOStream wide(buf, 21); // wider than the fixed widths: still 0xFE
    EXPECT_EQ(wide.align(100), 79);
    EXPECT_EQ(buf.data()[99], 0xFE);
    EXPECT_EQ(buf.size(), 128u);
}

TEST(SomeIPBuffer, OverflowingPositionsFailWithoutWrapping)
{
    CSomeIPBuffer buf(nullptr, 16);
    unsigned char b[8] = {};
    EXPECT_EQ(buf.read(0xFFFFFFF8u, 16, b), 0u);
    EXPECT_EQ(buf.read(8, 0xFFFFFFFCu, b), 0u);
    EXPECT_EQ(buf.write(0xFFFFFFF8u, 16, b), 0u);
    EXPECT_EQ(buf.size(), 16u);
    EXPECT_EQ(buf.expand(0x80000001u), 0u);
    EXPECT_EQ(buf.size(), 16u);
    CSomeIPIStream in(buf, 12);
    EXPECT_EQ(in.read(b, 0xFFFFFFF8u), 0u);
    EXPECT_EQ(in.getPos(), 12u);
    CSomeIPOStream out(buf, 0xFFFFFFF0u);
    EXPECT_EQ(out.write(b, 0x20), 0u);
    EXPECT_EQ(out.getPos(), 0xFFFFFFF0u);
    EXPECT_EQ(out.align(0x40), -1);
    EXPECT_EQ(buf.expand(17), 32u);
}

TEST(SomeIPBuffer, InitialCopyIsCapped)
{
    const size_t big = 0x20000000;
    void* p = mmap(nullptr, big, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto* data = static_cast<unsigned char*>(p);
    data[0x10000000 - 1] = 0x5A;
    data[0x10000000] = 0xA5;
    {
        CSomeIPBuffer buf(data, static_cast<unsigned int>(big));
        EXPECT_EQ(buf.size(), 0x10000000u);
        ASSERT_NE(buf.data(), nullptr);
        EXPECT_EQ(buf.data()[0x10000000 - 1], 0x5A);
        EXPECT_EQ(buf.read(0x10000000 - 1, 2, nullptr), 0u);
    }
    munmap(p, big);
}

TEST(SomeIPHeader, Checks)
{
    const struct
    {
        unsigned int length;
        bool shortLimit;
        unsigned short service;
        unsigned char version, type, code;
        int result;
        unsigned char answer;
    } cases[] = {
        {7, false, 0x0001, 1, REQUEST, 0, -1, 0xFF},
        {8, false, 0x0001, 1, REQUEST, 0, 0, 0x00},
        {0x0FFFFFFF, false, 0x0001, 1, REQUEST, 0, 0, 0x00},
        {0x10000000, false, 0x0001, 1, REQUEST, 0, -1, 0xFF},
        {1399, true, 0x0001, 1, REQUEST, 0, 0, 0x00},
        {1400, true, 0x0001, 1, REQUEST, 0, -1, 0xFF},
        {1400, false, 0x0001, 1, REQUEST, 0, 0, 0x00},
        {8, false, 0xFFFF, 9, 0x33, 0, 0, 0x00},
        {8, false, 0x0001, 1, 0x03, 0, 1, 0x01},
        {8, false, 0x0001, 1, NOTIFICATION, 0x01, 1, 0x01},
        {8, false, 0x0001, 1, RESPONSE, 0x3F, 0, 0x00},
        {8, false, 0x0001, 1, RESPONSE, 0x40, 1, 0x01},
        {8, false, 0x0001, 1, ERROR, 0xFF, 0, 0x00},
        {8, false, 0x0001, 2, REQUEST, 0, 7, 0x07},
        {8, false, 0x0001, 2, REQUEST_NO_RETURN, 0, 7, 0x07},
        {8, false, 0x0001, 1, REQUEST_NO_RETURN, 0, 0, 0x00},
        {8, false, 0x0001, 1, NOTIFICATION, 0, 0, 0x00},
        {8, false, 0x0001, 1, REQUEST_ACK, 0, 0, 0x00},
        {8, false, 0x0001, 1, REQUEST_NO_RETURN_ACK, 0, 0, 0x00},
        {8, false, 0x0001, 1, NOTIFICATION_ACK, 0, 0, 0x00},
        {8, false, 0x0001, 1, RESPONSE, 0, 0, 0x00},
        {8, false, 0x0001, 1, ERROR, 0, 0, 0x00},
        {8, false, 0x0001, 1, RESPONSE_ACK, 0, 0, 0x00},
        {8, false, 0x0001, 1, ERROR_ACK, 0, 0, 0x00},
    };
    for (const auto& c : cases)
    {
        const unsigned char h[16] = {static_cast<unsigned char>(c.service >> 8),
                                     static_cast<unsigned char>(c.service),
                                     0x00,
                                     0x01,
                                     static_cast<unsigned char>(c.length >> 24),
                                     static_cast<unsigned char>(c.length >> 16),
                                     static_cast<unsigned char>(c.length >> 8),
                                     static_cast<unsigned char>(c.length),
                                     0x00,
                                     0x02,
                                     0x00,
                                     0x03,
                                     c.version,
                                     0x01,
                                     c.type,
                                     c.code};
        unsigned char answer = 0x55;
        EXPECT_EQ(checkHeader(h, c.shortLimit, answer), c.result) << c.length << " type " << int(c.type);
        EXPECT_EQ(answer, c.answer) << c.length << " type " << int(c.type);
    }
    unsigned char answer = 0;
    EXPECT_EQ(checkHeader(nullptr, false, answer), -1);
    EXPECT_EQ(answer, 0xFF);
    EXPECT_FALSE(isValidMsgType(0x03));
}

} // namespace
