// The manager's version-info provider (entry 4): the drive's model, serial
// number and firmware revision for the version manager, from the job
// processor's version request, and pushed once the drive is known.
#pragma once

#include <hddmgr_dsi/DSIServer.hpp>

#include <interfaces/DSYSVersionInfoClientDSIStub.hpp>

namespace NHDDMgrDSI
{

class CSGDSYSVersionInfoClient : public TDSIService<CDSYSVersionInfoClientDSIStub>
{
public:
    explicit CSGDSYSVersionInfoClient(const char* role);

    void processInternalEvent(int type, void* data) override;
    void requestVersionList() override;

    // The interface's list of {name, version} entries, every one type 0.
    static DSYSVersionInfoClient::tVersionInfoList toVersionList(const TExtensionList& entries);
};

} // namespace NHDDMgrDSI
