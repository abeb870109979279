#ifndef SWDLPERIPH_ZYJOBSIRIUSUPDATE_HPP
#define SWDLPERIPH_ZYJOBSIRIUSUPDATE_HPP

// "SIRIUS...": renews the satellite-radio module's firmware through its
// tuner driver "/dev/siriustuner", which does the transfer: registers for
// the driver's notifications, polls them every 1000 ms, has the module
// initialised, sends the upgrade request with "MountPoint" + "SourcePath"
// and ends with the driver's upgrade status; 150 polls without a new
// percentage end it with 0x3016. Runs in the service thread on its timer.
#include <swdl_common/ZySWDLJobBase.hpp>

#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>
#include <runtime/ZyTimer.hpp>

#include <atomic>

class CZyJobSiriusUpdate : public CZySWDLJobBase, public IZyTimerConsumer
{
public:
    enum : tZyUInt32
    {
        DCMD_ST_ADD_NOTIFICATION = 0x800AF064,
        DCMD_ST_GET_STATUS = 0x400AF066,
        DCMD_ST_GET_ATTR_UPGRADE_PERCENT = 0x4001F01E,
        DCMD_ST_GET_RESP_UPGRADE = 0x4004F03E,
        DCMD_ST_GET_ATTR_DEVICE_STATE = 0x4004F000,
        DCMD_ST_INIT = 0x0000F068,
        DCMD_ST_UPGRADE_REQUEST = 0x8104F08D,
        NOTIFICATION_SET_SIZE = 10,
        REQUEST_SIZE = 260,
        PATH_SIZE = 256,
        POLL_INTERVAL_MS = 1000,
        DEVCTL_TIMEOUT_MS = 200,
        NO_PROGRESS_MS = 150000,
        CONDITION_DEFAULT = 1,
        CONDITION_ALWAYS = 2 // eSFUpgradeCondition_Always
    };

    CZyJobSiriusUpdate(IZySWDLBaseData* dataObject, tZyUInt32 handle);
    ~CZyJobSiriusUpdate() override;
    bool startInWorkerThread() override { return false; }
    void execute() override;
    void processEvent(CZyTimerEvent const& event) override;
    void cleanUp();

    // The condition the next upgrade request carries (one for the process).
    static tZyUInt32 getUpgradeCondition() { return sUpgradeCondition.load(); }

private:
    // 0: poll on; -1: finish with the result.
    int getStatus(tZyUInt8* percentage);
    void setError(tZyUInt32 result, CZyString const& description, int error);
    bool command(tZyUInt32 code, void* data, int size, char const* name);
    // Ends the job: cleanUp, then finish with the result.
    void end();

    CZyIODevice mTuner;
    CZyTimer mTimer;
    tZyUInt32 mBytesPerPercent;
    tZyUInt8 mLastPercent;
    tZyUInt32 mPollsWithoutProgress;
    tZyUInt32 mPollLimit;
    CZyString mErrorInfo;
    tZyUInt32 mResult;
    tZyUInt8 mUpgradeRequest[REQUEST_SIZE];
    tZyUInt8 mNotificationSet[NOTIFICATION_SET_SIZE];
    int mErrno;

    static std::atomic<tZyUInt32> sUpgradeCondition;
};

#endif
