// The tuner chip update job: construction, the delivery and the state
// machine. The mechanisms are in the other files of this folder.
#include <swdlperiph/TunerLoaderImages.hpp>
#include <swdlperiph/ZyJobCaymanHdDmbUpdate.hpp>

#include "CaymanTrace.hpp"

#include <swdl_common/ZySWDLBaseData.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <runtime/ZyJobExecutor.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#define CAYMAN_SCOPE SWDLPERIPH_SCOPE("CZyJobCaymanHdDmbUpdate")

namespace
{
SCaymanScopes const sScopes = {
    {CAYMAN_SCOPE, "ctor"},
    {CAYMAN_SCOPE, "dtor"},
    {CAYMAN_SCOPE, "execute"},
    {CAYMAN_SCOPE, "receiveData"},
    {CAYMAN_SCOPE, "Reset"},
    {CAYMAN_SCOPE, "sendSequence"},
    {CAYMAN_SCOPE, "getAnswer"},
    {CAYMAN_SCOPE, "Phase1_ResetSync"},
    {CAYMAN_SCOPE, "Phase2_Setup"},
    {CAYMAN_SCOPE, "Phase2_CheckBinary"},
    {CAYMAN_SCOPE, "Phase3_FlashBinary"},
    {CAYMAN_SCOPE, "doDirtyFlashViaSpi"},
    {CAYMAN_SCOPE, "InitFlash"},
    {CAYMAN_SCOPE, "BuildChecksum"},
    {CAYMAN_SCOPE, "ValidationReadWriteCheck"},
    {CAYMAN_SCOPE, "Read"},
    {CAYMAN_SCOPE, "Write"},
    {CAYMAN_SCOPE, "GetVersion"},
    {CAYMAN_SCOPE, "GetFlashStatus"},
    {CAYMAN_SCOPE, "CheckWrProtection"},
    {CAYMAN_SCOPE, "HandleWrProtection"},
    {CAYMAN_SCOPE, "FlashWrite"},
    {CAYMAN_SCOPE, "CheckAndActivate"},
    {CAYMAN_SCOPE, "getDiranaDlFiles"},
    {CAYMAN_SCOPE, "startDiranaDL"},
    {CAYMAN_SCOPE, "startDirana"},
    {CAYMAN_SCOPE, "sendFWFiletoDirana"},
    {CAYMAN_SCOPE, "writeToSPI"},
};

constexpr tZyUInt32 kDeviceCommunication = 0x3013;
constexpr tZyUInt32 kDeviceFileTransfer = 0x3014;
constexpr tZyUInt32 kDeviceFailure = 0x3017;
constexpr tZyUInt32 kDeviceProgramming = 0x3019;
constexpr tZyUInt32 kDeviceMemoryRange = 0x3022;
constexpr tZyUInt32 kPiece = 128;
constexpr tZyUInt32 kDmbBlock = 4096;

int setBootstrap(int value)
{
    CZyJobCaymanHdDmbUpdate::sBootstrap.store(value != 0 ? 1 : 0);
    return value;
}

int setWrProtection(int value)
{
    CZyJobCaymanHdDmbUpdate::sWrProtection.store(value != 0 ? 1 : 0);
    return value;
}

CZyTraceCallbackDef sBootstrapCommand(&setBootstrap, CAYMAN_SCOPE "_BootstrapUpdate",
                                      "Update Cayman chip via bootstrap loader, 1=enable, 0=disable (default, normal "
                                      "update is tried 1st)");
CZyTraceCallbackDef sWrProtectionCommand(&setWrProtection, CAYMAN_SCOPE "_HandleWrProtection",
                                         "Set WR protection at end of update, 1=enable (default), 0=disable");
} // namespace

SCaymanScopes const& caymanScopes()
{
    return sScopes;
}

char const* CaymanIo::errText(int e)
{
    return strerror(e);
}

std::atomic<tZyUInt8> CZyJobCaymanHdDmbUpdate::sBootstrap{0};
std::atomic<tZyUInt8> CZyJobCaymanHdDmbUpdate::sWrProtection{1};
std::atomic<tZyUInt8> CZyJobCaymanHdDmbUpdate::sSecondChance{0};

void CZyJobCaymanHdDmbUpdate::resetSettingsForTest()
{
    sBootstrap.store(0);
    sWrProtection.store(1);
    sSecondChance.store(0);
}

CZyJobCaymanHdDmbUpdate::CZyJobCaymanHdDmbUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle,
                                                 CZyString const& ioDevice, tZyUInt32 variant, tZyUInt8 instance)
    : CZySWDLJobBase(dataObject, handle), mVariant(variant), mInstance(instance), mResetPolarity(1),
      mIoDevicePath(ioDevice)
{
    CZyTraceScope const scope(sScopes.ctor);
    setInitialProgress(100);
    if (mVariant == VARIANT_DMB)
    {
        sBootstrap.store(1);
        mPhase1Name = SwdlTunerImages::kDmbName;
        mPhase1 = SwdlTunerImages::dmbPhase1;
        mPhase1Size = static_cast<tZyUInt32>(SwdlTunerImages::kDmbSize);
        mResetPolarity = 1;
    }
    else
    {
        mPhase1Name = SwdlTunerImages::kHdName;
        mPhase1 = SwdlTunerImages::hdPhase1;
        mPhase1Size = static_cast<tZyUInt32>(SwdlTunerImages::kHdSize);
        mResetPolarity = 0;
    }
    IZySWDLBaseData* const o = getDataObject();
    if (o->hasKey("ResetPolarity1"))
    {
        CZyString const v = o->getValue("ResetPolarity1");
        if (v == "HIGH" || v == "LOW")
        {
            mResetPolarity = v == "HIGH" ? 1 : 0;
            scope.sendFormattedMessage("%s Reset polarity is set to %d due to parametrisation", CAYMAN_PREFIX,
                                       mResetPolarity);
        }
        else
        {
            scope.sendFormattedWarning(
                "%s due to wrong parametrisation of %s Reset polarity remains on the initial value of %d",
                CAYMAN_PREFIX, "ResetPolarity1", mResetPolarity);
        }
    }
    scope.sendFormattedMessage("%s ctor: project=%s, I/O device=%s, phase1 binay=%s (size=%Xh), HD/DMB type=%Xh, "
                               "port/instance=%Xh",
                               CAYMAN_PREFIX, "PXR/PXRoxa", mIoDevicePath.getBuffer(), mPhase1Name, mPhase1Size,
                               mVariant, mInstance);
}

CZyJobCaymanHdDmbUpdate::~CZyJobCaymanHdDmbUpdate()
{
    CZyTraceScope(sScopes.dtor).sendFormattedMessage("%s dtor", CAYMAN_PREFIX);
    delete[] mData;
    for (CZyIODevice* d : {&mIoDevice, &mDiranaI2c, &mDiranaSpi, &mDiranaReset})
    {
        if (d->isOpened())
        {
            d->close();
        }
    }
}

void CZyJobCaymanHdDmbUpdate::receiveData(tZyUInt8* data, tZyUInt32 length)
{
    CZyTraceScope const scope(sScopes.receiveData);
    if (data != nullptr && length > 0)
    {
        // The buffer holds the announced size: more is refused, never copied.
        if (length > mBufferSize || mData == nullptr)
        {
            setResult(kDeviceFailure);
            scope.sendFormattedError("%s: got %Xh bytes but %Xh were announced, SWDL error=%Xh", CAYMAN_PREFIX, length,
                                     mBufferSize, mResultCode);
            mState = eError;
            return;
        }
        std::memcpy(mData, data, length);
        mDataSize = length;
        mState = eDataReceived;
        return;
    }
    if (sSecondChance.exchange(1) == 0)
    {
        scope.sendFormattedWarning("%s: no data (%Xh) or NULL-pointer (%p), give it a 2nd chance", CAYMAN_PREFIX,
                                   length, static_cast<void*>(data));
        mState = eRequestData;
        return;
    }
    setResult(kDeviceMemoryRange);
    scope.sendFormattedError("%s: no data (%Xh) or NULL-pointer (%p), SWDL error=%Xh", CAYMAN_PREFIX, length,
                             static_cast<void*>(data), mResultCode);
    mState = eError;
}

bool CZyJobCaymanHdDmbUpdate::openIoDevice()
{
    if (mIoDevice.isOpened())
    {
        return true;
    }
    if (!mIoDevice.open(mIoDevicePath.getBuffer(), CZyIODevice::ACCESS_READ_WRITE))
    {
        int const e = errno;
        CZyTraceScope(sScopes.execute)
            .sendFormattedError("%s: cannot open %s, errno=%d(%s)", CAYMAN_PREFIX, mIoDevicePath.getBuffer(), e,
                                CaymanIo::errText(e));
        return false;
    }
    return true;
}

void CZyJobCaymanHdDmbUpdate::getVersionRetries()
{
    CZyTraceScope const scope(sScopes.execute);
    for (int n = 1; n <= 3; ++n)
    {
        scope.sendFormattedMessage("%s: retry %d to get HD version...", CAYMAN_PREFIX, n);
        Reset(mResetPolarity, 50u * static_cast<unsigned>(n), 2250);
        pause(8000);
        if (GetVersion(mChipVersion))
        {
            mState = eSendData;
            scope.sendFormattedWarning("%s: HD version=%s", CAYMAN_PREFIX, mChipVersion.getBuffer());
            return;
        }
        scope.sendFormattedError("%s: retry %d to get HD version with error...", CAYMAN_PREFIX, n);
    }
    scope.sendFormattedError("%s: cannot get HD version, doing a retry using HD's bootstraploader!", CAYMAN_PREFIX);
    mState = eBootstrap;
}

bool CZyJobCaymanHdDmbUpdate::pause(unsigned ms)
{
    mStopped = mStopped || !CZyJobExecutor::pause(ms);
    return !mStopped;
}

void CZyJobCaymanHdDmbUpdate::execute()
{
    CZyTraceScope const scope(sScopes.execute);
    IZySWDLBaseData* const o = getDataObject();
    for (;;)
    {
        if (mStopped && mState != eError && mState != eFinished)
        {
            scope.sendFormattedError("%s: the agent stops, update abandoned", CAYMAN_PREFIX);
            mState = eError;
        }
        switch (mState)
        {
        case eJobInit:
        {
            scope.sendFormattedMessage("%s: job init & request data...", CAYMAN_PREFIX);
            tZyUInt32 const size = o->getByteSize();
            delete[] mData;
            mData = new (std::nothrow) tZyUInt8[size > 0 ? size : 1];
            if (mData == nullptr)
            {
                setResult(kDeviceMemoryRange);
                scope.sendFormattedError("%s: no memory (%Xh bytes)", CAYMAN_PREFIX, size);
                mState = eError;
                continue;
            }
            mBufferSize = size;
            TZyVector<CZyString> list;
            if (getDiranaDlFiles(list))
            {
                if (!startDiranaDL(list))
                {
                    setResult(kDeviceFileTransfer);
                    scope.sendFormattedError("%s: Unable to initialize Dirana", CAYMAN_PREFIX);
                    mState = eError;
                    continue;
                }
            }
            else
            {
                scope.sendFormattedWarning("%s: There is no Dirana download file list available -> Try initialize "
                                           "Dirana via ROM Appl (old way)",
                                           CAYMAN_PREFIX);
                if (o->getValue("Dirana") == "off")
                {
                    scope.sendFormattedMessage("%s: Don't start DiRaNa!", CAYMAN_PREFIX);
                }
                else
                {
                    startDirana();
                }
            }
            if (!openIoDevice())
            {
                setResult(kDeviceCommunication);
                mState = eError;
                continue;
            }
            mState = eRequestData;
            continue;
        }
        case eRequestData:
            mState = eWaitData;
            if (!o->readRequest(this, mBufferSize))
            {
                setResult(kDeviceFailure);
                scope.sendFormattedError("%s: read request failed, SWDL error=%Xh", CAYMAN_PREFIX, mResultCode);
                mState = eError;
                continue;
            }
            return;
        case eWaitData:
            // A file object delivers from the service thread; the worker
            // calls again at once, so it pauses here instead of spinning.
            ZyOperatingSystem::sleepMs(5);
            return;
        case eDataReceived:
            scope.sendFormattedMessage("%s: got %Xh bytes of data...", CAYMAN_PREFIX, mDataSize);
            if (mDataSize == 0)
            {
                setResult(kDeviceFailure);
                scope.sendFormattedError("%s: got no data, SWDL error=%Xh", CAYMAN_PREFIX, mResultCode);
                mState = eError;
                continue;
            }
            if (sBootstrap.load() != 0)
            {
                mState = eBootstrap;
                return;
            }
            scope.sendFormattedWarning("%s: got all data, try an update using the old mechanism first. When this "
                                       "fails, we switch to HD's bootstraploader!",
                                       CAYMAN_PREFIX);
            mState = eResetChip;
            continue;
        case eResetChip:
            scope.sendFormattedMessage("%s: reset SAF356x Cayman...", CAYMAN_PREFIX);
            mState = eInitHd;
            Reset(mResetPolarity, 10, 2200);
            pause(8000);
            continue;
        case eInitHd:
            scope.sendFormattedMessage("%s: init HD...", CAYMAN_PREFIX);
            if (!InitFlash(mDataSize))
            {
                setResult(kDeviceFailure);
                scope.sendFormattedError("%s: error when setting up low level protocol handling, SWDL error=%Xh",
                                         CAYMAN_PREFIX, mResultCode);
                mState = eError;
                continue;
            }
            mState = eGetVersion;
            return;
        case eGetVersion:
            scope.sendFormattedMessage("%s: get HD version...", CAYMAN_PREFIX);
            if (GetVersion(mChipVersion))
            {
                scope.sendFormattedWarning("%s: HD version=%s", CAYMAN_PREFIX, mChipVersion.getBuffer());
                mState = eSendData;
            }
            else
            {
                scope.sendFormattedWarning("%s: dirty HD stuff, cannot get HD version, doing some retries!",
                                           CAYMAN_PREFIX);
                getVersionRetries();
            }
            return;
        case eSendData:
            scope.sendFormattedMessage("%s: send data...", CAYMAN_PREFIX);
            if (!FlashWrite(mDataSize, mData))
            {
                setResult(kDeviceProgramming);
                scope.sendFormattedError("%s: error during data transmission to HD, SWDL error=%Xh", CAYMAN_PREFIX,
                                         mResultCode);
                mState = eError;
                continue;
            }
            mState = eVerifyData;
            scope.sendFormattedMessage("%s: waiting %ds for HD to program data...", CAYMAN_PREFIX, 30);
            pause(30000);
            return;
        case eVerifyData:
            scope.sendFormattedMessage("%s: verify data...", CAYMAN_PREFIX);
            if (!CheckAndActivate(mChipVersion))
            {
                scope.sendFormattedError("%s: error with programmed HD data, doing a retry with alternative mechanism",
                                         CAYMAN_PREFIX);
                mState = eBootstrap;
                return;
            }
            mState = eFinished;
            scope.sendFormattedMessage("%s: HD updated...", CAYMAN_PREFIX);
            return;
        case eFinished:
            if (mResultCode == 0)
            {
                if (mVariant == VARIANT_DMB)
                {
                    scope.sendFormattedWarning("%s: DMB successfully updated", CAYMAN_PREFIX);
                }
                else
                {
                    scope.sendFormattedWarning("%s: HD successfully updated to FW version %s", CAYMAN_PREFIX,
                                               mChipVersion.getBuffer());
                }
            }
            else
            {
                scope.sendFormattedError("%s: update finished with SWDL error=%Xh", CAYMAN_PREFIX, mResultCode);
            }
            finish(mResultCode);
            return;
        case eBootstrap:
            if (mVariant == VARIANT_DMB)
            {
                // The first block is always 4096 bytes: a shorter firmware is
                // refused before the chip is touched.
                if (mDataSize < kDmbBlock)
                {
                    setResult(kDeviceFailure);
                    scope.sendFormattedError("%s: DMB firmware of %Xh bytes is shorter than one block, SWDL error=%Xh",
                                             CAYMAN_PREFIX, mDataSize, mResultCode);
                    mState = eError;
                    continue;
                }
                for (int cnt = 1; cnt <= 3; ++cnt)
                {
                    scope.sendFormattedMessage("%s: DMB, doing some dirty stuff for Cayman, cnt=%d...", CAYMAN_PREFIX,
                                               cnt);
                    mState = doDirtyFlashViaSpi();
                    if (mState != eError)
                    {
                        break;
                    }
                    scope.sendFormattedMessage("%s: DMB, doDirtyFlashViaSpi() with error, cnt=%d...", CAYMAN_PREFIX,
                                               cnt);
                }
            }
            else
            {
                scope.sendFormattedMessage("%s: Phase1 - reset SAF356x Cayman and sync chip...", CAYMAN_PREFIX);
                mState = Phase1_ResetSync();
                mTransferOffset = 0;
            }
            return;
        case ePhase1_SendUpdater:
        {
            tZyUInt32 const n = std::min(mPhase1Size - mTransferOffset, kPiece);
            scope.sendFormattedMessage("%s: Phase1 - send %s (offset=%Xh, size=%Xh) to HD device...", CAYMAN_PREFIX,
                                       mPhase1Name, mTransferOffset, n);
            if (mIoDevice.write(mPhase1 + mTransferOffset, static_cast<int>(n), CaymanIo::kTimeoutMs) == -1)
            {
                int const e = errno;
                setResult(kDeviceFailure);
                scope.sendFormattedError("%s: Phase1 - error sending updater, errno=%d(%s), SWDL error=%Xh",
                                         CAYMAN_PREFIX, e, CaymanIo::errText(e), mResultCode);
                mState = eError;
                continue;
            }
            mTransferOffset += n;
            if (mTransferOffset >= mPhase1Size)
            {
                scope.sendFormattedMessage("%s: Switch to ePhase2_Setup..", CAYMAN_PREFIX);
                mState = ePhase2_Setup;
            }
            return;
        }
        case ePhase2_Setup:
            scope.sendFormattedMessage("%s: Phase2 - Setup FW download...", CAYMAN_PREFIX);
            mState = Phase2_Setup();
            mTransferOffset = 0;
            return;
        case ePhase2_SendBinary:
        {
            tZyUInt32 const n = std::min(mDataSize - mTransferOffset, kPiece);
            scope.sendFormattedMessage("%s: Phase2 - Send FW binay, offset=%Xh, length=%Xh", CAYMAN_PREFIX,
                                       mTransferOffset, n);
            if (mIoDevice.write(mData + mTransferOffset, static_cast<int>(n), CaymanIo::kTimeoutMs) == -1)
            {
                int const e = errno;
                setResult(kDeviceFailure);
                scope.sendFormattedError("%s: Phase2 - error while sending FW binary, errno=%d(%s), SWDL error=%Xh",
                                         CAYMAN_PREFIX, e, CaymanIo::errText(e), mResultCode);
                mState = eError;
                continue;
            }
            mTransferOffset += n;
            if (mTransferOffset >= mDataSize)
            {
                scope.sendFormattedMessage("%s: Phase2 - FW binary transmission complete!", CAYMAN_PREFIX);
                mTransferOffset = 0;
                mState = ePhase2_CheckBinary;
            }
            return;
        }
        case ePhase2_CheckBinary:
            mState = Phase2_CheckBinary();
            return;
        case ePhase3_FlashBinary:
            mState = Phase3_FlashBinary();
            return;
        case eFinalCheck:
            scope.sendFormattedMessage("%s: final check of SW...", CAYMAN_PREFIX);
            if (!InitFlash(0))
            {
                setResult(kDeviceFailure);
                scope.sendFormattedError("%s: SWDL error=%Xh", CAYMAN_PREFIX, mResultCode);
                mState = eError;
                continue;
            }
            if (!GetVersion(mChipVersion))
            {
                setResult(kDeviceFailure);
                scope.sendFormattedError("%s: cannot get HD version, SWDL error=%Xh", CAYMAN_PREFIX, mResultCode);
                mState = eError;
                continue;
            }
            scope.sendFormattedWarning("%s: HD version=%s (alternative mechanism)", CAYMAN_PREFIX,
                                       mChipVersion.getBuffer());
            scope.sendFormattedMessage("%s Check: set WR protection for HD...", CAYMAN_PREFIX);
            HandleWrProtection(0x0A);
            mState = eFinished;
            return;
        case eError:
            setResult(kDeviceFailure);
            mState = eFinished;
            continue;
        default:
            scope.sendFormattedError("%s: unknown state %Xh, defaulting to error...", CAYMAN_PREFIX,
                                     static_cast<tZyUInt32>(mState.load()));
            mState = eError;
            continue;
        }
    }
}
