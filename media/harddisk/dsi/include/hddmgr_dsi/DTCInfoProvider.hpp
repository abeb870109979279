// The manager's part in the error memory (entry 5): serves the error
// memory's test requests (DSYSErrorMemoryAppClient) and sets the DTC
// results through its client of DSYSErrorMemoryApp.
#pragma once

#include <hddmgr_dsi/DSIServer.hpp>

#include <hddmgr_common/DTCList.hpp>

#include <interfaces/DSYSErrorMemoryAppClientDSIStub.hpp>
#include <interfaces/DSYSErrorMemoryAppDSIProxy.hpp>

#include <string>

namespace NHddMgrGeneral
{
class CDtcReporter;
}

namespace NHDDMgrDSI
{

class CDTCInfoProvider : public TDSIService<CDSYSErrorMemoryAppClientDSIStub>
{
public:
    // role: served; errorMemoryRole: the error memory used.
    CDTCInfoProvider(const char* role, const char* errorMemoryRole, NHddMgrGeneral::CDtcReporter* dtc);

    bool attach(CDSIConnection& connection) override;
    void processInternalEvent(int type, void* data) override;

    void requestDoTest(TZyVector<tZyUInt32> const& testIds) override;
    void requestStartTest(TZyVector<tZyUInt32> const& testIds) override;
    void requestStopTest(TZyVector<tZyUInt32> const& testIds) override;

    unsigned reportCount() const { return mReports; }

private:
    class CErrorMemory : public CDSYSErrorMemoryAppDSIProxy
    {
    public:
        CErrorMemory(const char* role, CDTCInfoProvider& owner);
        void componentConnected() override;
        void componentDisconnected() override;
        void requestSetDTCFailed(tZyUInt32 resultType) override;
        void responseInvalid(tZyUInt32 updateId) override;

    private:
        CDTCInfoProvider& mOwner;
    };

    // Sends the records up to the first empty entry.
    void report(NHddMgrGeneral::DTCReportEntry** list);

    std::string mReporter;
    NHddMgrGeneral::CDtcReporter* mDtc;
    CErrorMemory mErrorMemory;
    unsigned mReports = 0;
};

} // namespace NHDDMgrDSI
