// Carries out the requests of the diagnosis interface against the drive:
// vendor information, SMART values, thresholds and logs, self-tests,
// off-line collection and the drive's own diagnostic. Keeps caches of the
// SMART sectors and of the vendor information.
#pragma once

#include <hddmgr_core/DiagJob.hpp>
#include <hddmgr_core/EventConsumer.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace NHddMgrGeneral
{

class CITCGate;
class CEideAccess;

class CHDDMgrDiagRequestProcessor : public IEventConsumer<TIMER_EVENT>
{
public:
    enum EAnswer
    {
        ANSWER_SECTOR,
        ANSWER_POLLING_TIME,
        ANSWER_EXECUTION_STATUS,
        ANSWER_COLLECTION_TIME,
        ANSWER_COLLECTION_STATUS,
    };
    enum
    {
        SECTOR_SIZE = 512,
        CACHE_MAX_AGE = 300, // seconds
        CAP_KNOWN = 0x1,
        CAP_SELF_TEST = 0x2,
        CAP_OFFLINE = 0x4,
    };
    static const uint64_t kCapacityMarker = 0x0DEADBEEFBADBEEFull;

    CHDDMgrDiagRequestProcessor(CITCGate& gate, CEideAccess& drive);

    void init();
    void setDriveAccess(bool allowed);
    void processEvent(const EventData& data) override;

    void getVendorInformation(const NHDDMgrDSI::SDiagJob* job, NHDDMgrDSI::TExtensionList* list = nullptr);
    // Without a job: only refreshes the caches.
    void GetSMARTParameter(const NHDDMgrDSI::SDiagJob* job);
    void GetSMARTReturnStatus(const NHDDMgrDSI::SDiagJob& job);
    void doProcessAttributeSector(const NHDDMgrDSI::SDiagJob& job, EAnswer answer);
    void ReadSMARTAttributeThresholds(const NHDDMgrDSI::SDiagJob& job);
    void ReadSMARTLogSector(const NHDDMgrDSI::SDiagJob& job);
    void executeSelfTest(const NHDDMgrDSI::SDiagJob& job);
    void executeOfflineDataCollection(const NHDDMgrDSI::SDiagJob& job);
    void ReadDriveDiagnsticStatus(const NHDDMgrDSI::SDiagJob& job);
    void refreshAttributeSector();

    bool attributeCacheValid();
    unsigned capabilities();
    int timerId() const { return mTimerId; }

    // 1 done, 10 not accessible (negative), 2 otherwise.
    static uint32_t resultOf(int rc);
    // The value an answer sends from a SMART data sector.
    static uint32_t offlineStatus(uint8_t byte362);
    // {status, remaining tenths}.
    static void selfTestStatus(uint8_t byte363, uint32_t& status, uint32_t& remaining);
    // 1 thresholds not exceeded, 2 exceeded, 0 unrecognised.
    static uint32_t returnStatusValue(int state);
    // Fills the answer of a SMART parameter from both sectors.
    static void parameterAnswer(uint8_t id, const uint8_t* attributes, const uint8_t* thresholds,
                                NHDDMgrDSI::SDiagResponse& out);

private:
    struct SSectorCache
    {
        uint8_t data[SECTOR_SIZE];
        unsigned flags = 0; // 0x1 valid, 0x2 read in progress
        uint32_t result = 2;
    };
    enum
    {
        FG_VALID = 0x1,
        FG_IN_PROGRESS = 0x2,
    };

    void answer(const NHDDMgrDSI::SDiagJob& job, EAnswer kind, const uint8_t* sector, uint32_t result);
    void takeCapabilities(const uint8_t* sector);
    bool keepable(const uint8_t* sector) const;
    // Reads the attribute sector into the cache when no one else does.
    void fillCaches(bool attributes, bool thresholds);
    void answerParameter(const NHDDMgrDSI::SDiagJob& job, const uint8_t* attributes, uint32_t attrResult,
                         const uint8_t* thresholds, uint32_t thrResult);
    // The capability flags, reading the attribute sector when unknown.
    unsigned knownCapabilities();

    CITCGate& mGate;
    CEideAccess& mDrive;
    std::mutex mMutex;
    SSectorCache mAttributes;
    SSectorCache mThresholds;
    int mAge = 0;
    struct
    {
        bool valid = false;
        std::string model = "UNKNOWN";
        std::string serial = "UNKNOWN";
        std::string firmware = "UNKNOWN";
        uint64_t capacity = 0;
        uint32_t result = 2;
    } mVendor;
    unsigned mCapabilities = 0;
    int mTimerId = -1;
};

} // namespace NHddMgrGeneral
