// The digest against the FIPS 180 vectors, the signature records against
// the fixed keys, and the tester key file.
#include "SecurityTestSupport.hpp"

#include <swdl_security/Md5.hpp>
#include <swdl_security/PxrCrypto.hpp>

#include <cstring>

using sectest::SecurityTest;

namespace
{
std::string digestHex()
{
    CZyByteStream out;
    md5end(out);
    return sectest::toHex(out.getData(), out.getLength());
}

void hashText(std::string const& text)
{
    md5hash(reinterpret_cast<tZyUInt8 const*>(text.data()), static_cast<tZyUInt32>(text.size()));
}

bool check(std::vector<tZyUInt8> const& record, std::string const& digestHex)
{
    std::vector<tZyUInt8> const digest = sectest::fromHex(digestHex);
    CZyByteStream const signature(record.data(), static_cast<unsigned>(record.size()));
    CZyByteStream const d(digest.data(), static_cast<unsigned>(digest.size()));
    return CZySignatureIf::checkSignatureAndCRC(signature, d);
}
} // namespace

TEST_F(SecurityTest, Sha1AgainstTheFips180Vectors)
{
    struct
    {
        std::string text;
        int repeat;
        char const* digest;
    } const cases[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000, 'a'), 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (auto const& c : cases)
    {
        md5init();
        for (int i = 0; i < c.repeat; ++i)
        {
            hashText(c.text);
        }
        EXPECT_EQ(c.digest, digestHex()) << c.text.substr(0, 10);
    }
}

TEST_F(SecurityTest, TheDigestIsClosedByItsFirstEnd)
{
    md5init();
    hashText("abc");
    std::string const first = digestHex();
    EXPECT_EQ(0, slog("Could not add data to hash"));
    hashText("more");
    EXPECT_EQ(1, slog("Could not add data to hash"));
    EXPECT_EQ(first, digestHex());
    EXPECT_EQ(sectest::kDigestAbc, digestHex());
    EXPECT_EQ(0, slog("Could not get hash"));
    // A new digest takes input again.
    md5init();
    hashText("abc");
    EXPECT_EQ(first, digestHex());
}

// The records of the key of this process (SWDL_PROBE_KEY: 65537 or 3).
TEST_F(SecurityTest, SignatureRecords)
{
    bool const e3 = std::string(sectest::envOr("SWDL_PROBE_KEY", "65537")) == "3";
    std::vector<tZyUInt8> const c5 = sectest::fromHex(e3 ? sectest::kRecord3_C5 : sectest::kRecord65537_C5);
    std::vector<tZyUInt8> const c4 = sectest::fromHex(e3 ? sectest::kRecord3_C4 : sectest::kRecord65537_C4);
    std::vector<tZyUInt8> const c3 = sectest::fromHex(e3 ? sectest::kRecord3_C3 : sectest::kRecord65537_C3);
    std::vector<tZyUInt8> const c6 = sectest::fromHex(e3 ? sectest::kRecord3_C6 : sectest::kRecord65537_C6);
    std::string const d4Tail = std::string(sectest::kDigestCount4).substr(0, 32) + "00000001";

    EXPECT_TRUE(check(c5, sectest::kDigestAbc));
    EXPECT_EQ(1, slog("SignatureCheck was SIGCRC_NO_ERROR"));
    EXPECT_EQ(1, slog("[dia] signature check was succesfull"));
    EXPECT_EQ(1, slog("CZySignatureIf::checkSignatureAndCRC signature from Tester encrypted: "));
    EXPECT_EQ(1, slog("signature from Tester decrypted (Bytes 4 to 20) should equal hashres): "));

    struct
    {
        char const* name;
        std::vector<tZyUInt8> const& record;
        std::string digest;
        bool good;
    } const cases[] = {
        {"count 4, digest ends in zeros", c4, sectest::kDigestCount4, true},
        {"count 4, digest does not end in zeros", c4, d4Tail, false},
        {"count 5, another digest", c5, sectest::kDigestCount4, false},
        {"count 3", c3, sectest::kDigestAbc, false},
        {"count 6", c6, sectest::kDigestAbc, false},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.good, check(c.record, c.digest)) << c.name;
    }
    EXPECT_EQ(4, slog("SignatureCheck was SIGCRC_ERROR_SIGNATURE_WRONG"));
    EXPECT_EQ(4, slog("[dia] ERROR: signature check failed"));

    std::vector<tZyUInt8> r63 = c5;
    r63[0] = 63;
    std::vector<tZyUInt8> r65 = c5;
    r65[0] = 65;
    EXPECT_FALSE(check(r63, sectest::kDigestAbc));
    EXPECT_FALSE(check(r65, sectest::kDigestAbc));
    EXPECT_EQ(1, slog("Signature has not extecped length : 3f"));
    EXPECT_EQ(1, slog("Signature has not extecped length : 41"));

    int const encrypted = slog("signature from Tester encrypted");
    for (std::size_t n : {0u, 9u})
    {
        EXPECT_FALSE(check(std::vector<tZyUInt8>(c5.begin(), c5.begin() + n), sectest::kDigestAbc)) << n;
    }
    EXPECT_EQ(encrypted, slog("signature from Tester encrypted")); // no message below 10 bytes
    for (std::size_t n : {10u, 259u})
    {
        EXPECT_FALSE(check(std::vector<tZyUInt8>(c5.begin(), c5.begin() + n), sectest::kDigestAbc)) << n;
    }
    EXPECT_EQ(2, slog("cannot hold its number"));

    // The modulus itself and a number above it: not residues.
    BIGNUM* const n = sectest::bnFromHex(e3 ? sectest::kModulus3 : sectest::kModulus65537);
    std::vector<tZyUInt8> top(260, 0);
    top[0] = 64;
    BN_bn2lebinpad(n, top.data() + 4, 256);
    BN_free(n);
    EXPECT_FALSE(check(top, sectest::kDigestAbc));
    top[4] = static_cast<tZyUInt8>(top[4] + 1);
    EXPECT_FALSE(check(top, sectest::kDigestAbc));
    EXPECT_EQ(2, slog("Signature number is not below the modulus"));
}

TEST_F(SecurityTest, SignatureRecordsUnderTheExponent3)
{
    sectest::runProbe(world(), "SecurityTest.SignatureRecords", {"SWDL_PROBE_KEY=3"});
}

TEST_F(SecurityTest, DISABLED_KeyRefused)
{
    std::vector<tZyUInt8> const abc{'a', 'b', 'c'};
    std::vector<tZyUInt8> const record = sectest::signBytes(abc);
    SZySecurityInfo const info{0, static_cast<tZyUInt32>(record.size()), record.data()};
    CPxrCrypto& crypto = CPxrCrypto::instance();
    crypto.initSecurityCalc();
    crypto.addBlockToSecurityCalc(abc.data(), 3, true);
    EXPECT_EQ(SEC_NOK_SIGNATURE, crypto.checkSecurity(&info));
    std::string const reason = sectest::envOr("SWDL_PROBE_REASON", "?");
    EXPECT_LE(1, slog("tester key /etc/swdl/tester-key.pem unusable: " + reason));
    EXPECT_EQ(1, slog("PXR Signature Check has failed"));
}

TEST_F(SecurityTest, UnusableTesterKeys)
{
    struct
    {
        char const* kind;
        char const* reason;
    } const cases[] = {
        {"missing", "missing"},
        {"short", "modulus of 1024 bits, not 2048"},
        {"wide", "public exponent does not fit one 32-bit word"},
    };
    for (auto const& c : cases)
    {
        sectest::runProbe(world(), "SecurityTest.DISABLED_KeyRefused",
                          {std::string("SWDL_PROBE_KEY=") + c.kind, std::string("SWDL_PROBE_REASON=") + c.reason});
    }
}
