#include "adj_checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{
struct SCase
{
    char const* what;
    std::vector<std::uint8_t> image;
    std::uint32_t checksum;
};

std::vector<std::uint8_t> digits()
{
    std::vector<std::uint8_t> v = {0xAA, 0xBB, 0xCC, 0xDD};
    for (char c = '1'; c <= '9'; ++c)
        v.push_back(static_cast<std::uint8_t>(c));
    return v;
}
} // namespace

TEST(AdjChecksum, BothFormsGiveTheCheckValues)
{
    SCase const cases[] = {
        {"digits 1 to 9", digits(), 0x74527081u},
        {"2036 zero bytes", std::vector<std::uint8_t>(2036, 0u), 0xD2D53B07u},
        {"8 bytes: bytes 4-7 big-endian", {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78}, 0x12345678u},
        {"12 bytes", {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}, 0x83CECF3Au},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(adj_checksum_const(c.image.data(), c.image.size()), c.checksum);
        EXPECT_EQ(adj_checksum_built(c.image.data(), c.image.size()), c.checksum);
    }
    std::uint8_t const shortImage[7] = {0};
    EXPECT_EQ(adj_checksum_built(shortImage, sizeof shortImage), 0u);
}

TEST(AdjChecksum, StoredLittleEndianInBytesZeroToThree)
{
    std::uint8_t image[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    adj_store_checksum(image, 0x83CECF3Au);
    std::uint8_t const expected[4] = {0x3A, 0xCF, 0xCE, 0x83};
    EXPECT_EQ(std::vector<std::uint8_t>(image, image + 4), std::vector<std::uint8_t>(expected, expected + 4));
    EXPECT_EQ(adj_stored_checksum(image), 0x83CECF3Au);
    EXPECT_EQ(adj_checksum_const(image, sizeof image), adj_stored_checksum(image));
}

TEST(AdjChecksum, BlockpeekRefusesImagesUnderTheHeader)
{
    std::uint8_t image[12] = {0x3A, 0xCF, 0xCE, 0x83, 1, 2, 3, 4, 5, 6, 7, 8};
    std::uint32_t value = 0;
    EXPECT_EQ(adj_peek_stored_checksum(image, 11, &value), 4);
    EXPECT_EQ(adj_peek_computed_checksum(image, 11, &value), 4);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(adj_peek_stored_checksum(image, 12, &value), 0);
    EXPECT_EQ(value, 0x83CECF3Au);
    ASSERT_EQ(adj_peek_computed_checksum(image, 12, &value), 0);
    EXPECT_EQ(value, 0x83CECF3Au);
}
