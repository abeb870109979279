// The main core's NOR program job: one verified block per body call, the
// protected regions held at 0xFF.
#include <swdljobs/ZyFlashJobProgram.hpp>

#include <swdljobs/ZyFlashBase.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"

#include <plat/fd.h>
#include <plat/syspath.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>

namespace
{
#define FP_SCOPE SWDLJOBS_SCOPE("CZyFlashJobProgram")
CZyTraceScopeDef sCtorDef(FP_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(FP_SCOPE, "dtor");
CZyTraceScopeDef sExecuteDef(FP_SCOPE, "execute");
CZyTraceScopeDef sInitDef(FP_SCOPE, "init");
CZyTraceScopeDef sPatchDef(FP_SCOPE, "patchFFsWhenNecessarry");
CZyTraceScopeDef sCreateDef(FP_SCOPE, "createActivationScript");
CZyTraceScopeDef sDeleteDef(FP_SCOPE, "deleteActivationScripts");

using namespace ZySWDLKeys;

char const* const kPrefix = "[SWDL NOR Flash] ";
char const* const kScript = "/dev/shmem/activate_fpga.sh";
char const* const kDataFiles[3] = {nullptr, "/dev/shmem/activate_fpga_1.dat", "/dev/shmem/activate_fpga_2.dat"};

// The activation step runs these files by their fixed names, in a folder all
// may write: whatever lies there goes first (a link is removed, not
// followed), then the file is made afresh, and only by us.
int createFresh(char const* path, mode_t mode)
{
    if (plat_unlink(path) != 0 && errno != ENOENT)
    {
        return -1;
    }
    return plat_open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

tZyUInt32 const kErrContent = 0x1200;
tZyUInt32 const kErrMemory = 0x3017;
tZyUInt32 const kErrScript = 0x3020;

// Writes text whole; false (traced) when the file took less.
bool writeWhole(int handle, std::string const& text, char const* path, CZyTraceScope const& scope)
{
    tZyInt32 const n = CZySWDLFileAccessHelper::write(handle, text.data(), static_cast<tZyUInt32>(text.size()));
    if (n != static_cast<tZyInt32>(text.size()))
    {
        int const e = errno;
        SwdlJobsTrace::errorLog(scope,
                                "[SWDL NOR Jacinto] Did not write complete line of activation script %s: soll=%d, "
                                "ist=%d, errno=%d(%s)",
                                path, static_cast<int>(text.size()), static_cast<int>(n), e, strerror(e));
        return false;
    }
    return true;
}
} // namespace

CZyFlashJobProgram::CZyFlashJobProgram(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySwdl2FlashBase(dataObject, handle), mBlockSize(DEFAULT_BLOCK_SIZE), mProgrammed(0), mSize(0),
      mTargetAddress(0), mInitialised(false), mSignatureImage(false)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL NOR Flash] created");
}

CZyFlashJobProgram::~CZyFlashJobProgram()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL NOR Flash] deleted");
}

tZyUInt32 CZyFlashJobProgram::init(IZySWDLBaseData* dataObject)
{
    CZyTraceScope scope(sInitDef);
    if (mInitialised)
    {
        return 0;
    }
    if (!dataObject->isDataAvailable())
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Flash] No data object, error=%Xh", kErrContent);
        tZyUInt32 const failure = dataObject->sourceFailure(kErrContent);
        return failure != 0 ? failure : kErrContent;
    }
    if (!dataObject->hasKey(KEY_Address))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Flash] Value for key %s missing, error=%Xh", KEY_Address, 0x1201);
        return 0x1201;
    }
    mAreaAddress = dataObject->getTargetAddress();
    mTargetAddress = mAreaAddress;
    mSize = dataObject->getByteSize();
    scope.sendFormattedMessage("[SWDL NOR Flash] ProgramFlash: addr=%Xh, size=%Xh", mAreaAddress, mSize);
    setInitialProgress(mSize);
    if (tZyUInt32 const r = initRawFlashDevice(dataObject))
    {
        return r;
    }
    mBlockSize = mSectorSize;
    if (mBlock.size() != mBlockSize)
    {
        try
        {
            mBlock.assign(mBlockSize, 0);
        }
        catch (std::bad_alloc const&)
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Flash] COULD NOT allocate %Xh bytes for flashing, error=%Xh",
                                    mBlockSize, kErrMemory);
            return kErrMemory;
        }
    }
    tZyUInt32 const result = selectMode(dataObject, kPrefix);
    if (mFailsaveMode && dataObject->hasKey(KEY_FsImageType))
    {
        CZyString const type = dataObject->getValue(KEY_FsImageType);
        mSignatureImage = type == "Signature";
        scope.sendFormattedMessage("[SWDL NOR Flash] Found %s=%s, signature=%s", KEY_FsImageType, type.getBuffer(),
                                   mSignatureImage ? "TRUE" : "FALSE");
    }
    if (dataObject->hasKey(KEY_Offset))
    {
        tZyUInt32 const offset = dataObject->getValueHex(KEY_Offset);
        scope.sendFormattedMessage("[SWDL NOR Flash] Found offset-tag: using %Xh, change start addr from %Xh to %Xh",
                                   offset, mAreaAddress, mAreaAddress + offset);
        mAreaAddress += offset;
    }
    mInitialised = true;
    return result;
}

void CZyFlashJobProgram::releaseReadback()
{
    if (mFlashBase != nullptr)
    {
        mFlashBase->deleteReadbackBuffer();
    }
}

void CZyFlashJobProgram::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const object = getDataObject();
    scope.sendFormattedMessage("[SWDL NOR Flash] JOB : I have to Program the flash for dataObject : %s",
                               object->getName().getBuffer());
    if (!mInitialised)
    {
        tZyUInt32 const r = init(object);
        if (r != 0 || mSkip)
        {
            releaseReadback();
            if (r != 0)
            {
                deleteActivationScripts();
            }
            else
            {
                scope.sendMessage("[SWDL NOR Flash] After init: no error but have to finish!");
            }
            finish(r);
            return;
        }
    }
    tZyUInt32 const n = object->readData(mBlock.data(), mBlockSize);
    if (n > 0)
    {
        tZyUInt8* const block = mBlock.data();
        if (mFailsaveMode && !mSignatureImage)
        {
            patchFFsWhenNecessarry(mTargetAddress, mSignatureOffset, mMatchedSignatureLength, mAreaAddress, n, block,
                                   0);
        }
        else if (mRecoveryMode)
        {
            std::vector<tZyUInt8> signature;
            CZyString text = mSignature;
            String2UInt8Array(text, signature);
            patchFFsWhenNecessarry(mTargetAddress, mSignatureOffset, static_cast<tZyUInt32>(signature.size()),
                                   mAreaAddress, n, block, 0);
        }
        if (mExtendedMode && mPatchLen1 != 0)
        {
            patchFFsWhenNecessarry(mTargetAddress, mPatchOffset1, mPatchLen1, mAreaAddress, n, block, 1);
            if (mPatchLen2 != 0 && mPatchOffset2 != mPatchOffset1)
            {
                patchFFsWhenNecessarry(mTargetAddress, mPatchOffset2, mPatchLen2, mAreaAddress, n, block, 2);
            }
        }
        tZyUInt32 const r = mFlashBase->FlashRawWrite(mAreaAddress, n, block);
        if (r != 0)
        {
            deleteActivationScripts();
            finish(r);
            return;
        }
        mProgrammed += n;
        mAreaAddress += n;
        scope.sendFormattedMessage(
            "[SWDL NOR Flash] The new startAddress for further flashing is %Xh. Flashed bytes total: %Xh", mAreaAddress,
            mProgrammed);
        progress(n);
        return;
    }
    if (tZyUInt32 const failure = object->sourceFailure(kErrContent))
    {
        releaseReadback();
        deleteActivationScripts();
        finish(failure);
        return;
    }
    scope.sendFormattedMessage("[SWDL NOR Flash] readBytes = 0  Flashed bytes total: %Xh. Should be %Xh", mProgrammed,
                               object->getByteSize());
    if (mProgrammed != mSize)
    {
        releaseReadback();
        SwdlJobsTrace::errorLog(
            scope, "[SWDL NOR Flash] ERROR DETECTED!! Size of data object (%Xh) das not match size flashed data (%Xh)",
            mSize, mProgrammed);
        deleteActivationScripts();
        finish(kErrContent);
        return;
    }
    tZyUInt32 result = writeKeptSignature();
    releaseReadback();
    if (result == 0)
    {
        result = createActivationScript();
    }
    if (result != 0)
    {
        deleteActivationScripts();
    }
    finish(result);
}

tZyUInt32 CZyFlashJobProgram::writeKeptSignature()
{
    SRecord const& kept = mRecords[0];
    if (!mRecoveryMode || !kept.started || kept.data.empty())
    {
        return 0;
    }
    CZyTraceScope(sExecuteDef)
        .sendFormattedMessage("[SWDL NOR Flash] Recovery: image verified, writing its signature at %Xh (len=%Xh)",
                              kept.start, static_cast<tZyUInt32>(kept.data.size()));
    return mFlashBase->FlashRawWrite(kept.start, static_cast<tZyUInt32>(kept.data.size()), kept.data.data());
}

tZyUInt32 CZyFlashJobProgram::patchFFsWhenNecessarry(tZyUInt32 base, tZyUInt32 offset, tZyUInt32 length,
                                                     tZyUInt32 blockAddress, tZyUInt32 blockLength, tZyUInt8* block,
                                                     int region)
{
    CZyTraceScope scope(sPatchDef);
    if (length == 0)
    {
        return 0;
    }
    // In 64 bits: a region or block near 4 GiB must not wrap round.
    tZyUInt64 const start = static_cast<tZyUInt64>(base) + offset;
    tZyUInt64 const end = start + length;
    tZyUInt64 const blockStart = blockAddress;
    tZyUInt64 const blockEnd = blockStart + blockLength;
    tZyUInt64 const from = std::max(start, blockStart);
    tZyUInt64 const to = std::min(end, blockEnd);
    if (from >= to)
    {
        return 0;
    }
    if (block == nullptr)
    {
        scope.sendError("[SWDL NOR Flash] NULL-pointer for patch data: nothing patched!");
        return 0x3019;
    }
    tZyUInt32 const position = static_cast<tZyUInt32>(from - blockStart);
    tZyUInt32 const count = static_cast<tZyUInt32>(to - from);
    bool const keep = (region == 0 && mRecoveryMode) || ((region == 1 || region == 2) && mExtendedMode);
    if (keep)
    {
        SRecord& record = mRecords[region];
        if (!record.started)
        {
            record.started = true;
            record.start = static_cast<tZyUInt32>(start);
            record.length = 0;
            record.data.clear();
        }
        record.data.insert(record.data.end(), block + position, block + position + count);
        record.length += count;
        scope.sendFormattedMessage("[SWDL NOR Flash] Create activation data: start=%Xh, curr len=%Xh", record.start,
                                   record.length);
    }
    scope.sendFormattedMessage("[SWDL NOR Flash] Patching data for target address range (abs. addr=%Xh, len=%Xh, "
                               "offset=%Xh, len=%Xh)  with %Xh",
                               blockAddress, blockLength, position, count, 0xFFu);
    memset(block + position, 0xFF, count);
    return 0;
}

tZyUInt32 CZyFlashJobProgram::createActivationScript()
{
    CZyTraceScope scope(sCreateDef);
    if (!mExtendedMode)
    {
        return 0;
    }
    if (!mRecords[1].started && !mRecords[2].started)
    {
        scope.sendMessage("[SWDL NOR Flash] No activation data available!");
        return 0;
    }
    char const* const device = mPartition == 2 ? "/dev/fs1" : mPartition == 3 ? "/dev/fs2" : "/dev/fs0";
    // The script runs outside this process: its data files by their own
    // paths, the device by its served name.
    std::string files[3];
    for (int r = 1; r <= 2; ++r)
    {
        files[r] = plat_native_path(kDataFiles[r]);
    }
    std::vector<std::string> lines = {"#!/bin/ksh", "PATH=$PATH:/bin:/opt/sys/bin/:."};
    char text[512];
    for (int r = 1; r <= 2; ++r)
    {
        if (mRecords[r].started)
        {
            snprintf(text, sizeof text, "if [ ! -e %s ] ; then", files[r].c_str());
            lines.push_back(text);
            snprintf(text, sizeof text, "  echo '%s missing!'", files[r].c_str());
            lines.push_back(text);
            lines.push_back("  exit 1");
            lines.push_back("fi");
        }
    }
    for (int r = 1; r <= 2; ++r)
    {
        if (mRecords[r].started)
        {
            snprintf(text, sizeof text, "echo 'flashit -v -p %s -a 0x%X -f %s'", device, mRecords[r].start,
                     files[r].c_str());
            lines.push_back(text);
            snprintf(text, sizeof text, "flashit -v -p %s -a 0x%X -f %s", device, mRecords[r].start, files[r].c_str());
            lines.push_back(text);
            lines.push_back("if [ $? -ne 0 ] ; then");
            snprintf(text, sizeof text, "  echo 'Error writing activation data at 0x%X...'", mRecords[r].start);
            lines.push_back(text);
            lines.push_back("  exit 1");
            lines.push_back("fi");
        }
    }
    int handle = createFresh(kScript, 0700);
    if (handle < 0)
    {
        int const e = errno;
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Cannot create activation script %s, errno=%d(%s)", kScript,
                                e, strerror(e));
        return kErrScript;
    }
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: Content of backup script %s (%d lines):", kScript,
                               static_cast<int>(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i)
    {
        scope.sendFormattedMessage("[SWDL NOR Flash] Program: line #%d=%s", static_cast<int>(i), lines[i].c_str());
        if (!writeWhole(handle, lines[i] + "\n", kScript, scope))
        {
            CZySWDLFileAccessHelper::close(handle);
            return kErrScript;
        }
    }
    CZySWDLFileAccessHelper::close(handle);
    for (int r = 2; r >= 1; --r)
    {
        if (!mRecords[r].started)
        {
            continue;
        }
        int file = createFresh(kDataFiles[r], 0600);
        if (file < 0)
        {
            int const e = errno;
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Cannot create activation data file %s, errno=%d(%s)",
                                    kDataFiles[r], e, strerror(e));
            return kErrScript;
        }
        std::string const bytes(mRecords[r].data.begin(), mRecords[r].data.end());
        bool const ok = writeWhole(file, bytes, kDataFiles[r], scope);
        CZySWDLFileAccessHelper::close(file);
        if (!ok)
        {
            return kErrScript;
        }
    }
    return 0;
}

tZyUInt32 CZyFlashJobProgram::deleteActivationScripts()
{
    CZyTraceScope scope(sDeleteDef);
    if (!mExtendedMode)
    {
        return 0;
    }
    scope.sendMessage("[SWDL NOR Flash] Some errors with Extended Failsave Update, delete activation data!");
    bool failed = CZySWDLFileAccessHelper::unlink(kScript) != 0;
    for (int r = 1; r <= 2; ++r)
    {
        failed = CZySWDLFileAccessHelper::unlink(kDataFiles[r]) != 0 || failed;
    }
    if (failed)
    {
        scope.sendError("[SWDL NOR Flash] Error while deleting activation data!");
        return kErrScript;
    }
    return 0;
}
