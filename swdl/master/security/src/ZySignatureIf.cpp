// The tester's signature: the raw RSA public operation on OpenSSL's BIGNUM.
#include <swdl_security/ZySignatureIf.hpp>

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <plat/fd.h>

#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>

namespace
{
CZyTraceScopeDef sSoftwareDef("swt_NSign", "checkSignatureSoftware");
CZyTraceScopeDef sCodingDef("swt_NSign", "checkSignatureCoding");

tZyUInt32 const kRecordCount = 64;                   // words of a signature number
tZyUInt32 const kRecordBytes = 4 + kRecordCount * 4; // 260
tZyUInt32 const kResultRecordBytes = 264;            // count and up to 65 words
tZyUInt32 const kModulusBits = 2048;
long const kMaxKeyFileBytes = 16384;

struct SBnFree
{
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using tBn = std::unique_ptr<BIGNUM, SBnFree>;

struct STesterKey
{
    tBn modulus;
    tBn exponent;
    std::string problem; // why there is no key; empty when usable
};

std::string readKeyFile(char const* path, std::string& problem)
{
    struct stat record;
    if (CZySWDLFileAccessHelper::stat(path, &record) != 0)
    {
        problem = "missing";
        return std::string();
    }
    int handle = CZySWDLFileAccessHelper::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (handle < 0)
    {
        problem = "cannot be opened";
        return std::string();
    }
    std::string content;
    if (plat_fstat(handle, &record) != 0 || !S_ISREG(record.st_mode) || record.st_size > kMaxKeyFileBytes)
    {
        problem = "not a regular file of at most 16 KiB";
    }
    else
    {
        content.resize(static_cast<std::size_t>(record.st_size));
        tZyInt32 const got = content.empty() ? 0
                                             : CZySWDLFileAccessHelper::read(handle, &content[0],
                                                                             static_cast<tZyUInt32>(content.size()));
        if (got < 0)
        {
            problem = "cannot be read";
            content.clear();
        }
        else
        {
            content.resize(static_cast<std::size_t>(got));
        }
    }
    CZySWDLFileAccessHelper::close(handle);
    return content;
}

STesterKey loadTesterKey()
{
    STesterKey key;
    std::string const pem = readKeyFile(CZySignatureIf::sTesterKeyFile, key.problem);
    if (!key.problem.empty())
    {
        return key;
    }
    BIO* const bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* const pkey = bio != nullptr ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    if (pkey == nullptr)
    {
        key.problem = "not a PEM public key";
    }
    else if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA ||
             EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
             EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) != 1)
    {
        key.problem = "not an RSA key";
    }
    else if (BN_num_bits(n) != static_cast<int>(kModulusBits))
    {
        key.problem = "modulus of " + std::to_string(BN_num_bits(n)) + " bits, not 2048";
    }
    else if (BN_is_zero(e) || BN_num_bits(e) > 32)
    {
        key.problem = "public exponent does not fit one 32-bit word";
    }
    else
    {
        key.modulus.reset(n);
        key.exponent.reset(e);
        n = e = nullptr;
    }
    BN_free(n);
    BN_free(e);
    EVP_PKEY_free(pkey);
    return key;
}

STesterKey const& testerKey()
{
    static std::once_flag sOnce;
    static STesterKey sKey;
    std::call_once(sOnce, [] { sKey = loadTesterKey(); });
    return sKey;
}

tZyUInt32 le32(tZyUInt8 const* p)
{
    return static_cast<tZyUInt32>(p[0]) | static_cast<tZyUInt32>(p[1]) << 8 | static_cast<tZyUInt32>(p[2]) << 16 |
           static_cast<tZyUInt32>(p[3]) << 24;
}
} // namespace

char const* const CZySignatureIf::sTesterKeyFile = "/etc/swdl/tester-key.pem";

bool CZySignatureIf::checkSignatureAndCRC(CZyByteStream const& signature, CZyByteStream const& digest)
{
    (void)sCodingDef;
    CZyTraceScope scope(sSoftwareDef);
    tZyUInt32 const length = signature.getLength();
    tZyUInt8 const* const bytes = signature.getData();
    if (length <= 9 || bytes == nullptr)
    {
        return false;
    }
    scope.sendMessage("CZySignatureIf::checkSignatureAndCRC signature from Tester encrypted: ");
    scope.sendHexArray(bytes, length);
    tZyUInt32 const count = le32(bytes);
    if (count != kRecordCount)
    {
        scope.sendFormattedWarning("Signature has not extecped length : %x", count);
        return false;
    }
    if (length < kRecordBytes)
    {
        scope.sendFormattedError("Signature record of %u bytes cannot hold its number", length);
        return false;
    }
    STesterKey const& key = testerKey();
    if (!key.problem.empty())
    {
        scope.sendFormattedError("tester key %s unusable: %s", sTesterKeyFile, key.problem.c_str());
        ZySyslog::logMsg(0, ZySyslog::ERROR, "tester key %s unusable: %s", sTesterKeyFile, key.problem.c_str());
        return false;
    }
    tBn const number(BN_lebin2bn(bytes + 4, static_cast<int>(kRecordCount * 4), nullptr));
    tBn const result(BN_new());
    BN_CTX* const context = BN_CTX_new();
    bool computed = number != nullptr && result != nullptr && context != nullptr;
    if (computed && BN_cmp(number.get(), key.modulus.get()) >= 0)
    {
        // Not a residue: another number of the same value would match too.
        scope.sendError("Signature number is not below the modulus");
        BN_CTX_free(context);
        return false;
    }
    computed = computed && BN_mod_exp(result.get(), number.get(), key.exponent.get(), key.modulus.get(), context) == 1;
    BN_CTX_free(context);
    tZyUInt8 record[kResultRecordBytes] = {};
    tZyUInt32 words = 0;
    if (computed)
    {
        words = static_cast<tZyUInt32>((BN_num_bits(result.get()) + 31) / 32);
        computed = BN_bn2lebinpad(result.get(), record + 4, static_cast<int>(kResultRecordBytes - 4)) > 0;
        record[0] = static_cast<tZyUInt8>(words);
    }
    scope.sendMessage("CZySignatureIf::checkSignatureAndCRC signature from Tester decrypted (Bytes 4 to 20) should "
                      "equal hashres): ");
    scope.sendHexArray(record, kResultRecordBytes);
    EStatus status = SIGCRC_ERROR_SIGNATURE_WRONG;
    // The number zero-extended to the 20 digest bytes: with 4 words the
    // digest's last four bytes must be 0 as well.
    if (computed && (words == 4 || words == 5) && digest.getLength() == 20 && digest.getData() != nullptr &&
        CRYPTO_memcmp(record + 4, digest.getData(), 20) == 0)
    {
        status = SIGCRC_NO_ERROR;
    }
    scope.sendFormattedMessage("SignatureCheck was %s",
                               status == SIGCRC_NO_ERROR ? "SIGCRC_NO_ERROR" : "SIGCRC_ERROR_SIGNATURE_WRONG");
    if (status == SIGCRC_NO_ERROR)
    {
        scope.sendWarning("[dia] signature check was succesfull \n");
    }
    else
    {
        scope.sendError("[dia] ERROR: signature check failed \n");
    }
    return status == SIGCRC_NO_ERROR;
}
