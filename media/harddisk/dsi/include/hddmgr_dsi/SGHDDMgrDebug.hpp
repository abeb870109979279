// The hard-disk manager's server of DSYSHDDMgrDebug: forced values, the
// printouts, the verbosity and the simulations, all as jobs.
#pragma once

#include <hddmgr_dsi/DSIServer.hpp>

#include <hddmgr_core/HDDMgrDSIManager.hpp>

#include <interfaces/DSYSHDDMgrDebugDSIStub.hpp>

namespace NHDDMgrDSI
{

class CSGHDDMgrDebug : public TDSIService<CDSYSHDDMgrDebugDSIStub>
{
public:
    CSGHDDMgrDebug(const char* role, const SHDDMgrDebugInitialValues& values);

    void processInternalEvent(int type, void* data) override;

    void requestSetDebugMode(tZyUInt32 mode) override;
    void requestSetHeight(tZyInt32 height) override;
    void requestSetTemperature(tZyInt32 temperature) override;
    void requestSetDriveState(tZyUInt32 driveState) override;
    void requestPrintConfiguration() override;
    void requestPrintInternalState() override;
    void requestSetVerbosity(tZyUInt32 verbosity) override;
    void requestSimulateSmartAttributes(DSYSHDDMgrDebug::SmartAttributeSimulationList const& attributes) override;
    void requestSimulateCfgPartitionsMountState(bool mounted) override;

private:
    // A request with a response: its job, or result 2 at once.
    void serve(int requestId, const char* name, std::uintptr_t param);
    void respond(int requestId, uint32_t result);
};

} // namespace NHDDMgrDSI
