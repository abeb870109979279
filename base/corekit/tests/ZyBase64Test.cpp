/*
 * Tests Base64 encoding and decoding with known vectors, small output buffers, line breaks and
 * incomplete input. Buffers are filled with a marker beforehand, so a byte written beyond the
 * given size, or a missing terminator, shows up.
 */
#include <corekit/ZyBase64.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// Relies on the terminator that encode adds when it fits. Input is therefore limited to 189 bytes,
// which become 252 characters; 190 bytes would already fill all 256.
std::string encodeText(const std::string& in)
{
    char out[256];
    std::memset(out, 'X', sizeof out);
    ZyBase64::encode(reinterpret_cast<const unsigned char*>(in.data()), static_cast<unsigned>(in.size()), out,
                     sizeof out);
    return out;
}

// Builds the string from the returned length, so zero bytes in the data survive. size must not
// exceed the 256 bytes of out.
std::string decodeText(const char* text, unsigned size = 256)
{
    unsigned char out[256];
    const unsigned n = ZyBase64::decode(text, out, size);
    return std::string(reinterpret_cast<char*>(out), n);
}
} // namespace

// RFC 4648 section 10.
TEST(ZyBase64, RfcVectors)
{
    const struct
    {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"Man", "TWFu"},
                 {"Ma", "TWE="},
                 {"M", "TQ=="}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(c.coded, encodeText(c.plain));
        EXPECT_EQ(std::strlen(c.plain), ZyBase64::calcDecodeLength(c.coded));
        EXPECT_EQ(c.plain, decodeText(c.coded));
    }
    // Covers the last two characters of the alphabet: the bits of FB FF split into 62, 63 and 60,
    // which are +, / and 8.
    EXPECT_EQ(std::string("\xFB\xFF", 2), decodeText("+/8="));
    const unsigned char high[] = {0xFB, 0xFF};
    char out[8];
    ZyBase64::encode(high, 2, out, sizeof out);
    EXPECT_STREQ("+/8=", out);
}

// Size 4 holds the group but no terminator, 5 holds both, 2 ends within the group and 0 writes
// nothing.
TEST(ZyBase64, EncodeStopsAtOutputSize)
{
    const unsigned char man[] = {'M', 'a', 'n'};
    char out[8];
    std::memset(out, 'X', sizeof out);
    ZyBase64::encode(man, 3, out, 4);
    EXPECT_EQ(std::string("TWFuXXXX"), std::string(out, 8)); // no terminator

    std::memset(out, 'X', sizeof out);
    ZyBase64::encode(man, 3, out, 5);
    EXPECT_STREQ("TWFu", out);

    std::memset(out, 'X', sizeof out);
    ZyBase64::encode(man, 3, out, 2); // stops inside the group
    EXPECT_EQ(std::string("TWXXXXXX"), std::string(out, 8));

    std::memset(out, 'X', sizeof out);
    ZyBase64::encode(man, 3, out, 0);
    EXPECT_EQ('X', out[0]);
}

TEST(ZyBase64, DecodeSkipsLineBreaksBetweenGroups)
{
    std::string plain;
    for (int i = 0; i < 200; ++i)
    {
        // As 7 is odd, the 200 values are all different modulo 256.
        plain += static_cast<char>(i * 7 + 3);
    }
    char coded[400];
    ZyBase64::encode(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<unsigned>(plain.size()), coded,
                     sizeof coded);
    std::string wrapped;
    for (std::size_t i = 0; coded[i]; ++i)
    {
        wrapped += coded[i];
        // 76 characters are 19 whole groups, so a break never splits a group. The 268 characters
        // get three breaks: \n, \r\n and \n.
        if ((i + 1) % 76 == 0)
        {
            wrapped += (i / 76) % 2 ? "\r\n" : "\n";
        }
    }
    EXPECT_EQ(plain, decodeText(wrapped.c_str()));
}

// The output size is honoured before every byte: a group that starts at the
// end of the buffer writes nothing.
TEST(ZyBase64, DecodeNeverWritesPastOutputSize)
{
    // The result is the smaller of buffer size and data length: TQ== into 2 bytes gives 1, and
    // TWFuTQ== holds 3 + 1 bytes and just fits into 4.
    const struct
    {
        const char* text;
        unsigned size;
        unsigned result;
    } cases[] = {{"TWFu", 2, 2}, {"TWFuTWFu", 3, 3}, {"TWFuTWFu", 4, 4}, {"TWFuTWFu", 5, 5},
                 {"TQ==", 1, 1}, {"TQ==", 2, 1},     {"TWE=", 2, 2},     {"TWFuTQ==", 4, 4}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " into " + std::to_string(c.size));
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(c.result, ZyBase64::decode(c.text, out, c.size));
        // Bytes from the given size on must still hold the marker.
        for (unsigned i = c.size; i < sizeof out; ++i)
        {
            ASSERT_EQ(0xEE, out[i]) << "byte " << i << " written";
        }
    }
}

TEST(ZyBase64, DecodeOddInput)
{
    unsigned char out[8] = {0x55};
    EXPECT_EQ(0u, ZyBase64::decode("", out, sizeof out));
    // Empty input gives length 0, yet the first byte is cleared, as the earlier 0x55 is gone.
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(0u, ZyBase64::calcDecodeLength(""));
    // Missing padding is accepted: two characters still give one byte and three give two.
    EXPECT_EQ(1u, ZyBase64::decode("TQ", out, sizeof out)); // cut group
    EXPECT_EQ('M', out[0]);
    EXPECT_EQ(2u, ZyBase64::decode("TWE", out, sizeof out));
    EXPECT_EQ(std::string("Ma"), std::string(reinterpret_cast<char*>(out), 2));
}
