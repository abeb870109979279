/*
 * Lends jobs from a fixed array, so that no memory is allocated per request. createJob takes the
 * first free entry and releaseJob gives it back; one mutex covers the in-use marks and the
 * counters. Callers must expect null when the pool is exhausted or termination has been reported,
 * and must return each job exactly once.
 */
#include <hddmgr_core/DSIJob.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <pthread.h>

#include <atomic>

namespace NHDDMgrDSI
{

namespace
{
const char kWho[] = "CDSIJobManager";

pthread_mutex_t gPoolMutex = PTHREAD_MUTEX_INITIALIZER;
CDSIJob gJobs[CDSIJobManager::JOB_CNT];
// Number of jobs with inUse set. It changes only together with that mark, under gPoolMutex.
int32_t gsDSIQueryBusyCnt = 0;
int32_t gBusyPeak = 0;
std::atomic<bool> gTerminating{false};
} // namespace

CDSIJob* CDSIJobManager::createJob(int32_t interfaceId, int32_t requestId, int32_t priority, int32_t sessionHandle)
{
    if (gTerminating.load())
    {
        HM_LOG(HMCommon::LOG_WARNING, "Unable to service <%i, %i> client request during HddMgr termination",
               interfaceId, requestId);
        return nullptr;
    }
    CDSIJob* job = nullptr;
    int32_t busy;
    HMCommon::lockMutex(&gPoolMutex, kWho);
    for (CDSIJob& j : gJobs)
        if (!j.inUse)
        {
            job = &j;
            break;
        }
    if (job)
    {
        // Copied while the lock is held, so that the trace after unlocking shows the count
        // belonging to this call.
        busy = ++gsDSIQueryBusyCnt;
        // The peak never falls on release: busy counts of 1, 2, 1, 2, 3 leave it at 3.
        if (busy > gBusyPeak)
            gBusyPeak = busy;
        *job = CDSIJob();
        // Must follow the assignment above, which replaces the whole job including this mark.
        job->inUse = 1;
        job->interfaceId = interfaceId;
        job->requestId = requestId;
        job->priority = priority;
        job->sessionHandle = sessionHandle;
    }
    HMCommon::unlockMutex(&gPoolMutex, kWho);
    if (!job)
    {
        HM_LOG(HMCommon::LOG_ERROR, "DSI job queue is full!");
        return nullptr;
    }
    HM_LOG(HMCommon::LOG_TRACE, "createJob : gsDSIQueryBusyCnt=%i", busy);
    return job;
}

void CDSIJobManager::releaseJob(CDSIJob* job)
{
    // Only a job of this pool that is in use: anything else would break the count.
    HM_ASSERT(job >= gJobs && job < gJobs + JOB_CNT);
    HMCommon::lockMutex(&gPoolMutex, kWho);
    HM_ASSERT(job->inUse);
    job->inUse = 0;
    const int32_t busy = --gsDSIQueryBusyCnt;
    HMCommon::unlockMutex(&gPoolMutex, kWho);
    HM_LOG(HMCommon::LOG_TRACE, "releaseJob : gsDSIQueryBusyCnt=%i", busy);
}

void CDSIJobManager::getUsageStatistics(int32_t& busy, int32_t& peak)
{
    HMCommon::lockMutex(&gPoolMutex, kWho);
    busy = gsDSIQueryBusyCnt;
    peak = gBusyPeak;
    HMCommon::unlockMutex(&gPoolMutex, kWho);
}

void CDSIJobManager::reportTermination()
{
    // Stops only the creation of jobs; those already lent out can still be released.
    gTerminating = true;
}

void CDSIJobManager::resetForTests()
{
    HMCommon::lockMutex(&gPoolMutex, kWho);
    for (CDSIJob& j : gJobs)
        j = CDSIJob();
    gsDSIQueryBusyCnt = 0;
    gBusyPeak = 0;
    gTerminating = false;
    HMCommon::unlockMutex(&gPoolMutex, kWho);
}

} // namespace NHDDMgrDSI
