// The drive control's worker thread: connects to the drive handler within a
// bounded number of attempts, reads the drive information once a connection,
// then blocks on its notification queue and posts every change of the loader
// information as a worker event to the thread that started it.
#pragma once

#include <discctl/CDriveIOWrapper.hpp>
#include <discctl/WorkerEvents.hpp>

#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyMutex.hpp>

#include <atomic>

class CGOptDriveIntWorker : public CZyWorkerThread
{
public:
    enum EControlRequest : tZyUInt32
    {
        CTRL_REQ_IDLE = 0,
        CTRL_REQ_CONNECT = 1,
        CTRL_REQ_DISCONNECT = 2
    };

    static tZyUInt32 const kQueueEntries = 15;

    // Built on the worker thread itself: the devctl time-out comes from its
    // watchdog limit.
    CGOptDriveIntWorker(tZyUInt32 maxAttempts, tZyUInt32 delayMs, tZyUInt32 initialRequest);
    ~CGOptDriveIntWorker() override;
    CGOptDriveIntWorker(CGOptDriveIntWorker const&) = delete;
    CGOptDriveIntWorker& operator=(CGOptDriveIntWorker const&) = delete;

    // From the component thread: connect or disconnect; others are ignored.
    void setControlRequest(tZyUInt32 request);
    // From the component thread once the worker is stopped: ends its read of
    // the notification queue, which waits for the drive's next change and
    // would last until its time-out, by removing the queue on a connection
    // of its own (the drive handler answers the queue's waiters).
    void endQueueRead();
    int execute() override;

    int getDevctlTimeout() const { return mDevice.getTimeout(); }

    static char const* requestName(tZyUInt32 request);
    // The names of the set change bits, one after the other.
    static CZyString changeMaskText(tZyUInt32 mask);
    // Access 0 means the laser diode is on, 1 off; other values say nothing.
    static bool diodeOn(tZyUInt32 access) { return access < 2 ? access == 0 : false; }
    // The drive handler's extended record as the interface's drive record.
    static DSYSOpticalDriveCtrl::DriveInformation toDriveInformation(ZyDrvDriveInfoExtended const& info);

private:
    int connectStep();
    int pollStep();
    bool openDevice();
    bool getConnection();
    void checkStatus();
    void dispatch(tZyUInt32 mask);
    void releaseResources();
    void setState(EWorkerState state, bool send);

    tZyUInt32 mMaxAttempts;
    tZyUInt32 mDelayMs;
    CDriveIOWrapper mDevice;
    EWorkerState mState;
    // The queue's handle, 0 for none; read by endQueueRead.
    std::atomic<tZyUInt32> mHandle;
    ZyDrvLoaderInfo mLoaderInfo;
    tZyUInt32 mAttempts;
    tZyUInt32 mActiveRequest;
    CZyMutex mMutex;
    ZyOSTypes::SEMHANDLE mSemaphore;
    bool mPending;
    tZyUInt32 mRequested;
};
