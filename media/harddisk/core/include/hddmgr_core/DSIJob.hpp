// One service-interface request in flight, as the job processor runs it, and
// the pool the service-interface layer takes it from.
#pragma once

#include <cstdint>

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

// The job pool of the service-interface layer.
class CDSIJobManager
{
public:
    static void releaseJob(CDSIJob* job);
    static void getUsageStatistics(int32_t& busy, int32_t& peak);
};

} // namespace NHDDMgrDSI
