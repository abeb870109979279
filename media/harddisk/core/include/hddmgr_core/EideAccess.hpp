// The door to the EIDE driver's device: one shared, reference-counted
// connection every drive operation borrows, reopened and retried when an
// operation fails, with power-mode changes kept apart from running drive
// requests.
#pragma once

#include <hddmgr_common/HddCommonIO.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace NHddMgrGeneral
{

class CDtcReporter;
class ISmartDataHandler;

class CEideAccess
{
public:
    enum EReqKind
    {
        SET_APM_LEVEL = 0,
        GET_APM_LEVEL,
        SET_POWER_MODE,
        GET_POWER_MODE,
        GET_POWER_MODE_EXT,
        GET_TEMP,
        GET_SMART_ATTRIBUTES_SECTOR,
        GET_SMART_THRESHOLDS_SECTOR,
        GET_SMART_LOG_SECTOR,
        GET_SMART_STATUS,
        GET_IDENTIFICATION_SECTOR,
        START_DRIVE_SELFTEST,
        START_SMART_SELFTEST,
        CTRL_SMART_OPERATIONS,
        REQ_KIND_COUNT
    };

    // Results besides 0 and errors.
    enum
    {
        RES_NOT_ALLOWED = 1,
        RES_CONNECTION_LOST = -1,
    };

    // A null path means "/dev/hd0".
    explicit CEideAccess(int32_t retries = 3, ISmartDataHandler* smart = nullptr, const char* path = nullptr,
                         CDtcReporter* dtc = nullptr);
    ~CEideAccess();
    CEideAccess(const CEideAccess&) = delete;
    CEideAccess& operator=(const CEideAccess&) = delete;

    void setDtcReporting(bool on);

    // (Re)opens the driver: 0 or an errno.
    int initConnection();
    // 0 while the driver connection is open and valid, its errno when not,
    // 9 without a connection.
    int checkConnection();

    // Waits for a running power-mode change, then allows (ACTIVE) or forbids
    // (when ACTIVE) the drive-access kinds.
    void changeUserDriveAccessState(bool allow);
    // A drive-access scope around file-system queries: true (counted) only
    // while the drive is ACTIVE and no power-mode change waits.
    bool openDriveAccessScope();
    void closeDriveAccessScope();
    // The power state (EEidePowerMode; -1 while user access is off).
    int powerState();

    int setEidePowerMode(EEidePowerMode mode);

    // Each returns 0, an error, 1 when a drive-access kind is not allowed
    // now or -1 for a lost connection.
    int setEideAPMLevel(int level);
    int getEideAPMLevel(int& level);
    int getEidePowerMode(int& mode, int& extMode);
    // 0.1 degC; the temperature simulation's value while it runs.
    int getEideTemperature(int32_t& temperature);
    int getEideSmartAttributesSector(uint8_t* sector, size_t length);
    int getEideSmartThresholdsSector(uint8_t* sector, size_t length);
    int getEideSmartLogSector(uint8_t index, uint8_t* sector, size_t length);
    int getEideSmartStatus(int& state);
    int getEideIdentificationSector(uint8_t* sector, size_t length);
    int startDriveSelfTest(uint8_t& code);
    int startSmartSelfTest(uint8_t test);
    int ctrlSmartOperations(bool enable);

    static const char* reqName(int kind);
    static const char* extPowerModeName(int mode);

    // Identification-sector helpers: 22 for a sector shorter than 512 bytes.
    static int driveCapacity(const uint8_t* sector, size_t length, uint64_t& bytes);
    static int smartEnabled(const uint8_t* sector, size_t length, bool& enabled);

private:
    struct SContext
    {
        int fd = -1;
        int refCnt = 0;
    };
    typedef std::function<int(int fd)> Op;

    int openDriver(const char* who, int kind, SContext& ctx);
    SContext* init(int kind, int& out);
    int reopen(int kind, SContext*& ctx);
    void cleanup(int kind, SContext* ctx);
    void finishRequest();
    int run(int kind, const Op& op, const Op& after = Op());
    bool dtcOn();

    int32_t mRetries;
    ISmartDataHandler* mSmart;
    std::string mPath;
    CDtcReporter* mDtc;
    std::mutex mMutex;
    std::condition_variable mCond;
    int mRunning = 0;
    bool mChangePending = false;
    int mPowerState = EIDE_PM_ACTIVE;
    int mLastSmartStatus = -1;
    bool mDtcReporting = false;
    SContext* mActive = nullptr;
};

} // namespace NHddMgrGeneral
