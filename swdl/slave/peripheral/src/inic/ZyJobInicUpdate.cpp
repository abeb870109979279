// The MOST network controller's update through its flash driver.
#include <swdlperiph/ZyJobInicUpdate.hpp>

#include <swdl_common/ZySWDLBaseData.hpp>
#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include "../common/PeriphTrace.hpp"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace
{
#define INIC_SCOPE SWDLPERIPH_SCOPE("CZyJobInicUpdate")
CZyTraceScopeDef sDtorDef(INIC_SCOPE, "destructor");
CZyTraceScopeDef sExecuteDef(INIC_SCOPE, "execute");
CZyTraceScopeDef sStartDef(INIC_SCOPE, "startUpdate");
CZyTraceScopeDef sStopDef(INIC_SCOPE, "stopUpdate");
CZyTraceScopeDef sEventDef(INIC_SCOPE, "processEvent");

char const* const kDevice = "/dev/inic/flasher";
char const* const kStartPrefix = "[SWDL] Inic Update: startUpdate ";
char const* const kStopPrefix = "[SWDL] Inic Update: stopUpdate ";
char const* const kEventPrefix = "[SWDL] Inic Update: processEvent: ";
} // namespace

CZyJobInicUpdate::CZyJobInicUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle)
    : CZySWDLJobBase(dataObject, handle), mTimer(*this, ""), mStarted(false), mFlasher(), mLastPercent(0), mRetries(0)
{
    setInitialProgress(100);
}

CZyJobInicUpdate::~CZyJobInicUpdate()
{
    if (mStarted && mFlasher.isOpened())
    {
        int info = 0;
        if (mFlasher.devctl(DCMD_STOP, nullptr, 0, &info, DEVCTL_TIMEOUT_MS))
        {
            CZyTraceScope(sDtorDef).sendError(
                "[SWDL] Inic Update: dtor - devctl( IF_DEVCTL_STOP, 0, 0, &i32LengthOk )");
        }
        mFlasher.close();
    }
}

bool CZyJobInicUpdate::command(tZyUInt32 code, void* data, int size)
{
    int info = 0;
    return mFlasher.devctl(static_cast<int>(code), data, size, &info, DEVCTL_TIMEOUT_MS);
}

void CZyJobInicUpdate::execute()
{
    CZyTraceScope(sExecuteDef).sendMessage("[SWDL] Inic Update: execute");
    CZyString const path = getDataObject()->getFullPath();
    if (!startUpdate(path))
    {
        stopUpdate(RESULT_DEVICE_FAILURE);
    }
}

bool CZyJobInicUpdate::startUpdate(CZyString const& path)
{
    CZyTraceScope scope(sStartDef);
    mStarted = false;
    scope.sendFormattedMessage("%susing %s", kStartPrefix, path.getBuffer());
    // The driver takes the path whole in its record, with the terminator:
    // a longer one would name another file.
    if (path.getByteLength() >= LOAD_RECORD_SIZE)
    {
        scope.sendFormattedError("%sPath of %u characters too long for the flash driver (at most %u)", kStartPrefix,
                                 static_cast<unsigned>(path.getByteLength()),
                                 static_cast<unsigned>(LOAD_RECORD_SIZE - 1));
        return false;
    }
    struct stat record;
    if (CZySWDLFileAccessHelper::stat(path.getBuffer(), &record) != 0)
    {
        scope.sendFormattedError("%sCould not open file %s!", kStartPrefix, path.getBuffer());
        return false;
    }
    if (!mFlasher.open(kDevice, CZyIODevice::ACCESS_READ_WRITE))
    {
        scope.sendFormattedError("%sError in opening flash driver (%s)", kStartPrefix, std::strerror(errno));
        return false;
    }
    scope.sendFormattedWarning("%s %s", kStartPrefix, path.getBuffer());
    if (!command(DCMD_START, nullptr, 0))
    {
        scope.sendFormattedError("%sError starting flash process (%s)", kStartPrefix, std::strerror(errno));
        return false;
    }
    mStarted = true;
    scope.sendMessage("INIC flash process started");
    char record200[LOAD_RECORD_SIZE] = {};
    std::memcpy(record200, path.getBuffer(), path.getByteLength());
    if (!command(DCMD_LOAD, record200, static_cast<int>(path.getByteLength() + 1)))
    {
        scope.sendFormattedError("%sError loading flash file '%s' (%s)", kStartPrefix, path.getBuffer(),
                                 std::strerror(errno));
        return false;
    }
    scope.sendMessage("INIC flash file loaded");
    if (!command(DCMD_PROGRAM, nullptr, 0))
    {
        scope.sendFormattedError("%sError start programming INIC (%s)", kStartPrefix, std::strerror(errno));
        return false;
    }
    mLastPercent = 0;
    mTimer.start(FIRST_POLL_MS, 1);
    return true;
}

void CZyJobInicUpdate::processEvent(CZyTimerEvent const& event)
{
    if (event.getData().getTimer() != &mTimer || isFinished())
    {
        return;
    }
    CZyTraceScope scope(sEventDef);
    mTimer.stop();
    scope.sendFormattedMessage("%sFlash programming - checking for progress/finished/error", kEventPrefix);
    tZyUInt8 value = 0;
    if (!command(DCMD_CHECK_PROGRESS, &value, 1))
    {
        scope.sendFormattedError("%s Error in checking flash progress error=%Xh. Returnvalue was %s", kEventPrefix,
                                 mFlasher.getLastError(), "false");
        stopUpdate(RESULT_DEVICE_FAILURE);
        return;
    }
    scope.sendFormattedMessage("%sdevctl(IF_DEVCTL_CHECK_PROGRESS) returned %d/%Xh as 'magic number'", kEventPrefix,
                               value, value);
    if (value == PROGRESS_FINISHED)
    {
        scope.sendFormattedMessage("%sINIC flash process finished", kEventPrefix);
        stopUpdate(0);
        return;
    }
    if (value == PROGRESS_FAILED)
    {
        scope.sendFormattedError("%sINIC flash process error at %d %%", kEventPrefix, static_cast<int>(mLastPercent));
        if (!stopUpdate(FLASH_PROCESS_ERROR))
        {
            scope.sendWarning("Retry INIC update");
            execute();
        }
        return;
    }
    if (value <= 100)
    {
        // A driver that goes back moves no progress backwards.
        if (value >= mLastPercent)
        {
            progress(value - mLastPercent);
        }
        mLastPercent = value;
    }
    else
    {
        mLastPercent = 100;
    }
    mTimer.start(POLL_MS, 1);
    scope.sendFormattedMessage("%sINIC flash progress: %u%%", kEventPrefix, static_cast<unsigned>(mLastPercent));
}

bool CZyJobInicUpdate::stopUpdate(tZyUInt32 error)
{
    CZyTraceScope scope(sStopDef);
    tZyUInt32 result = RESULT_DEVICE_FAILURE;
    if (!mStarted)
    {
        scope.sendFormattedError("%sUpdate was not started", kStopPrefix);
        mFlasher.close();
    }
    else
    {
        if (command(DCMD_STOP, nullptr, 0))
        {
            mStarted = false;
        }
        else
        {
            int const err = errno;
            if (error == 0)
            {
                error = 5;
            }
            else
            {
                scope.sendFormattedError("%sError %Xh passed with parameter", kStopPrefix, error);
            }
            scope.sendFormattedError("%sError (%Xh/%s): stopping INIC flash process", kStopPrefix, err,
                                     std::strerror(err));
        }
        mFlasher.close();
        if (error == FLASH_PROCESS_ERROR && mRetries < MAX_RETRIES)
        {
            scope.sendFormattedWarning("Retry: %d error: %x", static_cast<int>(mRetries), error);
            ++mRetries;
            return false;
        }
        result = error == 0 ? 0u : static_cast<tZyUInt32>(RESULT_DEVICE_FAILURE);
    }
    scope.sendFormattedMessage("%sfinish with error=%Xh", kStopPrefix, result);
    finish(result);
    return true;
}
