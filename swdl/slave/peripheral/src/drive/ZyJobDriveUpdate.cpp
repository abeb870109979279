// The optical drive's update through its flash service: one status poll a
// call of the worker.
#include <swdlperiph/ZyJobDriveUpdate.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>
#include <swdl_common/ZySWDLKeys.hpp>

#include "../common/PeriphTrace.hpp"

#include <corekit/ZyOperatingSystem.hpp>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{
#define DRIVE_SCOPE SWDLPERIPH_SCOPE("CZyJobDriveUpdate")
CZyTraceScopeDef sCtorDef(DRIVE_SCOPE, "constructor");
CZyTraceScopeDef sDtorDef(DRIVE_SCOPE, "destructor");
CZyTraceScopeDef sInitDef(DRIVE_SCOPE, "init");
CZyTraceScopeDef sExecuteDef(DRIVE_SCOPE, "execute");
CZyTraceScopeDef sResetDef(DRIVE_SCOPE, "resetDrive");
CZyTraceScopeDef sSendDef(DRIVE_SCOPE, "sendFile");
CZyTraceScopeDef sDoorDef(DRIVE_SCOPE, "closeDoor");
CZyTraceScopeDef sInterpreterDef(DRIVE_SCOPE, "interpreter");

char const* const kUpdateNode = "/dev/ddrv/updd";
char const* const kCommandNode = "/dev/ddrv/cmdd";
char const* const kReset = "d-reset";
char const* const kEject = "d-eload";
int const kResetWrites = 5;
int const kDoorWrites = 10;
unsigned const kOpenPauseMs = 50;
unsigned const kWritePauseMs = 100;

// Detail codes are signed in traces.
int signedOf(tZyUInt8 b)
{
    return static_cast<signed char>(b);
}
} // namespace

std::atomic<tZyUInt8> CZyJobDriveUpdate::sLastPercent(0);
std::atomic<tZyUInt32> CZyJobDriveUpdate::sPollsAt99(0);

CZyJobDriveUpdate::CZyJobDriveUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mUpdateNode(), mUpdateNodePath(kUpdateNode), mUpdateStarted(false),
      mOpenRetries(0), mProgressUnit(1), mFirstCheck(true), mCommandLineMode(false)
{
    std::memset(mStatus, 0, sizeof mStatus);
    CZyTraceScope scope(sCtorDef);
    IZySWDLBaseData* const object = getDataObject();
    if (object->hasKey(ZySWDLKeys::KEY_Args))
    {
        mCommandLineMode = true;
        scope.sendFormattedMessage("[SWDL] Drive Upd: CMD=%s!", object->getValue(ZySWDLKeys::KEY_Args).getBuffer());
    }
    else
    {
        scope.sendFormattedMessage("[SWDL] Drive Upd: image=%s!", object->getFullPath().getBuffer());
    }
}

CZyJobDriveUpdate::~CZyJobDriveUpdate()
{
    CZyTraceScope(sDtorDef).sendMessage("[SWDL] Drive Upd: destructor");
}

void CZyJobDriveUpdate::fail(tZyUInt32 result)
{
    ZyOperatingSystem::sleepMs(FINISH_PAUSE_MS);
    finish(result);
}

bool CZyJobDriveUpdate::init()
{
    std::memset(mStatus, 0, sizeof mStatus);
    if (mUpdateNode.isOpened())
    {
        return true;
    }
    CZyTraceScope scope(sInitDef);
    setInitialProgress(100 * mProgressUnit);
    scope.sendMessage("[SWDL] Drive Upd: init - open IO-channel");
    mUpdateNode.open(mUpdateNodePath.getBuffer(), CZyIODevice::ACCESS_READ_WRITE);
    ZyOperatingSystem::sleepMs(kOpenPauseMs);
    if (mUpdateNode.isOpened())
    {
        return true;
    }
    ++mOpenRetries;
    scope.sendFormattedError("[SWDL] Drive Upd: Cannot open IO-channel! %d/%d retries already", mOpenRetries,
                             static_cast<int>(MAX_OPEN_RETRIES));
    if (mOpenRetries > MAX_OPEN_RETRIES)
    {
        fail(0x3017);
    }
    return false;
}

void CZyJobDriveUpdate::execute()
{
    if (!init())
    {
        return;
    }
    CZyTraceScope scope(sExecuteDef);
    ZyOperatingSystem::sleepMs(POLL_PAUSE_MS);
    int const n = mUpdateNode.read(mStatus, STATUS_BUFFER_SIZE, IO_TIMEOUT_MS);
    if (n < 0)
    {
        scope.sendError("[SWDL] Drive Upd: IO-Drive: read() returned -1, trigger driver reopen");
        mUpdateNode.close();
        return;
    }
    if (n == 0)
    {
        scope.sendFormattedWarning("[SWDL] Drive Upd: IO-Drive: read() returned with %d ", n);
        return;
    }
    scope.sendHexArray(mStatus, static_cast<tZyUInt32>(n));
    if (mFirstCheck)
    {
        mFirstCheck = false;
        scope.sendFormattedMessage("[SWDL] Drive Upd: first status check (status=%d/%Xh, category=%d/%Xh)",
                                   signedOf(mStatus[0]), mStatus[0], mStatus[1], mStatus[1]);
        if (mStatus[1] != CATEGORY_NO_ERROR)
        {
            scope.sendFormattedWarning("[SWDL] Drive Upd: pending error from last update (status=%d/%Xh, "
                                       "category=%d/%Xh), ignore error and continue",
                                       signedOf(mStatus[0]), mStatus[0], mStatus[1], mStatus[1]);
            mStatus[1] = CATEGORY_NO_ERROR;
        }
    }
    interpreter();
}

void CZyJobDriveUpdate::startOrder()
{
    mUpdateStarted = true;
    sLastPercent = 0;
    sPollsAt99 = 0;
    sendFile();
}

void CZyJobDriveUpdate::complete()
{
    tZyUInt8 const last = sLastPercent.load();
    if (last < 100)
    {
        progress((100u - last) * mProgressUnit);
    }
    sLastPercent = 100;
    resetDrive();
    ZyOperatingSystem::sleepMs(FINISH_PAUSE_MS);
    finish(0);
}

void CZyJobDriveUpdate::interpreter()
{
    CZyTraceScope scope(sInterpreterDef);
    tZyUInt8 const detail = mStatus[0];
    tZyUInt8 const category = mStatus[1];
    scope.sendFormattedMessage("[SWDL] Drive Upd: interpreter() - [0..2] %d/%Xh %d/%Xh %d/%Xh, status = %d/%Xh)",
                               signedOf(detail), detail, category, category, mStatus[2], mStatus[2], category,
                               category);
    switch (category)
    {
    case CATEGORY_UPDATE_RUNNING:
    {
        tZyUInt8 const percentage = detail;
        int const delta = static_cast<int>(percentage) - sLastPercent.load();
        // A percentage that goes back moves no progress backwards.
        if (delta > 0)
        {
            progress(static_cast<tZyUInt32>(delta) * mProgressUnit);
        }
        sLastPercent = percentage;
        scope.sendFormattedMessage("[SWDL] Drive Upd: status=CategoryUpdateRunning, percentage=%d, delta=%d",
                                   percentage, delta);
        if (percentage == 99 && ++sPollsAt99 >= POLLS_AT_99)
        {
            scope.sendMessage("[SWDL] Drive Upd: progress remaining at 99% => hack: fake finished!");
            complete();
        }
        break;
    }
    case CATEGORY_NO_ERROR:
        if (!mUpdateStarted)
        {
            scope.sendMessage("[SWDL] Drive Upd: status=CategoryNoError, ready - do update now");
            startOrder();
        }
        else
        {
            scope.sendMessage("[SWDL] Drive Upd: status=CategoryNoError, finished");
            complete();
        }
        break;
    case CATEGORY_WRONG_FIRMWARE_SIDE:
        scope.sendFormattedWarning("[SWDL] Drive Upd: status=CategoryWrongFirmwareSide, mReadBuffer[2]=%d/%Xh",
                                   mStatus[2], mStatus[2]);
        if (detail != DETAIL_EXPECTED_SIDE)
        {
            scope.sendFormattedError("[SWDL] Drive Upd: progress/error=%d/%Xh, status=%d/%Xh", signedOf(detail), detail,
                                     category, category);
            fail(0x3016);
        }
        else if (!mUpdateStarted)
        {
            scope.sendWarning("[SWDL] Drive Upd: no update performed for this job yet. Try it (RM keeps status)!");
            startOrder();
        }
        else
        {
            scope.sendWarning("[SWDL] Drive Upd: update performed for this job yet but wrong FW side!");
            resetDrive();
            ZyOperatingSystem::sleepMs(FINISH_PAUSE_MS);
            finish(0);
        }
        break;
    case CATEGORY_RECOVERABLE_ERROR_RESET:
    case CATEGORY_FATAL:
        scope.sendFormattedWarning(
            "[SWDL] Drive Upd: status=CategoryRecoverableErrorReset/CategoryFatal, mReadBuffer[0]=%d/%Xh",
            signedOf(detail), detail);
        if (detail == DETAIL_SAME_VERSION)
        {
            scope.sendMessage("[SWDL] Drive Upd: update of same FW version ignored...");
            complete();
        }
        else
        {
            scope.sendFormattedError("[SWDL] Drive Upd: progress/error=%d/%Xh, status=%d/%Xh", signedOf(detail), detail,
                                     category, category);
            fail(0x3016);
        }
        break;
    case CATEGORY_DOOR:
        if (detail == DETAIL_CLOSE_DOOR)
        {
            closeDoor();
        }
        break;
    default:
        scope.sendFormattedError("[SWDL] Drive Upd: illigal status category %d/%Xh for drive!", category, category);
        fail(0x3017);
        break;
    }
}

void CZyJobDriveUpdate::sendFile()
{
    CZyTraceScope scope(sSendDef);
    IZySWDLBaseData* const object = getDataObject();
    CZyString order;
    if (mCommandLineMode)
    {
        order = object->getValue(ZySWDLKeys::KEY_Args);
        scope.sendFormattedMessage("[SWDL] Drive Upd: sendFile() - update via command line parameters (%s) instead "
                                   "of data object's content",
                                   order.getBuffer());
        int const length = static_cast<int>(order.getByteLength() + 1);
        scope.sendFormattedMessage("[SWDL] Drive Upd: sendFile() - mDriverHandle.write(%s,%d)", order.getBuffer(),
                                   length);
        int const written = mUpdateNode.write(order.getBuffer(), length, IO_TIMEOUT_MS);
        if (written != length)
        {
            scope.sendFormattedError("[SWDL] Drive Upd: Error: %d=mDriverHandle.write(%s,%d)", written,
                                     order.getBuffer(), length);
            fail(0x3017);
        }
        return;
    }
    order = object->getValue(ZySWDLKeys::KEY_MountPoint) + object->getValue(ZySWDLKeys::KEY_SourcePath);
    struct stat record;
    if (CZySWDLFileAccessHelper::stat(order.getBuffer(), &record) != 0)
    {
        scope.sendFormattedError("CZyJobDriveUpdate : FILE TO FLASH NOT EXITS: %s", order.getBuffer());
        fail(0x1203);
        return;
    }
    if (object->hasKey(ZySWDLKeys::KEY_Checksum))
    {
        order = order + " " + object->getValue(ZySWDLKeys::KEY_Checksum);
        scope.sendFormattedMessage("[SWDL] Drive Upd: sendFile() - driver command changed to %s (Alpine DVD drive?)",
                                   order.getBuffer());
    }
    int const length = static_cast<int>(order.getByteLength() + 1);
    scope.sendFormattedMessage("[SWDL] Drive Upd: sendFile() - mDriverHandle.write(%s,%d)", order.getBuffer(), length);
    int const written = mUpdateNode.write(order.getBuffer(), length, IO_TIMEOUT_MS);
    if (written != length)
    {
        scope.sendFormattedError("[SWDL] Drive Upd: Error: mDriverHandle.write(%s,%d) returns len %d!",
                                 order.getBuffer(), length, written);
        fail(0x3017);
    }
}

void CZyJobDriveUpdate::resetDrive()
{
    CZyTraceScope scope(sResetDef);
    IZySWDLBaseData* const object = getDataObject();
    if (object->hasKey(ZySWDLKeys::KEY_Restart))
    {
        CZyString const value = object->getValue(ZySWDLKeys::KEY_Restart);
        scope.sendFormattedMessage("[SWDL] Drive Upd: found key-value-pair '%s=%s'", ZySWDLKeys::KEY_Restart,
                                   value.getBuffer());
        if (value == "no")
        {
            scope.sendMessage("[SWDL] Drive Upd: don't restart drive after update!");
            return;
        }
    }
    scope.sendMessage("[SWDL] Drive Upd: reset via mechupd (cmdd)");
    CZyIODevice commands;
    if (!commands.open(kCommandNode, CZyIODevice::ACCESS_WRITE))
    {
        int const e = errno;
        scope.sendFormattedError("[SWDL] Drive Upd: RESET - cannot open%s, errno=%d(%s)", kCommandNode, e,
                                 std::strerror(e));
        return;
    }
    ZyOperatingSystem::sleepMs(kOpenPauseMs);
    scope.sendFormattedMessage("[SWDL] Drive Upd: write command=%s", kReset);
    int lastErrno = 0;
    for (int i = 0; i < kResetWrites; ++i)
    {
        if (commands.write(kReset, static_cast<int>(std::strlen(kReset)), COMMAND_TIMEOUT_MS) != -1)
        {
            break;
        }
        int const e = errno;
        scope.sendFormattedError("[SWDL] Drive Upd: RESET - failed error: last errno=%d(%s), curr. errno=%d(%s)",
                                 lastErrno, std::strerror(lastErrno), e, std::strerror(e));
        lastErrno = e;
        ZyOperatingSystem::sleepMs(kWritePauseMs);
    }
    commands.close();
    scope.sendMessage("[SWDL] Drive Upd: wait 2s so that drive has finished restarting");
    ZyOperatingSystem::sleepMs(FINISH_PAUSE_MS);
}

void CZyJobDriveUpdate::closeDoor()
{
    CZyTraceScope scope(sDoorDef);
    CZyIODevice commands;
    commands.open(kCommandNode, CZyIODevice::ACCESS_WRITE);
    scope.sendMessage("[SWDL] Drive Upd: close door via mechupd (cmdd)");
    ZyOperatingSystem::sleepMs(kWritePauseMs);
    if (!commands.isOpened())
    {
        return;
    }
    scope.sendFormattedMessage("write command: %s", kEject);
    for (int i = 0; i < kDoorWrites; ++i)
    {
        if (commands.write(kEject, static_cast<int>(std::strlen(kEject)), COMMAND_TIMEOUT_MS) != -1)
        {
            break;
        }
        int const e = errno;
        ZyOperatingSystem::sleepMs(kWritePauseMs);
        scope.sendFormattedWarning("[SWDL] Drive Upd: close door failed error: %X %X", commands.getLastError(), e);
    }
    commands.close();
}
