#ifndef SWDL_LEAD_DIAGNOSISIFHANDLER_HPP
#define SWDL_LEAD_DIAGNOSISIFHANDLER_HPP

// The tester's side of FlashLead: the DSYSSwdlDiagnosis service. It keeps
// the order of a programming session, feeds the transfer blocks to the
// signature check and the container reader, hands every container to the
// module handler, answers the memory check with the signature result, and
// holds a block's answer back while free memory is short and many modules
// wait. Runs in the control root's thread; the signature's late result and
// a check that an error may now answer come back to it as internal events.
// A module marked "SELECTIVE" is first put to the selective-update service;
// the stream stops until its answer.
#include <interfaces/DSYSSwdlDiagnosisStub.hpp>
#include <interfaces/DSYSSwdlSelectiveUpdateProxy.hpp>

#include <swdl_container/SwdlDataContainerHandler.hpp>
#include <swdl_master/PSwdlDevCtrlConfig.hpp>
#include <swdl_security/SecurityWrapper.hpp>
#include <swdldiag/DiagIfConsistencyChecker.hpp>
#include <swdldiag/DiagSession.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyTimer.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <utility>

class CSwdlControlRoot;
class CSwdlDataContainer;

class CHeaderModule;

class CDiagnosisIfHandler : public CDSYSSwdlDiagnosisStub,
                            public IZyProxyConnectListener,
                            public IDSYSSwdlSelectiveUpdateNotificationConsumer,
                            public IZyTimerConsumer,
                            public CSecurityWrapper
{
public:
    static tZyUInt64 const kDefaultMemoryGuard = 524288000u; // 500 MB
    static tZyUInt32 const kDelayMs = 250;
    // More modules than this in the module handler's list hold a block's
    // answer back while memory is short.
    static tZyUInt32 const kMaxPendingModules = 4;
    // The DiagIF log files and the switch file.
    static char const* const sDiagIfLogPrefix;

    explicit CDiagnosisIfHandler(CSwdlControlRoot* root);
    ~CDiagnosisIfHandler() override;
    CDiagnosisIfHandler(CDiagnosisIfHandler const&) = delete;
    CDiagnosisIfHandler& operator=(CDiagnosisIfHandler const&) = delete;

    void requestStartProgSession(tZyUInt8 session) override;
    void requestStartEraseMemory(DSYSSwdlDiagnosis::SEraseMemory const& erase) override;
    void requestStartDownload(DSYSSwdlDiagnosis::SDownload const& download) override;
    void requestStartFlashBlock(tZyUInt8 session, tZyUInt8 offset, CZyBuffer const& data) override;
    void requestSignalTransferDataExit(tZyUInt8 session) override;
    void requestCheckMemory(tZyUInt8 session, CZyBuffer const& signature, tZyUInt32 crc) override;
    void requestCheckProgrammingDependencies(tZyUInt8 session) override;
    void requestCheckProgrammingPreConditions(tZyUInt8 session) override;

    using CDSYSSwdlDiagnosisStub::processEvent;
    void processEvent(CZyTimerEvent const& event) override;
    // The selective-update service's answer.
    void processEvent(CDSYSSwdlSelectiveUpdateNotificationEvent const& event) override;
    // The selective-update service.
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    // Worker thread: posted to the handler's thread.
    void SecurityCalcResult(tZyInt32 result, tZyUInt32 generation) override;

    // The slave cores' status sessions.
    void coreConnected(tZyUInt32 coreId);
    void coreDisconnected(tZyUInt32 coreId, bool critical);

    bool isSessionActive() const { return mDiagSession.isActive(); }
    void reportModuleListEmpty();
    void addDeliveredBytes(tZyUInt32 count);
    void setExecutionCondition(CZyString const& condition) { mExecutionCondition = condition; }
    CZyString const& getExecutionCondition() const { return mExecutionCondition; }
    void executeCondition(CZyString const& condition);
    void moduleHandlerErrorOccured() {}
    // An error entered the error list: a pending memory check may now be
    // answered, from the handler's thread after the current call.
    void errorAdded();
    void registerCurrentObjectStatusFailed() { mStatusRegistered = 0; }

    void sendStartFlashBlockResponse(tZyUInt8 session, tZyUInt32 result);
    bool handleContainer(CSwdlDataContainer* container);

    tZyUInt64 getMemoryGuard() const { return mMemoryGuard; }
    TZyVector<std::pair<tZyUInt32, tZyUInt32>> const& getCoreSessions() const { return maCoreSessions; }
    tZyUInt32 getState() const { return mDiagIfChecker.getCurrentState(); }

    // The debug command "SwdlControlRoot_Control_dumpDataDiagIF".
    static int dumpDataDiagIF(int enable);

    // Receives the handler's internal events in its thread.
    class CPostConsumer;

private:
    friend class CPostConsumer;
    enum EPost
    {
        POST_SECURITY_RESULT = 1,
        POST_CHECK_MEMORY = 2
    };
    void posted(tZyUInt32 kind, tZyInt32 value, tZyUInt32 generation);

    void resetDiagSession();
    // After the module list was emptied: on every core handler.
    void forgetCreations();
    // The continue flag: false when a selective question stopped the loop.
    // broken: a container could not be cut or was not valid.
    bool runContainerLoop(tZyUInt8 session, CZyBuffer const& data, tZyUInt32 offset, bool& broken);
    // Puts module to the selective-update service; the container loop's
    // continue flag.
    bool askSelective(CHeaderModule& module);
    void doSecurityCalc(tZyInt32 result);
    void sendCheckMemoryResponseIfPossible();
    bool memoryShort(tZyUInt64& freeBytes) const;
    void prepareDiagIfLog();
    void appendDiagIfLog(CZyBuffer const& data, tZyUInt8 offset);
    // The process's download counter after its increment.
    static tZyUInt32 nextDownload();

    CDiagSession mDiagSession;
    bool mCheckMemoryPending;
    bool mFinishPending;
    bool mSecurityDone;
    bool mPostQueueDone;
    tZyUInt32 mSecurityResult;
    tZyUInt8 mCurrentSessionId;
    CZyString mExecutionCondition;
    tZyUInt32 mExpectedBytes;
    tZyUInt32 mReceivedBytes;
    tZyUInt32 mProcessedBytes;
    CSwdlDataContainerHandler mContainerHandler;
    CSwdlControlRoot* mpRoot;
    CPSwdlDevCtrlConfig mConfig;
    CDSYSSwdlSelectiveUpdateProxy* mpSelectiveProxy;
    bool mSelectiveConnected;
    bool mPendingFlashBlockResponse;
    tZyUInt32 mPendingResult;
    tZyUInt8 mPendingSessionId;
    CZyTimer mDelayTimer;
    tZyUInt64 mMemoryGuard;
    CDiagIfConsistencyChecker mDiagIfChecker;
    TZyVector<std::pair<tZyUInt32, tZyUInt32>> maCoreSessions;
    tZyUInt8 mStatusRegistered;
    bool mCheckPosted;
    CPostConsumer* mpPost;
};

#endif
