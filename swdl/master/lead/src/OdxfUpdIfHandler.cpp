// The ODX update service's answers and attributes, handed to DSYSSwdlControl.
#include <swdl_lead/OdxfUpdIfHandler.hpp>
#include <swdl_lead/SwdlControlRoot.hpp>
#include <swdl_lead/SwdlControlStubIfHandler.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
#define OH_SCOPE "SwdlControlRoot_COdxfUpdIfHandler"
CZyTraceScopeDef sCtorDef(OH_SCOPE, "ctor");
CZyTraceScopeDef sAttributeDef(OH_SCOPE, "attribute");
CZyTraceScopeDef sResponseDef(OH_SCOPE, "response");
char const sRole[] = "SwdlOdxfUpdate";
} // namespace

COdxfUpdIfHandler::COdxfUpdIfHandler(CSwdlControlRoot* r) : CDSYSSwdlOdxfUpdClientBase(sRole), root(r), serviceActive(0)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL Control] COdxfUpdIfHandler created");
}

COdxfUpdIfHandler::~COdxfUpdIfHandler() {}

void COdxfUpdIfHandler::onIsActiveUpdate(tZyUInt8 const& value, ZyServices::DataStateType const&)
{
    serviceActive = value;
    CZyTraceScope(sAttributeDef).sendFormattedMessage("[SWDL Control] ODX service isActive=%u", value);
}

void COdxfUpdIfHandler::onMAvailableUpdateMountpointsUpdate(TZyVector<tZyUInt32> const& value,
                                                            ZyServices::DataStateType const&)
{
    TZyVector<tZyUInt32> mountPoints;
    for (tZyUInt32 v : value)
    {
        mountPoints.push_back(v);
    }
    root->getControlStubIfHandler().setMAvailableUpdateMountpoints(mountPoints);
}

void COdxfUpdIfHandler::onMProgressInfoUpdate(DSYSSwdlOdxfUpd::ProgressInfo const& value,
                                              ZyServices::DataStateType const&)
{
    DSYSSwdlControl::InfoData info;
    info.state = value.value1;
    info.list2.push_back(DSYSSwdlControl::NamedFlag(CZyString(), value.value2));
    root->getControlStubIfHandler().setMProgressInfo(info);
}

void COdxfUpdIfHandler::onMModuleProgressUpdate(DSYSSwdlControl::ErrorData const& value,
                                                ZyServices::DataStateType const&)
{
    DSYSSwdlControl::ErrorData const progress(value);
    root->getControlStubIfHandler().setMModuleProgress(progress);
}

void COdxfUpdIfHandler::responseUpdateResult(DSYSSwdlControl::ErrorData const& error)
{
    CZyTraceScope(sResponseDef)
        .sendFormattedMessage("[SWDL Control] responseUpdateResult(%u, %u)", error.number1, error.number2);
    DSYSSwdlControl::ErrorData const result(error);
    root->getControlStubIfHandler().responseUpdateResult(result);
}

void COdxfUpdIfHandler::responseUpdateInfo(DSYSSwdlControl::UpdateData const&)
{
    CZyTraceScope(sResponseDef).sendMessage("[SWDL Control] responseUpdateInfo");
    root->getControlStubIfHandler().responseUpdateInfo(DSYSSwdlControl::UpdateData());
}

void COdxfUpdIfHandler::responseCheckDependencies(DSYSSwdlControl::UpdateData const&)
{
    CZyTraceScope(sResponseDef).sendMessage("[SWDL Control] responseCheckDependencies");
    root->getControlStubIfHandler().responseCheckDependencies(DSYSSwdlControl::UpdateData());
}

// A refused request would leave the control client waiting for ever.
void COdxfUpdIfHandler::requestUpdateFailed(ZyServices::ResultType result)
{
    CZyTraceScope(sResponseDef).sendFormattedError("[SWDL Control] requestUpdate refused (%d)", result);
    root->getControlStubIfHandler().odxRequestFailed(DSYSSwdlOdxfUpd::UPD_ID_requestUpdate);
}

void COdxfUpdIfHandler::requestUpdateInfoFailed(ZyServices::ResultType result)
{
    CZyTraceScope(sResponseDef).sendFormattedError("[SWDL Control] requestUpdateInfo refused (%d)", result);
    root->getControlStubIfHandler().odxRequestFailed(DSYSSwdlOdxfUpd::UPD_ID_requestUpdateInfo);
}

void COdxfUpdIfHandler::requestCheckDependenciesFailed(ZyServices::ResultType result)
{
    CZyTraceScope(sResponseDef).sendFormattedError("[SWDL Control] requestCheckDependencies refused (%d)", result);
    root->getControlStubIfHandler().odxRequestFailed(DSYSSwdlOdxfUpd::UPD_ID_requestCheckDependencies);
}

// A proxy refuses notification requests until it is connected, and forgets
// them when the service goes: they are asked for at every connect.
void COdxfUpdIfHandler::componentConnected(CZyProxyBase&)
{
    CZyTraceScope(sCtorDef).sendMessage("[SWDL Control] ODX update service connected");
    notifyOn(DSYSSwdlOdxfUpd::UPD_ID_isActive, true);
    notifyOn(DSYSSwdlOdxfUpd::UPD_ID_mProgressInfo, true);
    notifyOn(DSYSSwdlOdxfUpd::UPD_ID_mAvailableUpdateMountpoints, true);
    notifyOn(DSYSSwdlOdxfUpd::UPD_ID_mModuleProgress, true);
}

void COdxfUpdIfHandler::componentDisconnected(CZyProxyBase&)
{
    CZyTraceScope(sCtorDef).sendWarning("[SWDL Control] ODX update service disconnected");
}
