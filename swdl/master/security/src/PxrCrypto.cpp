// The digest's hold-back window and the final signature check.
#include <swdl_security/PxrCrypto.hpp>
#include <swdl_security/Md5.hpp>
#include <swdl_security/ZySignatureIf.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdio>
#include <cstring>

namespace
{
#define PXR_SCOPE "SwdlControlRoot_CPxrCrypto"
CZyTraceScopeDef sCheckDef(PXR_SCOPE, "checkSecurity");
CZyTraceScopeDef sInitDef(PXR_SCOPE, "initSecurityCalc");
CZyTraceScopeDef sAddDef(PXR_SCOPE, "addBlockToSecurityCalc");
CZyTraceScopeDef sResetDef(PXR_SCOPE, "ResetSecurityCalc");
} // namespace

CPxrCrypto& CPxrCrypto::instance()
{
    static CPxrCrypto sInstance;
    return sInstance;
}

void CPxrCrypto::setKey(tZyUInt32, CZyString const&, tZyInt32) {}

tZyUInt32 CPxrCrypto::checkKey(tZyUInt32, tZyUInt32)
{
    return 1;
}

void CPxrCrypto::addToSecurityCalc(tZyUInt32, tZyUInt32) {}

void CPxrCrypto::setSecurityCalcSize(tZyUInt32) {}

tZyUInt32 CPxrCrypto::addFileToSecurityCalc(CZyString const&, tZyUInt32)
{
    return 1;
}

void CPxrCrypto::initSecurityCalc()
{
    CZyTraceScope scope(sInitDef);
    scope.sendWarning("Initialising PXR Security");
    md5init();
    std::memset(mWindow, 0, sizeof mWindow);
    mHeld = 0;
}

void CPxrCrypto::addBlockToSecurityCalc(tZyUInt8 const* data, tZyUInt32 size, bool finalize)
{
    CZyTraceScope scope(sAddDef);
    if (data == nullptr)
    {
        return;
    }
    if (finalize)
    {
        // The tail is signed too: what is held back and the whole last block.
        md5hash(mWindow, mHeld);
        mHeld = 0;
        md5hash(data, size);
        return;
    }
    if (size > WINDOW_SIZE)
    {
        md5hash(mWindow, mHeld);
        md5hash(data, size - WINDOW_SIZE);
        std::memcpy(mWindow, data + (size - WINDOW_SIZE), WINDOW_SIZE);
        mHeld = WINDOW_SIZE;
    }
    else if (size <= WINDOW_SIZE - mHeld)
    {
        std::memcpy(mWindow + mHeld, data, size);
        mHeld += size;
    }
    else
    {
        tZyUInt32 const excess = mHeld + size - WINDOW_SIZE;
        md5hash(mWindow, excess);
        std::memmove(mWindow, mWindow + excess, mHeld - excess);
        std::memcpy(mWindow + (mHeld - excess), data, size);
        mHeld = WINDOW_SIZE;
    }
}

void CPxrCrypto::ResetSecurityCalc()
{
    CZyTraceScope scope(sResetDef);
    scope.sendWarning("Reseting PXR security calculation");
    CZyByteStream discarded;
    md5end(discarded);
    scope.sendWarning("PXR security calculation has been reseted");
}

tZyInt32 CPxrCrypto::checkSecurity(SZySecurityInfo const* info)
{
    CZyTraceScope scope(sCheckDef);
    scope.sendWarning("PXR Final Security check:");
    if (info == nullptr)
    {
        scope.sendError("PXR Final Security check: NULL pointer, so return SEC_NOK");
        return SEC_NOK;
    }
    CZyByteStream digest;
    md5end(digest);
    CZyByteStream const signature(info->signature, info->signature != nullptr ? info->length : 0);
    bool const good = CZySignatureIf::checkSignatureAndCRC(signature, digest);
    char text[2 * SWDL_DIGEST_SIZE + 1] = {};
    tZyUInt32 const n =
        digest.getLength() < tZyUInt32(SWDL_DIGEST_SIZE) ? digest.getLength() : tZyUInt32(SWDL_DIGEST_SIZE);
    for (tZyUInt32 i = 0; i < n; ++i)
    {
        std::snprintf(text + 2 * i, 3, "%.2X", digest.getData()[i]);
    }
    if (good)
    {
        scope.sendWarning("PXR Security check OK");
        scope.sendFormattedWarning("MD5 Checksumm is %d Bytes long and %s", static_cast<int>(n), text);
        return SEC_OK;
    }
    scope.sendError("PXR Signature Check has failed");
    scope.sendFormattedError("MD5 Checksumm is %d Bytes long and %s", static_cast<int>(n), text);
    scope.sendFormattedError("Signature size is %d Bytes", static_cast<int>(info->length));
    return SEC_NOK_SIGNATURE;
}
