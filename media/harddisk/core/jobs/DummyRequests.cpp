// The request handlers of dummy mode, where there is no drive.
#include <hddmgr_core/JobProcessor.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>

namespace NHddMgrGeneral
{

using NHDDMgrDSI::CDSIJob;
using NHDDMgrDSI::SJobResponse;

namespace
{
// Answers requests with fixed results, without touching the job processor or any hardware.
// installDummyTable enters the handlers by request id, and each handler checks the id again before
// it answers, so a wrongly routed job is logged and gets no response. The simulation requests are
// only logged as well.
void partitionRequest(CJobProcessor&, CDSIJob& job)
{
    const int id = job.getRequestId();
    // The check relies on the partition request ids being consecutive, as does the loop that fills
    // the table.
    if (id < NHDDMgrDSI::REQUEST_REMOUNT_PARTITION || id > NHDDMgrDSI::REQUEST_WRITE_ACCESS)
    {
        HM_LOG(HMCommon::LOG_ERROR, "HDDMgr SI : unknown request %i", id);
        return;
    }
    SJobResponse r;
    // The same code that setHeight answers with when the monitor returns an error.
    r.result = 2;
    NHDDMgrDSI::sendJobResponse(r, job);
}

void debugRequest(CJobProcessor&, CDSIJob& job)
{
    switch (job.getRequestId())
    {
    case NHDDMgrDSI::REQUEST_SET_DEBUG_MODE:
    case NHDDMgrDSI::REQUEST_DEBUG_SET_DISK_STATE:
    {
        SJobResponse r;
        r.result = 2;
        NHDDMgrDSI::sendJobResponse(r, job);
        break;
    }
    // The two simulation requests get no response; their handlers for a real drive send none
    // either.
    case NHDDMgrDSI::REQUEST_SIMU_SMART_ATTRIBUTES:
        HM_LOG(HMCommon::LOG_WARNING, "Dummy mode: simulating SMART parameters is not supported!");
        break;
    case NHDDMgrDSI::REQUEST_SIMU_PARTITIONS_MOUNT_STATE:
        HM_LOG(HMCommon::LOG_WARNING, "Dummy mode: simulating partitions mount state in not supported!");
        break;
    default:
        HM_LOG(HMCommon::LOG_ERROR, "HDDMgrDebug SI : unknown request %i", job.getRequestId());
        break;
    }
}

void dummyDiagRequest(CJobProcessor&, CDSIJob& job)
{
    const int id = job.getRequestId();
    if (id < NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION || id > NHDDMgrDSI::REQUEST_READ_DRV_DIAGNOSTIC_STATUS)
    {
        HM_LOG(HMCommon::LOG_ERROR, "HDDMgrDiag SI : unknown request %i", id);
        return;
    }
    NHDDMgrDSI::SDiagJob d;
    d.requestId = id;
    NHDDMgrDSI::SDiagResponse r;
    r.result = NHDDMgrDSI::SDiagResponse::RESULT_FAILED;
    // Vendor information is the one request answered with texts; the others carry the failed
    // result alone.
    if (id == NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION)
        r.texts = {"UNKNOWN", "UNKNOWN", "UNKNOWN"};
    NHDDMgrDSI::sendJobResponse(d, r);
}

void onOffRequest(CJobProcessor&, CDSIJob& job)
{
    if (job.getRequestId() != NHDDMgrDSI::REQUEST_ONOFF_TRIGGERNEWSTATE)
    {
        HM_LOG(HMCommon::LOG_ERROR, "DSYSOnOff SI : unknown request %i", job.getRequestId());
        return;
    }
    // The name can be null for a state outside the name table, and a null must not reach %s. The
    // state is accepted with result 1 either way.
    const char* name = getOnOffStateName(int(job.param1));
    HM_LOG(HMCommon::LOG_NOTICE, "Set '%s' dummy OnOff HDDMgr state...", name ? name : "!UNKNOWN!");
    SJobResponse r;
    r.result = 1;
    NHDDMgrDSI::sendJobResponse(r, job);
}

void versionRequest(CJobProcessor&, CDSIJob& job)
{
    HM_LOG(HMCommon::LOG_NOTICE, "Response with '@$NOTPRESENT' version info in dummy mode");
    SJobResponse r;
    r.result = 1;
    // A single entry with a status text has the same shape as getVersionInfo's answer when the
    // drive gave no versions.
    r.versions.push_back({"HDDModel", "@$NOTPRESENT"});
    NHDDMgrDSI::sendJobResponse(r, job);
}
} // namespace

// Fills the table by request id, one handler for each group of ids.
void CJobProcessor::installDummyTable()
{
    // The height request lies inside this range but keeps whatever entry it has. partitionRequest
    // would accept its id, so this exclusion alone keeps it from being answered with result 2.
    for (int id = NHDDMgrDSI::REQUEST_REMOUNT_PARTITION; id <= NHDDMgrDSI::REQUEST_WRITE_ACCESS; ++id)
        if (id != NHDDMgrDSI::REQUEST_SET_HEIGHT)
            mTable[id] = &partitionRequest;
    mTable[NHDDMgrDSI::REQUEST_SET_DEBUG_MODE] = &debugRequest;
    mTable[NHDDMgrDSI::REQUEST_DEBUG_SET_DISK_STATE] = &debugRequest;
    mTable[NHDDMgrDSI::REQUEST_SIMU_SMART_ATTRIBUTES] = &debugRequest;
    mTable[NHDDMgrDSI::REQUEST_SIMU_PARTITIONS_MOUNT_STATE] = &debugRequest;
    for (int id = NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION; id <= NHDDMgrDSI::REQUEST_READ_DRV_DIAGNOSTIC_STATUS;
         ++id)
        mTable[id] = &dummyDiagRequest;
    mTable[NHDDMgrDSI::REQUEST_ONOFF_TRIGGERNEWSTATE] = &onOffRequest;
    mTable[NHDDMgrDSI::REQUEST_GET_VERSION_INFO] = &versionRequest;
}

} // namespace NHddMgrGeneral
