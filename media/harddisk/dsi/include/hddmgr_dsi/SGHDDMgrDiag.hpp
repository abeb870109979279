// The hard-disk manager's server of DSYSHDDMgrDiag: every request is a job
// for the diagnosis request processor, answered through the job response.
#pragma once

#include <hddmgr_dsi/DSIServer.hpp>

#include <interfaces/DSYSHDDMgrDiagDSIStub.hpp>

#include <map>

namespace NHDDMgrDSI
{

class CSGHDDMgrDiag : public TDSIService<CDSYSHDDMgrDiagDSIStub>
{
public:
    explicit CSGHDDMgrDiag(const char* role);

    void processInternalEvent(int type, void* data) override;

    void requestGetVendorInformation() override;
    void requestGetSMARTParameter(tZyUInt8 attributeId) override;
    void requestGetSMARTReturnStatus() override;
    void requestExecuteSMARTSelfTest(tZyUInt32 testCase) override;
    void requestReadSMARTAttributeValues() override;
    void requestReadSMARTAttributeThresholds() override;
    void requestReadSMARTLogSector(tZyUInt32 sector) override;
    void requestReadDriveDiagnosticStatus() override;
    void requestExecuteOfflineDataCollection() override;
    void requestGetOfflineDataCollectionStatus() override;
    void requestGetOfflineDataCollectionTime() override;
    void requestGetSMARTSelfTestExecutionStatus() override;
    void requestGetSMARTSelfTestPollingTime() override;

private:
    // A job for the request, or the failed answer at once.
    void serve(int requestId, const char* name, uint32_t param = 0);
    // The response of the request from a result (null: the failed one).
    void answer(int requestId, const SDiagResponse* r, uint8_t attributeId);

    // The attribute ids of the SMART parameter requests in flight, by
    // session handle (DSI thread only).
    std::map<int, uint8_t> mAskedIds;
};

} // namespace NHDDMgrDSI
