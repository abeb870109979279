// The NOR jobs' partition attachment and their three protection modes.
#include <swdljobs/ZySwdl2FlashBase.hpp>

#include <swdljobs/ZyFlashBase.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

#include <plat/fd.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>

namespace
{
#define NB_SCOPE SWDLJOBS_SCOPE("CZySwdl2FlashBase")
CZyTraceScopeDef sCtorDef(NB_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(NB_SCOPE, "dtor");
CZyTraceScopeDef sRawDef(NB_SCOPE, "initRawFlashDevice");
CZyTraceScopeDef sCheckRecDef(NB_SCOPE, "checkRecoveryUpdate");
CZyTraceScopeDef sInitRecDef(NB_SCOPE, "initRecoveryUpdate");
CZyTraceScopeDef sSetupRecDef(NB_SCOPE, "setupRecoveryUpdate");
CZyTraceScopeDef sCheckFsDef(NB_SCOPE, "checkFailsaveUpdate");
CZyTraceScopeDef sInitFsDef(NB_SCOPE, "initFailsaveUpdate");
CZyTraceScopeDef sSetupFsDef(NB_SCOPE, "setupFailsaveUpdate");
CZyTraceScopeDef sCheckExDef(NB_SCOPE, "checkExtendedFailsaveUpdate");
CZyTraceScopeDef sInitExDef(NB_SCOPE, "initExtendedFailsaveUpdate");
CZyTraceScopeDef sSetupExDef(NB_SCOPE, "setupExtendedFailsaveUpdate");
CZyTraceScopeDef sHexDef(NB_SCOPE, "String2UInt8Array");

using namespace ZySWDLKeys;

tZyUInt32 const kErrPartition = 0x1200;
tZyUInt32 const kErrKeys = 0x1201;
tZyUInt32 const kErrUnsafe = 0x3017;

std::string str(CZyString const& s)
{
    return s.getBuffer() != nullptr ? std::string(s.getBuffer(), s.getByteLength()) : std::string();
}

bool hexDigit(char c, int& v)
{
    if (c >= '0' && c <= '9')
    {
        v = c - '0';
    }
    else if (c >= 'a' && c <= 'f')
    {
        v = c - 'a' + 10;
    }
    else if (c >= 'A' && c <= 'F')
    {
        v = c - 'A' + 10;
    }
    else
    {
        return false;
    }
    return true;
}

// "0x" removed in front; traced with the mode's text.
void stripPrefix(CZyString& text, CZyTraceScope const& scope, char const* trace)
{
    std::string const t = str(text);
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
    {
        scope.sendMessage(trace);
        text = CZyString(t.substr(2).c_str());
    }
}

// A text that converts: digit pairs only; empty only where allowed.
bool validHex(CZyString text, bool emptyAllowed)
{
    std::vector<tZyUInt8> bytes;
    return CZySwdl2FlashBase::String2UInt8Array(text, bytes) && (emptyAllowed || !bytes.empty());
}
} // namespace

CZySwdl2FlashBase::CZySwdl2FlashBase(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mAreaAddress(0), mAlternativeAddress(0), mSignatureOffset(0),
      mMatchedSignatureLength(0), mOnError(ONERROR_STOP), mSectorSize(0), mFlashBase(nullptr), mPartition(0),
      mSkip(false), mDataOffset1(0), mDataOffset2(0), mExtendedMode(false), mFailsaveMode(false), mPatchOffset1(0),
      mPatchOffset2(0), mPatchLen1(0), mPatchLen2(0), mRecoveryMode(false)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL NOR Base] created");
}

CZySwdl2FlashBase::~CZySwdl2FlashBase()
{
    // The flash base belongs to the manager.
    mFlashBase = nullptr;
    CZyTraceScope(sDtorDef).sendMessage("[SWDL NOR Base] deleted");
}

tZyUInt32 CZySwdl2FlashBase::initRawFlashDevice(IZySWDLBaseData* dataObject)
{
    CZyTraceScope scope(sRawDef);
    CZyString const tag = dataObject->getTargetTag();
    mPartition = parseFlashPartition(tag);
    if (mPartition == 0)
    {
        scope.sendFormattedMessage("[SWDL NOR Base] Trying to get Partition information from key: %s", KEY_Partition);
        mPartition = parseFlashPartition(dataObject->getValue(KEY_Partition));
    }
    if (mPartition == 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Base] Unable to Parse FLASH Tag: %s for Partition, error=%Xh",
                                tag.getBuffer(), kErrPartition);
        return kErrPartition;
    }
    mFlashBase = CZyFlashBaseMgr::getInstance().GetFlashBase(mPartition, false);
    if (mFlashBase == nullptr)
    {
        SwdlJobsTrace::errorLog(
            scope, "[SWDL NOR Base] Unable to get FlashBase for CGSwdlDevCtrlConfig::eFLASH_P%d, error=%Xh",
            static_cast<int>(mPartition) - 1, kErrUnsafe);
        return kErrUnsafe;
    }
    mSectorSize = mFlashBase->getFlashSectorSize();
    if (mSectorSize == 0)
    {
        SwdlJobsTrace::errorLog(
            scope, "[SWDL NOR Base] Erase with <=0 Bytes. We have to finish the operation, error=%Xh", kErrUnsafe);
        return kErrUnsafe;
    }
    return 0;
}

bool CZySwdl2FlashBase::checkRecoveryUpdate(IZySWDLBaseData* dataObject)
{
    bool const found = dataObject->hasKey(KEY_OffsetSignature) && dataObject->hasKey(KEY_Recovery) &&
                       dataObject->hasKey(KEY_Signature);
    if (found)
    {
        CZyTraceScope(sCheckRecDef).sendMessage("[SWDL NOR Base] Found key-value-pairs for 'Recovery NOR Update'... ");
    }
    return found;
}

bool CZySwdl2FlashBase::checkFailsaveUpdate(IZySWDLBaseData* dataObject)
{
    mFailsaveMode = dataObject->hasKey(KEY_OffsetSignature) || dataObject->hasKey(KEY_Signature) ||
                    dataObject->hasKey(KEY_AlternativeAddress);
    if (mFailsaveMode)
    {
        CZyTraceScope(sCheckFsDef).sendMessage("[SWDL NOR Base] Found key-value-pairs for 'Failsave NOR Update'... ");
    }
    return mFailsaveMode;
}

bool CZySwdl2FlashBase::checkExtendedFailsaveUpdate(IZySWDLBaseData* dataObject)
{
    char const* const keys[] = {KEY_RequiredFile1, KEY_RequiredFile2, KEY_DataOffset1,
                                KEY_DataOffset2,   KEY_BinaryData11,  KEY_BinaryData21};
    mExtendedMode = false;
    for (char const* key : keys)
    {
        mExtendedMode = mExtendedMode || dataObject->hasKey(key);
    }
    if (mExtendedMode)
    {
        CZyTraceScope(sCheckExDef)
            .sendMessage("[SWDL NOR Base] Found key-value-pairs for 'Extended Failsave NOR Update'... ");
    }
    return mExtendedMode;
}

tZyUInt32 CZySwdl2FlashBase::requireKeys(IZySWDLBaseData* dataObject, char const* const* keys, int count)
{
    CZyTraceScope scope(sInitFsDef);
    bool missing = false;
    for (int i = 0; i < count; ++i)
    {
        if (!dataObject->hasKey(keys[i]))
        {
            scope.sendFormattedError("[SWDL NOR Base] Value for key %s missing!", keys[i]);
            missing = true;
        }
    }
    if (missing)
    {
        SwdlJobsTrace::errorLog(
            scope, "[SWDL NOR Base] Key-value-pair(s) for 'Failsave NOR Update'missing, error=%Xh: Exit!", kErrKeys);
        return kErrKeys;
    }
    return 0;
}

tZyUInt32 CZySwdl2FlashBase::readSignatures(IZySWDLBaseData* dataObject)
{
    CZyTraceScope scope(sInitFsDef);
    mSignature = dataObject->getValue(KEY_Signature);
    if (dataObject->hasKey(KEY_AlternativeSignature))
    {
        mAlternativeSignature = dataObject->getValue(KEY_AlternativeSignature);
    }
    else
    {
        scope.sendFormattedMessage("[SWDL NOR Base] Value for key %s missing! Using same value as for '%s'",
                                   KEY_AlternativeSignature, KEY_Signature);
        mAlternativeSignature = mSignature;
    }
    // A text that is no row of digit pairs would compare garbage.
    if (!validHex(mSignature, false) || !validHex(mAlternativeSignature, true))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Base] %s=%s or %s=%s is no hexadecimal byte text, error=%Xh",
                                KEY_Signature, mSignature.getBuffer(), KEY_AlternativeSignature,
                                mAlternativeSignature.getBuffer(), kErrKeys);
        return kErrKeys;
    }
    return 0;
}

tZyUInt32 CZySwdl2FlashBase::readOnError(IZySWDLBaseData* dataObject)
{
    CZyTraceScope scope(sInitFsDef);
    if (!dataObject->hasKey(KEY_OnError))
    {
        scope.sendFormattedMessage("[SWDL NOR Base] Value for key %s missing! Using '%s' as default!", KEY_OnError,
                                   "stop");
        scope.sendFormattedMessage("[SWDL NOR Base] %s=%s: stop with error if SWDL cannot guarantee failsaveness!",
                                   KEY_OnError, "stop");
        return ONERROR_STOP;
    }
    CZyString const value = dataObject->getValue(KEY_OnError);
    std::string const v = str(value);
    if (v == "force")
    {
        scope.sendFormattedWarning("[SWDL NOR Base] %s=%s: force update even if SWDL cannot guarantee failsaveness!",
                                   KEY_OnError, v.c_str());
        return ONERROR_FORCE;
    }
    if (v == "continue")
    {
        scope.sendFormattedMessage("[SWDL NOR Base] %s=%s: contiune without error if SWDL cannot guarantee "
                                   "failsaveness! Nothing is updated!",
                                   KEY_OnError, v.c_str());
        return ONERROR_CONTINUE;
    }
    scope.sendFormattedMessage("[SWDL NOR Base] %s=%s: stop with error if SWDL cannot guarantee failsaveness!",
                               KEY_OnError, v.c_str());
    return ONERROR_STOP;
}

tZyUInt32 CZySwdl2FlashBase::initRecoveryUpdate(IZySWDLBaseData* dataObject)
{
    char const* const keys[] = {KEY_Address, KEY_Recovery, KEY_OffsetSignature, KEY_Signature};
    if (tZyUInt32 const r = requireKeys(dataObject, keys, 4))
    {
        return r;
    }
    mAreaAddress = dataObject->getValueHex(KEY_Address);
    mSignatureOffset = dataObject->getValueHex(KEY_OffsetSignature);
    mOnError = ONERROR_CONTINUE;
    return readSignatures(dataObject);
}

tZyUInt32 CZySwdl2FlashBase::initFailsaveUpdate(IZySWDLBaseData* dataObject)
{
    CZyTraceScope scope(sInitFsDef);
    char const* const keys[] = {KEY_Address, KEY_OffsetSignature, KEY_AlternativeAddress, KEY_Signature};
    if (tZyUInt32 const r = requireKeys(dataObject, keys, 4))
    {
        return r;
    }
    mAreaAddress = dataObject->getValueHex(KEY_Address);
    mAlternativeAddress = dataObject->getValueHex(KEY_AlternativeAddress);
    mSignatureOffset = dataObject->getValueHex(KEY_OffsetSignature);
    if (tZyUInt32 const r = readSignatures(dataObject))
    {
        return r;
    }
    mOnError = readOnError(dataObject);
    scope.sendFormattedMessage("[SWDL NOR Base] Address key-value-pairs: %s=%Xh, %s=%Xh", KEY_Address, mAreaAddress,
                               KEY_AlternativeAddress, mAlternativeAddress);
    scope.sendFormattedMessage("[SWDL NOR Base] Signature key-value-pairs: offset=%Xh, %s=%s, %s=%s", mSignatureOffset,
                               KEY_Signature, mSignature.getBuffer(), KEY_AlternativeSignature,
                               mAlternativeSignature.getBuffer());
    return 0;
}

bool CZySwdl2FlashBase::String2UInt8Array(CZyString& text, std::vector<tZyUInt8>& bytes)
{
    stripPrefix(text, CZyTraceScope(sHexDef),
                "[SWDL NOR Base] Found data in HEX-format 0xXXXX in string: will convert it to XXXX-format!");
    std::string const t = str(text);
    bytes.clear();
    if (t.size() % 2 != 0)
    {
        return false;
    }
    for (size_t i = 0; i < t.size(); i += 2)
    {
        int hi = 0;
        int lo = 0;
        if (!hexDigit(t[i], hi) || !hexDigit(t[i + 1], lo))
        {
            bytes.clear();
            return false;
        }
        bytes.push_back(static_cast<tZyUInt8>(hi << 4 | lo));
    }
    return true;
}

tZyUInt32 CZySwdl2FlashBase::matchSignature(tZyUInt32 address, tZyUInt32* matched)
{
    CZyTraceScope scope(sSetupFsDef);
    stripPrefix(mSignature, scope,
                "[SWDL NOR Base] Found signature in HEX-format 0xXXXX: will convert it to XXXX-format!");
    std::vector<tZyUInt8> signature;
    std::vector<tZyUInt8> alternative;
    String2UInt8Array(mSignature, signature);
    String2UInt8Array(mAlternativeSignature, alternative);
    std::vector<tZyUInt8> read(std::max(signature.size(), alternative.size()));
    *matched = 0;
    tZyUInt32 const r = mFlashBase->FlashRawRead(address, static_cast<tZyUInt32>(read.size()), read.data());
    if (r != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Base] Cannot check signature at %Xh", address);
        return r;
    }
    if (!signature.empty() && std::equal(signature.begin(), signature.end(), read.begin()))
    {
        *matched = static_cast<tZyUInt32>(signature.size());
    }
    else if (!alternative.empty() && std::equal(alternative.begin(), alternative.end(), read.begin()))
    {
        *matched = static_cast<tZyUInt32>(alternative.size());
    }
    return 0;
}

tZyUInt32 CZySwdl2FlashBase::setupRecoveryUpdate()
{
    CZyTraceScope scope(sSetupRecDef);
    tZyUInt32 const at = mAreaAddress + mSignatureOffset;
    tZyUInt32 matched = 0;
    if (tZyUInt32 const r = matchSignature(at, &matched))
    {
        return r;
    }
    if (matched != 0)
    {
        scope.sendFormattedMessage("[SWDL NOR Base] Valid signature at %Xh, no need to do a recovery update..", at);
        mSkip = true;
    }
    else
    {
        scope.sendFormattedWarning(
            "[SWDL NOR Base] No valid signature at %Xh, so erase/flash %Xh. CAUTION: this is a recovery attempt!", at,
            mAreaAddress);
    }
    return 0;
}

tZyUInt32 CZySwdl2FlashBase::onUnsafe(char const* text)
{
    CZyTraceScope scope(sSetupFsDef);
    switch (mOnError)
    {
    case ONERROR_CONTINUE:
        scope.sendFormattedWarning("%s due to CONTINUE-option update is skipped without error", text);
        mSkip = true;
        return 0;
    case ONERROR_FORCE:
        scope.sendFormattedWarning("%s due to FORCE-option update is done nevertheless", text);
        return 0;
    default:
        SwdlJobsTrace::errorLog(scope, "%s exit with error %Xh", text, kErrUnsafe);
        return kErrUnsafe;
    }
}

tZyUInt32 CZySwdl2FlashBase::setupFailsaveUpdate()
{
    CZyTraceScope scope(sSetupFsDef);
    tZyUInt32 const at = mAlternativeAddress + mSignatureOffset;
    tZyUInt32 matched = 0;
    if (tZyUInt32 const r = matchSignature(at, &matched))
    {
        return r;
    }
    if (matched != 0)
    {
        scope.sendFormattedMessage("[SWDL NOR Base] Valid signature at %Xh, so erase/flash %Xh", at, mAreaAddress);
        mMatchedSignatureLength = matched;
        return 0;
    }
    char text[160];
    snprintf(text, sizeof text, "[SWDL NOR Base] No valid signature at %Xh, not failsave update at %Xh possible:", at,
             mAreaAddress);
    return onUnsafe(text);
}

tZyUInt32 CZySwdl2FlashBase::initExtendedFailsaveUpdate(IZySWDLBaseData* dataObject)
{
    CZyTraceScope scope(sInitExDef);
    char const* const mandatory[] = {KEY_RequiredFile1, KEY_RequiredFile2, KEY_DataOffset1, KEY_DataOffset2,
                                     KEY_BinaryData11};
    for (char const* key : mandatory)
    {
        if (!dataObject->hasKey(key))
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Base] Value for key %s missing!", key);
            return kErrKeys;
        }
    }
    mRequiredFile1 = dataObject->getValue(KEY_RequiredFile1);
    mRequiredFile2 = dataObject->getValue(KEY_RequiredFile2);
    mDataOffset1 = dataObject->getValueHex(KEY_DataOffset1);
    mDataOffset2 = dataObject->getValueHex(KEY_DataOffset2);
    mPattern11 = dataObject->getValue(KEY_BinaryData11);
    mPattern12 = dataObject->hasKey(KEY_BinaryData12) ? dataObject->getValue(KEY_BinaryData12) : mPattern11;
    if (!dataObject->hasKey(KEY_BinaryData21))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Base] Value for key %s missing!", KEY_BinaryData21);
        return kErrKeys;
    }
    mPattern21 = dataObject->getValue(KEY_BinaryData21);
    mPattern22 = dataObject->hasKey(KEY_BinaryData22) ? dataObject->getValue(KEY_BinaryData22) : mPattern21;
    if (!validHex(mPattern11, false) || !validHex(mPattern12, false) || !validHex(mPattern21, false) ||
        !validHex(mPattern22, false))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Base] a pattern of %s .. %s is no hexadecimal byte text, error=%Xh",
                                KEY_BinaryData11, KEY_BinaryData22, kErrKeys);
        return kErrKeys;
    }
    if (dataObject->hasKey(KEY_PatchOffset1))
    {
        mPatchOffset1 = dataObject->getValueHex(KEY_PatchOffset1);
        mPatchOffset2 = mPatchOffset1;
        if (mPatchOffset1 == 0)
        {
            scope.sendFormattedMessage("[SWDL NOR Base] %s=0", KEY_PatchOffset1);
        }
        if (!dataObject->hasKey(KEY_PatchLen1))
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Base] Value for key %s missing!", KEY_PatchLen1);
            return kErrKeys;
        }
        mPatchLen1 = dataObject->getValueHex(KEY_PatchLen1);
        mPatchLen2 = mPatchLen1;
        if (dataObject->hasKey(KEY_PatchOffset2))
        {
            mPatchOffset2 = dataObject->getValueHex(KEY_PatchOffset2);
            if (mPatchOffset2 == 0)
            {
                scope.sendFormattedMessage("[SWDL NOR Base] %s=0", KEY_PatchOffset2);
            }
            if (dataObject->hasKey(KEY_PatchLen2))
            {
                mPatchLen2 = dataObject->getValueHex(KEY_PatchLen2);
            }
        }
    }
    mOnError = readOnError(dataObject);
    return 0;
}

tZyUInt32 CZySwdl2FlashBase::setupExtendedFailsaveUpdate()
{
    CZyTraceScope scope(sSetupExDef);
    struct SFile
    {
        char const* key;
        CZyString path;
        tZyUInt32 offset;
        CZyString* first;
        CZyString* second;
        char const* firstMatch;
        char const* secondMatch;
    } const files[] = {
        {KEY_RequiredFile1, mRequiredFile1, mDataOffset1, &mPattern11, &mPattern12,
         "[SWDL NOR Base] 'Extended Failsave NOR Update': Data11 matches.",
         "[SWDL NOR Base] 'Extended Failsave NOR Update': Data12 matches."},
        {KEY_RequiredFile2, mRequiredFile2, mDataOffset2, &mPattern21, &mPattern22,
         "[SWDL NOR Base] 'Extended Failsave NOR Update': Data21 matches.",
         "[SWDL NOR Base] 'Extended Failsave NOR Update': Data22 matches."},
    };
    bool matches[2] = {false, false};
    bool error = false;
    for (int f = 0; f < 2 && !error; ++f)
    {
        SFile const& file = files[f];
        std::vector<tZyUInt8> first;
        std::vector<tZyUInt8> second;
        String2UInt8Array(*file.first, first);
        String2UInt8Array(*file.second, second);
        scope.sendFormattedMessage("[SWDL NOR Base] 'Extended Failsave NOR Update': handling '%s'", file.key);
        int handle = CZySWDLFileAccessHelper::open(file.path.getBuffer(), O_RDONLY, 0);
        if (handle < 1)
        {
            CZySWDLFileAccessHelper::close(handle);
            continue;
        }
        std::vector<tZyUInt8> read(std::max(first.size(), second.size()));
        if (plat_lseek(handle, static_cast<off_t>(file.offset), SEEK_SET) != static_cast<off_t>(file.offset) ||
            CZySWDLFileAccessHelper::read(handle, read.data(), static_cast<tZyUInt32>(read.size())) !=
                static_cast<tZyInt32>(read.size()))
        {
            error = true;
        }
        else if (!first.empty() && std::equal(first.begin(), first.end(), read.begin()))
        {
            scope.sendMessage(file.firstMatch);
            matches[f] = true;
        }
        else if (!second.empty() && std::equal(second.begin(), second.end(), read.begin()))
        {
            scope.sendMessage(file.secondMatch);
            matches[f] = true;
        }
        CZySWDLFileAccessHelper::close(handle);
    }
    if (matches[0] && matches[1])
    {
        scope.sendMessage("[SWDL NOR Base] Successfully setup of 'Extended Failsave NOR Update'.");
        mExtendedMode = true;
        return 0;
    }
    if (error)
    {
        SwdlJobsTrace::errorLog(
            scope, "[SWDL NOR Base] 'Extended Failsave NOR Update': something went wrong when setting it up.");
        return kErrKeys;
    }
    char text[160];
    snprintf(text, sizeof text,
             "[SWDL NOR Base] No valid magic pattern found, no failsave update at %Xh possible:", mAreaAddress);
    mExtendedMode = true;
    return onUnsafe(text);
}

tZyUInt32 CZySwdl2FlashBase::selectMode(IZySWDLBaseData* dataObject, char const* prefix)
{
    CZyTraceScope scope(sCheckFsDef);
    struct SMode
    {
        char const* name;
        bool (CZySwdl2FlashBase::*check)(IZySWDLBaseData*);
        tZyUInt32 (CZySwdl2FlashBase::*init)(IZySWDLBaseData*);
        tZyUInt32 (CZySwdl2FlashBase::*setup)();
    } const modes[] = {
        {"Recovery NOR Update", &CZySwdl2FlashBase::checkRecoveryUpdate, &CZySwdl2FlashBase::initRecoveryUpdate,
         &CZySwdl2FlashBase::setupRecoveryUpdate},
        {"Extended Failsave NOR Update", &CZySwdl2FlashBase::checkExtendedFailsaveUpdate,
         &CZySwdl2FlashBase::initExtendedFailsaveUpdate, &CZySwdl2FlashBase::setupExtendedFailsaveUpdate},
        {"Failsave NOR Update", &CZySwdl2FlashBase::checkFailsaveUpdate, &CZySwdl2FlashBase::initFailsaveUpdate,
         &CZySwdl2FlashBase::setupFailsaveUpdate},
    };
    for (SMode const& mode : modes)
    {
        if (!(this->*mode.check)(dataObject))
        {
            continue;
        }
        scope.sendFormattedMessage("%sFound some key-value-pairs for '%s'.", prefix, mode.name);
        mRecoveryMode = mode.check == &CZySwdl2FlashBase::checkRecoveryUpdate;
        if (tZyUInt32 const r = (this->*mode.init)(dataObject))
        {
            SwdlJobsTrace::errorLog(scope, "%sMissing key-value-pair(s) for '%s' in SWDL data, error=%Xh", prefix,
                                    mode.name, r);
            return r;
        }
        return (this->*mode.setup)();
    }
    return 0;
}
