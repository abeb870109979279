// The error-memory reporter of the trouble codes: the reports of the
// start-up watch and of the drive access, and the DTC access lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace NHddMgrGeneral
{

class CDtcReporter
{
public:
    void reportCriticalTemp();
    void reportNonCriticalTemp();
    void reportEIDEAccessOk();
    void reportEIDEAccessNotAvailable();
    void reportEIDEccessFailed();
    void reportSMARTDiagnosticStatus(int status);
    void reportSMARTThresholdsSector(const uint8_t* sector, size_t length);
    void reportSMARTAttributesSector(const uint8_t* sector, size_t length);
    void reportNonCriticalSMART();
    void reportCriticalSMART();
    // Whether a SMART status turning bad should deliver the sectors too.
    bool isSmartSectorsReportRequired();
    // The partition handler's reports, with the DTC partition id.
    void reportPartitionMounted(int partitionId);
    void reportPartitionCheckSuccess(int partitionId);
    void reportPartitionCheckFailure(int partitionId);
    void reportPartitionFormatSuccess(int partitionId);
    void reportPartitionFormatFailure(int partitionId);
    void reportConfiguredPartitionsMountState(bool mounted);
    void lockDtcAccess();
    void unlockDtcAccess();
};

} // namespace NHddMgrGeneral
