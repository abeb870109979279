// Raw NOR access through the flash driver's device: driver start, sizes,
// unlock, erase with blank check, write with read-back verify.
#include <swdljobs/ZyFlashBase.hpp>

#include <swdl_slave/PSwdlDevCtrlConfig.hpp>

#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "../common/JobTrace.hpp"

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <plat/fd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>

namespace
{
#define FB_SCOPE SWDLJOBS_SCOPE("CZyFlashBase")
CZyTraceScopeDef sDtorDef(FB_SCOPE, "dtor");
CZyTraceScopeDef sInitDef(FB_SCOPE, "Init");
CZyTraceScopeDef sSectorDef(FB_SCOPE, "getFlashSectorSize");
CZyTraceScopeDef sReadDef(FB_SCOPE, "FlashRawRead");
CZyTraceScopeDef sWriteDef(FB_SCOPE, "FlashRawWrite");
CZyTraceScopeDef sEraseDef(FB_SCOPE, "FlashRawErase");
CZyTraceScopeDef sTargetDef(FB_SCOPE, "FlashRawErase_Target");
CZyTraceScopeDef sCheckDef(FB_SCOPE, "FlashRawErase_Check");
CZyTraceScopeDef sRunningDef(FB_SCOPE, "isDriverRunning");
CZyTraceScopeDef sFreeDef(FB_SCOPE, "deleteReadbackBuffer");
CZyTraceScopeDef sUnlockDef(FB_SCOPE, "doUnlock");
CZyTraceScopeDef sMgrDef(SWDLJOBS_SCOPE("CZyFlashBaseMgr"), "GetFlashBase");

// A driver that was started but does not serve yet after the pause is
// given this much longer, while it runs: a loaded machine starts slowly.
int const kDriverGraceMs = 5000;
int const kDriverPollMs = 50;

int const kErrRead = 0x1200;
int const kErrErase = 0x3018;
int const kErrWrite = 0x3019;
int const kErrRange = 0x3022;

tZyUInt32 le32(tZyUInt8 const* b, int word)
{
    tZyUInt8 const* p = b + 4 * word;
    return static_cast<tZyUInt32>(p[0]) | static_cast<tZyUInt32>(p[1]) << 8 | static_cast<tZyUInt32>(p[2]) << 16 |
           static_cast<tZyUInt32>(p[3]) << 24;
}

void putLe32(tZyUInt8* b, int word, tZyUInt32 v)
{
    tZyUInt8* p = b + 4 * word;
    p[0] = static_cast<tZyUInt8>(v);
    p[1] = static_cast<tZyUInt8>(v >> 8);
    p[2] = static_cast<tZyUInt8>(v >> 16);
    p[3] = static_cast<tZyUInt8>(v >> 24);
}

// Positions the handle; 64-bit offsets, as the flash may reach 4 GiB.
bool seekTo(int handle, tZyUInt32 address)
{
    return plat_lseek(handle, static_cast<off_t>(address), SEEK_SET) == static_cast<off_t>(address);
}
} // namespace

tZyUInt32 parseFlashPartition(CZyString const& text)
{
    std::string const t = text.getBuffer() != nullptr ? text.getBuffer() : "";
    if (t.find("P0") != std::string::npos)
    {
        return 1;
    }
    if (t.find("P1") != std::string::npos)
    {
        return 2;
    }
    if (t.find("P2") != std::string::npos)
    {
        return 3;
    }
    return 0;
}

CZyFlashBase::CZyFlashBase() : mInitialised(false), mReadback(nullptr), mReadbackSize(0), mUnlocked(false), mHandle(-1)
{
}

CZyFlashBase::~CZyFlashBase()
{
    // Only the manager deletes these, at process exit, when the platform's
    // connections may be gone already: a descriptor still open (a job that
    // did not end) goes with the process.
    if (mReadback != nullptr)
    {
        CZyTraceScope(sDtorDef).sendFormattedMessage("[SWDL Flash Base] delete readback-buffer %p (size=%Xh)",
                                                     static_cast<void*>(mReadback), mReadbackSize);
    }
    delete[] mReadback;
}

bool CZyFlashBase::Init(tZyUInt32 partition, bool unlock)
{
    CZyTraceScope scope(sInitDef);
    if (mInitialised)
    {
        if (unlock)
        {
            doUnlock();
        }
        return true;
    }
    TZyVector<SFlashDriverConfig> records;
    {
        CPSwdlDevCtrlConfig config;
        config.getFlashDriverConfigs(records);
    }
    bool found = false;
    for (size_t i = 0; i < records.size() && !found; ++i)
    {
        if (records[i].index == partition)
        {
            mConfig = records[i];
            found = true;
        }
    }
    if (!found)
    {
        SwdlJobsTrace::errorLog(
            scope, "[SWDL Flash Base] Unable to find configuration for Flash driver -> check configuration");
        return false;
    }
    pid_t started = -1;
    if (!isDriverRunning())
    {
        char name[32];
        snprintf(name, sizeof name, "Partition%d", static_cast<int>(partition) - 1);
        scope.sendFormattedMessage("[SWDL Flash Base] Initializeing flash driver, using following Parameters from "
                                   "config:\nPartition: %s\nFlashSectorSize: 0x%x\nFlashSize: 0x%x\nDrvCmdLineStr: "
                                   "%s\nExpected drv mountpoint: %s",
                                   name, mConfig.sectorSize, mConfig.flashSize, mConfig.startCommand.getBuffer(),
                                   mConfig.device.getBuffer());
        errno = 0;
        started = CGSwdlToolbox::SwdlSpawn(mConfig.startCommand);
        if (started < 0)
        {
            int const e = errno;
            SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Error starting flashdriver using %s, ernno=%d(%s)",
                                    mConfig.startCommand.getBuffer(), e, strerror(e));
            return false;
        }
        scope.sendFormattedMessage("[SWDL Flash Base] Flashdriver started, PID=%d, cmd=%s", static_cast<int>(started),
                                   mConfig.startCommand.getBuffer());
        ZyOperatingSystem::sleepMs(DRIVER_START_PAUSE_MS);
    }
    CZyIODevice device;
    bool opened = device.open(mConfig.device.getBuffer(), CZyIODevice::ACCESS_READ_WRITE);
    for (int waited = 0; !opened && started > 0 && waited < kDriverGraceMs && ::kill(started, 0) == 0;
         waited += kDriverPollMs)
    {
        ZyOperatingSystem::sleepMs(kDriverPollMs);
        opened = device.open(mConfig.device.getBuffer(), CZyIODevice::ACCESS_READ_WRITE);
    }
    if (!opened)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Can't open %s", mConfig.device.getBuffer());
        return false;
    }
    tZyUInt8 info[16] = {};
    if (!device.devctl(static_cast<int>(DCMD_F3S_ARRAYINFO), info, sizeof info, nullptr, DEVCTL_TIMEOUT_MS))
    {
        scope.sendFormattedWarning("[SWDL Flash Base] DCMD_F3S_ARRAYINFO failed, using default flash sizes");
    }
    else if (le32(info, 2) != 0)
    {
        mConfig.sectorSize = le32(info, 2);
        mConfig.flashSize = le32(info, 1);
    }
    else
    {
        scope.sendFormattedWarning("[SWDL Flash Base] sector size is zero (?), using default flash sizes");
    }
    mInitialised = true;
    device.close();
    scope.sendFormattedMessage("[SWDL Flash Base] Flashsize=0x%08X(%dMB), Sector size=0x%08x(%dkB)", mConfig.flashSize,
                               static_cast<int>(mConfig.flashSize >> 20), mConfig.sectorSize,
                               static_cast<int>(mConfig.sectorSize >> 10));
    if (unlock)
    {
        doUnlock();
    }
    return true;
}

tZyUInt32 CZyFlashBase::getFlashSectorSize()
{
    if (!mInitialised)
    {
        CZyTraceScope(sSectorDef)
            .sendFormattedError("[SWDL Flash Base] Not initialized: returning invalid SectorSize (%Xh)",
                                mConfig.sectorSize);
    }
    return mConfig.sectorSize;
}

bool CZyFlashBase::isDriverRunning()
{
    CZyTraceScope scope(sRunningDef);
    CZyIODevice device;
    if (device.open(mConfig.device.getBuffer(), CZyIODevice::ACCESS_READ_WRITE))
    {
        device.close();
        scope.sendMessage("[SWDL Flash Base] Flash Driver is already running");
        return true;
    }
    scope.sendFormattedMessage("[SWDL Flash Base] %s not available: Flash Driver is NOT running -> we have to start it",
                               mConfig.device.getBuffer());
    return false;
}

void CZyFlashBase::doUnlock()
{
    CZyTraceScope scope(sUnlockDef);
    char const* const path = mConfig.device.getBuffer();
    if (mUnlocked)
    {
        scope.sendFormattedMessage("[SWDL Flash Base] Did already unlock flash %s", path);
        return;
    }
    scope.sendFormattedMessage("[SWDL Flash Base] Have to unlock flash %s", path);
    CZyIODevice device;
    if (!device.open(path, CZyIODevice::ACCESS_WRITE))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Cannot open %s for unlocking", path);
        return;
    }
    tZyUInt8 info[40] = {};
    if (!device.devctl(static_cast<int>(DCMD_F3S_PARTINFO), info, sizeof info, nullptr, DEVCTL_TIMEOUT_MS))
    {
        int const e = errno;
        scope.sendFormattedWarning(
            "[SWDL Flash Base] DCMD_F3S_PARTINFO on %s failed, errno=%d(%s). Trying DCMD_F3S_ARRAYINFO.", path, e,
            strerror(e));
        memset(info, 0, sizeof info);
        if (!device.devctl(static_cast<int>(DCMD_F3S_ARRAYINFO), info, sizeof info, nullptr, DEVCTL_TIMEOUT_MS))
        {
            int const e2 = errno;
            scope.sendFormattedWarning("[SWDL Flash Base] DCMD_F3S_ARRAYINFO on %s failed, errno=%d(%s). Try to "
                                       "continue...",
                                       path, e2, strerror(e2));
        }
    }
    tZyUInt32 const total = le32(info, 1);
    tZyUInt32 const unit = le32(info, 2);
    scope.sendFormattedMessage("[SWDL Flash Base] Flash %s: total size=%Xh, unit size=%Xh", path, total, unit);
    tZyUInt8 status[4] = {};
    if (device.devctl(static_cast<int>(DCMD_F3S_UNLOCKALL), status, sizeof status, nullptr, DEVCTL_TIMEOUT_MS))
    {
        scope.sendFormattedMessage("[SWDL Flash Base] DCMD_F3S_UNLOCKALL on %s OK, status=%Xh", path, le32(status, 0));
        mUnlocked = true;
        device.close();
        return;
    }
    int const e = errno;
    scope.sendFormattedWarning("[SWDL Flash Base] DCMD_F3S_UNLOCKALL on %s failed, status=%Xh, errno=%d(%s). Try "
                               "DCMD_F3S_UNLOCK.",
                               path, le32(status, 0), e, strerror(e));
    scope.sendFormattedMessage("[SWDL Flash Base] Unlock %s using devctl(): offset=%Xh, size=%Xh, part size=%Xh", path,
                               0u, total, unit);
    if (unit != 0)
    {
        for (tZyUInt64 offset = 0; offset < total; offset += unit)
        {
            tZyUInt8 request[12] = {};
            putLe32(request, 1, static_cast<tZyUInt32>(offset));
            putLe32(request, 2, unit);
            if (device.devctl(static_cast<int>(DCMD_F3S_UNLOCK), request, sizeof request, nullptr, DEVCTL_TIMEOUT_MS))
            {
                scope.sendFormattedMessage(
                    "[SWDL Flash Base] DCMD_F3S_UNLOCK %s OK (offset=%Xh, limit=%Xh): status=%Xh", path,
                    static_cast<tZyUInt32>(offset), unit, le32(request, 0));
            }
            else
            {
                int const ue = errno;
                scope.sendFormattedWarning("[SWDL Flash Base] DCMD_F3S_UNLOCK on %s (offset=%Xh, limit=%Xh) failed, "
                                           "status=%Xh, errno %d(%s)",
                                           path, static_cast<tZyUInt32>(offset), unit, le32(request, 0), ue,
                                           strerror(ue));
            }
        }
    }
    mUnlocked = true;
    device.close();
}

bool CZyFlashBase::inFlash(tZyUInt32 address, tZyUInt32 length) const
{
    return static_cast<tZyUInt64>(address) + length <= mConfig.flashSize;
}

bool CZyFlashBase::reserve(tZyUInt32 length, char const* allocated, char const* reallocated)
{
    if (mReadback != nullptr && mReadbackSize >= length)
    {
        return true;
    }
    char const* const text = mReadback == nullptr ? allocated : reallocated;
    delete[] mReadback;
    mReadback = nullptr;
    mReadbackSize = 0;
    mReadback = new (std::nothrow) tZyUInt8[length == 0 ? 1 : length];
    if (mReadback == nullptr)
    {
        return false;
    }
    mReadbackSize = length;
    CZyTraceScope(sCheckDef).sendFormattedMessage(text, static_cast<void*>(mReadback), length);
    return true;
}

tZyUInt32 CZyFlashBase::readAll(int handle, tZyUInt8* destination, tZyUInt32 length)
{
    tZyUInt32 done = 0;
    while (done < length)
    {
        tZyUInt32 const piece = length - done < TRANSFER_MAX ? length - done : static_cast<tZyUInt32>(TRANSFER_MAX);
        tZyInt32 const got = CZySWDLFileAccessHelper::read(handle, destination + done, piece);
        if (got <= 0)
        {
            break;
        }
        done += static_cast<tZyUInt32>(got);
        if (static_cast<tZyUInt32>(got) != piece)
        {
            break;
        }
    }
    return done;
}

tZyUInt32 CZyFlashBase::FlashRawRead(tZyUInt32 address, tZyUInt32 length, tZyUInt8* destination)
{
    CZyTraceScope scope(sReadDef);
    if (!mInitialised)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Init CZyFlashBase before using FlashRawRead");
        return kErrWrite;
    }
    if (destination == nullptr)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base]FlashRawRead: 0==pDestAdr");
        return kErrWrite;
    }
    if (!inFlash(address, length))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Flash read 0x%08X + 0x%X is out of range", address, length);
        return kErrRange;
    }
    if (!openAt(address, scope, "[SWDL Flash Base] mFlashMountPoint: %s",
                "[SWDL Flash Base] lseek flash Address: %08X"))
    {
        return kErrWrite;
    }
    tZyUInt32 const got = readAll(mHandle, destination, length);
    if (got != length)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Error: %Xh bytes read != %Xh rdLen", got, length);
        closeDevice();
        return kErrRead;
    }
    return 0;
}

tZyUInt32 CZyFlashBase::FlashRawErase(tZyUInt32 address, tZyUInt32 size)
{
    CZyTraceScope scope(sEraseDef);
    if (!mInitialised)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Init CZyFlashBase before using FlashRawErase");
        return kErrWrite;
    }
    tZyUInt32 result = FlashRawErase_Target(address, size);
    tZyUInt64 const end = static_cast<tZyUInt64>(address) + size;
    for (tZyUInt64 a = address; result == 0 && a < end; a += mConfig.sectorSize)
    {
        tZyUInt32 const n =
            end - a < mConfig.sectorSize ? static_cast<tZyUInt32>(end - a) : static_cast<tZyUInt32>(mConfig.sectorSize);
        scope.sendFormattedMessage("[SWDL] FlashRawErase: blank check, addr=%Xh, size=%Xh", static_cast<tZyUInt32>(a),
                                   n);
        result = FlashRawErase_Check(static_cast<tZyUInt32>(a), n);
    }
    return result;
}

tZyUInt32 CZyFlashBase::FlashRawErase_Target(tZyUInt32 address, tZyUInt32 size)
{
    CZyTraceScope scope(sTargetDef);
    char const* const path = mConfig.device.getBuffer();
    tZyUInt64 const end = static_cast<tZyUInt64>(address) + size;
    if (!mInitialised || mConfig.sectorSize == 0)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Init CZyFlashBase before using FlashRawErase");
        return kErrWrite;
    }
    if (end > mConfig.flashSize)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Flash erase 0x%08X .. 0x%08llX is out of range", address,
                                static_cast<unsigned long long>(end));
        return kErrRange;
    }
    scope.sendFormattedMessage("[SWDL Flash Base] OPEN %s ", path);
    CZyIODevice device;
    bool opened = false;
    for (int attempt = 1; attempt <= ATTEMPTS && !opened; ++attempt)
    {
        opened = device.open(path, CZyIODevice::ACCESS_READ_WRITE);
        if (!opened)
        {
            scope.sendFormattedWarning("[SWDL Flash Base] Attempt %d: could not open %s", attempt, path);
            ZyOperatingSystem::sleepMs(ATTEMPT_PAUSE_MS);
        }
    }
    if (!opened)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Can't open %s", path);
        return kErrErase;
    }
    tZyUInt32 const unit = mConfig.sectorSize;
    tZyUInt32 result = 0;
    int erased = 0;
    for (tZyUInt64 s = static_cast<tZyUInt64>(address) / unit * unit; s < end && result == 0; s += unit)
    {
        tZyUInt64 const last = s + unit - 1;
        scope.sendFormattedMessage("[SWDL Flash Base] Erasing 0x%08X .. 0x%08X [%08X] ", static_cast<tZyUInt32>(s),
                                   static_cast<tZyUInt32>(last), static_cast<tZyUInt32>(last / unit * unit + unit - 1));
        for (int attempt = 1;; ++attempt)
        {
            tZyUInt8 request[12] = {};
            putLe32(request, 1, static_cast<tZyUInt32>(s));
            putLe32(request, 2, unit);
            if (device.devctl(static_cast<int>(DCMD_F3S_ERASE), request, sizeof request, nullptr, DEVCTL_TIMEOUT_MS))
            {
                break;
            }
            int const e = errno;
            if (attempt >= ATTEMPTS)
            {
                SwdlJobsTrace::errorLog(scope,
                                        "\n[SWDL Flash Base] DCMD_F3S_ERASE failed!!!devctl(%d,(status=%Xh,offset=%Xh,"
                                        "limit=%Xh),%d,0,5000) (DCMD_F3S_ERASE) returned %s, errno=%d(%s)",
                                        static_cast<int>(DCMD_F3S_ERASE), le32(request, 0), le32(request, 1),
                                        le32(request, 2), 12, "false", e, strerror(e));
                result = kErrErase;
                break;
            }
            scope.sendFormattedWarning("\n[SWDL Flash Base] Attempt %d: DCMD_F3S_ERASE failed, devctl(%d,(status=%Xh,"
                                       "offset=%Xh,limit=%Xh),%d,0,5000) (DCMD_F3S_ERASE) returned %s, errno=%d(%s)",
                                       attempt, static_cast<int>(DCMD_F3S_ERASE), le32(request, 0), le32(request, 1),
                                       le32(request, 2), 12, "false", e, strerror(e));
            ZyOperatingSystem::sleepMs(ATTEMPT_PAUSE_MS);
        }
        if (result == 0)
        {
            scope.sendFormattedMessage("FLASH : p=%d", erased);
            ++erased;
        }
    }
    ZyOperatingSystem::sleepMs(10);
    device.close();
    ZyOperatingSystem::sleepMs(200);
    return result;
}

tZyUInt32 CZyFlashBase::FlashRawErase_Check(tZyUInt32 address, tZyUInt32 length)
{
    CZyTraceScope scope(sCheckDef);
    if (!mInitialised)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Init CZyFlashBase before using FlashRawErase_Check");
        return kErrWrite;
    }
    if (!inFlash(address, length))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Blank check 0x%08X + 0x%X is out of range", address, length);
        return kErrRange;
    }
    if (!openAt(address, scope, "[SWDL Flash Base] fopen->check mFlashMountPoint: %s",
                "[SWDL Flash Base] fseek->check SectorBeginAbsAdr: %08X"))
    {
        return kErrErase;
    }
    tZyUInt32 result = 0;
    if (!reserve(length, "[SWDL Flash Base] FlashRawEraseCheck: Allocated re-usable readback-buffer %p, size=%Xh",
                 "[SWDL Flash Base] FlashRawEraseCheck: Re-allocated re-usable readback-buffer %p, size=%Xh"))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] FlashRawEraseCheck: alloc");
        result = kErrErase;
    }
    else
    {
        tZyUInt32 const got = readAll(mHandle, mReadback, length);
        if (got != length)
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] fread TstAdr: %s bytesread = %d",
                                    mConfig.device.getBuffer(), static_cast<int>(got));
            result = kErrErase;
        }
        for (tZyUInt32 i = 0; result == 0 && i < length; ++i)
        {
            if (mReadback[i] != 0xFF)
            {
                SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] flash addr: %08X not empty", address + i);
                scope.sendFormattedError("[SWDL Flash Base] flash addr %08X \n", address + i);
                result = kErrErase;
            }
        }
    }
    if (result != 0)
    {
        closeDevice();
    }
    return result;
}

tZyUInt32 CZyFlashBase::FlashRawWrite(tZyUInt32 address, tZyUInt32 length, tZyUInt8 const* source)
{
    CZyTraceScope scope(sWriteDef);
    char const* const path = mConfig.device.getBuffer();
    if (!mInitialised)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Init CZyFlashBase before using FlashRawWrite");
        return kErrWrite;
    }
    if (source == nullptr)
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] pSrcAdr==NULL");
        return kErrRange;
    }
    if (!inFlash(address, length))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Flash write 0x%08X + 0x%X is out of range", address, length);
        return kErrRange;
    }
    if (!openAt(address, scope, "[SWDL Flash Base] Can't open %s", "[SWDL Flash Base] fseek flash location: %08X"))
    {
        return kErrWrite;
    }
    scope.sendFormattedMessage("[SWDL Flash Base] FlashRawWrite: write(addr=%Xh, len=%Xh)", address, length);
    // Pieces the driver takes in one request; a piece it accepts short ends
    // the write: the rest would land behind bytes it refused.
    for (tZyUInt32 done = 0; done < length;)
    {
        tZyUInt32 const piece = length - done < TRANSFER_MAX ? length - done : static_cast<tZyUInt32>(TRANSFER_MAX);
        ssize_t const n = plat_write(mHandle, source + done, piece);
        if (n < 0)
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Error on write");
            closeDevice();
            return kErrWrite;
        }
        if (static_cast<tZyUInt32>(n) != piece)
        {
            scope.sendFormattedError("[SWDL Flash Base] write length: %Xh", piece);
            SwdlJobsTrace::errorLog(scope,
                                    "[SWDL Flash Base] len: soll=%Xh, ist=%d/%Xh, addr=%d/%Xh, mountpoint=%s, "
                                    "databuffer=%p",
                                    length, static_cast<int>(done + n), done + static_cast<tZyUInt32>(n),
                                    static_cast<int>(address), address, path, static_cast<void const*>(source));
            closeDevice();
            return kErrWrite;
        }
        done += piece;
    }
    tZyUInt32 result = 0;
    if (!seekTo(mHandle, address))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Verify: Seek failed");
        result = kErrWrite;
    }
    else if (!reserve(length, "[SWDL Flash Base] FlashRawWrite: Allocated re-usable readback-buffer %p, size=%Xh",
                      "[SWDL Flash Base] FlashRawWrite: Re-allocated re-usable readback-buffer %p, size=%Xh"))
    {
        SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] FlashRawWrite: Could not allocate readback-buffer");
        result = kErrWrite;
    }
    else
    {
        scope.sendFormattedMessage("[SWDL Flash Base] FlashRawWrite: read(addr=%Xh, len=%Xh) for verify", address,
                                   length);
        if (readAll(mHandle, mReadback, length) != length)
        {
            SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Read error at verify");
            result = kErrWrite;
        }
        else if (memcmp(mReadback, source, length) == 0)
        {
            scope.sendMessage("[SWDL Flash Base] Block written and verified");
        }
        else
        {
            reportVerifyError(address, length, source);
            result = kErrWrite;
        }
    }
    if (result != 0)
    {
        closeDevice();
    }
    return result;
}

bool CZyFlashBase::openAt(tZyUInt32 address, CZyTraceScope const& scope, char const* openFailed, char const* seekFailed)
{
    if (mHandle < 0)
    {
        mHandle = CZySWDLFileAccessHelper::open(mConfig.device.getBuffer(), O_RDWR, 0);
    }
    if (mHandle < 0)
    {
        SwdlJobsTrace::errorLog(scope, openFailed, mConfig.device.getBuffer());
        return false;
    }
    if (!seekTo(mHandle, address))
    {
        SwdlJobsTrace::errorLog(scope, seekFailed, address);
        closeDevice();
        return false;
    }
    return true;
}

void CZyFlashBase::closeDevice()
{
    if (mHandle >= 0)
    {
        CZySWDLFileAccessHelper::close(mHandle);
    }
}

void CZyFlashBase::reportVerifyError(tZyUInt32 address, tZyUInt32 length, tZyUInt8 const* source)
{
    CZyTraceScope scope(sWriteDef);
    tZyUInt8 const* const got = mReadback;
    SwdlJobsTrace::errorLog(scope, "[SWDL Flash Base] Verify error after writing (addr=%Xh, len=%Xh)", address, length);
    if (length % 4 != 0)
    {
        scope.sendError("[SWDL Flash Base] Len not aligned");
    }
    if (address % 4 != 0)
    {
        scope.sendError("[SWDL Flash Base] Address not aligned");
    }
    int shown = 0;
    for (tZyUInt32 i = 0; i < length && shown < 4; ++i)
    {
        if (got[i] != source[i])
        {
            scope.sendFormattedError("[SWDL Flash Base] Verify Error@addr=%Xh: soll=%Xh, ist=%Xh", address + i,
                                     static_cast<unsigned>(source[i]), static_cast<unsigned>(got[i]));
            ++shown;
        }
    }
    // One bit per byte, the first of each eight in the highest bit.
    scope.sendError("[SWDL Flash Base] Error Bitmap");
    std::string line;
    tZyUInt32 const groups = length / 8;
    for (tZyUInt32 g = 0; g < groups; ++g)
    {
        unsigned bits = 0;
        for (int b = 0; b < 8; ++b)
        {
            bits |= got[g * 8 + b] != source[g * 8 + b] ? 0x80u >> b : 0u;
        }
        char pair[4];
        snprintf(pair, sizeof pair, "%02x", bits);
        line += pair;
        if (line.size() >= 200 || g + 1 == groups)
        {
            scope.sendFormattedError("[SWDL Flash Base] %s", line.c_str());
            line.clear();
        }
    }
    // Runs of differing and of equal bytes.
    int sequences = 0;
    int goodCount = 0;
    tZyUInt32 i = 0;
    while (i < length)
    {
        if (got[i] == source[i])
        {
            tZyUInt32 const start = i;
            while (i < length && got[i] == source[i])
            {
                ++i;
            }
            ++goodCount;
            if (goodCount <= 10)
            {
                char where[32];
                snprintf(where, sizeof where, "At %Xh", start);
                scope.sendFormattedMessage("[SWDL Flash Base] Good: %d %s  Last got: %x != %x Errlen: %d",
                                           static_cast<int>(i - start), where, static_cast<unsigned>(got[i - 1]),
                                           static_cast<unsigned>(source[i - 1]), 0);
            }
            continue;
        }
        tZyUInt32 const start = i;
        while (i < length && got[i] != source[i])
        {
            ++i;
        }
        ++sequences;
        std::string expected;
        std::string read;
        for (tZyUInt32 k = start; k < i && k < start + 8; ++k)
        {
            char b[4];
            snprintf(b, sizeof b, "%02X", static_cast<unsigned>(source[k]));
            expected += b;
            snprintf(b, sizeof b, "%02X", static_cast<unsigned>(got[k]));
            read += b;
        }
        char head[48];
        snprintf(head, sizeof head, "Err %d At %Xh", sequences, address + start);
        if (i == length)
        {
            scope.sendFormattedError("[SWDL Flash Base] %s, Last got: %x != %x, Errlen: %d", head,
                                     static_cast<unsigned>(got[i - 1]), static_cast<unsigned>(source[i - 1]),
                                     static_cast<int>(i - start));
        }
        scope.sendFormattedError("%s, Expected: %s, Got: %s", head, expected.c_str(), read.c_str());
    }
    if (goodCount != 0)
    {
        scope.sendFormattedMessage("[SWDL Flash Base] Good count: %d", goodCount);
    }
    scope.sendFormattedMessage("[SWDL Flash Base] Sequencecount: %d", sequences);
}

void CZyFlashBase::deleteReadbackBuffer()
{
    closeDevice();
    if (mReadback == nullptr)
    {
        return;
    }
    CZyTraceScope(sFreeDef).sendFormattedMessage(
        "[SWDL Flash Base] Free buffer: De-allocated readback-buffer %p (size=%Xh) as it's no "
        "longer in used...",
        static_cast<void*>(mReadback), mReadbackSize);
    delete[] mReadback;
    mReadback = nullptr;
    mReadbackSize = 0;
}

CZyFlashBaseMgr& CZyFlashBaseMgr::getInstance()
{
    static CZyFlashBaseMgr sInstance;
    return sInstance;
}

CZyFlashBaseMgr::~CZyFlashBaseMgr()
{
    reset();
}

void CZyFlashBaseMgr::reset()
{
    std::lock_guard<std::mutex> const guard(mLock);
    for (size_t i = 0; i < mBases.size(); ++i)
    {
        delete mBases[i];
    }
    mBases.clear();
}

CZyFlashBase* CZyFlashBaseMgr::GetFlashBase(tZyUInt32 partition, bool unlock)
{
    CZyTraceScope scope(sMgrDef);
    std::lock_guard<std::mutex> const guard(mLock);
    for (size_t i = 0; i < mBases.size(); ++i)
    {
        if (mBases[i] == nullptr)
        {
            scope.sendError("[SWDL Core] FlashBaseMgr: NULL-pointer for FlashBase!");
            return nullptr;
        }
        if (mBases[i]->getPartition() == partition)
        {
            if (unlock)
            {
                mBases[i]->doUnlock();
            }
            return mBases[i];
        }
    }
    CZyFlashBase* const base = new (std::nothrow) CZyFlashBase();
    if (base == nullptr)
    {
        scope.sendError("[SWDL Core] FlashBaseMgr: cannot create FlashBase!");
        return nullptr;
    }
    if (!base->Init(partition, unlock))
    {
        scope.sendError("[SWDL Core] FlashBaseMgr: cannot init FlashBase!");
        delete base;
        return nullptr;
    }
    mBases.push_back(base);
    return base;
}
