// What the security tests share: two fixed 2048-bit tester keys and
// signature records made for them once with an independent RSA
// implementation (the decrypted numbers: count 5 = SHA-1("abc"), count 4 =
// bytes 01..10, count 3 = bytes 21..2c, count 6 = bytes 31..48, all read as
// little-endian numbers), a framework process with the thread
// "SecurityWorker", and probes that run a case of this binary in a process
// of its own (the security level, the key and the digest are per process).
#pragma once

#include <swdl_security/ZySignatureIf.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace sectest
{
// clang-format off
char const* const kModulus65537 =
    "cb3d4d1ac0a97ba1a3dd824ee3ea2f039045133d2f3176516acce107048e85b15f681f116b3bdcf6e2c6f5f439a64bea"
    "3e83764794bc17302ab465baba08ce936c367e5243572a28ae0f243dd5782d1972f8431d8651851d1d08a6fd179495a3"
    "16ba9c41ffdc760ad403eed1f98bee7a80d1b46f9a4909488cb35b081dc6e2365f41ed14311982faca506c45ebb3af48"
    "63b2e1b9f3e7f838566c68058a13342917bd541f98e2fca1d92aea9356a760ea5eb6b4581961e966d9597801be81b200"
    "e1aaa51dca708d838f4cc2f66676c89f7cc44f2ef4c50fbe9128f1ae099ca4543651ac771f8fc49f3422f34f3d6c7136"
    "ffa66303df3ee7b3a9ad2eda302a07fd";

char const* const kPrivate65537 =
    "9feb6c7050890baef4b1a7874bef496f146645ed2ee54ca463d5327bc32a22289f59de9866388475ff9b6e8ced8fdccc"
    "44c44c9da67b1a03dc967635a78ca67f79f6a70f33cdb26eb0075a0d0d9bb2610406354956176f16a971d573f0ca09b4"
    "7a7dfbd632edd6344eff893bcf903be648d6b993d76300db055b5b95d7585745ea4dd2595335a562a6dacdd852e5d2ec"
    "ce2db8174f4f1a70e07940438a3e2644703c201a1537e009aa616b10e52641940df28f166fda292a0bbfb60c513b82da"
    "48754a6dab6acfbc9cd4f6d4fd35a36a55acb24f7dc22d273feb248cde81879be109cc68991222d7d4d018829e2d5ca5"
    "05dd4c08dd9a989a2359fc18a8391a5";

char const* const kModulus3 =
    "a6a70d864ef2b9fe3c129e8c52d5040ad5557663d1b6faf8e20280f1ac93d6353e810a90ad9770fac9061b701bc55f12"
    "f174cbd9899125207a7820bf46b3f6cbe4511700a34126473f8dfff1a1ddc464ed3731856620dd4e87d41b1cbd5a1195"
    "c46ffc4a417541303ea70ab7eac4fbcf043823bf49c34ed3baaf6c47feb38d5ae34bbc93f401fbfc1e992763879c477e"
    "c8455a5fdb134876d0e217327f9f1e6d7a9051226c8ddcf3a9f766327be37730a36b759c1eb28298ad88ffae4ff79c89"
    "5b0e3eaad0814362b50fb6997e85b6f1fe2e88ebf9fbdec713db29b683f05cb37970ccb8853dd21af443c2d9dafd7eb8"
    "efbaa409b4d5394e246f1b7949d81341";

char const* const kRecord65537_C5 =
    "4000000060ed96bba946eb7fb267c1faf80770dbc010838056cbc4945ea906fb6ff390b0e0f9d647de094bd188cfa93f"
    "69baf3ed7fb425da5934967efdb54301aef372c908bd67fb4fa8e310861624e12ce273392b897ac4b1d0bf478a3e7a5f"
    "08b4076bd8da3760fd688d2a90a11bbe94b3d31ce96b9b4798ab65438eb9149ce6a49d98c93be03b4a2f20ecc6ad6bd8"
    "10ceb2d87e3815284c6fdd86e1b27c6de89ae5c903fdc4e951964ba2c071a92e6897e286677ddf04fb117e59e3baaae9"
    "e382298129130d709804b9f57f54be8db98339b350bc9f110a995f20f0556827d60beefe471fcda7fd24e88fc36e8437"
    "a64298b7a5a9b81a3dc2d6b5203f289bb5d5a318";

char const* const kRecord65537_C4 =
    "40000000c83cceb55e1640ffc1851468fc4fa57fe619a19e2a4b92b23e67afe82ba6db5b2a76c99033c91200c84f70c3"
    "cd3a86bcafadd75cddc27bc5ca2a28b9556752d8b7d666267d8f2e4a548cc18c52a58e649d37469b9c49ce42d411c118"
    "a4aecf895131dadc62e6bdbdf1a92e4b170176eebe67912ad530cc953c76404ede4436f1cbb54b743a22e239614e5891"
    "fe5ec9a042ca077505ec2977b114329eef79ab0fb840cc28ec712dae75b5895ab2962b023049c5d1512de58b99bdb6c7"
    "4a5cbf84559f779ad15b1554fb74d63555a275764dc901f487602ee14f1c9238042f061176ca2b3088ffbd0bec1b5690"
    "5b5269c536f2a1d53d67783a4e6a3b2fafda0f59";

char const* const kRecord65537_C3 =
    "40000000a00ca849b91f06d3f4d58a02789091e60bf027beb251291193e341253750e2cbe57837f65f77e50e857c49ad"
    "e5a00b3812e2d23323a7aa9852dcaf204805e1f1f330fd35ba60c38de2a31126b1549a48275fed1cb68bf380c2c6d207"
    "fd8313581398c2490fae9280689128e3b6ba080de342edde956bf75b7b73ab91e43dd02b6f7a0d8cfc0c9483e55bd5b5"
    "9f61ab27e37bc9eacb85e2b1a0c9ab26065e15e155f1a151e5a50d423f2c5d533b1c70308efead5d6a8325393e2eb243"
    "126ca4fef980f0009c9b70ca7ebcb255087e38be186918080335739cd0834c0e396ac419fbd81555226f9f49e3a53c30"
    "af9ef3a9374f38d5a338b609fdc9a56ced9c9aa8";

char const* const kRecord65537_C6 =
    "400000009b05d0102c9f5a61c05522860b281b6ce2ef7c15d310cf6d5edab786cd770760a1b692a42c86bc525de82114"
    "0bc48e1a023e3f4b5a6dbee5169788173005d409ca55c031e9db9ba9d3a18dc2f2072a31ae6a1d9a930c332cbf00cd17"
    "116f4f8e2e17688e8ccf7bc230f7a467a90bb51166c8fb01ab48f477491de1e26b19ed8d57370dd6d74860c55359fb81"
    "6b13a221dc6a12325494756f3cd0f738394fc9adbc6f32fbe5486eab1e39d58ef372dd0b744d241a76cc5bd97f66e290"
    "db7e3708f07194c00d4a99cb8b2b34e50a9142c59a9e7a181cc495dbac6867ffee2aa10acd683d62749c989b12697e89"
    "577fe7249cb9aa5031b51a640a25ed3566b8d860";

char const* const kRecord3_C5 =
    "400000007609b5e3a993449a517adfe97549f27f76d6bf67cd5909b911028f0b602ed3968cee0320c5e9c913a865ccbf"
    "4f529e1ece64a146fce91fc29e4ae84b802c0bac58bbeda13fae14ef92988c92251d6e6a7f83739f536b2c79d460cf9e"
    "9dfcb39d48e199a6da0706d0baae70c445c3dafd9e73ca480400fdcbfebe3a7f30c31ff841cac6794481dc8b99b54398"
    "9763ee52f25ac13038fe047d6ea92e4c695406d86da68afc0e0a2c8cde180a0d6a56fe41a0f2f95d1033781cdc01ffb3"
    "f7cf5d8ac3e187c4e5610de2fa6a1b0eb86679821c902c4f4fd421b61c222d4bd971ed8dd6c06f1b9412169dc036f5d6"
    "207eb7b512941b024696cd2055236a102016dc58";

char const* const kRecord3_C4 =
    "40000000bfb0e0f5efd88797d8289361b19408a40267488c107001a512ff95f69d3db0c66e3e27ed82492271cef11103"
    "988adcb9154ad10f5ede43e9a462d793ab821caa64cc1648b36b634be4495415380cbeb1171bd0eea20e1c360ba2da42"
    "8361dbc67b69f8d22db02a3399b0191ecfff45a0490bf2c532abe865f00a7f835f5440012673e2004801ba19fbc48d1f"
    "120a5daa150467eb8d8c20b837cc86ec77236f55b8d3bfa3b6db4d7c627b5994f017b8504a8de84ddee3a6904357f6f2"
    "99d89c7056f01518e0f5b70a3fbd8485585f1296e3762bdfb1c31925302711367df6b368faa0c3af6e942eaa668d4d05"
    "9a3b79aa3408d71d81029ed2f70eac70a1881c55";

char const* const kRecord3_C3 =
    "40000000e936e2d427d72df72035ae99e3f6f14ac6394f6c83580e4866b9ecedc83a76d38d1ac4792a37980afc7284a7"
    "3ab7cc6d39233c3090ef86010d4e031c32cc49f06daae46eeadfb8f6bb122edce7148cb69f99ce877783bd9dc132b0b4"
    "8dc873f28c9c9d0d24d302d1ade311f3e4ff227d7599519267a0b0fc67fb3214d7c904fb8493de553e3d8802a76c0ac9"
    "fa1b5d6ca742c3971248dd9eee6ed912205b4e1eeb6c260242369366eaea2f6a7a69fb30226700e4d6397cea09714226"
    "a5b765e1febd9774023605c22a4fdcddd59e12a018a04a2f018b648ade0e81ec61e5bb3759ca99cba20253915365b58b"
    "7ed5b98feecc8ea53574fd68db1f309405aa398c";

char const* const kRecord3_C6 =
    "4000000051e433999a98d5457172e803215549074ecb5cb2ec893b78562359e4efe85eb494ccce629ffe1d10d19c976e"
    "9be87a9a013262abc5481f8e1c4d6d4a4423b007922368d1b46d78732e182dc2ccd1881a100d8cda50aaff42642284a3"
    "626bcd316cdbdde8e12726fb88b0119105c0bfa8f4b3ff97c96dce0d7cbe5182ada3dcb9f2ff0118562676aa54f90b70"
    "80e00ce1a888cd95943b3623f970c5fb755ec9d4eaae51dd65e3541265d2796d3a3521b6649cfc6365cd45e4d917af1a"
    "d237d3455bf258ec5e0e65f18035c170a9fae21c4d074825ddabf6475dbeee3c28686790715c7b282b0613b5bac2348e"
    "fe6faf83908ee15b20595ebd8b539e16ad650d1d";
// clang-format on
char const* const kDigestAbc = "a9993e364706816aba3e25717850c26c9cd0d89d";
char const* const kDigestCount4 = "0102030405060708090a0b0c0d0e0f1000000000";

inline std::vector<tZyUInt8> fromHex(std::string const& hex)
{
    std::vector<tZyUInt8> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    {
        bytes.push_back(static_cast<tZyUInt8>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::string toHex(tZyUInt8 const* data, std::size_t n)
{
    static char const digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
    {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

inline BIGNUM* bnFromHex(char const* hex)
{
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, hex);
    return b;
}

// A PEM public key of modulus n and exponent e (OpenSSL, not the code
// under test).
inline std::string publicPem(BIGNUM const* n, BIGNUM const* e)
{
    OSSL_PARAM_BLD* const bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* const params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* const ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    BIO* const bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* text = nullptr;
    long const n2 = BIO_get_mem_data(bio, &text);
    std::string pem(text, static_cast<std::size_t>(n2));
    BIO_free(bio);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    return pem;
}

inline std::string pemOfKey(char const* modulusHex, unsigned long exponent)
{
    BIGNUM* const n = bnFromHex(modulusHex);
    BIGNUM* const e = BN_new();
    BN_set_word(e, exponent);
    std::string const pem = publicPem(n, e);
    BN_free(n);
    BN_free(e);
    return pem;
}

// The signature record of a digest under the 65537 key, made with the
// test's own private exponent.
inline std::vector<tZyUInt8> signDigest(tZyUInt8 const* digest)
{
    BIGNUM* const n = bnFromHex(kModulus65537);
    BIGNUM* const d = bnFromHex(kPrivate65537);
    BIGNUM* const m = BN_lebin2bn(digest, 20, nullptr);
    BIGNUM* const s = BN_new();
    BN_CTX* const ctx = BN_CTX_new();
    BN_mod_exp(s, m, d, n, ctx);
    std::vector<tZyUInt8> record(260, 0);
    record[0] = 64;
    BN_bn2lebinpad(s, record.data() + 4, 256);
    BN_CTX_free(ctx);
    BN_free(n);
    BN_free(d);
    BN_free(m);
    BN_free(s);
    return record;
}

inline std::vector<tZyUInt8> signBytes(std::vector<tZyUInt8> const& bytes)
{
    tZyUInt8 digest[20];
    SHA1(bytes.data(), bytes.size(), digest);
    return signDigest(digest);
}

inline char const* envOr(char const* name, char const* fallback)
{
    char const* const v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// The tester key file of SWDL_PROBE_KEY: "65537" (default), "3", "missing",
// "short" (a 1024-bit modulus), "wide" (an exponent of 33 bits) or "file"
// (the PEM file SWDL_PROBE_KEYFILE).
inline void writeTesterKey(std::string const& fsRoot)
{
    std::string const kind = envOr("SWDL_PROBE_KEY", "65537");
    std::string const dir = fsRoot + "/etc/swdl";
    std::filesystem::create_directories(dir);
    std::string pem;
    if (kind == "65537")
    {
        pem = pemOfKey(kModulus65537, 65537);
    }
    else if (kind == "3")
    {
        pem = pemOfKey(kModulus3, 3);
    }
    else if (kind == "short")
    {
        EVP_PKEY* const key = EVP_RSA_gen(1024);
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
        pem = publicPem(n, e);
        BN_free(n);
        BN_free(e);
        EVP_PKEY_free(key);
    }
    else if (kind == "wide")
    {
        pem = pemOfKey(kModulus65537, 0x100000001ul);
    }
    else if (kind == "file")
    {
        std::ifstream in(envOr("SWDL_PROBE_KEYFILE", ""));
        pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!pem.empty())
    {
        std::ofstream(dir + "/tester-key.pem") << pem;
    }
}

// A framework process with "SecurityWorker", the security traces in the
// system log, the tester key and the level of SWDL_PROBE_LEVEL (default 3).
class SecurityTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows = defaultRows();
        rows.push_back({"SecurityWorker", 20, fwtest::defaultParam(), ""});
        bringUp(rows, 64, 32);
        fwtest::setTraceLevels("SwdlControlRoot_", 0x62);
        fwtest::setTraceLevels("swt_NSign", 0x62);
        writeTesterKey(world().fsRoot("local"));
        mConfig.reset(
            new CGSwdlDevCtrlConfig(0, static_cast<tZyUInt32>(std::atoi(envOr("SWDL_PROBE_LEVEL", "3"))), 0, 0));
    }
    int slog(std::string const& needle) { return fwtest::countSlog(world(), getpid(), needle); }
    std::unique_ptr<CGSwdlDevCtrlConfig> mConfig;
};

// Runs the (disabled) case filter of this binary in a fresh process with
// the given environment; its exit status, output on failure.
inline int runProbe(plat::test::World& world, std::string const& filter, std::vector<std::string> const& env)
{
    std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter,
                                  "--gtest_also_run_disabled_tests"};
    std::unique_ptr<plat::test::Process> p = world.spawn("local", argv, env);
    std::string line;
    std::string output;
    while (p->readLine(line, 60000))
    {
        output += line + "\n";
    }
    int const rc = p->wait(60000);
    EXPECT_EQ(0, rc) << filter << "\n" << output;
    return rc;
}
} // namespace sectest
