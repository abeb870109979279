// The diagnosis requests: the diagnosis request processor answers them itself.
#include <hddmgr_core/JobProcessor.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DiagRequestProcessor.hpp>

namespace NHddMgrGeneral
{

using NHDDMgrDSI::CDSIJob;

// Copies a queued job into a diagnosis job and picks the processor's method by request id. Five of
// the requests share doProcessAttributeSector and differ only in the answer they select from the
// sector. No response is sent here, so a new case must call a method that answers.
// updateSmartParameters reaches the same processor without any job.
void CJobProcessor::diagRequest(CJobProcessor& p, CDSIJob& job)
{
    typedef CHDDMgrDiagRequestProcessor D;
    NHDDMgrDSI::SDiagJob d;
    d.requestId = job.getRequestId();
    d.sessionHandle = job.sessionHandle;
    // One parameter fills all three fields, since each request uses it under its own meaning. Only
    // the low 8 bits survive: 0x1C2 becomes 0xC2.
    d.attributeId = d.logAddress = d.selfTestId = uint8_t(job.param1);
    D& diag = *p.mDiag;
    switch (d.requestId)
    {
    case NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION:
        diag.getVendorInformation(&d);
        break;
    case NHDDMgrDSI::REQUEST_GET_SMART_PARAMETER:
        diag.GetSMARTParameter(&d);
        break;
    case NHDDMgrDSI::REQUEST_GET_SMART_RETURN_STATUS:
        diag.GetSMARTReturnStatus(d);
        break;
    case NHDDMgrDSI::REQUEST_READ_SMART_ATTRIBUTE_VALUES:
        diag.doProcessAttributeSector(d, D::ANSWER_SECTOR);
        break;
    case NHDDMgrDSI::REQUEST_READ_SMART_ATTRIBUTE_THRESHOLDS:
        diag.ReadSMARTAttributeThresholds(d);
        break;
    case NHDDMgrDSI::REQUEST_READ_SMART_LOG_SECTOR:
        diag.ReadSMARTLogSector(d);
        break;
    case NHDDMgrDSI::REQUEST_EXECUTE_SMART_SELF_TEST:
        diag.executeSelfTest(d);
        break;
    case NHDDMgrDSI::REQUEST_GET_SMART_SELF_TEST_POLLING_TIME:
        diag.doProcessAttributeSector(d, D::ANSWER_POLLING_TIME);
        break;
    case NHDDMgrDSI::REQUEST_GET_SMART_SELF_TEST_EXECUTION_STATUS:
        diag.doProcessAttributeSector(d, D::ANSWER_EXECUTION_STATUS);
        break;
    case NHDDMgrDSI::REQUEST_EXECUTE_OFFLINE_DATA_COLLECTION:
        diag.executeOfflineDataCollection(d);
        break;
    case NHDDMgrDSI::REQUEST_GET_OFFLINE_DATA_COLLECTION_TIME:
        diag.doProcessAttributeSector(d, D::ANSWER_COLLECTION_TIME);
        break;
    case NHDDMgrDSI::REQUEST_GET_OFFLINE_DATA_COLLECTION_STATUS:
        diag.doProcessAttributeSector(d, D::ANSWER_COLLECTION_STATUS);
        break;
    case NHDDMgrDSI::REQUEST_READ_DRV_DIAGNOSTIC_STATUS:
        diag.ReadDriveDiagnsticStatus(d);
        break;
    default:
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown request id %i", __func__, d.requestId);
        // An unknown id here means that the table routed a request to the wrong handler, so it is
        // treated as a programming error and not as bad input.
        HM_ASSERT(false);
    }
}

void CJobProcessor::updateSmartParameters(CJobProcessor& p)
{
    HM_LOG(HMCommon::LOG_DETAIL, "Perform out-of-shedule SMART attributes update");
    // The null job marks an update that no client asked for, so there is no request to answer.
    p.mDiag->GetSMARTParameter(nullptr);
}

} // namespace NHddMgrGeneral
