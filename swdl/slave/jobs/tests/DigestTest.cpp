// MD5 and Rijndael decryption against published vectors and vectors of an
// independent implementation, written out here.
#include "../src/common/AES.hpp"
#include "../src/common/MD5.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<tZyUInt8> fromHex(std::string const& hex)
{
    std::vector<tZyUInt8> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        out.push_back(static_cast<tZyUInt8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string toHex(tZyUInt8 const* p, size_t n)
{
    static char const digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string md5Of(std::string const& text, size_t chunk)
{
    MD5Context c;
    MD5Begin(&c);
    for (size_t at = 0; at < text.size(); at += chunk)
    {
        MD5Add(&c, text.data() + at, text.size() - at < chunk ? text.size() - at : chunk);
    }
    MD5End(&c);
    return MD5HexText(&c);
}

struct SMd5Case
{
    char const* input;
    char const* digest;
};

SMd5Case const kRfc1321[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(Md5, Rfc1321SuiteInOneCallAndInChunks)
{
    for (SMd5Case const& c : kRfc1321)
    {
        EXPECT_EQ(c.digest, md5Of(c.input, 1000)) << '"' << c.input << '"';
        for (size_t chunk : {1u, 63u, 64u, 65u})
        {
            EXPECT_EQ(c.digest, md5Of(c.input, chunk)) << '"' << c.input << "\" in chunks of " << chunk;
        }
    }
    // Past one block boundary in uneven chunks: 200 bytes of the 80 digits.
    std::string longer;
    while (longer.size() < 200)
    {
        longer += kRfc1321[6].input;
    }
    longer.resize(200);
    EXPECT_EQ(md5Of(longer, 1000), md5Of(longer, 63));
    EXPECT_EQ(md5Of(longer, 1000), md5Of(longer, 65));
}

TEST(Md5, TextIsEmptyUntilEndAndASecondEndChangesNothing)
{
    MD5Context c;
    MD5Begin(&c);
    MD5Add(&c, "abc", 3);
    EXPECT_STREQ("", MD5HexText(&c));
    MD5End(&c);
    MD5End(&c);
    EXPECT_STREQ("900150983CD24FB0D6963F7D28E17F72", MD5HexText(&c));
}

// FIPS-197 appendix C.3.
char const kKey256[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
char const kPlain[] = "00112233445566778899aabbccddeeff";
char const kCipher[] = "8ea2b7ca516745bfeafc49904b496089";

TEST(Aes, Fips197Aes256InEcbAndCbc)
{
    std::vector<tZyUInt8> const key = fromHex(kKey256);
    AES aes;
    aes.SetSizes(256, 128);
    EXPECT_EQ(4, aes.getNb());
    EXPECT_EQ(8, aes.getNk());
    EXPECT_EQ(14, aes.getNr());
    aes.PrepareDecryption(key.data());
    std::vector<tZyUInt8> in = fromHex(kCipher);
    tZyUInt8 out[16];
    aes.Decrypt(in.data(), out, 1, AES::ECB);
    EXPECT_EQ(kPlain, toHex(out, 16));
    aes.Decrypt(in.data(), out, 1, AES::CBC);
    EXPECT_EQ(kPlain, toHex(out, 16));
    // Two CBC blocks, the second the first's ciphertext again: its plain
    // text is the decryption XOR the first ciphertext block, in place.
    std::vector<tZyUInt8> two = fromHex(std::string(kCipher) + kCipher);
    aes.Decrypt(two.data(), two.data(), 2, AES::CBC);
    EXPECT_EQ(std::string(kPlain) + "8eb395f9153223c86265e32b87948e76", toHex(two.data(), 32));
    aes.Decrypt(in.data(), out, 0, AES::ECB);
}

TEST(Aes, SizesOutsideTheStandardLeaveNoRounds)
{
    AES aes;
    aes.SetSizes(160, 128);
    EXPECT_EQ(0, aes.getNk());
    EXPECT_EQ(0, aes.getNb());
    EXPECT_EQ(0, aes.getNr());
    aes.SetSizes(128, 192);
    EXPECT_EQ(4, aes.getNk());
    EXPECT_EQ(6, aes.getNb());
    EXPECT_EQ(12, aes.getNr());
    aes.SetSizes(128, 64);
    EXPECT_EQ(0, aes.getNk());
}

// Vectors of an independent Rijndael implementation (key bytes 00 01 02 ...,
// plain bytes 00 11 22 ...).
TEST(Aes, RijndaelBlocksOf192And256Bits)
{
    struct
    {
        int bits;
        char const* cipher;
        char const* plain;
    } const rows[] = {
        {192, "78be2d48f76d71da6966f3a175fb71ad66b70b2076c3cf1d", "00112233445566778899aabbccddeeff1021324354657687"},
        {256, "288fa9d23d00d9dc0a39b33fa92867c6488b5e0f18a6f74c072078ec815462e6",
         "00112233445566778899aabbccddeeff102132435465768798a9bacbdcedfe0f"},
    };
    std::vector<tZyUInt8> const key = fromHex(kKey256);
    for (auto const& r : rows)
    {
        AES aes;
        aes.SetSizes(r.bits, r.bits);
        aes.PrepareDecryption(key.data());
        std::vector<tZyUInt8> in = fromHex(r.cipher);
        tZyUInt8 out[32];
        aes.Decrypt(in.data(), out, 1, AES::ECB);
        EXPECT_EQ(r.plain, toHex(out, in.size())) << r.bits;
    }
}
} // namespace
