#include <corekit/ZyAssert.hpp>
#include <corekit/ZyCRC.hpp>

#include <gtest/gtest.h>

#include <cstring>

namespace
{
const unsigned char kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

struct SCrcCase
{
    CZyCRC::eType type;
    unsigned width;
    tZyUInt32 initial;
    tZyUInt32 check;
};

const SCrcCase kCases[] = {
    {CZyCRC::CRC16_CCITT, 16, 0xFFFF, 0x29B1},
    {CZyCRC::CRC32, 32, 0, 0xCBF43926},
    {CZyCRC::CRC16_REFLECTED, 16, 0xFFFF, 0x1DBA},
    {CZyCRC::CRC16_XMODEM, 16, 0, 0x31C3},
};
} // namespace

TEST(ZyCRC, CheckValuesBlockAndBytewise)
{
    for (const SCrcCase& c : kCases)
    {
        SCOPED_TRACE(c.type);
        CZyCRC block(c.type);
        EXPECT_EQ(c.width, block.getWidth());
        EXPECT_EQ(c.initial, block.getInitialValue());
        EXPECT_EQ(c.initial, block.m_crc);
        block.addBytes(kCheck, sizeof kCheck);
        EXPECT_EQ(c.check, block.m_crc);

        CZyCRC bytes(c.type);
        for (unsigned char b : kCheck)
        {
            bytes.addByte(b);
        }
        EXPECT_EQ(c.check, bytes.getCRC());

        // Copies carry kind and value.
        CZyCRC copy(block);
        EXPECT_EQ(c.check, copy.m_crc);
        copy.clearCRC();
        EXPECT_EQ(c.initial, copy.m_crc);
        EXPECT_EQ(c.check, block.m_crc);
    }
}

TEST(ZyCRC, BlocksOfEveryLengthAndSplitMatchTheBytewiseSteps)
{
    // Blocks go two bytes a step for some kinds: odd and even lengths, and
    // a block split at every point, give what single bytes give.
    unsigned char data[70];
    for (unsigned i = 0; i < sizeof data; ++i)
    {
        data[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    for (const SCrcCase& c : kCases)
    {
        SCOPED_TRACE(c.type);
        for (unsigned n = 0; n <= sizeof data; ++n)
        {
            CZyCRC bytes(c.type);
            for (unsigned i = 0; i < n; ++i)
            {
                bytes.addByte(data[i]);
            }
            for (unsigned split = 0; split <= n; split += (n > 8 ? 7 : 1))
            {
                CZyCRC block(c.type);
                block.addBytes(data, split);
                block.addBytes(data + split, n - split);
                ASSERT_EQ(bytes.getCRC(), block.getCRC()) << "length " << n << " split " << split;
            }
        }
    }
}

TEST(ZyCRC, DefaultKindAndKnownVectors)
{
    CZyCRC def;
    EXPECT_EQ(CZyCRC::CRC16_CCITT, def.getType());
    EXPECT_EQ(0xFFFFu, def.m_crc);

    // CRC-32 of a longer text (published value).
    const char* fox = "The quick brown fox jumps over the lazy dog";
    CZyCRC c32(CZyCRC::CRC32);
    c32.addBytes(reinterpret_cast<const unsigned char*>(fox), static_cast<unsigned>(std::strlen(fox)));
    EXPECT_EQ(0x414FA339u, c32.m_crc);
}

TEST(ZyCRC, SixteenBitKindsStayWithinWidth)
{
    for (CZyCRC::eType t : {CZyCRC::CRC16_CCITT, CZyCRC::CRC16_REFLECTED, CZyCRC::CRC16_XMODEM})
    {
        CZyCRC crc(t);
        for (unsigned i = 0; i < 4096; ++i)
        {
            crc.addByte(static_cast<unsigned char>(i * 37u + (i >> 3)));
            ASSERT_LE(crc.m_crc, 0xFFFFu);
        }
    }
}

TEST(ZyCRC, NullBlockAssertsAndAddsNothing)
{
    CZyCRC crc(CZyCRC::CRC32);
    crc.addBytes(kCheck, 4);
    const tZyUInt32 before = crc.m_crc;
    const std::uint32_t asserts = CZyAsserter::getOccuredAssertions();
    crc.addBytes(nullptr, 10);
    EXPECT_EQ(asserts + 1, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(before, crc.m_crc);
}
