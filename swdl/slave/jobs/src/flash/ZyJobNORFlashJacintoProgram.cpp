// The second core's NOR program job: one verified block per body call; a
// boot image with "Signature" backs up the running slot's first sector
// before each block and invalidates the old image only at the end.
#include <swdljobs/ZyJobNORFlashJacinto.hpp>

#include <swdljobs/ZyFlashBase.hpp>

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/JobTrace.hpp"
#include "JacintoSlots.hpp"

#include <plat/syspath.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <thread>

namespace
{
#define JP_SCOPE SWDLJOBS_SCOPE("CZyJobNORFlashJacintoProgram")
CZyTraceScopeDef sCtorDef(JP_SCOPE, "ctor");
CZyTraceScopeDef sDtorDef(JP_SCOPE, "dtor");
CZyTraceScopeDef sExecuteDef(JP_SCOPE, "execute");
CZyTraceScopeDef sInitDef(JP_SCOPE, "init");
CZyTraceScopeDef sBackupDef(JP_SCOPE, "backupSignature");
CZyTraceScopeDef sInvalidateDef(JP_SCOPE, "invalidateSignature");
CZyTraceScopeDef sRemoveDef(JP_SCOPE, "removeBackups");

using namespace ZySWDLKeys;
using jacinto::kPrefix;

char const* const kShmSig = "/dev/shmem/sigBootIfs.bin";
char const* const kOldSig = "/var/opt/sys/sigBootIFS.old";
char const* const kScript = "/var/opt/sys/backupBootIFS.sh";
char const* const kShmScript = "/dev/shmem/recoverBootIfs.sh";

tZyUInt32 const kErrContent = 0x1200;
tZyUInt32 const kErrKeys = 0x3013;
tZyUInt32 const kErrMemory = 0x3017;
tZyUInt32 const kErrBackup = 0x3020;
tZyUInt32 const kErrNoSpace = 0x302A;

bool signatureWanted(IZySWDLBaseData* o)
{
    CZyString const s = o->getValue(KEY_Signature);
    return s == "yes" || s == "IFS";
}

std::string format(char const* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(char const* f, ...)
{
    char text[512];
    va_list args;
    va_start(args, f);
    vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}
} // namespace

CZyJobNORFlashJacintoProgram::CZyJobNORFlashJacintoProgram(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mCurrentAddr(0), mBlockSize(DEFAULT_BLOCK_SIZE), mProgrammed(0), mResult(0),
      mPartition(0), mCrc(0xFFFFFFFFu), mInitialised(false), mCurrentBootAddr(DEFAULT_BOOT_ADDRESS), mB1(0), mB2(0),
      mE1(0), mE2(0), mOffset(0), mUnlock(false), mFlashBase(nullptr)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL NOR Jacinto] created");
}

CZyJobNORFlashJacintoProgram::~CZyJobNORFlashJacintoProgram()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL NOR Jacinto] deleted");
}

tZyUInt32 CZyJobNORFlashJacintoProgram::init(IZySWDLBaseData* object)
{
    CZyTraceScope scope(sInitDef);
    if (!object->isDataAvailable())
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program: cannot access data!");
        tZyUInt32 const failure = object->sourceFailure(kErrContent);
        return failure != 0 ? failure : kErrContent;
    }
    mOffset = object->hasKey(KEY_Offset) ? object->getValueHex(KEY_Offset) : 0;
    tZyUInt32 address = 0;
    CZyString const type = object->getValue(KEY_FsImageType);
    if (object->hasKey(KEY_FsImageType))
    {
        jacinto::SSlots slots;
        if (tZyUInt32 const r = jacinto::readSlots(object, scope, "Program", slots))
        {
            return r;
        }
        mB1 = slots.b1;
        mB2 = slots.b2;
        mE1 = slots.e1;
        mE2 = slots.e2;
        mCurrentBootAddr = slots.current;
        if (tZyUInt32 const r = jacinto::refuseUnknownSlot(type, slots, scope, "Program"))
        {
            return r;
        }
        if (type == "GW")
        {
            if (!object->hasKey(KEY_Offset))
            {
                SwdlJobsTrace::errorLog(scope,
                                        "[SWDL NOR Jacinto] Program: Key-Value pair missing: when using %s, %s is "
                                        "mandatory!",
                                        "GW", KEY_Offset);
                return kErrKeys;
            }
            address = slots.marker ? slots.otherBoot() : slots.runningBoot();
            scope.sendFormattedMessage(slots.marker ? "[SWDL NOR Jacinto] Program: we did an update of the boot block "
                                                      "before: so we write GW to new address @%Xh"
                                                    : "[SWDL NOR Jacinto] Program: we did no update of the boot "
                                                      "block before: so we must write GW to old address @%Xh",
                                       address + mOffset);
            scope.sendFormattedMessage("[SWDL NOR Jacinto] Program %s: address=%Xh (base=%Xh, offset=%Xh), size=%Xh",
                                       "GW", address, mCurrentBootAddr, mOffset, object->getByteSize());
        }
        else if (type == "IFS")
        {
            address = slots.otherBoot();
        }
        else
        {
            address = slots.marker ? slots.otherAppl() : slots.runningAppl();
            scope.sendFormattedMessage(slots.marker ? "[SWDL NOR Jacinto] Program: we did an update of the boot block "
                                                      "before: so we can overwrite old block @%Xh,offset=%Xh with "
                                                      "new EFS"
                                                    : "[SWDL NOR Jacinto] Program: we did no update of the boot "
                                                      "block before: so we must write new EFS to old address "
                                                      "@%Xh,offset=%Xh",
                                       address, mOffset);
        }
    }
    else
    {
        if (!object->hasKey(KEY_Address))
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program: key %s must be available!", KEY_Address);
            return kErrKeys;
        }
        address = object->getValueHex(KEY_Address);
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: %s=%Xh, mCurrentAddr=%Xh, mOffset=%Xh", KEY_Address,
                                   address, mCurrentAddr, mOffset);
    }
    mCurrentAddr = address + mOffset;
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: current address=%Xh", mCurrentAddr);
    setInitialProgress(object->getByteSize());
    try
    {
        mBlock.assign(mBlockSize, 0);
    }
    catch (std::bad_alloc const&)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program: cannot allocate %Xh Bytes for flashing...",
                                mBlockSize);
        return kErrMemory;
    }
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: addr=%Xh, size=%Xh, FS info=%s", mCurrentAddr,
                               object->getByteSize(), object->hasKey(KEY_FsImageType) ? type.getBuffer() : "(none)");
    return 0;
}

void CZyJobNORFlashJacintoProgram::end(tZyUInt32 result)
{
    if (mFlashBase != nullptr)
    {
        mFlashBase->deleteReadbackBuffer();
    }
    finish(result);
}

void CZyJobNORFlashJacintoProgram::execute()
{
    CZyTraceScope scope(sExecuteDef);
    IZySWDLBaseData* const object = getDataObject();
    char const* const name = object->getName().getBuffer();
    scope.sendFormattedMessage("[SWDL NOR Jacinto] JOB : I have to Program the flash for dataObject %s", name);
    if (!mInitialised)
    {
        mResult = init(object);
        mInitialised = true;
    }
    if (mResult != 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program (%s): preceeding error!", name);
        end(mResult);
        return;
    }
    if (mPartition == 0)
    {
        CZyString const tag = object->getTargetTag();
        mPartition = parseFlashPartition(tag);
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: trying to get partition information from key %s, "
                                   "value %s avaiable",
                                   tag.getBuffer(), mPartition != 0 ? "" : "not");
        if (mPartition == 0)
        {
            mPartition = parseFlashPartition(object->getValue(KEY_Partition));
            scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: trying to get partition information from key %s, "
                                       "value %s avaiable",
                                       KEY_Partition, mPartition != 0 ? "" : "not");
        }
        if (mPartition == 0)
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program: unable to Parse FLASH Tag %s for Partition",
                                    tag.getBuffer());
            end(kErrContent);
            return;
        }
    }
    mUnlock = object->getValue(KEY_Unlock) == "yes";
    mFlashBase = CZyFlashBaseMgr::getInstance().GetFlashBase(mPartition, mUnlock);
    if (mFlashBase == nullptr)
    {
        SwdlJobsTrace::errorLog(scope,
                                "[SWDL NOR Jacinto] Program (%s): unable to get FlashBase for "
                                "CGSwdlDevCtrlConfig::eFLASH_P%d",
                                name, mPartition - 1);
        end(kErrKeys);
        return;
    }
    tZyUInt32 const sector = mFlashBase->getFlashSectorSize();
    if (sector != 0 && sector != mBlockSize)
    {
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: (default?) buffersize %Xh not equal flash page size "
                                   "%Xh, so reallocate memory",
                                   mBlockSize, sector);
        mBlockSize = sector;
        try
        {
            mBlock.assign(mBlockSize, 0);
        }
        catch (std::bad_alloc const&)
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program: cannot re-allocate %Xh Bytes for flashing...",
                                    mBlockSize);
            end(kErrMemory);
            return;
        }
    }
    tZyUInt32 const n = object->readData(mBlock.data(), mBlockSize);
    if (n > 0)
    {
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program (%s): got %Xh bytes of data!", name, n);
        if (signatureWanted(object))
        {
            scope.sendFormattedMessage("[SWDL NOR Jacinto] Program (%s): flashing signature at %Xh - do a backup of "
                                       "old signature at %Xh before",
                                       name, mCurrentAddr, mCurrentBootAddr);
            if (tZyUInt32 const r = backupSignature(mFlashBase, mCurrentBootAddr, mCurrentAddr))
            {
                removeBackups();
                end(r);
                return;
            }
        }
        CGSwdlToolbox::crc32Update(n, mCrc, mBlock.data(), false);
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program (%s): flashing %X bytes @%Xh, partition=%d, CRC=%08Xh",
                                   name, n, mCurrentAddr, mPartition - 1, mCrc);
        if (tZyUInt32 const r = mFlashBase->FlashRawWrite(mCurrentAddr, n, mBlock.data()))
        {
            removeBackups();
            end(r);
            return;
        }
        mCurrentAddr += n;
        mProgrammed += n;
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program (%s): the new startAddress for further flashing is "
                                   "%Xh, flashed bytes total=%Xh",
                                   name, mCurrentAddr, mProgrammed);
        progress(n);
        return;
    }
    if (tZyUInt32 const failure = object->sourceFailure(kErrContent))
    {
        removeBackups();
        end(failure);
        return;
    }
    tZyUInt32 const size = object->getByteSize();
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program (%s): readBytes=0, Flashed bytes total=%Xh, should be %Xh",
                               name, mProgrammed, size);
    tZyUInt32 result = 0;
    if (mProgrammed != size)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program (%s): READ ERROR DETECTED!!", name);
        // The backup belongs to an image that never completed.
        removeBackups();
        result = kErrContent;
    }
    else if (signatureWanted(object))
    {
        result = invalidateSignature(mFlashBase, mCurrentBootAddr);
    }
    end(result);
}

tZyUInt32 CZyJobNORFlashJacintoProgram::backupSignature(CZyFlashBase* base, tZyUInt32 current, tZyUInt32 write)
{
    CZyTraceScope scope(sBackupDef);
    if (base == nullptr)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] SWDL Panic: NULL-pointer for flash base!");
        return kErrMemory;
    }
    tZyUInt32 const sector = base->getFlashSectorSize();
    if (sector < 4)
    {
        return 0;
    }
    std::vector<tZyUInt8> data;
    try
    {
        data.assign(sector, 0);
    }
    catch (std::bad_alloc const&)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program: no memory");
        return kErrMemory;
    }
    if (base->FlashRawRead(current, sector, data.data()) != 0)
    {
        SwdlJobsTrace::errorLog(
            scope, "[SWDL NOR Jacinto] Program: cannot check for IFS/EFS header @addr %Xh, header is not invalidated",
            current);
        return kErrMemory;
    }
    if (!jacinto::headerMagic(data.data()))
    {
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: no IFS/EFS header found @addr %Xh so nothing "
                                   "invalidated, backup isn't created either",
                                   current);
        return 0;
    }
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: Write backup data to %s", kOldSig);
    int file = CZySWDLFileAccessHelper::open(kOldSig, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0)
    {
        int const e = errno;
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Cannot create backup %s, errno=%d(%s)", kOldSig, e,
                                strerror(e));
        return kErrBackup;
    }
    tZyInt32 const written = CZySWDLFileAccessHelper::write(file, data.data(), sector);
    int const writeErrno = errno;
    CZySWDLFileAccessHelper::close(file);
    if (written != static_cast<tZyInt32>(sector))
    {
        tZyUInt32 const r = writeErrno == ENOSPC ? kErrNoSpace : kErrMemory;
        SwdlJobsTrace::errorLog(scope,
                                "[SWDL NOR Jacinto] Cannot write backup file %s, len: soll=%Xh/ist=%Xh, errno=%d(%s), "
                                "SWDL error=%Xh",
                                kOldSig, sector, static_cast<tZyUInt32>(written), writeErrno, strerror(writeErrno), r);
        return r;
    }
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: Creating backup script %s", kScript);
    int script = CZySWDLFileAccessHelper::open(kScript, O_WRONLY | O_CREAT | O_TRUNC, 0700);
    if (script < 0)
    {
        int const e = errno;
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Cannot create backup script %s, errno=%d(%s)", kScript, e,
                                strerror(e));
        return kErrBackup;
    }
    char const* const device = mPartition == 2 ? "/dev/fs1" : mPartition == 3 ? "/dev/fs2" : "/dev/fs0";
    // The script runs outside this process: files by their own paths, the
    // device by its served name.
    std::string const shmSig = plat_native_path(kShmSig);
    std::string const oldSig = plat_native_path(kOldSig);
    std::string const scriptPath = plat_native_path(kScript);
    std::string const shmScript = plat_native_path(kShmScript);
    char const* const ss = shmSig.c_str();
    std::vector<std::string> const lines = {
        "#!/bin/ksh",
        "PATH=$PATH:/bin:/opt/sys/bin/:.",
        format("if [ $1 = \"%s\" ] ; then", "flashit"),
        format("  if [ ! -e %s ] ; then", ss),
        format("    echo \"No data to backup BootIFS: %s missing!\"", ss),
        "    exit 1",
        "   fi",
        format("  echo \"Restoring old BootIFS signature at 0x%X with %s and invalidating current one at 0x%X...\"",
               current, ss, write),
        "  sleep 5",
        format("  echo \"flashit -v -p %s -a 0x%X -e 0x%X\"", device, current, sector),
        format("  flashit -v -p %s -a 0x%X -e 0x%X", device, current, sector),
        "  if [ $? -ne 0 ] ; then",
        format("    echo \"Error erasing address 0x%X...\"", current),
        "    exit 1",
        "  fi",
        format("  echo \"flashit -v -p %s -a 0x%X -f %s\"", device, current, ss),
        format("  flashit -v -p %s -a 0x%X -f %s", device, current, ss),
        "  if [ $? -ne 0 ] ; then",
        format("    echo \"Error restoring old BootIFS at 0x%X...\"", current),
        "    exit 1",
        "  fi",
        format("  echo \"flashit -v -p %s -a 0x%X -e 0x%X\"", device, write, sector),
        format("  flashit -v -p %s -a 0x%X -e 0x%X", device, write, sector),
        "  if [ $? -ne 0 ] ; then",
        format("    echo \"Error invalidating current BootIFS at 0x%X...\"", write),
        "    exit 1",
        "  fi",
        format("  rm %s", scriptPath.c_str()),
        format("  rm %s", oldSig.c_str()),
        "  exit 0",
        "fi",
        "echo \"Copying necessary data to /dev/shmem...\"",
        format("if [ ! -e \"%s\" ] ; then", oldSig.c_str()),
        format(" echo \"No data to backup BootIFS: %s missing!\"", oldSig.c_str()),
        " exit 1",
        "fi",
        format("cp %s %s", oldSig.c_str(), ss),
        format("cp %s %s", scriptPath.c_str(), shmScript.c_str()),
        "echo \"Run recovery...\"",
        format("%s %s", shmScript.c_str(), "flashit"),
    };
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: Content of backup script %s (%d lines):", kScript,
                               static_cast<int>(lines.size()));
    tZyUInt32 result = 0;
    int number = 0;
    for (std::string const& l : lines)
    {
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: line #%d=%s", ++number, l.c_str());
        std::string const line = l + "\n";
        tZyInt32 const n = CZySWDLFileAccessHelper::write(script, line.data(), static_cast<tZyUInt32>(line.size()));
        if (n != static_cast<tZyInt32>(line.size()))
        {
            int const e = errno;
            tZyUInt32 const r = result == 0 && e == ENOSPC ? kErrNoSpace : kErrBackup;
            SwdlJobsTrace::errorLog(scope,
                                    "[SWDL NOR Jacinto] Did not write complete line of backupscript %s: soll=%d, "
                                    "ist=%d, errno=%d(%s), SWDL error=%Xh",
                                    kScript, static_cast<int>(line.size()), static_cast<int>(n), e, strerror(e), r);
            if (result == 0)
            {
                result = r;
            }
        }
    }
    CZySWDLFileAccessHelper::close(script);
    return result;
}

tZyUInt32 CZyJobNORFlashJacintoProgram::invalidateSignature(CZyFlashBase* base, tZyUInt32 current)
{
    CZyTraceScope scope(sInvalidateDef);
    if (base == nullptr)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] SWDL Panic: NULL-pointer for flash base!");
        return kErrMemory;
    }
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: invalidate old IFS/EFS header @addr=%Xh, size=%Xh, "
                               "partition=%d",
                               current, 4, mPartition - 1);
    tZyUInt8 header[4];
    if (tZyUInt32 const r = base->FlashRawRead(current, sizeof header, header))
    {
        SwdlJobsTrace::errorLog(
            scope, "[SWDL NOR Jacinto] Program: cannot check for IFS/EFS header @addr %Xh, header is not invalidated",
            current);
        return r;
    }
    if (!jacinto::headerMagic(header))
    {
        scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: no IFS/EFS header found @addr %Xh so nothing "
                                   "invalidated",
                                   current);
        return 0;
    }
    tZyUInt8 const zeros[4] = {};
    if (tZyUInt32 const r = base->FlashRawWrite(current, sizeof zeros, zeros))
    {
        int const e = errno;
        scope.sendFormattedError("[SWDL NOR Jacinto] Program: error (errno=%d(%s)) while invalidating old IFS "
                                 "signature! Check if old IFS is still valid.",
                                 e, strerror(e));
        if (base->FlashRawRead(current, sizeof header, header) != 0 || jacinto::headerMagic(header))
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL NOR Jacinto] Program: Error while invalidating old IFS signature, "
                                           "new IFS is valid, old IFS _may_ still be valid!");
            return r;
        }
        scope.sendMessage("[SWDL NOR Jacinto] Program: Although error while invalidating old IFS signature it's "
                          "invalid. So ingore error!");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scope.sendFormattedMessage("[SWDL NOR Jacinto] Program: EFS invalid after erasing memory for IFS. Set marker %s "
                               "to remember to swap EFS adresses!",
                               jacinto::kMarker);
    int marker = CZySWDLFileAccessHelper::open(jacinto::kMarker, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (marker < 0)
    {
        SwdlJobsTrace::errorLog(scope,
                                "[SWDL NOR Jacinto] SWDL Panic: cannot set marker %s to remember to swap EFS "
                                "adresses! Continue and hope that there will come a reset ASAF...",
                                jacinto::kMarker);
    }
    else
    {
        CZySWDLFileAccessHelper::close(marker);
    }
    return 0;
}

void CZyJobNORFlashJacintoProgram::removeBackups()
{
    CZyTraceScope scope(sRemoveDef);
    for (char const* path : {kScript, kOldSig})
    {
        if (CZySWDLFileAccessHelper::unlink(path) != 0)
        {
            int const e = errno;
            scope.sendFormattedError("[SWDL NOR Jacinto] Program: error (errno=%d(%s)), cannot remove backup scripts!",
                                     e, strerror(e));
            return;
        }
    }
}
