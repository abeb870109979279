#ifndef SWDL_LEAD_ODXFUPDIFHANDLER_HPP
#define SWDL_LEAD_ODXFUPDIFHANDLER_HPP

// FlashLead's client of the ODX update service (DSYSSwdlOdxfUpd, outside
// the system): it hands each attribute update and answer of the service to
// the control interface DSYSSwdlControl. Made by the control root on first
// use; runs in its thread.
#include <interfaces/DSYSSwdlOdxfUpdClientBase.hpp>

#include <corekit/ZyTypes.hpp>

class CSwdlControlRoot;

class COdxfUpdIfHandler : public CDSYSSwdlOdxfUpdClientBase
{
public:
    explicit COdxfUpdIfHandler(CSwdlControlRoot* root);
    ~COdxfUpdIfHandler() override;
    COdxfUpdIfHandler(COdxfUpdIfHandler const&) = delete;
    COdxfUpdIfHandler& operator=(COdxfUpdIfHandler const&) = delete;

    void onIsActiveUpdate(tZyUInt8 const& value, ZyServices::DataStateType const& state) override;
    void onMAvailableUpdateMountpointsUpdate(TZyVector<tZyUInt32> const& value,
                                             ZyServices::DataStateType const& state) override;
    void onMProgressInfoUpdate(DSYSSwdlOdxfUpd::ProgressInfo const& value,
                               ZyServices::DataStateType const& state) override;
    void onMModuleProgressUpdate(DSYSSwdlControl::ErrorData const& value,
                                 ZyServices::DataStateType const& state) override;
    void requestUpdateFailed(ZyServices::ResultType result) override;
    void responseUpdateResult(DSYSSwdlControl::ErrorData const& error) override;
    void requestUpdateInfoFailed(ZyServices::ResultType result) override;
    void responseUpdateInfo(DSYSSwdlControl::UpdateData const& info) override;
    void requestCheckDependenciesFailed(ZyServices::ResultType result) override;
    void responseCheckDependencies(DSYSSwdlControl::UpdateData const& info) override;
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;

    // The service's last isActive value.
    tZyUInt8 getServiceActive() const { return serviceActive; }

private:
    CSwdlControlRoot* root;
    tZyUInt8 serviceActive;
};

#endif
