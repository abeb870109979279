#include <loadercontrol/CPDiscmechWrapper.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <dlfcn.h>
#include <mutex>

namespace
{
const char* const kScope = "application_loadercontrolservice_CPDiscmechWrapper";
CZyTraceScopeDef sTraceOpen(kScope, "open");
CZyTraceScopeDef sTraceClose(kScope, "close");
CZyTraceScopeDef sTraceCall(kScope, "pollDrive");
CZyTraceScopeDef sTraceSpeed(kScope, "setDriveSpeed");
CZyTraceScopeDef sTraceLaser(kScope, "getLaserOnTimeInfo");

const char* mediumName(uint32_t m)
{
    switch (m)
    {
    case DISCMECH_MEDIUM_DVD:
        return "DISCMECH_MEDIUM_DVD";
    case DISCMECH_MEDIUM_CD:
        return "DISCMECH_MEDIUM_CD";
    case DISCMECH_MEDIUM_BD:
        return "DISCMECH_MEDIUM_BD";
    default:
        return "-->ERROR_STRING_NOT_FOUND<--";
    }
}

uint32_t be24(const uint8_t* g)
{
    return (uint32_t(g[1]) << 16) | (uint32_t(g[2]) << 8) | g[3];
}
uint32_t be32(const uint8_t* g)
{
    return (uint32_t(g[0]) << 24) | be24(g);
}

template <class F> void resolve(void* lib, const char* name, F& fn)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
}
} // namespace

CPDiscmechWrapper& CPDiscmechWrapper::getInstance()
{
    static CPDiscmechWrapper instance;
    return instance;
}

CPDiscmechWrapper::CPDiscmechWrapper() = default;

CPDiscmechWrapper::~CPDiscmechWrapper()
{
    CZyTraceScope(sTraceClose).sendMessage("Destructor of CPDiscmechWrapper called!");
    close();
}

bool CPDiscmechWrapper::configure(const std::string& libraryPath, uint8_t camDevice, uint8_t verbose,
                                  uint8_t retryCount, const discmech_callbacks_t* callbacks)
{
    std::unique_lock<std::shared_mutex> const g(mLock);
    mLibraryPath = libraryPath;
    mCamDevice = camDevice;
    mVerbose = verbose;
    mRetryCount = retryCount;
    mCallbacks = callbacks;
    return true;
}

uint32_t CPDiscmechWrapper::open()
{
    CZyTraceScope const trace(sTraceOpen);
    std::unique_lock<std::shared_mutex> const g(mLock);
    if (mOpen)
    {
        trace.sendWarning("DLL already open!");
        return OPEN_ALREADY;
    }
    if (!mDrvHandle)
    {
        // Local symbols: a second copy of the library never resolves into ours.
        mDrvHandle = dlopen(mLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!mDrvHandle)
        {
            const char* err = dlerror();
            trace.sendFormattedWarning("dlopen failed (error %s)", err ? err : "");
            trace.sendWarning("Error opening DLL!");
            return OPEN_FAILED;
        }
    }
    resolve(mDrvHandle, "discmech_init", mFptrInitDll);
    resolve(mDrvHandle, "discmech_shutdown", mFptrShutdown);
    resolve(mDrvHandle, "discmech_get_version_info", mFptrGetVersionInfo);
    resolve(mDrvHandle, "discmech_eject", mFptrEject);
    resolve(mDrvHandle, "discmech_stop", mFptrStop);
    resolve(mDrvHandle, "discmech_start", mFptrStart);
    resolve(mDrvHandle, "discmech_retract", mFptrRetract);
    resolve(mDrvHandle, "discmech_load", mFptrLoad);
    resolve(mDrvHandle, "discmech_select_slot", mFptrSelectSlot);
    resolve(mDrvHandle, "discmech_eject_slot", mFptrEjectSlot);
    resolve(mDrvHandle, "discmech_close_door", mFptrCloseDoor);
    resolve(mDrvHandle, "discmech_driveaccess_set", mFptrDriveAccessSet);
    resolve(mDrvHandle, "discmech_drivespeed_set", mFptrDriveSpeedSet);
    resolve(mDrvHandle, "discmech_poll_drive", mFptrPollDrive);
    resolve(mDrvHandle, "discmech_get_laserontime_info", mFptrGetLaserOnTime);

    discmech_config_t config{};
    config.cam_device = mCamDevice;
    config.valid_mask = 0xFFFFFFFFu;
    config.reserved = 1;
    config.opmode = DISCMECH_OPMODE_RAWATAPI;
    config.poll_thread = 0;
    config.poll_period_ms = 0;
    config.debug_flags = mVerbose ? 0x02FFFFFFu : 0;
    config.retry_count = mRetryCount;

    int rc = -1;
    if (!mFptrInitDll)
        trace.sendError("Error: handle mFptrInitDll not initialized");
    else if ((rc = mFptrInitDll(&mFuncHandle, &config, mCallbacks)) != 0)
        trace.sendFormattedWarning("discmech_init returned error %d", rc);
    if (rc != 0)
    {
        mFuncHandle = nullptr;
        trace.sendWarning("Error initializing the DLL!");
        return OPEN_FAILED;
    }
    trace.sendMessage("DLL initialized successfully!");
    mOpen = true;

    discmech_version_info_t version{};
    if (!mFptrGetVersionInfo)
        trace.sendError("Error: handle mFptrGetVersionInfo not initialized");
    else if ((rc = mFptrGetVersionInfo(mFuncHandle, &version)) != 0)
        trace.sendFormattedWarning("discmech_get_version_info returned error %d", rc);
    version.build_date[sizeof(version.build_date) - 1] = 0;
    version.build_time[sizeof(version.build_time) - 1] = 0;
    trace.sendFormattedMessage("DLL version: %d.%d %s %s", version.major, version.minor, version.build_date,
                               version.build_time);
    if (version.major > 2 || (version.major == 2 && version.minor >= 14))
    {
        trace.sendMessage("DLL version OK!");
        return OPEN_OK;
    }
    trace.sendFormattedError("Not compatible version of DLL! Version %d.%d or later is required.", 2, 14);
    trace.sendError("Wrong DLL version!");
    return OPEN_WRONG_VERSION;
}

bool CPDiscmechWrapper::close()
{
    std::unique_lock<std::shared_mutex> const g(mLock);
    return closeLocked();
}

bool CPDiscmechWrapper::closeLocked()
{
    CZyTraceScope const trace(sTraceClose);
    if (!mOpen)
    {
        // A failed initialisation leaves the library loaded: unload it here.
        if (mDrvHandle)
            dlclose(mDrvHandle);
        clearPointers();
        return true;
    }
    mOpen = false;
    bool ok = true;
    if (mFuncHandle && mFptrShutdown)
    {
        trace.sendMessage("Calling DLL function discmech_shutdown");
        int const rc = mFptrShutdown(mFuncHandle);
        if (rc != 0)
        {
            trace.sendFormattedWarning("discmech_shutdown returned error %d", rc);
            ok = false;
        }
    }
    else
        trace.sendError(mFuncHandle ? "Error: handle mFptrShutdown not initialized"
                                    : "Error: handle mFuncHandle not initialized");
    if (mDrvHandle)
    {
        trace.sendMessage("Closing the DLL");
        if (dlclose(mDrvHandle) != 0)
        {
            trace.sendError("Error: dlclose failed!");
            ok = false;
        }
    }
    else
    {
        trace.sendError("Error: handle mDrvHandle not initialized");
        ok = false;
    }
    clearPointers();
    return ok;
}

void CPDiscmechWrapper::clearPointers()
{
    mDrvHandle = nullptr;
    mFuncHandle = nullptr;
    mFptrInitDll = nullptr;
    mFptrShutdown = nullptr;
    mFptrGetVersionInfo = nullptr;
    mFptrEject = mFptrStop = mFptrStart = mFptrRetract = mFptrLoad = mFptrCloseDoor = mFptrPollDrive = nullptr;
    mFptrSelectSlot = mFptrEjectSlot = nullptr;
    mFptrDriveAccessSet = nullptr;
    mFptrDriveSpeedSet = nullptr;
    mFptrGetLaserOnTime = nullptr;
}

bool CPDiscmechWrapper::isOpen() const
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return mOpen;
}

bool CPDiscmechWrapper::checkResult(int result, const char* name)
{
    if (result == 0)
        return true;
    CZyTraceScope(sTraceCall).sendFormattedWarning("%s returned error %d", name, result);
    return false;
}

// Callers hold the lock shared.
bool CPDiscmechWrapper::callPlain(PlainFn fn, const char* name)
{
    CZyTraceScope const trace(sTraceCall);
    if (!mFuncHandle || !fn)
    {
        trace.sendError("Error: handle not initialized");
        return false;
    }
    if (fn == mFptrPollDrive)
        trace.sendMessage("Calling DLL function discmech_poll_drive()");
    else
        trace.sendFormattedMessage("Calling DLL function %s", name);
    return checkResult(callLibrary([&] { return fn(mFuncHandle); }), name);
}

bool CPDiscmechWrapper::callSlot(SlotFn fn, const char* name, uint8_t slot)
{
    CZyTraceScope const trace(sTraceCall);
    if (!mFuncHandle || !fn)
    {
        trace.sendError("Error: handle not initialized");
        return false;
    }
    trace.sendFormattedMessage("Calling DLL function %s(%d)", name, int(slot));
    return checkResult(callLibrary([&] { return fn(mFuncHandle, slot); }), name);
}

bool CPDiscmechWrapper::pollDrive()
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callPlain(mFptrPollDrive, "discmech_poll_drive");
}

bool CPDiscmechWrapper::eject()
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callPlain(mFptrEject, "discmech_eject");
}

bool CPDiscmechWrapper::stop()
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callPlain(mFptrStop, "discmech_stop");
}

bool CPDiscmechWrapper::start()
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callPlain(mFptrStart, "discmech_start");
}

bool CPDiscmechWrapper::retract()
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callPlain(mFptrRetract, "discmech_retract");
}

bool CPDiscmechWrapper::load()
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callPlain(mFptrLoad, "discmech_load");
}

bool CPDiscmechWrapper::closeDoor()
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callPlain(mFptrCloseDoor, "discmech_close_door");
}

bool CPDiscmechWrapper::selectSlot(uint8_t slot)
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callSlot(mFptrSelectSlot, "discmech_select_slot", slot);
}

bool CPDiscmechWrapper::ejectSlot(uint8_t slot)
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    return callSlot(mFptrEjectSlot, "discmech_eject_slot", slot);
}

bool CPDiscmechWrapper::setDriveAccess(uint8_t access)
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    CZyTraceScope const trace(sTraceCall);
    if (!mFuncHandle || !mFptrDriveAccessSet)
    {
        trace.sendError("Error: handle not initialized");
        return false;
    }
    trace.sendFormattedMessage("Calling DLL function discmech_driveaccess_set(%s)",
                               access == DISCMECH_ACCESS_ENABLE    ? "DISCMECH_ACCESS_ENABLE"
                               : access == DISCMECH_ACCESS_DISABLE ? "DISCMECH_ACCESS_DISABLE"
                                                                   : "-->ERROR_STRING_NOT_FOUND<--");
    return checkResult(callLibrary([&] { return mFptrDriveAccessSet(mFuncHandle, access); }),
                       "discmech_driveaccess_set");
}

bool CPDiscmechWrapper::setDriveSpeed(const ZyDrvDriveSpeed& speed)
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    CZyTraceScope const trace(sTraceSpeed);
    if (!mFuncHandle || !mFptrDriveSpeedSet)
    {
        trace.sendError("Error: handle not initialized");
        return false;
    }
    bool replaced = false;
    ZyDrvDriveSpeed const lib = librarySpeed(speed, &replaced);
    if (replaced)
        trace.sendWarning("Not supported disc type passed as parameter. Disc type set to ZYDRV_MEDIUM_CD");
    uint32_t const medium = lib.medium;
    uint32_t const mode = lib.speedMode;
    trace.sendFormattedMessage("Calling DLL function discmech_drivespeed_set(%s,%s)", mediumName(medium),
                               mode == DISCMECH_SPEEDMODE_HIGH ? "DISCMECH_SPEEDMODE_HIGH"
                                                               : "DISCMECH_SPEEDMODE_STANDARD");
    return checkResult(callLibrary([&] { return mFptrDriveSpeedSet(mFuncHandle, medium, &mode); }),
                       "discmech_drivespeed_set");
}

ZyDrvDriveSpeed CPDiscmechWrapper::librarySpeed(const ZyDrvDriveSpeed& speed, bool* mediumReplaced)
{
    // The drive handler's medium and speed values are the library's.
    ZyDrvDriveSpeed out = speed;
    bool const known =
        speed.medium == DISCMECH_MEDIUM_DVD || speed.medium == DISCMECH_MEDIUM_CD || speed.medium == DISCMECH_MEDIUM_BD;
    if (!known)
        out.medium = DISCMECH_MEDIUM_CD;
    if (speed.speedMode != DISCMECH_SPEEDMODE_HIGH)
        out.speedMode = DISCMECH_SPEEDMODE_STANDARD;
    if (mediumReplaced)
        *mediumReplaced = !known;
    return out;
}

bool CPDiscmechWrapper::convertLaserOnTime(int result, const discmech_laserontime_info_t& in, ZyDrvLaserOnTime& out)
{
    out = ZyDrvLaserOnTime();
    if (result == DISCMECH_ERR_NOT_SUPPORTED)
        return true;
    if (result != 0)
        return false;
    out.isLaserOnTimeSupported = ZYDRV_LASER_ON_TIME_SUPPORTED;
    out.DVD_laser_on_time_in_min = be24(in.dvd);
    out.CD_laser_on_time_in_min = be24(in.cd);
    out.BD_HP_laser_on_time_in_min = be24(in.bd_high);
    out.BD_LP_laser_on_time_in_min = be24(in.bd_low);
    out.cumulated_laser_on_time_in_min = be32(in.sum);
    return true;
}

bool CPDiscmechWrapper::getLaserOnTimeInfo(ZyDrvLaserOnTime& out)
{
    std::shared_lock<std::shared_mutex> const g(mLock);
    CZyTraceScope const trace(sTraceLaser);
    if (!mFuncHandle || !mFptrGetLaserOnTime)
    {
        trace.sendError("Error: handle not initialized");
        return false;
    }
    trace.sendMessage("Calling DLL function discmech_get_laserontime_info");
    discmech_laserontime_info_t raw{};
    int const rc = callLibrary([&] { return mFptrGetLaserOnTime(mFuncHandle, &raw); });
    bool const ok = convertLaserOnTime(rc, raw, out);
    if (!ok)
        trace.sendFormattedWarning("discmech_get_laserontime_info returned error %d", rc);
    else if (rc == 0)
    {
        trace.sendMessage("discmech_get_laserontime_info successfully returned");
        trace.sendFormattedMessage("laserOnTimeInfo.isLaserOnTimeSupported :  %s ", "ZYDRV_LASER_ON_TIME_SUPPORTED");
        trace.sendFormattedMessage(
            "laserOnTime_info_from_discmech.sum_laserontime    [Byte 0,1,2,3] :  %x | %x | %x | %x", raw.sum[0],
            raw.sum[1], raw.sum[2], raw.sum[3]);
    }
    else
        trace.sendFormattedMessage("laserOnTimeInfo.isLaserOnTimeSupported        : %s ",
                                   "ZYDRV_LASER_ON_TIME_NOT_SUPPORTED");
    return ok;
}
