#include <hddmgr_dsi/DSIServer.hpp>

namespace NHDDMgrDSI
{

namespace
{
SDSICore gCore;
} // namespace

void setDSICore(const SDSICore& core)
{
    gCore = core;
}

const SDSICore& dsiCore()
{
    return gCore;
}

CDSIJob* submitJob(int32_t interfaceId, int32_t requestId, int32_t priority, int32_t sessionHandle,
                   std::uintptr_t param1, std::uintptr_t param2)
{
    CDSIJob* job = CDSIJobManager::createJob(interfaceId, requestId, priority, sessionHandle);
    if (!job)
        return nullptr;
    job->param1 = param1;
    job->param2 = param2;
    // A full queue releases the job itself; what the second word points to
    // stays with the caller when the job is not queued.
    if (!gCore.queueJob)
    {
        CDSIJobManager::releaseJob(job);
        return nullptr;
    }
    return gCore.queueJob(*job) ? job : nullptr;
}

int partitionOfPath(const char* path, bool byDevice)
{
    return gCore.partitionOfPath ? gCore.partitionOfPath(path, byDevice) : -1;
}

} // namespace NHDDMgrDSI
