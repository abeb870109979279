// What the servers of the hard-disk manager share: the forwarding of the
// internal events to their connection, the attach, and the hand-off of a
// request's job to the job processor.
#pragma once

#include <hddmgr_dsi/DSIServiceImpl.hpp>

#include <hddmgr_core/DSIJob.hpp>

#include <svclink/DSIConnection.hpp>

namespace NHDDMgrDSI
{

// The core the servers reach: set by init, cleared with the manager.
struct SDSICore
{
    bool (*queueJob)(CDSIJob& job) = nullptr;
    int (*partitionOfPath)(const char* path, bool byDevice) = nullptr;
};
void setDSICore(const SDSICore& core);
const SDSICore& dsiCore();

// A job of the pool handed to the job processor, or null when either
// refuses it; a refused job goes back to the pool.
CDSIJob* submitJob(int32_t interfaceId, int32_t requestId, int32_t priority, int32_t sessionHandle,
                   std::uintptr_t param1, std::uintptr_t param2);
// The configured partition of a path, -1 when there is none.
int partitionOfPath(const char* path, bool byDevice);

// A generated stub as an entry of the service table.
template <class TStub> class TDSIService : public TStub, public IDSIServiceImpl
{
public:
    template <class... A> explicit TDSIService(A&&... args) : TStub(static_cast<A&&>(args)...) {}
    void sendInternalEvent(int type, void* data) override { TStub::sendInternalEvent(type, data); }
    void postInternalEvent(int type, void* data) override { TStub::postInternalEvent(type, data); }
    bool attach(CDSIConnection& connection) override { return connection.add(*this); }
};

} // namespace NHDDMgrDSI
