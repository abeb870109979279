// The drive-state, height and simulation requests of the job processor.
#include <hddmgr_core/JobProcessor.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/DiagRequestProcessor.hpp>
#include <hddmgr_core/DtcReporter.hpp>
#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/EideAccess.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_core/Monitor.hpp>
#include <hddmgr_core/OnOffStateImpl.hpp>
#include <hddmgr_core/PartitionHandler.hpp>
#include <hddmgr_core/SmartDataSimu.hpp>

#include <memory>

#include <cstdio>
#include <cstring>

namespace NHddMgrGeneral
{

using NHDDMgrDSI::CDSIJob;
using NHDDMgrDSI::SJobResponse;

// Carries out the requests that change or simulate the drive's surroundings. A handler first
// checks the request id, then decodes param1, passes the value to the environment controller, the
// monitor or a simulation, and answers with a result code. The two handlers that simulate SMART
// attributes and mount states send no response. Three paths end in updateSmartParameters, so that
// new or reset attribute values are read at once. The functions without a job react to events
// inside the service.
void checkRequest(const CDSIJob& job, int request);

namespace
{
// For answers that consist of a result only; getVersionInfo builds its own response because it
// also returns texts.
void respond(const CDSIJob& job, uint32_t result)
{
    SJobResponse r;
    r.result = result;
    NHDDMgrDSI::sendJobResponse(r, job);
}

// Request parameters carry signed values in the low 32 bits.
int32_t signedParam(std::uintptr_t word)
{
    // Going through uint32_t drops the upper half of a 64-bit word before the sign is taken:
    // 0xFFFFFE0C gives -500, whatever stands above it.
    return int32_t(uint32_t(word));
}
} // namespace

// Maps the request's numbers 3, 4 and 5 to controller states. Result 1 means that the switch was
// handed on, not that the drive has reached the state. Numbers 1 and 2 and unknown ones share
// result 5 and differ only in the log.
void CJobProcessor::setDriveState(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_SET_DRIVE_STATE);
    const int state = signedParam(job.param1);
    HM_LOG(HMCommon::LOG_NOTICE, "Drive state <%i> switch...", state);
    uint32_t result = 1;
    switch (state)
    {
    case 3:
        p.mEnv->switchDriveState(CEnvironmentController::DRIVE_PARTIAL_SHUTDOWN);
        break;
    case 4:
        p.mEnv->switchDriveState(CEnvironmentController::DRIVE_SHUTDOWN);
        break;
    case 5:
        p.mEnv->switchDriveState(CEnvironmentController::DRIVE_NORMAL);
        break;
    case 1:
    case 2:
        HM_LOG(HMCommon::LOG_WARNING, "Switching to drive state %i is not supported", state);
        result = 5;
        break;
    default:
        HM_LOG(HMCommon::LOG_WARNING, "Unknown drive state <%i>", state);
        result = 5;
        break;
    }
    respond(job, result);
}

void CJobProcessor::setHeight(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_SET_HEIGHT);
    const int32_t metres = signedParam(job.param1);
    HM_LOG(HMCommon::LOG_DETAIL, "Set HddMgr height to <%i> ...", metres);
    // The return code is an errno value, 0 on success, which is why strerror can name it.
    const int rc = p.mMonitor->postHeight(metres);
    if (rc != 0)
        HM_LOG(HMCommon::LOG_ERROR, "Failed to set height <%i> with <%s>", metres, strerror(rc));
    respond(job, rc == 0 ? 1 : 2);
}

void CJobProcessor::debugSetHeight(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_DEBUG_SET_HEIGHT);
    const int32_t metres = signedParam(job.param1);
    HM_LOG(HMCommon::LOG_NOTICE, "Set HddMgr debug height to <%i> ...", metres);
    // Goes through the monitor's simulation entry and not through postHeight, so resetSimulation
    // can end it.
    const int rc = p.mMonitor->simulateHeight(metres);
    if (rc != 0)
        HM_LOG(HMCommon::LOG_ERROR, "Failed to set debug height <%i>, error <%s>", metres, strerror(rc));
    respond(job, rc == 0 ? 1 : 2);
}

void CJobProcessor::debugSetTemperature(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_DEBUG_SET_TEMPERATURE);
    const int32_t t = signedParam(job.param1);
    HM_LOG(HMCommon::LOG_NOTICE, "Set HddMgr debug temp to <%i> ...", t);
    // The value is passed on as received, with no scaling or range check here.
    const int rc = p.mMonitor->simulateTemperature(t);
    if (rc != 0)
        HM_LOG(HMCommon::LOG_ERROR, "Failed to set debug temp to <%i>, error <%s>", t, strerror(rc));
    respond(job, rc == 0 ? 1 : 2);
}

void CJobProcessor::debugSetDiskState(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_DEBUG_SET_DISK_STATE);
    const int32_t state = signedParam(job.param1);
    // Has a value whenever the monitor is called, because any state other than 1 or 5 leaves
    // before that. A refusal by the monitor is answered with 5 too, so the client cannot tell it
    // from an invalid state.
    int status;
    if (state == 1)
        status = CMonitor::SMART_RS_BAD;
    else if (state == 5)
        status = CMonitor::SMART_RS_NORMAL;
    else
    {
        HM_LOG(HMCommon::LOG_ERROR, "Invalid drive state %i", state);
        respond(job, 5);
        return;
    }
    respond(job, p.mMonitor->simulateDiskStatus(status) == 0 ? 1 : 5);
}

void CJobProcessor::simulatePartitionsMountState(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_SIMU_PARTITIONS_MOUNT_STATE);
    // Any non-zero parameter counts as mounted.
    const bool mounted = job.param1 != 0;
    HM_LOG(HMCommon::LOG_NOTICE, "Simulate '%s' configured partitions mount state",
           mounted ? "MOUNTED" : "NOT MOUNTED");
    SEnvUpdate u;
    u.flags = SEnvUpdate::FG_DEBUG_UPDATE | SEnvUpdate::FG_DEBUG_VALID;
    u.debugMode = 1;
    // Debug mode is set before the simulated state is reported. The state stands in for the real
    // one until setDebugMode with mode 1 reports the real one again.
    p.mEnv->update(u);
    p.mDtc->reportConfiguredPartitionsMountState(mounted);
}

// Passes the saved counts to both the monitor and the trouble code reporter. The reporter is told
// in either case; a null pointer stands for no saved data, which differs from saved counts of 0.
void CJobProcessor::processPersistedEnvironment(CJobProcessor& p)
{
    HDDMgrData::EnvironmentData data = {};
    if (p.mEnv->getPersistencyData(data))
    {
        p.mMonitor->processPersistencyData(data);
        HM_LOG(HMCommon::LOG_NOTICE, "Saved reallocated sectors count=%u, pending sectors count=%u",
               data.reallocatedSectors, data.pendingSectors);
        const SPersistedSectorCounts counts = {data.reallocatedSectors, data.pendingSectors};
        // counts is a local variable, so the pointer is valid only during this call.
        p.mDtc->reportPersistedSectorCounts(&counts);
    }
    else
    {
        HM_LOG(HMCommon::LOG_WARNING, "Persistency data are not available!");
        p.mDtc->reportPersistedSectorCounts(nullptr);
    }
}

bool CJobProcessor::logVersionList(const char* prefix, const NHDDMgrDSI::TExtensionList& v)
{
    // Exactly three entries are needed because the format below indexes 0 to 2 directly. The
    // caller uses the false result to detect an incomplete list, so this is a check as well as a
    // log.
    if (!prefix || v.size() != 3)
        return false;
    HM_LOG(HMCommon::LOG_DETAIL,
           "%s : versionList contents (3 entries) : \nEntry 0: version name <%s>\n         version      <%s>\n         "
           "version type <%i>\nEntry 1: version name <%s>\n         version      <%s>\n         version type "
           "<%i>\nEntry 2: version name <%s>\n         version      <%s>\n         version type <%i>\n",
           prefix, v[0].first.c_str(), v[0].second.c_str(), 0, v[1].first.c_str(), v[1].second.c_str(), 0,
           v[2].first.c_str(), v[2].second.c_str(), 0);
    return true;
}

void CJobProcessor::processDriveAvailable(CJobProcessor& p)
{
    NHDDMgrDSI::TExtensionList versions;
    // With no job, the versions come back through the list instead of going out as a response.
    p.mDiag->getVendorInformation(nullptr, &versions);
    if (logVersionList("FSM request", versions))
        publishVersionList(versions);
    else
        HM_LOG(HMCommon::LOG_WARNING, "Retrieving version list in response to HDD availability notification failed");
    if (p.mDrive)
    {
        // Preset so that the log below prints a defined value even if the call fails before
        // writing it.
        uint8_t code = 0;
        const int rc = p.mDrive->startDriveSelfTest(code);
        HM_LOG(HMCommon::LOG_DETAIL, "Drive self-test status read : result %i, code 0x%x", rc, unsigned(code));
    }
    updateSmartParameters(p);
}

// Mode 1 ends all simulation and brings back the real values; mode 2 is accepted without any
// action, as the simulation requests work without it. Other modes get result 5.
void CJobProcessor::setDebugMode(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_SET_DEBUG_MODE);
    const int32_t mode = signedParam(job.param1);
    uint32_t result = 1;
    if (mode == 1)
    {
        p.mMonitor->resetSimulation();
        if (p.mSmartSimu)
            p.mSmartSimu->reset();
        // Replaces a simulated mount state by the real one; without a partition handler the
        // partitions count as not mounted.
        p.mDtc->reportConfiguredPartitionsMountState(p.mPartitions && p.mPartitions->allMounted());
        // Must follow the reset, or the update would still read the overwritten attributes.
        updateSmartParameters(p);
    }
    else if (mode != 2)
    {
        HM_LOG(HMCommon::LOG_WARNING, "<%i> debug mode switch is not supported", mode);
        result = 5;
    }
    respond(job, result);
}

void CJobProcessor::simulateSmartAttributes(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_SIMU_SMART_ATTRIBUTES);
    // The job carries the list as a raw pointer in param2, and this handler takes ownership. The
    // list must have been created with new; it is freed on the early return as well.
    std::unique_ptr<NHDDMgrDSI::TSmartInfoList> list(reinterpret_cast<NHDDMgrDSI::TSmartInfoList*>(job.param2));
    // Cleared so that nothing can free or use the list through the job again.
    job.param2 = 0;
    const int n = list ? int(list->size()) : 0;
    HM_LOG(HMCommon::LOG_NOTICE, "Simulate smart attributes (%i smart info entries provided)", n);
    // An empty list leaves a running simulation as it is; ending one is the task of setDebugMode.
    if (n == 0 || !p.mSmartSimu)
        return;
    // The lock stays held until endUpdate, so a return inside the loop would leave it locked.
    p.mSmartSimu->beginUpdate();
    for (const NHDDMgrDSI::SSmartInfoEntry& e : *list)
    {
        HM_LOG(HMCommon::LOG_DETAIL, "Smart info entry : id=0x%x type=%i value=%lld", unsigned(e.id), e.type,
               static_cast<long long>(e.value));
        p.mSmartSimu->setValue(e.id, e.type, e.value);
    }
    p.mSmartSimu->endUpdate();
    // Runs after the batch is closed, so the lock is not held during the drive access and the
    // complete set of values is applied.
    updateSmartParameters(p);
}

void CJobProcessor::switchOnOffState(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_ONOFF_TRIGGERNEWSTATE);
    // Without an on/off object the request counts as not accepted and is answered with 0.
    const bool accepted = p.mOnOff && p.mOnOff->reportSwitchOnOffState(signedParam(job.param1));
    respond(job, accepted ? 1 : 0);
}

void CJobProcessor::getVersionInfo(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_GET_VERSION_INFO);
    const unsigned kRetryMs = 9000;
    SJobResponse r;
    r.result = 1;
    // A full answer has three entries. A single entry is a placeholder whose text is replaced
    // below according to the drive state. The result stays 1 in each case, so the client has to
    // look at the text to notice a failure.
    p.mDiag->getVendorInformation(nullptr, &r.versions);
    NHDDMgrDSI::TExtensionList& v = r.versions;
    if (v.size() == 1)
    {
        // The monitor's published drive state: unknown until its first
        // power-mode poll, error while the drive cannot be reached.
        const int state = p.mMonitor->getDriveState();
        if (state == CMonitor::DS_UNKNOWN)
        {
            HM_LOG(HMCommon::LOG_NOTICE, "Drive state is 'UKNOWN', report <%u> ms version info request retry delay",
                   kRetryMs);
            // The text is "@$INITIALISING$9000", 19 characters; even a ten-digit delay would fit.
            char text[32];
            std::snprintf(text, sizeof text, "@$INITIALISING$%u", kRetryMs);
            v[0].second = text;
        }
        else if (state == CMonitor::DS_ERROR)
        {
            HM_LOG(HMCommon::LOG_ERROR, "Failed to provide version info, no HDD access");
            v[0].second = "@$ERROR$EIDE driver access error";
        }
        else
        {
            HM_LOG(HMCommon::LOG_ERROR, "Failed to provide version info, unknown HDD access error (drive state %i)",
                   state);
            v[0].second = "@$ERROR$HDD access error";
        }
    }
    else if (!logVersionList("GetVersionInfo request", v))
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: logic error", __func__);
    // Also sent after the logic error above, so the client is not left waiting.
    NHDDMgrDSI::sendJobResponse(r, job);
}

} // namespace NHddMgrGeneral
