// One service-interface request in flight, as the job processor runs it, and
// the pool the service-interface layer takes it from.
#pragma once

#include <hddmgr_core/DiagJob.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace NHDDMgrDSI
{

struct CDSIJob
{
    int32_t interfaceId = 0;
    int32_t requestId = 0;
    int32_t priority = 0; // 0 to 2: the job processor's queue
    uint8_t inUse = 0;
    int32_t sessionHandle = 0;
    // Request-specific; pointer-sized, since a request whose parameters do
    // not fit keeps a pointer to its copied record in the second word.
    std::uintptr_t param1 = 0;
    std::uintptr_t param2 = 0;

    int32_t getRequestId() const { return requestId; }
};

// Request 14's entries; the job's second word points to a list the
// handler takes over (and frees).
struct SSmartInfoEntry
{
    uint8_t id = 0;
    int32_t type = 0;
    int64_t value = 0;
};
typedef std::vector<SSmartInfoEntry> TSmartInfoList;

// A partition's file-system information.
struct SPartitionFSInfo
{
    std::string mountPoint;
    std::string type;
    uint8_t valid = 0;
    uint64_t blockSize = 0;
    uint64_t blocks = 0;
    uint64_t freeBlocks = 0;
};

// The answer of a request that has no record of its own.
struct SJobResponse
{
    uint32_t result = 2;
    int32_t errNo = 0;
    std::vector<SPartitionFSInfo> fsInfo; // the file-system information request
    TExtensionList versions;              // the version request: {name, version}
};

// Answers the job's client; returns once the answer was handled.
void sendJobResponse(const SJobResponse& response, const CDSIJob& job);

// The job pool of the service-interface layer: 60 jobs, one mutex.
class CDSIJobManager
{
public:
    enum
    {
        JOB_CNT = 60,
    };
    // A free job with the fields filled, or null when the pool is exhausted
    // or the process terminates.
    static CDSIJob* createJob(int32_t interfaceId, int32_t requestId, int32_t priority, int32_t sessionHandle);
    static void releaseJob(CDSIJob* job);
    static void getUsageStatistics(int32_t& busy, int32_t& peak);
    // From the start of the termination on, createJob fails.
    static void reportTermination();
    // A fresh pool for a test, with no job in use.
    static void resetForTests();
};

} // namespace NHDDMgrDSI
