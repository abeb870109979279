#include <hddmgr_core/JobProcessor.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_common/HMNameTables.hpp>
#include <hddmgr_core/ConfigData.hpp>
#include <hddmgr_core/ConfigPrint.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_core/ThreadPool.hpp>

#include <unistd.h>

namespace NHddMgrGeneral
{

using NHDDMgrDSI::CDSIJob;
using NHDDMgrDSI::CDSIJobManager;

namespace
{
const char kWho[] = "CJobProcessor";
} // namespace

void checkRequest(const CDSIJob& job, int request)
{
    HM_ASSERT(job.getRequestId() == request);
}

CJobProcessor::CJobProcessor(uint32_t threadCount, CITCGate& gate) : mGate(gate), mQueues(threadCount)
{
    mTable[NHDDMgrDSI::REQUEST_REMOUNT_PARTITION] = &CJobProcessor::remountPartition;
    mTable[NHDDMgrDSI::REQUEST_CHECK_PARTITION] = &CJobProcessor::checkPartition;
    mTable[NHDDMgrDSI::REQUEST_FORMAT_PARTITION] = &CJobProcessor::formatPartition;
    mTable[NHDDMgrDSI::REQUEST_GET_PARTITION_FS_INFO] = &CJobProcessor::getPartitionFSInfo;
    mTable[NHDDMgrDSI::REQUEST_SET_DRIVE_STATE] = &CJobProcessor::setDriveState;
    mTable[NHDDMgrDSI::REQUEST_SET_HEIGHT] = &CJobProcessor::setHeight;
    mTable[NHDDMgrDSI::REQUEST_DEBUG_SET_HEIGHT] = &CJobProcessor::debugSetHeight;
    mTable[NHDDMgrDSI::REQUEST_DEBUG_SET_TEMPERATURE] = &CJobProcessor::debugSetTemperature;
    mTable[NHDDMgrDSI::REQUEST_DEBUG_SET_DISK_STATE] = &CJobProcessor::debugSetDiskState;
    mTable[NHDDMgrDSI::REQUEST_GET_VERSION_INFO] = &CJobProcessor::getVersionInfo;
    for (int id = NHDDMgrDSI::REQUEST_GET_VENDOR_INFORMATION; id <= NHDDMgrDSI::REQUEST_READ_DRV_DIAGNOSTIC_STATUS;
         ++id)
        mTable[id] = &CJobProcessor::diagRequest;
    mTable[NHDDMgrDSI::REQUEST_SIMU_PARTITIONS_MOUNT_STATE] = &CJobProcessor::simulatePartitionsMountState;
    mTable[NHDDMgrDSI::REQUEST_WRITE_ACCESS] = &CJobProcessor::requestWriteAccess;
    mTable[NHDDMgrDSI::REQUEST_SET_DEBUG_MODE] = &CJobProcessor::setDebugMode;
    mTable[NHDDMgrDSI::REQUEST_SIMU_SMART_ATTRIBUTES] = &CJobProcessor::simulateSmartAttributes;
    mTable[NHDDMgrDSI::REQUEST_ONOFF_TRIGGERNEWSTATE] = &CJobProcessor::switchOnOffState;
    mInternal[JOB_FSM] = &CJobProcessor::processDriveAvailable;
    mInternal[JOB_ENV] = &CJobProcessor::processPersistedEnvironment;
    mInternal[JOB_ENV_UPDATE] = &CJobProcessor::updateSmartParameters;
    mTable[NHDDMgrDSI::REQUEST_PRINT_CONFIGURATION] = &CJobProcessor::printConfiguration;
    mTable[NHDDMgrDSI::REQUEST_PRINT_INTERNAL_STATE] = &CJobProcessor::printInternalState;
    mTable[NHDDMgrDSI::REQUEST_SET_VERBOSITY] = &CJobProcessor::setVerbosity;
}

CJobProcessor::~CJobProcessor()
{
    pthread_mutex_destroy(&mMutex);
}

void CJobProcessor::installRequestTable(const TRequestTable& table)
{
    for (int i = 0; i < REQUEST_CNT; ++i)
        mTable[i] = table[i];
}

void CJobProcessor::installInternalJob(EJobKind kind, TInternalFunc work)
{
    HM_ASSERT(kind >= JOB_FSM && kind <= JOB_ENV_UPDATE);
    mInternal[kind] = work;
}

void CJobProcessor::setServiceInfo(CThreadPool* pool, bool dummyMode, bool parkHeadsOnExit)
{
    mPool = pool;
    mDummyMode = dummyMode;
    mParkHeadsOnExit = parkHeadsOnExit;
}

bool CJobProcessor::addDSIJob(CDSIJob& job)
{
    SEntry e;
    e.kind = JOB_DSI;
    e.job = &job;
    HMCommon::lockMutex(&mMutex, __func__);
    const bool added = mQueues.put(job.priority, e);
    HMCommon::unlockMutex(&mMutex, __func__);
    const char* name = NHDDMgrDSI::getRequestName(job.getRequestId());
    if (!added)
    {
        HM_LOG(HMCommon::LOG_ERROR, "Failed to process <%s> DSI request (priority=%i) : job queue is full!", name,
               job.priority);
        CDSIJobManager::releaseJob(&job);
        return false;
    }
    HM_LOG(HMCommon::LOG_DETAIL, "Added <%s> DSI request to queue, SH=%i", name, job.sessionHandle);
    mGate.sendQueueEventPulse(0);
    return true;
}

bool CJobProcessor::addInternalJob(EJobKind kind)
{
    SEntry e;
    e.kind = kind;
    HMCommon::lockMutex(&mMutex, __func__);
    const bool added = mQueues.put(1, e);
    HMCommon::unlockMutex(&mMutex, __func__);
    mGate.sendQueueEventPulse(0);
    return added;
}

bool CJobProcessor::addFSMJob()
{
    return addInternalJob(JOB_FSM);
}

bool CJobProcessor::addEnvJob()
{
    return addInternalJob(JOB_ENV);
}

bool CJobProcessor::addEnvUpdateJob()
{
    return addInternalJob(JOB_ENV_UPDATE);
}

void CJobProcessor::adminReportTermination()
{
    HMCommon::lockMutex(&mMutex, __func__);
    mTerminating = true;
    HMCommon::unlockMutex(&mMutex, __func__);
}

void CJobProcessor::processEvent(const EventData&)
{
    HMCommon::lockMutex(&mMutex, __func__);
    // A terminating processor takes no job, not even the first.
    int q = mTerminating ? -1 : mQueues.choose();
    while (q >= 0)
    {
        const SEntry e = mQueues.take(q);
        HMCommon::unlockMutex(&mMutex, __func__);
        processJob(e);
        HMCommon::lockMutex(&mMutex, __func__);
        mQueues.finished(q);
        if (mTerminating)
            break;
        q = mQueues.choose();
    }
    HMCommon::unlockMutex(&mMutex, __func__);
}

void CJobProcessor::processJob(const SEntry& e)
{
    if (e.kind != JOB_DSI)
    {
        if (mInternal[e.kind])
            mInternal[e.kind](*this);
        return;
    }
    if (!e.job)
    {
        HM_LOG(HMCommon::LOG_ERROR, "Unable to process job : no data available (job origin : %i)", e.kind);
        return;
    }
    CDSIJob& job = *e.job;
    const int request = job.getRequestId();
    HM_ASSERT(request >= 0 && request < REQUEST_CNT);
    const char* name = NHDDMgrDSI::getRequestName(request);
    const int sh = job.sessionHandle;
    HM_LOG(HMCommon::LOG_DETAIL, "Start processing '%s' DSI request, SH=%i", name, sh);
    if (mTable[request])
        mTable[request](*this, job);
    else
    {
        // Never leave a client waiting: a request without a handler fails,
        // except those whose clients expect no answer.
        HM_LOG(HMCommon::LOG_ERROR, "%s : ERROR: Unknown request id %i", kWho, request);
        if (request < NHDDMgrDSI::REQUEST_PRINT_CONFIGURATION ||
            request > NHDDMgrDSI::REQUEST_SIMU_PARTITIONS_MOUNT_STATE)
            NHDDMgrDSI::sendJobResponse(NHDDMgrDSI::SJobResponse(), job);
    }
    CDSIJobManager::releaseJob(&job);
    HM_LOG(HMCommon::LOG_DETAIL, "Finished processing DSI request '%s', SH=%i", name, sh);
}

void CJobProcessor::printConfiguration(CJobProcessor& p, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_PRINT_CONFIGURATION);
    NHddMgrGeneral::printConfiguration(NHddMgrConfigurationData::configData(), p.mDummyMode, p.mParkHeadsOnExit);
    if (p.mPool)
        p.mPool->printConfiguration();
}

void CJobProcessor::printInternalState(CJobProcessor&, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_PRINT_INTERNAL_STATE);
    int32_t busy = 0;
    int32_t peak = 0;
    CDSIJobManager::getUsageStatistics(busy, peak);
    HM_LOG(HMCommon::LOG_ERROR,
           "Internal state info : \ndiskwardd [ver. %u.%u.%u]. pid: %u, build '%s'\nDSI job queue usage statistics : "
           "current load : %i jobs, maximum load : %i jobs",
           1u, 1u, 11u, unsigned(getpid()), "DMBUILDID:DISKWARDD:4", busy, peak);
}

void CJobProcessor::setVerbosity(CJobProcessor&, CDSIJob& job)
{
    checkRequest(job, NHDDMgrDSI::REQUEST_SET_VERBOSITY);
    const unsigned level = unsigned(job.param1);
    HM_LOG(HMCommon::LOG_NOTICE, "Set verbosity level to %u...", level);
    HMCommon::setVerbosity(int(level > 3 ? 3 : level));
}

} // namespace NHddMgrGeneral
