// The object-status relay of a diagnosis download.
#include <swdl_modules/DiagnosisUpdControl.hpp>
#include <swdl_modules/ErrorMgr.hpp>
#include <swdl_modules/HeaderModuleHandler.hpp>
#include <swdl_modules/HeaderModuleOwner.hpp>
#include <swdl_modules/SwdlCoreConnection.hpp>

#include <swdl_common/ZySWDLKeys.hpp>

#include "ModulesTrace.hpp"

#include <interfaces/SGSwdl.hpp>

namespace
{
#define UC_SCOPE SWDL_MODULES_SCOPE_PREFIX "CDiagnosisUpdControl"
CZyTraceScopeDef sCreatedDef(UC_SCOPE, "responseDataObjectCreated");
CZyTraceScopeDef sStatusDef(UC_SCOPE, "informationCurrentObjectStatus");

tZyUInt32 const kCoreCount = 3;

char const* coreNameOf(tZyUInt32 index)
{
    switch (index)
    {
    case 0:
        return ZySWDLKeys::VAL_Intel;
    case 1:
        return ZySWDLKeys::VAL_Jacinto;
    case 2:
        return ZySWDLKeys::VAL_Omap;
    default:
        return "Unknown CPU";
    }
}
// what: "finished" or "deleted".
void traceOutcome(CZyTraceScope const& scope, char const* core, char const* what, SGSwdl::DataObjectInfo const& info)
{
    if (info.errorCode == 0)
    {
        scope.sendFormattedMessage("[SWDL DIAG] informationCurrentObjectStatus: %s job with OID=%Xh %s, no error", core,
                                   static_cast<unsigned>(info.objectId), what);
    }
    else
    {
        scope.sendFormattedError("[SWDL DIAG] informationCurrentObjectStatus: %s job with OID=%Xh %s, errorcode=%Xh",
                                 core, static_cast<unsigned>(info.objectId), what, info.errorCode);
    }
}
} // namespace

CDiagnosisUpdControl::CDiagnosisUpdControl(IHeaderModuleOwner* root) : mRoot(root) {}

CDiagnosisUpdControl::~CDiagnosisUpdControl() {}

void CDiagnosisUpdControl::responseDataObjectCreated(SGSwdl::DataObjectInfo const& info, tZyUInt32)
{
    CZyTraceScope(sCreatedDef)
        .sendFormattedMessage("[SWDL DIAG] responseDataObjectCreated: OID=%Xh, MID=%Xh",
                              static_cast<unsigned>(info.objectId), info.moduleId);
    mRoot->getHeaderModuleHandler().responseDataObjectCreated(info);
}

void CDiagnosisUpdControl::informationCurrentObjectStatus(SGSwdl::DataObjectInfo const& info, tZyUInt32 coreIndex,
                                                          tZyUInt32)
{
    CZyTraceScope scope(sStatusDef);
    bool const known = coreIndex < kCoreCount;
    char const* const core = coreNameOf(coreIndex);
    if (!known)
    {
        scope.sendWarning("[SWDL DIAG] We are called from an unknown CPU - cannot remove data object later!");
    }
    if (info.errorCode != 0)
    {
        mRoot->getErrorMgr().addError(info.errorCode);
        CZyString metaData;
        for (SGSwdl::KeyValue const& kv : info.parameters)
        {
            metaData = metaData + kv.key + "=" + kv.value + ";";
        }
        scope.sendFormattedError(
            "[SWDL_DIAG] Error 0x%x occured during update, OID=%Xh, MID=%Xh - %s CPU source is: %s! metaData: %s",
            info.errorCode, static_cast<unsigned>(info.objectId), info.moduleId, info.name.getBuffer(), core,
            metaData.getBuffer());
    }
    scope.sendFormattedMessage("[SWDL DIAG] We are called from %s", core);
    if (!mRoot->isSessionActive())
    {
        return;
    }
    if (info.finished)
    {
        traceOutcome(scope, core, "finished", info);
        ISwdlCoreConnection* const connection = known ? mRoot->getCoreIfHandler(coreIndex + 1) : nullptr;
        if (connection == nullptr)
        {
            scope.sendFormattedWarning("[SWDL DIAG] informationCurrentObjectStatus: Unknown CPU. Don't know where to "
                                       "send reqDeleteDataObject. OID=%Xh. SWDL will continue.",
                                       static_cast<unsigned>(info.objectId));
            return;
        }
        connection->requestDeleteDataObject(static_cast<tZyUInt32>(info.objectId));
    }
    else if (info.deleted)
    {
        traceOutcome(scope, core, "deleted", info);
        mRoot->getHeaderModuleHandler().responseDataObjectDeleted(static_cast<tZyUInt32>(info.objectId));
    }
}
