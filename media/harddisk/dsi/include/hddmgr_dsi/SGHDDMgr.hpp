// The hard-disk manager's server of DSYSHDDMgr: its requests become jobs of
// the job processor, and the core's attribute updates reach the stub here.
#pragma once

#include <hddmgr_dsi/DSIServer.hpp>

#include <hddmgr_core/HDDMgrDSIManager.hpp>

#include <interfaces/DSYSHDDMgrDSIStub.hpp>

#include <vector>

namespace NHDDMgrDSI
{

class CSGHDDMgr : public TDSIService<CDSYSHDDMgrDSIStub>
{
public:
    CSGHDDMgr(const char* role, const SHDDMgrInitialValues& values);

    void processInternalEvent(int type, void* data) override;

    void requestRemountPartition(CZyString const& path, DSYSHDDMgr::MountState mode, bool isDevicePath) override;
    void requestCheckPartition(CZyString const& path, bool isDevicePath) override;
    void requestFormatPartition(CZyString const& path, bool isDevicePath) override;
    void requestSetDriveState(tZyUInt32 driveState) override;
    void requestGetPartitionFSInfo(CZyString const& path) override;
    void requestSetHeight(tZyInt32 height) override;
    void requestWriteAccess(CZyString const& path, bool isDevicePath, CZyString const& requestor,
                            tZyUInt32 seconds) override;

    // The interface's forms of the core's records.
    static DSYSHDDMgr::PartitionInfoList toWire(const std::vector<NHddMgrGeneral::SPartitionInfo>& partitions);
    static DSYSHDDMgr::StateOverviewValue toWire(const NHddMgrGeneral::SStateOverview& overview);

private:
    void applyUpdate(SAttributeEventData& data);
    void applyExtendedUpdate(SAttributeEventData& data);
    void invalidate(int attribute);
    void respond(const SJobResponseEvent& event);
    // The overload answer of a request that got no job.
    void answerOverloaded(int requestId, int sessionHandle, const char* text);
    void answerPartitionRequest(int requestId, uint32_t result, uint32_t error);

    DSYSHDDMgr::StateOverviewValue mOverview;
};

} // namespace NHDDMgrDSI
