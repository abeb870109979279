#include <corekit/ZyMemoryUtil.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(ZyMemUtilities, AlignedCasts)
{
    alignas(8) unsigned char buffer[16] = {0};
    EXPECT_EQ(ZyMemUtilities::castToUInt32Ptr(buffer + 2), nullptr);
    EXPECT_EQ(static_cast<void*>(ZyMemUtilities::castToUInt32Ptr(buffer + 4)), buffer + 4);
    EXPECT_EQ(ZyMemUtilities::castToUInt16Ptr(static_cast<const void*>(buffer + 3)), nullptr);
    EXPECT_EQ(static_cast<const void*>(ZyMemUtilities::castToUInt16Ptr(static_cast<const void*>(buffer + 6))),
              buffer + 6);
}

TEST(ZyMemUtilities, NibbleFill)
{
    struct Case
    {
        unsigned count;
        unsigned startLow;
        std::vector<unsigned char> before;
        std::vector<unsigned char> after;
    };
    const Case cases[] = {
        {3, 0, {0x12, 0x34}, {0xAA, 0xA4}},
        {3, 1, {0x12, 0x34}, {0x1A, 0xAA}},
        {4, 1, {0x12, 0x34, 0x56}, {0x1A, 0xAA, 0xA6}},
        {1, 0, {0x12}, {0xA2}},
        {0, 0, {0x12}, {0x12}},
    };
    for (const Case& c : cases)
    {
        std::vector<unsigned char> bytes = c.before;
        ZyMemUtilities::memFillNibble(bytes.data(), c.count, 0xFA, c.startLow); // only the low 4 bits count
        EXPECT_EQ(bytes, c.after) << c.count << "/" << c.startLow;
    }
    ZyMemUtilities::memFillNibble(nullptr, 3, 1, 0);
}

TEST(ZyMemUtilities, FillsEqualUnitByUnitStoresAtEveryAlignment)
{
    alignas(8) unsigned char actual[64];
    alignas(8) unsigned char expected[64];
    for (unsigned offset = 0; offset < 8; offset += 1)
    {
        for (unsigned count = 0; count < 20; ++count)
        {
            std::memset(actual, 0x5C, sizeof(actual));
            std::memset(expected, 0x5C, sizeof(expected));
            ZyMemUtilities::memFillUInt8(actual + offset, count, 0xE1);
            std::memset(expected + offset, 0xE1, count);
            ASSERT_EQ(std::memcmp(actual, expected, sizeof(actual)), 0) << "u8 " << offset << "/" << count;

            if (offset % 2 == 0)
            {
                std::memset(actual, 0x5C, sizeof(actual));
                std::memset(expected, 0x5C, sizeof(expected));
                ZyMemUtilities::memFillUInt16(reinterpret_cast<unsigned short*>(actual + offset), count, 0xBEEF);
                for (unsigned i = 0; i < count; ++i)
                {
                    const unsigned short v = 0xBEEF;
                    std::memcpy(expected + offset + 2 * i, &v, 2);
                }
                ASSERT_EQ(std::memcmp(actual, expected, sizeof(actual)), 0) << "u16 " << offset << "/" << count;
            }
        }
    }
    unsigned int words[3] = {0, 0, 7};
    ZyMemUtilities::memFillUInt32(words, 2, 0xDEADBEEF);
    EXPECT_EQ(words[1], 0xDEADBEEFu);
    EXPECT_EQ(words[2], 7u);
    unsigned long long wide[2] = {0, 9};
    ZyMemUtilities::memFillUInt64(wide, 1, 0x0102030405060708ull);
    EXPECT_EQ(wide[0], 0x0102030405060708ull);
    EXPECT_EQ(wide[1], 9ull);
    ZyMemUtilities::memFillUInt8(nullptr, 4, 1);
    ZyMemUtilities::memFillUInt16(nullptr, 4, 1);
    ZyMemUtilities::memFillUInt32(nullptr, 4, 1);
    ZyMemUtilities::memFillUInt64(nullptr, 4, 1);
}
