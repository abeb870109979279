// FlashLead's control root.
#include <swdl_lead/OdxfUpdIfHandler.hpp>
#include <swdl_lead/SwdlControlRoot.hpp>

#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <string>

namespace
{
CZyTraceScopeDef sBootDef("SwdlControlRoot_CSwdlControlRoot", "requestBoot");
char const sSource[] = "CSwdlControlRoot";
char const sOmapRole[] = "SWDLDevCtrl";
char const sJacintoRole[] = "ZySWDLDeviceController";
} // namespace

CSwdlControlRoot::CSwdlControlRoot()
    : mDbgTimer(*this, "DbgTimer"), mControlStubIfHandler(this), maCoreIfHandlers(), mContentWatchIFHandler(this),
      mDiagnosisIfHandler(this), mHeaderModuleHandler(this), mDiagnosisUpdControl(this), mErrorMgr(this),
      mpOdxfUpdIfHandler(nullptr), mSecureScriptPath(), mRepositoryPath()
{
    CPSwdlCoreTypeLookup const lookup;
    getCoreIfHandler(lookup.getCoreTypeForRole(sOmapRole));
    getCoreIfHandler(lookup.getCoreTypeForRole(sJacintoRole));
    // At start: its subscriptions and connection are there before the
    // first control request or media report needs them.
    getOdxfUpdIfHandler();
}

CSwdlControlRoot::~CSwdlControlRoot()
{
    delete mpOdxfUpdIfHandler;
    mpOdxfUpdIfHandler = nullptr;
    for (CSwdlCoreIfHandler* handler : maCoreIfHandlers)
    {
        delete handler;
    }
    maCoreIfHandlers.clear();
}

void CSwdlControlRoot::bootApplication(CZyBootParameter const& parameter)
{
    requestBoot(parameter);
}

void CSwdlControlRoot::requestBoot(CZyBootParameter const& parameter)
{
    applyBootParameter(parameter, mRepositoryPath, mSecureScriptPath);
}

void CSwdlControlRoot::applyBootParameter(CZyBootParameter const& parameter, CZyString& repositoryPath,
                                          CZyString& secureScriptPath)
{
    CZyTraceScope scope(sBootDef);
    CZyString repository;
    CZyString secureScript;
    for (unsigned int i = 0; i < parameter.getArgumentCount(); ++i)
    {
        CZyString const& arg = parameter.getArgument(i);
        CGSwdlToolbox::bootOptionValue(arg, "-RepositoryPath=", repository);
        CGSwdlToolbox::bootOptionValue(arg, "-SecureScriptPath=", secureScript);
    }
    if (repository.getByteLength() > 0)
    {
        scope.sendFormattedMessage("requestBoot: repository path %s", repository.getBuffer());
        repositoryPath = repository;
        CGSwdlDevCtrlConfig::setRepositoryPath(repository);
    }
    if (secureScript.getByteLength() > 0)
    {
        scope.sendFormattedMessage("requestBoot: secure script path %s", secureScript.getBuffer());
        secureScriptPath = secureScript;
        CGSwdlDevCtrlConfig::setSecureScriptPath(secureScript);
    }
}

void CSwdlControlRoot::processEvent(CZyTimerEvent const&) {}

CSwdlCoreIfHandler* CSwdlControlRoot::getCoreIfHandler(tZyUInt32 coreType)
{
    char const* role = "";
    switch (coreType)
    {
    case CORE_INTEL:
    case CORE_OMAP:
        role = sOmapRole;
        break;
    case CORE_JACINTO:
        role = sJacintoRole;
        break;
    default:
        doCheapAssert(__LINE__, sSource);
        break;
    }
    for (CSwdlCoreIfHandler* handler : maCoreIfHandlers)
    {
        if (handler->getCoreType() == coreType)
        {
            return handler;
        }
    }
    CSwdlCoreIfHandler* const handler = new CSwdlCoreIfHandler(role, this, coreType);
    maCoreIfHandlers.push_back(handler);
    return handler;
}

COdxfUpdIfHandler& CSwdlControlRoot::getOdxfUpdIfHandler()
{
    if (mpOdxfUpdIfHandler == nullptr)
    {
        mpOdxfUpdIfHandler = new COdxfUpdIfHandler(this);
    }
    return *mpOdxfUpdIfHandler;
}

void CSwdlControlRoot::addDeliveredBytes(tZyUInt32 count)
{
    mDiagnosisIfHandler.addDeliveredBytes(count);
}

void CSwdlControlRoot::reportModuleListEmpty()
{
    mDiagnosisIfHandler.reportModuleListEmpty();
}

void CSwdlControlRoot::setExecutionCondition(CZyString const& condition)
{
    mDiagnosisIfHandler.setExecutionCondition(condition);
}

CZyString CSwdlControlRoot::getExecutionCondition() const
{
    return mDiagnosisIfHandler.getExecutionCondition();
}

void CSwdlControlRoot::moduleHandlerErrorOccured()
{
    mDiagnosisIfHandler.moduleHandlerErrorOccured();
}

bool CSwdlControlRoot::isSessionActive() const
{
    return mDiagnosisIfHandler.isSessionActive();
}

void CSwdlControlRoot::errorAdded()
{
    mDiagnosisIfHandler.errorAdded();
}

namespace flashlead
{
CZyComponent* createControlRoot()
{
    return static_cast<CZyComponent*>(new CSwdlControlRoot);
}
} // namespace flashlead
