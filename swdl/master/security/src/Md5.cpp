// The download digest: SHA-1 through OpenSSL's EVP, one context per process.
#include <swdl_security/Md5.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <openssl/evp.h>

#include <cstring>
#include <mutex>

namespace
{
// Keeps one SHA-1 calculation for the whole process, guarded by a mutex. md5init restarts it,
// md5hash adds bytes, and md5end finishes it once and then repeats the stored result. No function
// returns a status: a failure shows as an error trace and, from md5end, as 20 zero bytes.
CZyTraceScopeDef sHashDef("swt_NSign", "md5hash");
CZyTraceScopeDef sEndDef("swt_NSign", "md5end");

enum
{
    HASH_OK = 0,
    HASH_NULL = 1,
    HASH_STATE_ERROR = 3
};

struct SDigestState
{
    std::mutex lock;
    EVP_MD_CTX* context = nullptr;
    bool computed = false;
    int corrupted = HASH_OK;
    tZyUInt64 bits = 0;
    tZyUInt8 digest[SWDL_DIGEST_SIZE] = {};

    void reset()
    {
        // The context is allocated once and reused by later resets; after a failed allocation the
        // next reset tries again.
        if (context == nullptr)
        {
            context = EVP_MD_CTX_new();
        }
        computed = false;
        bits = 0;
        std::memset(digest, 0, sizeof digest);
        corrupted = context != nullptr && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 ? HASH_OK : HASH_NULL;
    }
    // Starts a digest at once, so md5hash also works before any md5init.
    SDigestState() { reset(); }
    ~SDigestState() { EVP_MD_CTX_free(context); }
};

SDigestState& state()
{
    static SDigestState sState;
    return sState;
}
} // namespace

void md5init()
{
    SDigestState& s = state();
    std::lock_guard<std::mutex> const guard(s.lock);
    s.reset();
}

void md5hash(tZyUInt8 const* data, tZyUInt32 length)
{
    CZyTraceScope scope(sHashDef);
    if (length == 0)
    {
        // Comes before the other checks, so an empty block is no error, even with null data or
        // after md5end.
        return;
    }
    SDigestState& s = state();
    std::lock_guard<std::mutex> const guard(s.lock);
    int status = s.corrupted;
    if (data == nullptr)
    {
        status = HASH_NULL;
    }
    else if (s.computed)
    {
        status = s.corrupted = HASH_STATE_ERROR;
    }
    else if (status == HASH_OK)
    {
        tZyUInt64 const added = static_cast<tZyUInt64>(length) * 8u;
        // Unsigned addition wraps, so a sum below the old count means overflow.
        if (s.bits + added < s.bits)
        {
            status = s.corrupted = HASH_NULL; // the message length passed 2^64 bits
        }
        else if (EVP_DigestUpdate(s.context, data, length) != 1)
        {
            status = s.corrupted = HASH_STATE_ERROR;
        }
        else
        {
            s.bits += added;
        }
    }
    if (status != HASH_OK)
    {
        scope.sendError("Could not add data to hash");
    }
}

void md5end(CZyByteStream& out)
{
    CZyTraceScope scope(sEndDef);
    SDigestState& s = state();
    std::lock_guard<std::mutex> const guard(s.lock);
    tZyUInt8 zero[SWDL_DIGEST_SIZE] = {};
    // A late md5hash sets HASH_STATE_ERROR, but a digest already computed is unaffected and is
    // still handed out.
    bool ok = s.context != nullptr && (s.corrupted == HASH_OK || (s.computed && s.corrupted == HASH_STATE_ERROR));
    if (ok && !s.computed)
    {
        unsigned int n = 0;
        ok = EVP_DigestFinal_ex(s.context, s.digest, &n) == 1 && n == SWDL_DIGEST_SIZE;
        // OpenSSL allows one final call per init, so later calls must take the stored bytes.
        s.computed = ok;
    }
    if (!ok)
    {
        // The 20 bytes then hold zeros, never a partial digest.
        scope.sendError("Could not get hash");
        out.doWrite(zero, sizeof zero);
        return;
    }
    out.doWrite(s.digest, sizeof s.digest);
}
