#ifndef SWDL_LEAD_SWDLCONTROLROOT_HPP
#define SWDL_LEAD_SWDLCONTROLROOT_HPP

// FlashLead's one application component ("SwdlControlRoot" on
// "RootThread"): it owns the control interface, the media detector's
// client, the diagnosis handler, the module handler, the object-status
// relay, the error list, one core handler per processor core and the ODX
// update service's client, and answers the root service's boot request.
// Everything it owns runs in its thread.
#include <swdl_modules/DiagnosisUpdControl.hpp>
#include <swdl_modules/ErrorMgr.hpp>
#include <swdl_modules/HeaderModuleHandler.hpp>
#include <swdl_modules/HeaderModuleOwner.hpp>

#include <swdl_lead/ContentWatchIFHandler.hpp>
#include <swdl_lead/DiagnosisIfHandler.hpp>
#include <swdl_lead/SwdlControlStubIfHandler.hpp>
#include <swdl_lead/SwdlCoreIfHandler.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyRootServiceStub.hpp>
#include <runtime/ZyTimer.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

class COdxfUpdIfHandler;

class CSwdlControlRoot : public CZyComponent,
                         public ZyApplication::CZyRootServiceStub,
                         public IZyTimerConsumer,
                         public IHeaderModuleOwner
{
public:
    CSwdlControlRoot();
    ~CSwdlControlRoot() override;
    CSwdlControlRoot(CSwdlControlRoot const&) = delete;
    CSwdlControlRoot& operator=(CSwdlControlRoot const&) = delete;

    void bootApplication(CZyBootParameter const& parameter) override;
    // Each argument in order: "-RepositoryPath=" and "-SecureScriptPath="
    // anywhere in it take the text after its first "="; later ones win; an
    // empty value leaves the configuration as it is.
    using ZyApplication::CZyRootServiceStub::requestBoot;
    void requestBoot(CZyBootParameter const& parameter);
    // What requestBoot does, with the values it handed on (unchanged when
    // not handed on).
    static void applyBootParameter(CZyBootParameter const& parameter, CZyString& repository, CZyString& secureScript);

    void processEvent(CZyTimerEvent const& event) override;

    // Never null: the handler of that core type, made on first use.
    CSwdlCoreIfHandler* getCoreIfHandler(tZyUInt32 coreType) override;
    TZyVector<CSwdlCoreIfHandler*> const& getCoreIfHandlers() const { return maCoreIfHandlers; }
    // Made on first use, which the constructor's last step is.
    COdxfUpdIfHandler& getOdxfUpdIfHandler();
    CSwdlControlStubIfHandler& getControlStubIfHandler() { return mControlStubIfHandler; }
    CContentWatchIFHandler& getContentWatchIFHandler() { return mContentWatchIFHandler; }
    CDiagnosisIfHandler& getDiagnosisIfHandler() { return mDiagnosisIfHandler; }
    CDiagnosisUpdControl& getDiagnosisUpdControl() { return mDiagnosisUpdControl; }
    CErrorMgr& getErrorMgr() override { return mErrorMgr; }
    CHeaderModuleHandler& getHeaderModuleHandler() override { return mHeaderModuleHandler; }
    CZyString const& getRepositoryPath() const { return mRepositoryPath; }
    CZyString const& getSecureScriptPath() const { return mSecureScriptPath; }

    // The diagnosis handler's side of the module handler.
    void addDeliveredBytes(tZyUInt32 count) override;
    void reportModuleListEmpty() override;
    void setExecutionCondition(CZyString const& condition) override;
    CZyString getExecutionCondition() const override;
    void moduleHandlerErrorOccured() override;
    bool isSessionActive() const override;
    void errorAdded() override;

private:
    CZyTimer mDbgTimer;
    CSwdlControlStubIfHandler mControlStubIfHandler;
    TZyVector<CSwdlCoreIfHandler*> maCoreIfHandlers;
    CContentWatchIFHandler mContentWatchIFHandler;
    CDiagnosisIfHandler mDiagnosisIfHandler;
    CHeaderModuleHandler mHeaderModuleHandler;
    CDiagnosisUpdControl mDiagnosisUpdControl;
    CErrorMgr mErrorMgr;
    COdxfUpdIfHandler* mpOdxfUpdIfHandler;
    CZyString mSecureScriptPath;
    CZyString mRepositoryPath;
};

namespace flashlead
{
// The creator of the start-up description's slot 1.
CZyComponent* createControlRoot();
} // namespace flashlead

#endif
