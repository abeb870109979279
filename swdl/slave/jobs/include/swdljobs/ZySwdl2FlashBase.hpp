#ifndef SWDLJOBS_ZYSWDL2FLASHBASE_HPP
#define SWDLJOBS_ZYSWDL2FLASHBASE_HPP

// The base of the main core's raw NOR jobs: attaches the partition named by
// the target tag (or "Partition") and decides, by the data object's keys,
// between three protection modes:
//   recovery: the area is rewritten only while it holds no valid signature;
//   fail-safe: only while the alternative area holds one; the program job
//     leaves the area's signature bytes erased for a signature image;
//   extended fail-safe: only while two files hold expected patterns; the
//     program job leaves two patch regions erased for an activation script.
// "OnError" (stop, continue, force) decides when a safety condition fails.
// Signatures and patterns are hexadecimal digit pairs, "0x" allowed in
// front; any other text ends the mode's init with 0x1201.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>

#include <vector>

class CZyFlashBase;

class CZySwdl2FlashBase : public CZySWDLJobBase
{
public:
    enum EOnError
    {
        ONERROR_STOP = 0,
        ONERROR_CONTINUE = 1,
        ONERROR_FORCE = 2
    };

    CZySwdl2FlashBase(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZySwdl2FlashBase() override;

    tZyUInt32 initRawFlashDevice(IZySWDLBaseData* dataObject);
    bool checkRecoveryUpdate(IZySWDLBaseData* dataObject);
    tZyUInt32 initRecoveryUpdate(IZySWDLBaseData* dataObject);
    tZyUInt32 setupRecoveryUpdate();
    bool checkFailsaveUpdate(IZySWDLBaseData* dataObject);
    tZyUInt32 initFailsaveUpdate(IZySWDLBaseData* dataObject);
    tZyUInt32 setupFailsaveUpdate();
    bool checkExtendedFailsaveUpdate(IZySWDLBaseData* dataObject);
    tZyUInt32 initExtendedFailsaveUpdate(IZySWDLBaseData* dataObject);
    tZyUInt32 setupExtendedFailsaveUpdate();
    // The bytes of a hexadecimal digit text ("0x" in front removed from
    // text); false for an odd count or a character that is no digit.
    static bool String2UInt8Array(CZyString& text, std::vector<tZyUInt8>& bytes);

    bool isRecoveryMode() const { return mRecoveryMode; }
    bool isFailsaveMode() const { return mFailsaveMode; }
    bool isExtendedMode() const { return mExtendedMode; }
    bool isSkipped() const { return mSkip; }
    tZyUInt32 getMatchedSignatureLength() const { return mMatchedSignatureLength; }

protected:
    // The mode selection of both jobs, messages under prefix: the first
    // mode whose keys are there, its init and its setup.
    tZyUInt32 selectMode(IZySWDLBaseData* dataObject, char const* prefix);

    tZyUInt32 mAreaAddress;
    tZyUInt32 mAlternativeAddress;
    tZyUInt32 mSignatureOffset;
    CZyString mSignature;
    CZyString mAlternativeSignature;
    tZyUInt32 mMatchedSignatureLength;
    tZyUInt32 mOnError;
    tZyUInt32 mSectorSize;
    CZyFlashBase* mFlashBase;
    tZyUInt32 mPartition;
    bool mSkip;
    CZyString mRequiredFile1;
    CZyString mRequiredFile2;
    tZyUInt32 mDataOffset1;
    tZyUInt32 mDataOffset2;
    CZyString mPattern11;
    CZyString mPattern12;
    CZyString mPattern21;
    CZyString mPattern22;
    bool mExtendedMode;
    bool mFailsaveMode;
    tZyUInt32 mPatchOffset1;
    tZyUInt32 mPatchOffset2;
    tZyUInt32 mPatchLen1;
    tZyUInt32 mPatchLen2;
    bool mRecoveryMode;

private:
    tZyUInt32 readOnError(IZySWDLBaseData* dataObject);
    // Missing keys traced one by one; 0x1201 when any is missing.
    tZyUInt32 requireKeys(IZySWDLBaseData* dataObject, char const* const* keys, int count);
    tZyUInt32 readSignatures(IZySWDLBaseData* dataObject);
    // Reads the longer signature's length at address; sets *matched to the
    // byte count of the signature that matches there (0: none).
    tZyUInt32 matchSignature(tZyUInt32 address, tZyUInt32* matched);
    // An area's safety condition failed: the on-error decision.
    tZyUInt32 onUnsafe(char const* text);
};

#endif
