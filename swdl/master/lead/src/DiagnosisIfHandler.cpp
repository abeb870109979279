// The diagnosis requests of a programming session.
#include <swdl_lead/DiagnosisIfHandler.hpp>
#include <swdl_lead/SwdlControlRoot.hpp>

#include <swdl_container/SwdlDataContainer.hpp>
#include <swdl_container/SwdlOffsetBuffer.hpp>
#include <swdl_common/GSwdlDevCtrlConfig.hpp>
#include <swdl_common/GSwdlToolbox.hpp>
#include <swdl_common/ZySWDLKeys.hpp>
#include <swdl_modules/HeaderModule.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <plat/freemem.h>

#include <cstdlib>

namespace
{
#define DH_SCOPE "SwdlControlRoot_CDiagnosisIfHandler"
CZyTraceScopeDef sCtorDef(DH_SCOPE, "ctor");
CZyTraceScopeDef sProgSessionDef(DH_SCOPE, "requestStartProgSession");
CZyTraceScopeDef sEraseDef(DH_SCOPE, "requestStartEraseMemory");
CZyTraceScopeDef sDownloadDef(DH_SCOPE, "requestStartDownload");
CZyTraceScopeDef sFlashBlockDef(DH_SCOPE, "requestStartFlashBlock");
CZyTraceScopeDef sExitDef(DH_SCOPE, "requestSignalTransferDataExit");
CZyTraceScopeDef sCheckMemoryDef(DH_SCOPE, "requestCheckMemory");
CZyTraceScopeDef sDependenciesDef(DH_SCOPE, "requestCheckProgrammingDependencies");
CZyTraceScopeDef sPreConditionsDef(DH_SCOPE, "requestCheckProgrammingPreConditions");
CZyTraceScopeDef sContainerDef(DH_SCOPE, "handleContainer");
CZyTraceScopeDef sResponseDef(DH_SCOPE, "sendCheckMemoryResponseIfPossible");
CZyTraceScopeDef sSecurityDef(DH_SCOPE, "doSecurityCalc");
CZyTraceScopeDef sSelectiveDef(DH_SCOPE, "processEvent_selective");
CZyTraceScopeDef sSelConnectedDef(DH_SCOPE, "componentConnected");
CZyTraceScopeDef sSelDisconnectedDef(DH_SCOPE, "componentDisconnected");

char const sSource[] = "CDiagnosisIfHandler";

// Result codes.
tZyUInt32 const kOutOfSequence = 0x3028;
tZyUInt32 const kSecurityCheck = 0x3015;
tZyUInt32 const kSignatureActivation = 0x3026;
tZyUInt32 const kActivation = 0x3023;
tZyUInt32 const kMediumStructure = 0x1201;
tZyUInt32 const kCorruptData = 0x120F;
tZyUInt32 const kWrongModule = 0x3024;
// The flash-block answer after a stream that could not be read on.
tZyUInt32 const kStreamBroken = 4;

char const sSelectiveRole[] = "SelectiveUpdateHandler";
char const sSelectiveKey[] = "SELECTIVE";
tZyUInt32 const kSelectiveUpdate = 0;
tZyUInt32 const kSelectiveIgnore = 1;

// SWDLStatus values.
tZyUInt32 const kStatusInProgress = 1;
tZyUInt32 const kStatusFinished = 2;
tZyUInt32 const kStatusFailed = 3;

// Hex dumps need the level mask's bit 0x08.
unsigned char const kDumpFlag = 0x08;

void hexDump(CZyTraceScope const& scope, tZyUInt8 const* data, tZyUInt32 size)
{
    static char const digits[] = "0123456789ABCDEF";
    for (tZyUInt32 line = 0; line < size; line += 16)
    {
        char text[16 * 3 + 1];
        tZyUInt32 n = 0;
        for (tZyUInt32 i = line; i < size && i < line + 16; ++i)
        {
            text[n++] = digits[data[i] >> 4];
            text[n++] = digits[data[i] & 0xF];
            text[n++] = ' ';
        }
        text[n] = '\0';
        scope.sendFormattedMessage("%s", text);
    }
}
} // namespace

// An internal event of the handler's thread: the late security result, or
// a memory check that an added error may answer.
class CDiagnosisIfHandler::CPostConsumer : public IZyEventConsumer
{
public:
    explicit CPostConsumer(CDiagnosisIfHandler& handler) : mHandler(handler), mContextId(CZyThread::currentContextID())
    {
    }
    void post(tZyUInt32 kind, tZyInt32 value, tZyUInt32 generation = 0);
    void deliver(tZyUInt32 kind, tZyInt32 value, tZyUInt32 generation) { mHandler.posted(kind, value, generation); }

private:
    CDiagnosisIfHandler& mHandler;
    unsigned short mContextId;
};

namespace
{
class CDiagPostEvent : public CZyDirectedEvent
{
public:
    CDiagPostEvent(IZyEventConsumer& consumer, tZyUInt32 kind, tZyInt32 value, tZyUInt32 generation)
        : CZyDirectedEvent(consumer), mKind(kind), mValue(value), mGeneration(generation)
    {
    }
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        CZyEvent::dispatchSelf(dispatcher);
        deliverEvent(dispatcher, sClassID, &deliverFunc);
    }
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);

private:
    tZyUInt32 mKind;
    tZyInt32 mValue;
    tZyUInt32 mGeneration;
};
} // namespace

void CDiagPostEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    CDiagPostEvent const& e = static_cast<CDiagPostEvent const&>(event);
    static_cast<CDiagnosisIfHandler::CPostConsumer&>(consumer).deliver(e.mKind, e.mValue, e.mGeneration);
}

void CDiagnosisIfHandler::CPostConsumer::post(tZyUInt32 kind, tZyInt32 value, tZyUInt32 generation)
{
    (new CDiagPostEvent(*this, kind, value, generation))->send(mContextId, false);
}

CDiagnosisIfHandler::CDiagnosisIfHandler(CSwdlControlRoot* root)
    : CDSYSSwdlDiagnosisStub(), IZyTimerConsumer(), CSecurityWrapper(), mDiagSession(), mCheckMemoryPending(false),
      mFinishPending(false), mSecurityDone(false), mPostQueueDone(false), mSecurityResult(kSecurityCheck),
      mCurrentSessionId(0), mExecutionCondition(), mExpectedBytes(0), mReceivedBytes(0), mProcessedBytes(0),
      mContainerHandler(), mpRoot(root), mConfig(), mpSelectiveProxy(nullptr), mSelectiveConnected(false),
      mPendingFlashBlockResponse(false), mPendingResult(0), mPendingSessionId(0), mDelayTimer(*this, "DiagDelayTimer"),
      mMemoryGuard(kDefaultMemoryGuard), mDiagIfChecker(), maCoreSessions(), mStatusRegistered(1), mCheckPosted(false),
      mpPost(nullptr)
{
    CZyTraceScope scope(sCtorDef);
    mpPost = new CPostConsumer(*this);
    tZyUInt64 const freeBytes = plat_free_memory();
    tZyUInt64 const fifths = freeBytes * 2u / 5u;
    if (fifths < mMemoryGuard)
    {
        mMemoryGuard = fifths;
    }
    scope.sendFormattedMessage("[SWDL_DIAG] CDiagnosisIfHandler: available memory=%lluMB, guard=%lluMB",
                               static_cast<unsigned long long>(freeBytes >> 20),
                               static_cast<unsigned long long>(mMemoryGuard >> 20));
    for (tZyUInt32 i = 0; i < CGSwdlDevCtrlConfig::getKeyCount(); ++i)
    {
        setKey(i, CGSwdlDevCtrlConfig::getKey(i), 0);
    }
    mpSelectiveProxy = CDSYSSwdlSelectiveUpdateProxy::createProxy(sSelectiveRole, *this);
    setSWDLStatus(0);
}

CDiagnosisIfHandler::~CDiagnosisIfHandler()
{
    // Before the fields SecurityCalcResult touches are gone.
    stopSecurityWorker();
    mDelayTimer.stop();
    if (mpSelectiveProxy != nullptr)
    {
        mpSelectiveProxy->clearAllNotifications(*this);
        mpSelectiveProxy->freeProxy(*this);
        mpSelectiveProxy = nullptr;
    }
    delete mpPost;
    mpPost = nullptr;
}

void CDiagnosisIfHandler::SecurityCalcResult(tZyInt32 result, tZyUInt32 generation)
{
    mpPost->post(POST_SECURITY_RESULT, result, generation);
}

void CDiagnosisIfHandler::errorAdded()
{
    if (mCheckMemoryPending && !mCheckPosted)
    {
        mCheckPosted = true;
        mpPost->post(POST_CHECK_MEMORY, 0);
    }
}

void CDiagnosisIfHandler::posted(tZyUInt32 kind, tZyInt32 value, tZyUInt32 generation)
{
    if (kind == POST_SECURITY_RESULT)
    {
        // A download started since the check began: not its result.
        if (isCurrentDownload(generation))
        {
            doSecurityCalc(value);
        }
        else
        {
            CZyTraceScope(sSecurityDef).sendWarning("the check result of an earlier download is dropped");
        }
    }
    else
    {
        mCheckPosted = false;
    }
    sendCheckMemoryResponseIfPossible();
}

void CDiagnosisIfHandler::resetDiagSession()
{
    mDiagSession.setActive(false);
    mContainerHandler.resetPendingData(mContainerHandler.init(mDiagSession.getSessionId(), CZyBuffer(), 0));
    ResetSecurityCalc();
    mpRoot->getHeaderModuleHandler().clearModules();
    forgetCreations();
    mProcessedBytes = 0;
    executeCondition(CZyString());
    mDiagIfChecker.setCurrentState(mDiagSession.getSessionId(), DIAGIF_IDLE);
}

void CDiagnosisIfHandler::forgetCreations()
{
    for (CSwdlCoreIfHandler* handler : mpRoot->getCoreIfHandlers())
    {
        handler->forgetCreations();
    }
}

void CDiagnosisIfHandler::executeCondition(CZyString const& condition)
{
    mExecutionCondition = condition;
    mpRoot->getHeaderModuleHandler().triggerCoreDelivery();
}

void CDiagnosisIfHandler::addDeliveredBytes(tZyUInt32 count)
{
    mProcessedBytes += count;
    setProcessedBytes(mProcessedBytes);
}

void CDiagnosisIfHandler::requestStartProgSession(tZyUInt8 session)
{
    CZyTraceScope scope(sProgSessionDef);
    scope.sendFormattedMessage("[SWDL_DIAG] receive requestStartProgSession, session=%Xh", session);
    char const* const bolo = std::getenv("BOLOMODE");
    if (bolo != nullptr)
    {
        scope.sendFormattedWarning("BOLOMODE=true (%s)", bolo);
    }
    else
    {
        scope.sendWarning("BOLOMODE=false");
        scope.sendWarning("Skip reset to update mode - should already be done by diagnosis!");
    }
    if (mDiagIfChecker.checkProgSession())
    {
        responseStartProgSession(DSYSSwdlDiagnosis::SSessionResult(session, 0));
        scope.sendFormattedMessage("[SWDL_DIAG] responseStartProgSession(SID=%d (%Xh), result=0u)", session, session);
        setSWDLStatus(kStatusInProgress);
        mDiagIfChecker.setCurrentState(session, DIAGIF_PROG_SESSION);
        return;
    }
    scope.sendFormattedError(
        "[SWDL_DIAG] responseStartProgSession(SID=%d (%Xh), result=ZYUPDATE_WRONG_DIAG_COMMUNICATION )", session,
        session);
    responseStartProgSession(DSYSSwdlDiagnosis::SSessionResult(session, kOutOfSequence));
    mDiagIfChecker.setCurrentState(session, DIAGIF_IDLE);
}

void CDiagnosisIfHandler::requestStartEraseMemory(DSYSSwdlDiagnosis::SEraseMemory const& erase)
{
    CZyTraceScope scope(sEraseDef);
    tZyUInt8 const session = erase.sessionId;
    scope.sendFormattedMessage("[SWDL_DIAG] receive requestStartEraseMemory, SID=%Xh", session);
    mDiagSession.setSessionId(session);
    mDiagSession.setAddress(0);
    mDiagSession.setSize(0);
    setProcessedBytes(0);
    if (!mDiagIfChecker.checkEraseMemory())
    {
        scope.sendFormattedError(
            "[SWDL_DIAG] responseStartEraseMemory(SID=%d (%Xh), result=ZYUPDATE_WRONG_DIAG_COMMUNICATION) ", session,
            session);
        responseStartEraseMemory(DSYSSwdlDiagnosis::SSessionResult(session, kOutOfSequence));
        resetDiagSession();
        return;
    }
    mDiagIfChecker.setCurrentState(session, DIAGIF_ERASE_MEMORY);
    // A new session: what an earlier one left in the error list is no
    // longer the tester's business.
    mpRoot->getErrorMgr().GetInitialError();
    ResetSecurityCalc();
    initSecurityCalc();
    mDiagSession.setActive(true);
    mCurrentSessionId = session;
    mpRoot->getHeaderModuleHandler().clearModules();
    forgetCreations();
    mContainerHandler.resetPendingData(mContainerHandler.init(mDiagSession.getSessionId(), CZyBuffer(), 0));
    responseStartEraseMemory(DSYSSwdlDiagnosis::SSessionResult(session, 0));
    scope.sendFormattedMessage("[SWDL_DIAG] responseStartEraseMemory(SID=%d (%Xh) , result=0u)", session, session);
    setSWDLStatus(kStatusInProgress);
}

void CDiagnosisIfHandler::requestStartDownload(DSYSSwdlDiagnosis::SDownload const& download)
{
    CZyTraceScope scope(sDownloadDef);
    tZyUInt8 const session = download.sessionId;
    tZyUInt32 const counter = nextDownload();
    scope.sendFormattedMessage("[SWDL_DIAG] receive requestStartDownload for SWE %Xh, SID=%Xh Address=%Xh, size=%Xh",
                               counter, session, download.address, download.size);
    if (download.size == 0)
    {
        scope.sendWarning("Size is of SWDL container is 0! Using special security calculation method");
    }
    prepareDiagIfLog();
    mDiagSession.setSize(download.size);
    mDiagSession.setAddress(download.address);
    if (!mDiagIfChecker.checkDownload())
    {
        scope.sendFormattedError(
            "[SWDL_DIAG] responseStartDownload(SID=%d (%Xh), result=ZYUPDATE_WRONG_DIAG_COMMUNICATION)", session,
            session);
        responseStartDownload(DSYSSwdlDiagnosis::SSessionResult(session, kOutOfSequence));
        resetDiagSession();
        return;
    }
    mDiagIfChecker.setCurrentState(session, DIAGIF_DOWNLOAD);
    mReceivedBytes = 0;
    mExpectedBytes = download.size;
    // A creation refused in an earlier download would block its core for good.
    forgetCreations();
    CPSwdlCoreTypeLookup const lookup;
    mpRoot->getCoreIfHandler(lookup.getCoreTypeForRole("SWDLDevCtrl"))->requestInitialize();
    mpRoot->getCoreIfHandler(lookup.getCoreTypeForRole("ZySWDLDeviceController"))->requestInitialize();
    setSecurityCalcSize(download.size);
    responseStartDownload(DSYSSwdlDiagnosis::SSessionResult(session, 0));
    scope.sendFormattedMessage("[SWDL_DIAG] responseStartDownload(SID=%d (%Xh), result=0u)", session, session);
    setSWDLStatus(kStatusInProgress);
}

void CDiagnosisIfHandler::requestStartFlashBlock(tZyUInt8 session, tZyUInt8 offset, CZyBuffer const& data)
{
    CZyTraceScope scope(sFlashBlockDef);
    tZyUInt32 const size = data.getSize();
    mCurrentSessionId = session;
    scope.sendFormattedMessage("[SWDL_DIAG] SID=%Xh, size=%Xh", session, size);
    // The answer goes first: what processing finds goes to the error list.
    sendStartFlashBlockResponse(session, 0);
    appendDiagIfLog(data, offset);
    tZyUInt8 const* const bytes = reinterpret_cast<tZyUInt8 const*>(data.getData());
    if (sFlashBlockDef.isFlagSet(kDumpFlag))
    {
        scope.sendFormattedMessage("[SWDL_DIAG] SID=%Xh, active=%s, offset=%Xh, size=%Xh data:", session,
                                   mDiagSession.isActive() ? "yes" : "no", offset, size);
        hexDump(scope, bytes, size);
    }
    if (offset > size)
    {
        // Neither signed nor read: the block ends the session.
        scope.sendFormattedError("[SWDL_DIAG] offset %Xh beyond the block of %Xh bytes", offset, size);
        mpRoot->getErrorMgr().addError(kCorruptData);
    }
    else
    {
        tZyUInt32 const length = size - offset;
        mReceivedBytes += length;
        bool finalize = false;
        if (mReceivedBytes >= mExpectedBytes && mDiagSession.getSize() != 0)
        {
            scope.sendFormattedMessage(" finalize signature: %Xh >= %Xh   length: %Xh size: %Xh", mReceivedBytes,
                                       mExpectedBytes, length, size);
            finalize = true;
        }
        addBlockToSecurityCalc(bytes + offset, length, finalize);
        if (!mDiagIfChecker.checkTransferData())
        {
            mpRoot->getErrorMgr().addError(kOutOfSequence);
        }
        else
        {
            mDiagIfChecker.setCurrentState(session, DIAGIF_TRANSFER_DATA);
            bool broken = false;
            runContainerLoop(session, data, offset, broken);
        }
    }
    if (mpRoot->getErrorMgr().hasError())
    {
        // The block's answer has gone: the next answer that reads the list
        // tells the tester why the session failed.
        tZyUInt32 const first = mpRoot->getErrorMgr().GetInitialError();
        resetDiagSession();
        setSWDLStatus(kStatusFailed);
        mpRoot->getErrorMgr().addError(first);
    }
}

bool CDiagnosisIfHandler::runContainerLoop(tZyUInt8 session, CZyBuffer const& data, tZyUInt32 offset, bool& broken)
{
    CZyTraceScope scope(sContainerDef);
    SDataHandler* const handler = mContainerHandler.init(session, data, offset);
    CHeaderModuleHandler const& modules = mpRoot->getHeaderModuleHandler();
    // While a selective question is open, the stream only collects.
    bool proceed = modules.findModuleAwaitingSelection() == nullptr;
    if (!proceed)
    {
        scope.sendMessage("[SWDL_DIAG] selective question open, data kept pending");
        return false;
    }
    broken = false;
    while (mContainerHandler.haveEnoughData(handler) && proceed)
    {
        if (mContainerHandler.getError(handler) != 0)
        {
            break;
        }
        CSwdlDataContainer* const container = mContainerHandler.createContainer(handler);
        if (container == nullptr)
        {
            doCheapAssert(__LINE__, sSource);
            scope.sendError("[SWDL-DIAG] error creating SWDL container");
            mpRoot->getErrorMgr().addError(kMediumStructure);
            broken = true;
            break;
        }
        if (!container->isValid())
        {
            scope.sendError("[SWDL-DIAG] error in SWDL container detected!");
            mpRoot->getErrorMgr().addError(kMediumStructure);
            mContainerHandler.destroyContainer(container);
            broken = true;
            break;
        }
        proceed = handleContainer(container);
        mContainerHandler.destroyContainer(container);
    }
    tZyUInt32 const error = mContainerHandler.getError(handler);
    if (error != 0)
    {
        scope.sendFormattedError("[SWDL-DIAG] Error %Xh from data handling!", error);
        mpRoot->getErrorMgr().addError(error);
    }
    return proceed;
}

bool CDiagnosisIfHandler::handleContainer(CSwdlDataContainer* container)
{
    CZyTraceScope scope(sContainerDef);
    CHeaderModuleHandler& modules = mpRoot->getHeaderModuleHandler();
    bool proceed = true;
    switch (container->getTypeId())
    {
    case CONTAINER_PROTOCOL_HEADER:
    {
        CSwdlOffsetBuffer const* const payload = container->getPayload();
        tZyUInt8 version = 0;
        if (payload != nullptr && payload->copyFrom(&version, 1, 0) == 1)
        {
            scope.sendFormattedMessage("[SWDL-DIAG] Protocol header found, version=%Xh", version);
        }
        else
        {
            scope.sendError("[SWDL-DIAG] Cannot access version info of protocol header!");
        }
        break;
    }
    case CONTAINER_MODULE_HEADER:
    {
        scope.sendMessage("[SWDL-DIAG] Module header found ");
        modules.createNewModule(*container);
        CHeaderModule* const module = modules.findModule(container->getModuleId());
        if (module != nullptr && module->isAvailableKey(CZyString(sSelectiveKey)))
        {
            proceed = askSelective(*module);
        }
        break;
    }
    case CONTAINER_FILEDATA:
        scope.sendMessage("[SWDL-DIAG] FILEDATA found ");
        modules.addFileDataToModule(*container);
        break;
    case CONTAINER_STREAMDATA:
        scope.sendMessage("[SWDL-DIAG] STREAMDATA found ");
        modules.addStreamDataToModule(*container);
        break;
    default:
        scope.sendFormattedWarning("[SWDL-DIAG] Container data type %Xh is undefined!", container->getTypeId());
        break;
    }
    modules.triggerCoreDelivery();
    return proceed;
}

bool CDiagnosisIfHandler::askSelective(CHeaderModule& module)
{
    CZyTraceScope scope(sContainerDef);
    scope.sendMessage("[SWDL_DIAG] found selective processing tag in module");
    if (!mSelectiveConnected || mpSelectiveProxy == nullptr)
    {
        scope.sendError("[SWDL_DIAG] should process a selective update but no connected component to request... set "
                        "error");
        mpRoot->getErrorMgr().addError(kWrongModule);
        return true;
    }
    TZyVector<DSYSSwdlSelectiveUpdate::StringPair> pairs;
    for (SGSwdl::KeyValue const& p : module.getParameters())
    {
        pairs.push_back(DSYSSwdlSelectiveUpdate::StringPair(p.key, p.value));
    }
    if (mpSelectiveProxy->requestSelectiveUpdate(*this, pairs) < 0)
    {
        // The connection went in between: as without one.
        scope.sendError("[SWDL_DIAG] selective request could not be sent... set error");
        mpRoot->getErrorMgr().addError(kWrongModule);
        return true;
    }
    module.setSelectiveState(CHeaderModule::SELECTIVE_AWAITING);
    scope.sendMessage("[SWDL_DIAG] send request for selective module processing");
    return false;
}

void CDiagnosisIfHandler::componentConnected(CZyProxyBase&)
{
    CZyTraceScope(sSelConnectedDef).sendMessage("[SWDL_DIAG] SelectiveUpdateHandler Component connected");
    mSelectiveConnected = true;
}

void CDiagnosisIfHandler::componentDisconnected(CZyProxyBase&)
{
    CZyTraceScope(sSelDisconnectedDef).sendMessage("[SWDL_DIAG] SelectiveUpdateHandler Component DISconnected");
    mSelectiveConnected = false;
}

void CDiagnosisIfHandler::processEvent(CDSYSSwdlSelectiveUpdateNotificationEvent const& event)
{
    CZyTraceScope scope(sSelectiveDef);
    CErrorMgr& errors = mpRoot->getErrorMgr();
    CHeaderModuleHandler& modules = mpRoot->getHeaderModuleHandler();
    CHeaderModule* const module = modules.findModuleAwaitingSelection();
    if (module == nullptr)
    {
        errors.addError(kWrongModule);
        scope.sendError("[SWDL_DIAG] selective Module not found.... set error");
    }
    else
    {
        tZyUInt32 const id = module->getModuleId();
        scope.sendFormattedMessage("[SWDL_DIAG] event for selective update for module %Xh came in....", id);
        if (event.mNotification.mResult != ZyServices::RESULT_OK ||
            event.mNotification.mUpdateId != DSYSSwdlSelectiveUpdate::UPD_ID_responseSelectiveUpdate)
        {
            scope.sendError("[SWDL_DIAG] this event is not the right response event we waiting for... set error");
            errors.addError(kWrongModule);
        }
        else
        {
            tZyUInt32 const decision = mpSelectiveProxy->getResult();
            if (decision == kSelectiveUpdate)
            {
                module->setSelectiveState(CHeaderModule::SELECTIVE_UPDATE);
                scope.sendFormattedMessage("[SWDL_DIAG] we should update module %Xh", id);
                if (module->isComplete())
                {
                    modules.triggerCoreDelivery();
                }
            }
            else if (decision == kSelectiveIgnore)
            {
                module->setSelectiveState(CHeaderModule::SELECTIVE_IGNORE);
                module->setSkip(true);
                scope.sendFormattedMessage("[SWDL_DIAG] we should ignore module %Xh", id);
                if (module->isComplete())
                {
                    modules.triggerCoreDelivery();
                }
            }
            else
            {
                errors.addError(kWrongModule);
                module->setSelectiveState(CHeaderModule::SELECTIVE_CRITICAL);
                scope.sendFormattedError("[SWDL_DIAG] we should break up with a critical error on module %Xh", id);
            }
        }
    }
    tZyUInt32 result = 0;
    if (errors.hasError())
    {
        result = errors.GetInitialError();
        resetDiagSession();
    }
    // What came behind the module header.
    bool broken = false;
    bool const proceed = runContainerLoop(mDiagSession.getSessionId(), CZyBuffer(), 0, broken);
    if (broken)
    {
        result = kStreamBroken;
    }
    scope.sendFormattedMessage("[SWDL_DIAG] selective answer handled, result=%Xh, %s", result,
                               proceed ? "stream resumed" : "a further question");
    if (proceed)
    {
        // The block answer held back is the one the tester waits for.
        if (mPendingFlashBlockResponse)
        {
            mPendingResult = result;
        }
        sendStartFlashBlockResponse(mDiagSession.getSessionId(), result);
    }
}

void CDiagnosisIfHandler::requestSignalTransferDataExit(tZyUInt8 session)
{
    CZyTraceScope scope(sExitDef);
    scope.sendFormattedMessage("[SWDL_DIAG] receive requestSignalTransferDataExit, SID=%Xh", session);
    if (mDiagSession.getSize() == 0)
    {
        scope.sendWarning("Setting up last Security Block");
        tZyUInt8 const zero = 0;
        addBlockToSecurityCalc(&zero, 0, true);
    }
    if (!mDiagIfChecker.checkTransferExit())
    {
        mpRoot->getErrorMgr().addError(kOutOfSequence);
    }
    else
    {
        mDiagIfChecker.setCurrentState(session, DIAGIF_TRANSFER_EXIT);
    }
    tZyUInt32 result = 0;
    if (mpRoot->getErrorMgr().hasError())
    {
        result = mpRoot->getErrorMgr().GetInitialError();
        resetDiagSession();
    }
    else if (!mpRoot->getHeaderModuleHandler().isConditionFinished())
    {
        mFinishPending = true;
    }
    else
    {
        scope.sendMessage("[SWDL_DIAG] setSWDLStatus to finished");
        setSWDLStatus(kStatusFinished);
        mFinishPending = false;
    }
    scope.sendFormattedMessage("[SWDL_DIAG] responseSignalTransferDataExit(SID=%d (%Xh), result=%d (%Xh))", session,
                               session, result, result);
    responseSignalTransferDataExit(DSYSSwdlDiagnosis::SSessionResult(session, result));
}

void CDiagnosisIfHandler::reportModuleListEmpty()
{
    if (mFinishPending)
    {
        setSWDLStatus(kStatusFinished);
        mFinishPending = false;
    }
    sendCheckMemoryResponseIfPossible();
}

void CDiagnosisIfHandler::requestCheckMemory(tZyUInt8 session, CZyBuffer const& signature, tZyUInt32 crc)
{
    CZyTraceScope scope(sCheckMemoryDef);
    scope.sendFormattedMessage("[SWDL_DIAG] receive requestCheckMemory, session=%Xh", session);
    mCheckMemoryPending = true;
    if (mDiagSession.isActive() && mDiagIfChecker.checkCheckMemory())
    {
        mDiagIfChecker.setCurrentState(session, DIAGIF_CHECK_MEMORY);
    }
    else
    {
        mpRoot->getErrorMgr().addError(kOutOfSequence);
    }
    scope.sendFormattedMessage("CRC: 0x%08x", crc);
    scope.sendFormattedMessage("Signature of size %Xh:", signature.getSize());
    hexDump(scope, reinterpret_cast<tZyUInt8 const*>(signature.getData()), signature.getSize());
    if (mExpectedBytes != 0 && mReceivedBytes < mExpectedBytes)
    {
        // The block that reaches the announced size never came: the
        // signature would never be closed.
        scope.sendFormattedError("[SWDL_DIAG] check memory: %Xh of %Xh bytes received", mReceivedBytes, mExpectedBytes);
        mpRoot->getErrorMgr().addError(kSecurityCheck);
    }
    else
    {
        SZySecurityInfo const info = {crc, signature.getSize(), reinterpret_cast<tZyUInt8 const*>(signature.getData())};
        doSecurityCalc(checkSecurity(&info));
    }
    SDataHandler* const handler = mContainerHandler.getDataHandler(mDiagSession.getSessionId());
    tZyUInt32 const left = mContainerHandler.getSizeOfPendingData(handler);
    if (mpRoot->getHeaderModuleHandler().findModuleAwaitingSelection() == nullptr && left > 0)
    {
        scope.sendFormattedWarning("[SWDL_DIAG] check memory: still %Xh bytes left for session %Xh, data will be "
                                   "rejected",
                                   left, session);
        mContainerHandler.resetPendingData(handler);
    }
    sendCheckMemoryResponseIfPossible();
}

void CDiagnosisIfHandler::doSecurityCalc(tZyInt32 result)
{
    CZyTraceScope scope(sSecurityDef);
    mSecurityResult = static_cast<tZyUInt32>(result);
    switch (result)
    {
    case SEC_NOK_SIGNATURE:
        mSecurityDone = true;
        mpRoot->getErrorMgr().addError(kSignatureActivation);
        scope.sendError("SEC_NOK_SIGNATURE");
        break;
    case SEC_NOK_CRC:
        mSecurityDone = true;
        mpRoot->getErrorMgr().addError(kActivation);
        scope.sendError("SEC_NOK_CRC");
        break;
    case SEC_NOK:
        mSecurityDone = true;
        mpRoot->getErrorMgr().addError(kSecurityCheck);
        scope.sendError("SEC_NOK");
        break;
    case SEC_PENDING:
        scope.sendWarning("SECURITY is PENDING");
        mSecurityDone = false;
        break;
    default:
        if (result >= 0)
        {
            mSecurityDone = true;
            scope.sendWarning("SECURITY and CRC -> acceppted");
        }
        break;
    }
}

void CDiagnosisIfHandler::sendCheckMemoryResponseIfPossible()
{
    CZyTraceScope scope(sResponseDef);
    CErrorMgr& errors = mpRoot->getErrorMgr();
    CHeaderModuleHandler& modules = mpRoot->getHeaderModuleHandler();
    bool const ready = mSecurityDone && mCheckMemoryPending && modules.isConditionFinished();
    if (!ready && !(errors.hasError() && mCheckMemoryPending))
    {
        return;
    }
    if (!modules.getModules().empty() && !mPostQueueDone && !errors.hasError())
    {
        scope.sendMessage("[SWDL_DIAG] Process the post queue now");
        mPostQueueDone = true;
        executeCondition(CZyString(ZySWDLKeys::KEY_ProcessAfterCheckMemory));
        return;
    }
    scope.sendMessage("[SWDL_DIAG] send responseCheckMemory directly because all queues are empty and no dataobject "
                      "pending");
    mCheckMemoryPending = false;
    mSecurityDone = false;
    mPostQueueDone = false;
    tZyUInt32 result = errors.hasError() ? errors.GetInitialError() : 0;
    if (result < 0x1000)
    {
        scope.sendFormattedMessage("[SWDL_DIAG] Adjusting responseCheckMemory result from %Xh to %Xh", result,
                                   mSecurityResult);
        result = mSecurityResult;
        mSecurityResult = kSecurityCheck;
    }
    resetDiagSession();
    tZyUInt8 const session = mDiagSession.getSessionId();
    scope.sendFormattedMessage("[SWDL_DIAG] responseCheckMemory(SID=%d (%Xh), result=%d (%Xh));", session, session,
                               result, result);
    responseCheckMemory(DSYSSwdlDiagnosis::SSessionResult(session, result));
}

void CDiagnosisIfHandler::requestCheckProgrammingDependencies(tZyUInt8 session)
{
    CZyTraceScope scope(sDependenciesDef);
    scope.sendFormattedMessage("[SWDL_DIAG] receive requestCheckProgrammingDependencies, session=%Xh", session);
    scope.sendFormattedMessage("[SWDL_DIAG] responseCheckProgrammingDependencies(SID=%d (%Xh), result=0)", session,
                               session);
    responseCheckProgrammingDependencies(DSYSSwdlDiagnosis::SSessionResult(session, 0));
}

void CDiagnosisIfHandler::requestCheckProgrammingPreConditions(tZyUInt8 session)
{
    CZyTraceScope scope(sPreConditionsDef);
    scope.sendFormattedMessage("[SWDL_DIAG] receive requestCheckProgrammingPreConditions, SID=%Xh", session);
    scope.sendFormattedMessage(
        "[SWDL_DIAG] responseCheckProgrammingPreConditions(SID=%d (%Xh), result=0u, conditionVector )", session,
        session);
    responseCheckProgrammingPreConditions(session, 0, TZyVector<tZyUInt8>());
}
