// swdl-pack --genkey and --sign: the files it writes, its records checked
// with OpenSSL by the test, then accepted by the wrapper in a process that
// holds the new public key.
#include "SecurityTestSupport.hpp"

#include <swdl_security/SecurityWrapper.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

using sectest::SecurityTest;

namespace
{
std::string readFile(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int pack(plat::test::World& world, std::vector<std::string> args)
{
    args.insert(args.begin(), "swdl-pack");
    std::unique_ptr<plat::test::Process> p = world.spawn("local", args);
    std::string line;
    while (p->readLine(line))
    {
    }
    int const status = p->wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class CPlainWrapper : public CSecurityWrapper
{
public:
    ~CPlainWrapper() override { stopSecurityWorker(); }
    void SecurityCalcResult(tZyInt32, tZyUInt32) override {}
};
} // namespace

// Checks the stream SWDL_PROBE_STREAM against the record SWDL_PROBE_RECORD.
TEST_F(SecurityTest, DISABLED_SignedStreamProbe)
{
    std::string const stream = readFile(sectest::envOr("SWDL_PROBE_STREAM", ""));
    std::string const record = readFile(sectest::envOr("SWDL_PROBE_RECORD", ""));
    ASSERT_FALSE(stream.empty());
    CPlainWrapper w;
    w.initSecurityCalc();
    for (std::size_t at = 0; at < stream.size(); at += 4096)
    {
        std::size_t const n = std::min<std::size_t>(4096, stream.size() - at);
        w.addBlockToSecurityCalc(reinterpret_cast<tZyUInt8 const*>(stream.data()) + at, static_cast<tZyUInt32>(n),
                                 at + n == stream.size());
    }
    ASSERT_TRUE(fwtest::waitUntil([&] { return w.isFinal(); }));
    SZySecurityInfo const info{0, static_cast<tZyUInt32>(record.size()),
                               reinterpret_cast<tZyUInt8 const*>(record.data())};
    EXPECT_EQ(SEC_OK, w.checkSecurity(&info));
}

TEST_F(SecurityTest, PackMakesKeyPairsAndSignatureRecords)
{
    std::string const dir = world().dir() + "/keys";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(0, pack(world(), {"--genkey", dir}));
    struct stat priv;
    struct stat pub;
    ASSERT_EQ(0, ::stat((dir + "/tester-key.pem").c_str(), &priv));
    ASSERT_EQ(0, ::stat((dir + "/tester-pub.pem").c_str(), &pub));
    EXPECT_EQ(0600u, priv.st_mode & 0777u);
    EXPECT_EQ(0644u, pub.st_mode & 0777u);

    std::string stream(10000, '\0');
    for (std::size_t i = 0; i < stream.size(); ++i)
    {
        stream[i] = static_cast<char>(i * 13 + 5);
    }
    std::ofstream(dir + "/stream.bin", std::ios::binary) << stream;
    ASSERT_EQ(0,
              pack(world(), {"--sign", dir + "/tester-key.pem", "-o", dir + "/stream.sig", "--", dir + "/stream.bin"}));
    std::string const record = readFile(dir + "/stream.sig");
    ASSERT_EQ(260u, record.size());
    EXPECT_EQ(std::string("\x40\0\0\0", 4), record.substr(0, 4));

    // The record raised to the public exponent is the SHA-1 of the stream.
    std::string const pem = readFile(dir + "/tester-pub.pem");
    BIO* const bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* const key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, key);
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
    EXPECT_EQ(2048, BN_num_bits(n));
    BIGNUM* const s = BN_lebin2bn(reinterpret_cast<unsigned char const*>(record.data()) + 4, 256, nullptr);
    BIGNUM* const m = BN_new();
    BN_CTX* const ctx = BN_CTX_new();
    BN_mod_exp(m, s, e, n, ctx);
    tZyUInt8 decrypted[20];
    BN_bn2lebinpad(m, decrypted, 20);
    EXPECT_LE(BN_num_bytes(m), 20);
    tZyUInt8 digest[20];
    SHA1(reinterpret_cast<unsigned char const*>(stream.data()), stream.size(), digest);
    EXPECT_EQ(sectest::toHex(digest, 20), sectest::toHex(decrypted, 20));
    BN_CTX_free(ctx);
    BN_free(m);
    BN_free(s);
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(key);

    sectest::runProbe(world(), "SecurityTest.DISABLED_SignedStreamProbe",
                      {"SWDL_PROBE_KEY=file", "SWDL_PROBE_KEYFILE=" + dir + "/tester-pub.pem",
                       "SWDL_PROBE_STREAM=" + dir + "/stream.bin", "SWDL_PROBE_RECORD=" + dir + "/stream.sig"});

    // Bad uses: no value, a public key to sign with, a missing stream.
    EXPECT_EQ(2, pack(world(), {"--genkey"}));
    EXPECT_EQ(1, pack(world(), {"--sign", dir + "/tester-pub.pem", dir + "/stream.bin"}));
    EXPECT_EQ(1, pack(world(), {"--sign", dir + "/tester-key.pem", dir + "/absent.bin"}));
    EXPECT_EQ(2, pack(world(), {"--genkey", dir, "--sign", dir + "/tester-key.pem"}));
}
