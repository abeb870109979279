// The error-memory reporter: the one door through which the service's
// objects report trouble codes to the DTC info processor. While the disk
// safe mode asks for it, reports are logged as blocked and dropped.
#pragma once

#include <hddmgr_core/CommonDTCInfoProcessor.hpp>

#include <cstddef>
#include <cstdint>

namespace NHddMgrGeneral
{

class CEnvironmentController;
struct DTCReportEntry;

class CDtcReporter
{
public:
    // All quantities monitored, not dummy, no environment controller.
    CDtcReporter() = default;
    // Marks the inactive DTCs (all of them in dummy mode) INACTIVE.
    CDtcReporter(const SDTCSetup& setup, bool dummy, CEnvironmentController* env);

    void reportCriticalTemp();
    void reportNonCriticalTemp();
    void reportCriticalHeight();
    void reportNonCriticalHeight();
    void reportCriticalSMART();
    void reportNonCriticalSMART();
    void reportEIDEAccessOk();
    void reportEIDEAccessNotAvailable();
    void reportEIDEccessFailed();
    void reportSMARTDiagnosticStatus(int status);
    void reportSMARTThresholdsSector(const uint8_t* sector, size_t length);
    void reportSMARTAttributesSector(const uint8_t* sector, size_t length);
    // The partition handler's reports, with the DTC partition id.
    void reportConfiguredPartitionsMountState(bool mounted);
    void reportPartitionMounted(int id);
    void reportPartitionFormatSuccess(int id);
    void reportPartitionFormatFailure(int id);
    void reportPartitionCheckSuccess(int id);
    // Also asks for a SMART attribute refresh.
    void reportPartitionCheckFailure(int id);
    void reportPartitionsAvailable();
    void reportPartitionsNotAvailable();
    void reportEIDEWaitTimeoutExpired();

    // Straight through to the processor.
    void reportTempSensorError();
    void reportPersistedSectorCounts(const SPersistedSectorCounts* counts);
    // Whether a SMART status turning bad should deliver the sectors too.
    bool isSmartSectorsReportRequired();

    void lockDtcAccess();
    void unlockDtcAccess();
    bool dtcAccessLocked();

    // The report entries to send, ending with a null pointer.
    DTCReportEntry** listActiveDTCs();
    DTCReportEntry** listChangedDTCs();
    DTCReportEntry** listDTCsToTest(const uint32_t* ids, size_t count);

private:
    SDTCSetup mSetup{true, true, true};
    CEnvironmentController* mEnv = nullptr;
    bool mDtcAccessLocked = false;
};

} // namespace NHddMgrGeneral
