// Decides when each DTC passes or fails and which environment data it
// carries, from the reports of the service's objects. Reached only through
// the front object (DTCInfoProcessor.hpp), under the reporter's mutex; it
// has no lock of its own.
#pragma once

#include <hddmgr_common/DTCList.hpp>

#include <cstddef>
#include <cstdint>

namespace NHddMgrGeneral
{

class CEnvironmentController;

// The set-up flags that the reporter's creator gives.
struct SDTCSetup
{
    bool temperature;
    bool height;
    bool smart;
};

// The raw sector counts kept in the persisted environment data.
struct SPersistedSectorCounts
{
    uint32_t reallocated;
    uint32_t pending;
};

// An environment item whose payload lies in the processor's store; the
// SMART items only carry data while a SMART record was stored.
class CStoreItem : public CEnvDataItem
{
public:
    CStoreItem(uint16_t id, int size, const void* source, bool smart)
        : CEnvDataItem(id, size), mSource(source), mSmart(smart)
    {
    }
    const void* source() const { return mSource; }
    bool smart() const { return mSmart; }

private:
    const void* mSource;
    bool mSmart;
};

// Item 0x4207: the SMART record, then the diagnostic status byte.
class CSmartStatusItem : public CStoreItem
{
public:
    CSmartStatusItem(const uint8_t* record, const uint8_t* status);
    SEnvSegment segment(unsigned n) const override;

private:
    const uint8_t* mStatus;
};

class CCommonDTCInfoProcessor
{
public:
    enum
    {
        SMART_ATTRIBUTE_COUNT = 14,
        SMART_SECTOR_SIZE = 512,
    };
    // SMART flags of the store.
    enum
    {
        SMART_FG_THRESHOLDS = 0x1,
        SMART_FG_ATTRIBUTES = 0x2,
        SMART_FG_CRITICAL = 0x4,
    };
    // Start-up malfunction info.
    enum
    {
        STARTUP_NO_ANSWER = 1,
        STARTUP_ACCESS_FAILURE = 2, // DTC_ERROR_HDD_STARTUP_ACCESS_FAILURE
        STARTUP_TEMP_SENSOR = 4,
    };
    // Drive error info bits.
    enum
    {
        DRIVE_NOT_AVAILABLE = 0x1,
        DRIVE_ACCESS_FAILED = 0x2,
        DRIVE_NO_PARTITIONS = 0x4,
    };
    enum EMountState
    {
        MOUNT_UNKNOWN = -1,
        MOUNT_NOT_OK = 0,
        MOUNT_OK = 1,
    };

    // The monitored SMART attributes, in the order of the record.
    static const uint8_t kSmartAttributes[SMART_ATTRIBUTE_COUNT];

    // A null DTC array is fatal.
    CCommonDTCInfoProcessor(DTCData* dtcBase, const SDTCSetup& setup, CEnvironmentController* env);
    CCommonDTCInfoProcessor(const CCommonDTCInfoProcessor&) = delete;
    CCommonDTCInfoProcessor& operator=(const CCommonDTCInfoProcessor&) = delete;

    // Each report: true when a DTC's report entry must be sent again.
    bool reportSMARTDiagnosticStatus(int status);
    bool reportSMARTThresholdsSector(const uint8_t* sector, size_t length);
    bool reportSMARTAttributesSector(const uint8_t* sector, size_t length);
    bool reportCriticalSMART();
    bool reportNonCriticalSMART();
    bool reportCriticalTemp();
    bool reportNonCriticalTemp();
    bool reportCriticalHeight();
    bool reportNonCriticalHeight();
    bool reportPartitionCheckFailure(int id);
    bool reportPartitionFormatFailure(int id);
    bool reportPartitionMounted(int id);
    bool reportPartitionCheckSuccess(int id);
    bool reportPartitionFormatSuccess(int id);
    bool reportConfiguredPartitionsMountState(bool mounted);
    bool reportPartitionsNotAvailable();
    bool reportPartitionsAvailable();
    bool reportEIDEAccessNotAvailable();
    bool reportEIDEccessFailed();
    bool reportEIDEAccessOk();
    bool reportEIDEWaitTimeoutExpired();
    bool reportTempSensorError();
    bool reportDtcAccessLock(bool locked);
    bool isThresholdsSectorRequired() const;
    // Null: the persisted data hold no counts.
    bool reportPersistedSectorCounts(const SPersistedSectorCounts* counts);

    bool enabled() const { return mEnabled; }
    uint8_t startupMalfuncInfo() const { return mStartupInfo; }
    uint8_t driveErrorInfo() const { return mDriveErrorInfo; }
    uint16_t failedCheckMask() const { return mCheckMask; }
    uint16_t failedFormatMask() const { return mFormatMask; }
    unsigned smartFlags() const { return mSmartFlags; }
    unsigned smartEvaluations() const { return mSmartEvaluations; }
    bool persistedCountsAsked() const { return mPersistedAsked; }

private:
    struct SRawCount
    {
        uint32_t value = 0;
        bool valid = false;
        uint32_t persisted = 0;
        bool persistedGiven = false;
        uint8_t bytes[4] = {0, 0, 0, 0}; // the environment data, little-endian
    };

    DTCData& dtc(unsigned index) { return mDTCBase[index]; }
    int32_t result(unsigned index) const { return mDTCBase[index].testResult; }
    bool inactive(unsigned index) const { return mDTCBase[index].testResult == DTC_RESULT_INACTIVE; }
    bool failed(unsigned index) const { return mDTCBase[index].testResult == DTC_RESULT_FAILED; }
    bool smartRecordStored() const;
    bool holdsData(unsigned index) const;

    bool setFailed(unsigned index, bool withEnvData);
    bool setPassed(unsigned index);
    bool reReport(unsigned index);
    bool passOrReReport(unsigned index);
    void fillPayloads(unsigned index);
    void resetPayloads(unsigned index);

    bool evaluateSmart();
    bool applyRawCountRules();
    bool applyRawCountRule(unsigned index, SRawCount& count);
    void readRawCounts(const uint8_t* sector, size_t length);
    bool applyBitFlipRule();
    bool partitionFailure(int id, unsigned index, uint16_t& mask, uint8_t* bytes, const char* what);
    bool partitionSuccess(int id);
    bool removeFromMask(int id, unsigned index, uint16_t& mask, uint8_t* bytes);

    DTCData* mDTCBase;
    CEnvironmentController* mEnv;
    bool mEnabled = false;
    bool mStartupLatch = false;
    bool mRuntimeLatch = false;
    int mMountState = MOUNT_UNKNOWN;

    // The environment store.
    unsigned mSmartFlags = 0;
    uint8_t mSmartRecord[2 * SMART_ATTRIBUTE_COUNT];
    uint8_t mThresholds[SMART_ATTRIBUTE_COUNT];
    bool mAttributesSeen = false;
    uint8_t mStartupInfo = 0;
    uint8_t mDriveErrorInfo = 0;
    uint16_t mCheckMask = 0;
    uint16_t mFormatMask = 0;
    uint8_t mCheckMaskBytes[2] = {0, 0};
    uint8_t mFormatMaskBytes[2] = {0, 0};
    uint8_t mSmartDiagStatus = 0;
    bool mSmartDiagTaken = false;
    SRawCount mReallocated;
    SRawCount mPending;
    bool mPersistedAsked = false;
    unsigned mSmartEvaluations = 0;

    // The items of the chains, first item first.
    CStoreItem mStartupInfoItem;
    CSmartStatusItem mSmartStatusItem;
    CStoreItem mDriveErrorItem;
    CStoreItem mRuntimeSmartItem;
    CStoreItem mCheckMaskItem;
    CStoreItem mCheckSmartItem;
    CStoreItem mFormatMaskItem;
    CStoreItem mCriticalSmartItem;
    CStoreItem mReallocatedItem;
    CStoreItem mPendingItem;
};

} // namespace NHddMgrGeneral
