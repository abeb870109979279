// The master's client of one core's slave.
#include <swdl_lead/SwdlControlRoot.hpp>
#include <swdl_lead/SwdlCoreIfHandler.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
#define CH_SCOPE "SwdlControlRoot_CSwdlCoreIfHandler"
CZyTraceScopeDef sConnectedDef(CH_SCOPE, "connected");
CZyTraceScopeDef sDisconnectedDef(CH_SCOPE, "disconnected");
CZyTraceScopeDef sCreatedDef(CH_SCOPE, "responseDataObjectCreated");
CZyTraceScopeDef sStatusDef(CH_SCOPE, "informationCurrentObjectStatus");
CZyTraceScopeDef sFailedDef(CH_SCOPE, "failed");
char const sSource[] = "CSwdlCoreIfHandler";

tZyUInt32 const kDeviceCommunication = 0x3013; // a request the slave refused

// Ids of the status sessions this process opens, one per connect.
tZyUInt32 sRegistrationId = 0;
} // namespace

CSwdlCoreIfHandler::CSwdlCoreIfHandler(char const* role, CSwdlControlRoot* root, tZyUInt32 coreType)
    : CSGSwdlClientBase(role), mRoot(root), mRequestPending(false), mCoreType(coreType), mConnected(false),
      mOutstanding(0), mStale(0)
{
}

CSwdlCoreIfHandler::~CSwdlCoreIfHandler() {}

char const* CSwdlCoreIfHandler::coreNameOf(tZyUInt32 coreType)
{
    switch (coreType)
    {
    case IHeaderModuleOwner::CORE_INTEL:
        return "CORE_INTEL";
    case IHeaderModuleOwner::CORE_JACINTO:
        return "CORE_JACINTO";
    case IHeaderModuleOwner::CORE_OMAP:
        return "CORE_OMAP";
    default:
        return "Undefined Core Name";
    }
}

CZyString CSwdlCoreIfHandler::getCoreName() const
{
    return CZyString(coreNameOf(mCoreType));
}

tZyUInt32 CSwdlCoreIfHandler::coreIndex(int line) const
{
    if (mCoreType >= IHeaderModuleOwner::CORE_INTEL && mCoreType <= IHeaderModuleOwner::CORE_OMAP)
    {
        return mCoreType - 1;
    }
    doCheapAssert(line, sSource);
    return 3;
}

tZyInt32 CSwdlCoreIfHandler::requestCreateDataObject(SGSwdl::DataObject const& object)
{
    mRequestPending = true;
    tZyInt32 const sequence = mpProxy != nullptr ? mpProxy->requestCreateDataObject(*this, object) : -1;
    mOutstanding += sequence >= 0 ? 1 : 0;
    return sequence;
}

tZyInt32 CSwdlCoreIfHandler::requestCreateAndActivateDataObject(SGSwdl::DataObject const& object)
{
    mRequestPending = true;
    tZyInt32 const sequence = mpProxy != nullptr ? mpProxy->requestCreateAndActivateDataObject(*this, object) : -1;
    mOutstanding += sequence >= 0 ? 1 : 0;
    return sequence;
}

void CSwdlCoreIfHandler::forgetCreations()
{
    mRequestPending = false;
    mStale = mOutstanding;
}

bool CSwdlCoreIfHandler::answerIsStale()
{
    if (mOutstanding > 0)
    {
        --mOutstanding;
    }
    if (mStale == 0)
    {
        return false;
    }
    --mStale;
    CZyTraceScope(sCreatedDef)
        .sendFormattedWarning("[SWDL Control] CSwdlCoreIFHandler: %s answered a creation of an earlier download, "
                              "dropped",
                              coreNameOf(mCoreType));
    return true;
}

tZyInt32 CSwdlCoreIfHandler::requestActivateDataObject(tZyUInt32 objectId)
{
    return mpProxy != nullptr ? mpProxy->requestActivateDataObject(*this, objectId) : -1;
}

tZyInt32 CSwdlCoreIfHandler::requestDeleteDataObject(tZyUInt32 objectId)
{
    // Without an answer of its own: the slave's status session reports it.
    if (mpProxy == nullptr || !mpProxy->isConnected())
    {
        return -1;
    }
    mpProxy->requestDeleteDataObject(objectId);
    return 0;
}

tZyUInt32 CSwdlCoreIfHandler::registerCurrentObjectStatus()
{
    tZyUInt32 const id = ++sRegistrationId;
    if (mpProxy != nullptr)
    {
        mpProxy->registerCurrentObjectStatus(static_cast<int>(id), SGSwdl::DataObjectInfo());
        notifyOn(SGSwdl::UPD_ID_informationCurrentObjectStatus, true, static_cast<int>(id));
    }
    return id;
}

void CSwdlCoreIfHandler::requestInitialize()
{
    if (mpProxy != nullptr)
    {
        mpProxy->requestInitialize();
    }
}

void CSwdlCoreIfHandler::addError(tZyUInt32 code)
{
    CZyTraceScope(sFailedDef)
        .sendFormattedError("[SWDL Control] CSwdlCoreIFHandler: %s refused a request, error=%Xh", coreNameOf(mCoreType),
                            code);
    mRoot->getErrorMgr().addError(code);
}

void CSwdlCoreIfHandler::requestInitializeFailed(ZyServices::ResultType)
{
    mRoot->getDiagnosisIfHandler().coreDisconnected(mCoreType, false);
}

// A failed creation leaves requestPending set until the module list is
// emptied.
void CSwdlCoreIfHandler::requestCreateDataObjectFailed(ZyServices::ResultType)
{
    if (!answerIsStale())
    {
        addError(kDeviceCommunication);
    }
}

void CSwdlCoreIfHandler::requestCreateAndActivateDataObjectFailed(ZyServices::ResultType)
{
    if (!answerIsStale())
    {
        addError(kDeviceCommunication);
    }
}

void CSwdlCoreIfHandler::requestActivateDataObjectFailed(ZyServices::ResultType)
{
    addError(kDeviceCommunication);
}

void CSwdlCoreIfHandler::requestWriteDataBlockFailed(ZyServices::ResultType)
{
    addError(kDeviceCommunication);
}

void CSwdlCoreIfHandler::requestDeleteDataObjectFailed(ZyServices::ResultType)
{
    addError(kDeviceCommunication);
}

void CSwdlCoreIfHandler::registerCurrentObjectStatusFailed(ZyServices::ResultType)
{
    mRoot->getDiagnosisIfHandler().registerCurrentObjectStatusFailed();
}

void CSwdlCoreIfHandler::responseDataObjectCreated(SGSwdl::DataObjectInfo const& info)
{
    CZyTraceScope scope(sCreatedDef);
    if (answerIsStale())
    {
        return;
    }
    mRequestPending = false;
    if (mRoot->getDiagnosisIfHandler().isSessionActive())
    {
        scope.sendMessage("[SWDL Control] responseDataObjectCreated (update via diagnosis)");
        mRoot->getDiagnosisUpdControl().responseDataObjectCreated(info, coreIndex(__LINE__));
        return;
    }
    scope.sendWarning("[SWDL Control] responseDataObjectCreated: don't know which interface should handle this "
                      "response");
    scope.sendWarning("[SWDL Control] propably a SWDL session finished with error?");
}

void CSwdlCoreIfHandler::informationCurrentObjectStatus(SGSwdl::DataObjectInfo const& info)
{
    if (mRoot->getDiagnosisIfHandler().isSessionActive())
    {
        mRoot->getDiagnosisUpdControl().informationCurrentObjectStatus(info, coreIndex(__LINE__),
                                                                       static_cast<tZyUInt32>(getLastSequenceNumber()));
        return;
    }
    CZyTraceScope scope(sStatusDef);
    scope.sendWarning("[SWDL Control] informationCurrentObjectStatus: don't know which interface should handle this "
                      "response");
    scope.sendWarning("[SWDL Control] propably a SWDL session finished with error?");
}

void CSwdlCoreIfHandler::componentConnected(CZyProxyBase&)
{
    CZyTraceScope(sConnectedDef)
        .sendFormattedWarning("[SWDL Control] CSwdlCoreIFHandler: %s connected...", coreNameOf(mCoreType));
    mRoot->getDiagnosisIfHandler().coreConnected(mCoreType);
    mConnected = true;
}

void CSwdlCoreIfHandler::componentDisconnected(CZyProxyBase&)
{
    CZyTraceScope(sDisconnectedDef)
        .sendFormattedWarning("[SWDL Control] CSwdlCoreIFHandler: %s disconnected...", coreNameOf(mCoreType));
    mRoot->getDiagnosisIfHandler().coreDisconnected(mCoreType, mConnected);
    mConnected = false;
    // No answer comes from a slave that went away.
    mOutstanding = 0;
    mStale = 0;
}
