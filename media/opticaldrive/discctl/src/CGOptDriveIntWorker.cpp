#include <discctl/CGOptDriveIntWorker.hpp>

#include "NameTable.hpp"

#include <discctl/DevctlTimeout.hpp>
#include <discctl/RecordText.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySemaphoreAccess.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstddef>
#include <cstring>

namespace
{
char const* const kSource = "CGOptDriveIntWorker";
CZyTraceScopeDef sTrace("sys_media_optdriveint_CGOptDriveIntWorker", "debug");

char const* const kRequestNames[] = {"CTRL_REQ_IDLE", "CTRL_REQ_CONNECT", "CTRL_REQ_DISCONNECT"};

tZyUInt32 const CHANGED_MECHANICAL = 0x01;
tZyUInt32 const CHANGED_DOOR_STATUS = 0x02;
tZyUInt32 const CHANGED_DISC_STATUS = 0x04;
tZyUInt32 const CHANGED_SLOT_INFO = 0x08;
tZyUInt32 const CHANGED_DISC_INFO = 0x10;
tZyUInt32 const CHANGED_TEMPERATURE_INFO = 0x20;
tZyUInt32 const CHANGED_ERROR_CODE = 0x40;
tZyUInt32 const CHANGED_ALL = 0x80;

struct SMaskName
{
    tZyUInt32 bit;
    char const* name;
};
SMaskName const kMaskNames[] = {
    {CHANGED_MECHANICAL, "CHANGED_MECHANICAL"},   {CHANGED_DOOR_STATUS, "CHANGED_DOOR_STATUS"},
    {CHANGED_DISC_STATUS, "CHANGED_DISC_STATUS"}, {CHANGED_SLOT_INFO, "CHANGED_SLOT_INFO"},
    {CHANGED_DISC_INFO, "CHANGED_DISC_INFO"},     {CHANGED_TEMPERATURE_INFO, "CHANGED_TEMPERATURE_INFO"},
    {CHANGED_ERROR_CODE, "CHANGED_ERROR_CODE"},
};

// The BCA code last posted, so that an unchanged one is not posted again.
tZyUInt8 sLastBca[sizeof(ZyDrvLoaderInfo::bcaCode)];

template <class E, class P> void post(P const& payload)
{
    (new E(payload))->send();
}

int workerTimeout()
{
    const int limit = static_cast<int>(CZyThread::getWatchdogLimit());
    const int raw = limit * 4 / 10;
    if (limit > 0 && raw < 1000)
    {
        doFatalError(122, kSource, "Invalid wdog configuration! Minimum wd error timeout : 4 seconds!");
    }
    return discctl::devctlTimeoutMs(limit);
}
} // namespace

CGOptDriveIntWorker::CGOptDriveIntWorker(tZyUInt32 maxAttempts, tZyUInt32 delayMs, tZyUInt32 initialRequest)
    : mMaxAttempts(maxAttempts), mDelayMs(delayMs), mDevice("POLLING_THREAD", workerTimeout()),
      mState(WORKER_NOT_CONNECTED), mHandle(0), mLoaderInfo(), mAttempts(0), mActiveRequest(CTRL_REQ_IDLE),
      mPending(false), mRequested(CTRL_REQ_IDLE)
{
    if (maxAttempts == 0)
    {
        doFatalError(103, kSource, "Invalid configuration! At least one retry should be allowed!");
    }
    if (delayMs == 0)
    {
        doFatalError(108, kSource, "Delay between open() attempts is zero!");
    }
    ZySemaphoreAccess::create(mSemaphore, 0, 1, false);
    if (initialRequest == CTRL_REQ_CONNECT)
    {
        mState = WORKER_CONNECTING;
        mActiveRequest = CTRL_REQ_CONNECT;
        mRequested = CTRL_REQ_CONNECT;
    }
    else
    {
        post<CGOptDriveIntCtrlEvent>(mState);
    }
}

CGOptDriveIntWorker::~CGOptDriveIntWorker()
{
    releaseResources();
    ZySemaphoreAccess::destroy(mSemaphore);
}

char const* CGOptDriveIntWorker::requestName(tZyUInt32 request)
{
    return discctl::nameOf(kRequestNames, request, "CTRL_REQ_???");
}

CZyString CGOptDriveIntWorker::changeMaskText(tZyUInt32 mask)
{
    CZyString text;
    for (SMaskName const& m : kMaskNames)
    {
        if ((mask & m.bit) != 0)
        {
            text.append(m.name);
        }
    }
    return text;
}

void CGOptDriveIntWorker::setControlRequest(tZyUInt32 request)
{
    if (request != CTRL_REQ_CONNECT && request != CTRL_REQ_DISCONNECT)
    {
        return;
    }
    mMutex.lock();
    // Only a request not yet taken is compared: a connect after a give-up
    // must start the attempts again.
    if (!mPending || request != mRequested)
    {
        mRequested = request;
        mPending = true;
    }
    mMutex.unlock();
    ZySemaphoreAccess::unlock(mSemaphore);
}

void CGOptDriveIntWorker::endQueueRead()
{
    tZyUInt32 const handle = mHandle.load();
    if (handle == 0)
    {
        return;
    }
    CDriveIOWrapper device("STOP", mDevice.getTimeout());
    if (device.open())
    {
        device.destroyNotificationBuffer(handle);
        device.close();
    }
}

void CGOptDriveIntWorker::setState(EWorkerState state, bool send)
{
    mState = state;
    if (send)
    {
        post<CGOptDriveIntCtrlEvent>(state);
    }
}

int CGOptDriveIntWorker::execute()
{
    const CZyTraceScope trace(sTrace);
    mMutex.lock();
    if (mPending)
    {
        trace.sendMessage("New control request!");
        mActiveRequest = mRequested;
        mPending = false;
    }
    mMutex.unlock();
    trace.sendFormattedMessage("ConnectState: <%s>, mActiveRequest: %s, mRetries: %d/%d", discctl::toString(mState),
                               requestName(mActiveRequest), int(mAttempts), int(mMaxAttempts));
    const int wait = mState == WORKER_CONNECTED ? pollStep() : connectStep();
    mActiveRequest = CTRL_REQ_IDLE;
    if (wait == 0)
    {
        return 0;
    }
    trace.sendFormattedMessage("Wait on semaphore for %i ms", wait);
    const unsigned int result = waitForSemaphore(mSemaphore, wait);
    // Not taken: the time-out, the only failure of a valid semaphore.
    if (result == WAIT_TAKEN || result == WAIT_FAILED)
    {
        trace.sendFormattedMessage("Wait on semaphore for %i ms DONE", wait);
        return 0;
    }
    if (result == WAIT_STOPPED)
    {
        trace.sendWarning("Thread has been stopped, wait infinitely!");
        return -1;
    }
    trace.sendFormattedError("Unknown wait result <%i>!", int(result));
    return wait;
}

int CGOptDriveIntWorker::connectStep()
{
    const CZyTraceScope trace(sTrace);
    if (mState != WORKER_CONNECTING && mState != WORKER_NOT_CONNECTED)
    {
        doCheapAssert(209, kSource);
        return -1;
    }
    if (mState == WORKER_NOT_CONNECTED)
    {
        if (mActiveRequest == CTRL_REQ_DISCONNECT)
        {
            trace.sendWarning("Ignore DISCONNECT request : not connected yet");
            return -1;
        }
        if (mActiveRequest == CTRL_REQ_IDLE)
        {
            trace.sendMessage("No request, nothing to do");
            return -1;
        }
    }
    else if (mActiveRequest == CTRL_REQ_DISCONNECT)
    {
        trace.sendWarning("Stop connection attempts on external request!");
        return -1;
    }
    if (mAttempts < mMaxAttempts)
    {
        ++mAttempts;
        if (mState != WORKER_CONNECTING)
        {
            setState(WORKER_CONNECTING, true);
        }
        if (!openDevice() || !getConnection())
        {
            return static_cast<int>(mDelayMs);
        }
        checkStatus();
        mAttempts = 0;
        return 0;
    }
    mAttempts = 0;
    setState(WORKER_NOT_CONNECTED, true);
    trace.sendFormattedError("<%i> maximum number of connect attempts has been reached, stop and issue DTC",
                             int(mMaxAttempts));
    return -1;
}

bool CGOptDriveIntWorker::openDevice()
{
    const CZyTraceScope trace(sTrace);
    if (mDevice.isOpened())
    {
        releaseResources();
    }
    if (!mDevice.open())
    {
        return false;
    }
    trace.sendMessage("connected to discmechd!");
    mHandle = 0;
    tZyUInt32 handle = kQueueEntries;
    if (!mDevice.createNotificationBuffer(handle))
    {
        trace.sendError("could not create notification buffer");
        mDevice.close();
        return false;
    }
    mHandle = handle;
    trace.sendFormattedMessage("notification buffer created (0x%X)!", handle);
    return true;
}

DSYSOpticalDriveCtrl::DriveInformation CGOptDriveIntWorker::toDriveInformation(ZyDrvDriveInfoExtended const& info)
{
    DSYSOpticalDriveCtrl::DriveInformation d;
    d.driveType = DSYSOpticalDriveCtrl::DriveType(info.driveId <= 2 ? info.driveId : 0);
    d.vendorId = discctl::recordText(info.vendorId);
    d.productId = discctl::recordText(info.productId);
    d.productVersion = discctl::recordText(info.productVersion);
    d.numberOfSlots = info.numberOfSlots;
    d.swDate = discctl::recordText(info.softwareDate);
    d.swTime = discctl::recordText(info.softwareTime);
    d.swVersion = discctl::recordText(info.softwareVersion);
    d.serialNumber = discctl::recordText(info.serialNumber);
    d.productionDate = discctl::recordText(info.productionDate);
    d.isLaserOnTimeSupported = false;
    d.driveClass = DSYSOpticalDriveCtrl::DriveClass(info.driveClass <= 3 ? info.driveClass : 0);
    return d;
}

bool CGOptDriveIntWorker::getConnection()
{
    const CZyTraceScope trace(sTrace);
    ZyDrvDriveInfoExtended info;
    if (!mDevice.getDriveInfoExtended(info))
    {
        trace.sendError("Could not get drive information!");
        mState = WORKER_CONNECTING;
        releaseResources();
        return false;
    }
    mActiveRequest = CTRL_REQ_IDLE;
    setState(WORKER_CONNECTED, true);
    DSYSOpticalDriveCtrl::DriveInformation drive = toDriveInformation(info);
    ZyDrvLaserOnTime laser;
    if (mDevice.getLaserOnTime(laser))
    {
        drive.isLaserOnTimeSupported = laser.isLaserOnTimeSupported == 1;
    }
    else
    {
        trace.sendWarning("Could not get laser time!");
    }
    post<CGDriveInfoEvent>(drive);
    if (!mDevice.getLoaderInfo(mLoaderInfo))
    {
        trace.sendError("Could not get loader information!");
        mState = WORKER_CONNECTING;
        releaseResources();
        return false;
    }
    dispatch(mLoaderInfo.changeMask);
    return true;
}

void CGOptDriveIntWorker::checkStatus()
{
    tZyUInt32 access = 0;
    if (!mDevice.getDriveAccess(access))
    {
        CZyTraceScope(sTrace).sendError("devctl(DCMD_ZYDRV_GETDRIVEACCESS ...) failed!");
        return;
    }
    post<CGDiodeEvent>(diodeOn(access));
}

int CGOptDriveIntWorker::pollStep()
{
    const CZyTraceScope trace(sTrace);
    if (mState != WORKER_CONNECTED)
    {
        doCheapAssert(288, kSource);
        return -1;
    }
    if (mActiveRequest == CTRL_REQ_DISCONNECT)
    {
        trace.sendWarning("Stop worker on external request!");
        releaseResources();
        setState(WORKER_NOT_CONNECTED, true);
        return -1;
    }
    ZyDrvLoaderInfo info;
    // The first word names the queue.
    info.mechanicalStatus = mHandle.load();
    if (!mDevice.getLoaderInfoQueued(info))
    {
        if (mDevice.getLastError() == CZyIODevice::ERROR_TIMEOUT)
        {
            return 0;
        }
        if (!isRunning())
        {
            trace.sendMessage("Worker stopped: queue read ended");
            return 0;
        }
        trace.sendError("devctl(DCMD_ZYDRV_GETLOADERINFO_QUEUED,...)");
        mAttempts = 0;
        mState = WORKER_CONNECTING;
        return static_cast<int>(mDelayMs);
    }
    if (info == mLoaderInfo)
    {
        return 0;
    }
    mLoaderInfo = info;
    if ((mLoaderInfo.flag & 1) != 0)
    {
        trace.sendWarning("Missed discmechd event");
    }
    trace.sendFormattedMessage("got loader info with: ChangeMask(0x%x) = %s", mLoaderInfo.changeMask,
                               changeMaskText(mLoaderInfo.changeMask).getBuffer());
    dispatch(mLoaderInfo.changeMask);
    if ((mLoaderInfo.changeMask & (CHANGED_DISC_INFO | CHANGED_ALL)) != 0 && mLoaderInfo.discType != MEDIUM_UNKNOWN &&
        mLoaderInfo.discType != MEDIUM_INVALID)
    {
        checkStatus();
    }
    return 0;
}

void CGOptDriveIntWorker::dispatch(tZyUInt32 mask)
{
    if ((mask & CHANGED_ALL) != 0)
    {
        mask = 0xFFFFFFFFu;
    }
    ZyDrvLoaderInfo const& i = mLoaderInfo;
    if ((mask & CHANGED_MECHANICAL) != 0)
    {
        post<CGMechanicalStatusEvent>(EMechanicalStatus(i.mechanicalStatus));
    }
    if ((mask & CHANGED_DOOR_STATUS) != 0)
    {
        post<CGDoorStatusEvent>(EDoorStatus(i.doorStatus));
    }
    if ((mask & CHANGED_DISC_STATUS) != 0)
    {
        post<CGDiscStatusEvent>(EDiscStatus(i.discStatus));
    }
    if ((mask & CHANGED_SLOT_INFO) != 0)
    {
        static_assert(sizeof(SlotInfo) ==
                          offsetof(ZyDrvLoaderInfo, discType) - offsetof(ZyDrvLoaderInfo, numberOfSlots),
                      "the slot block");
        SlotInfo slots;
        std::memcpy(&slots, &i.numberOfSlots, sizeof slots);
        post<CGSlotInfoEvent>(slots);
    }
    if ((mask & CHANGED_DISC_INFO) != 0)
    {
        post<CGDiscTypeEvent>(EMedium(i.discType));
        if (std::memcmp(sLastBca, i.bcaCode, sizeof sLastBca) != 0)
        {
            std::memcpy(sLastBca, i.bcaCode, sizeof sLastBca);
            post<CGBCACodeEvent>(std::vector<tZyUInt8>(i.bcaCode, i.bcaCode + sizeof i.bcaCode));
        }
    }
    if ((mask & CHANGED_TEMPERATURE_INFO) != 0)
    {
        post<CGTemperatureInfoEvent>(STemperatureInfo{i.temperatureStatus, i.temperatureValue});
    }
    if ((mask & CHANGED_ERROR_CODE) != 0)
    {
        post<CGErrorCodeEvent>(EWorkerErrorCode(i.errorCode));
    }
}

void CGOptDriveIntWorker::releaseResources()
{
    if (!mDevice.isOpened())
    {
        return;
    }
    // The drive handler keeps a queue until it is destroyed.
    tZyUInt32 const handle = mHandle.exchange(0);
    if (handle != 0)
    {
        mDevice.destroyNotificationBuffer(handle);
    }
    mDevice.close();
    CZyTraceScope(sTrace).sendMessage("device discmechd closed");
}
