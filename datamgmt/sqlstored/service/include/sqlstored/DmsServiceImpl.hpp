#ifndef SQLSTORED_DMSSERVICEIMPL_HPP
#define SQLSTORED_DMSSERVICEIMPL_HPP

// The service component "Dms" of one role: the three served stubs, the
// role's database and configuration, and the one worker that runs every
// database operation as a job. Requests are released at once and answered
// later by session handle from the jobs' outcome events; everything here
// runs in the service thread.
#include <sqlstored/DmsActionListBuilder.hpp>
#include <sqlstored/DmsJobExecutor.hpp>
#include <sqlstored/GDmsSqlFSM.hpp>
#include <sqlstored/SqlJobBackup.hpp>
#include <sqlstored/SqlJobChangeCollationSetting.hpp>
#include <sqlstored/SqlJobEcho.hpp>
#include <sqlstored/SqlJobExecute.hpp>
#include <sqlstored/SqlJobInfo.hpp>
#include <sqlstored/SqlJobQuery.hpp>
#include <sqlstored/SqlJobRestoreBackup.hpp>

#include <interfaces/DSYSDmsAdministrationStub.hpp>
#include <interfaces/DSYSDmsSqlStub.hpp>
#include <interfaces/DSYSOnOffStub.hpp>

#include <model/ZyComponent.hpp>
#include <runtime/ZyJobExecutor.hpp>
#include <runtime/ZyTimer.hpp>

#include <map>
#include <memory>
#include <vector>

class CDmsEngineering;
class CDmsLibraryLoader;
class CSqlDatabase;
class ISqlDatabase;
class IDmsServiceConfiguration;

class CDmsServiceImpl : public CDSYSOnOffStub,
                        public CDSYSDmsSqlStub,
                        public CDSYSDmsAdministrationStub,
                        public CZyComponent,
                        public IGDmsSqlFSMActions,
                        public IZyTimerConsumer,
                        public ISqlJobEventConsumer<CSqlJobEchoValueEvent>,
                        public ISqlJobEventConsumer<CSqlJobQueryEvent>,
                        public ISqlJobEventConsumer<CSqlJobExecuteEvent>,
                        public ISqlJobEventConsumer<CSqlJobStandardEvent>,
                        public ISqlJobEventConsumer<CSqlJobQueryQueueEvent>,
                        public ISqlJobEventConsumer<CSqlJobGetSQLiteInfoEvent>,
                        public ISqlJobEventConsumer<CSqlJobExecuteUserProcEvent>,
                        public ISqlJobEventConsumer<CSqlJobPostponeExecuteEvent>,
                        public ISqlJobEventConsumer<CSqlJobMemoryUsedEvent>,
                        public ISqlJobEventConsumer<CSqlJobMemoryReleaseEvent>,
                        public ISqlJobEventConsumer<CSqlJobMemoryHighWaterEvent>,
                        public ISqlJobEventConsumer<CSqlJobBackupEvent>,
                        public ISqlJobEventConsumer<CSqlJobRestoreBackupEvent>,
                        public ISqlJobEventConsumer<CSqlJobChangeCollationSettingEvent>
{
public:
    enum EJobEventId
    {
        eJobExecute = 4711,
        eJobSelect = 4712,
        eJobStartupScriptRequest = 4713,
        eJobStartupScriptInit = 4714,
        eJobTriggerNewState = 4715,
        eJobInternal = 4716
    };
    // Which response a job's requester is owed, also when the job never runs.
    enum EAnswer
    {
        eAnswerNone,
        eAnswerSelect,
        eAnswerExecute,
        eAnswerUserProc,
        eAnswerMemoryUsed,
        eAnswerMemoryHighWater,
        eAnswerMemoryRelease,
        eAnswerBackup,
        eAnswerRestore,
        eAnswerCollationLevel,
        eAnswerLocale,
        eAnswerStartupScript,
        eAnswerTriggerNewState
    };
    // What an echo job stands for when it comes back.
    enum EEchoValue
    {
        eEchoInitDone = 0,
        eEchoFinished = 1,
        eEchoSetTableState = 2,
        eEchoRefreshTableState = 3,
        eEchoTriggerNewState = 5,
        eEchoSaveContext = 6,
        eEchoShutdown = 7
    };
    // Indexes of the on/off state names.
    enum EOnOffState
    {
        eFullyOperable = 0,
        eSuspended = 1,
        eSuspending = 2,
        eUnloaded = 3,
        eStartupFailed = 4,
        eShuttingDown = 5,
        eShutdownState = 6
    };

    // The SQLite build.
    CDmsServiceImpl();
    ~CDmsServiceImpl() override;

    // DSYSDmsSql
    void requestGetTableState(CZyBuffer const& tables) override;
    void requestSelect(CZyBuffer const& query, CZyBuffer const& columnTypes, CZyBuffer const& parameters) override;
    void requestExecute(CZyBuffer const& queries, DSYSDmsSql::eTransactionMode mode,
                        DSYSDmsSql::SDmsStringVector const& notifyTables, CZyBuffer const& parameters) override;
    void requestBeginTransaction(DSYSDmsSql::eTransactionMode mode,
                                 DSYSDmsSql::SDmsStringVector const& notifyTables) override;
    void requestCommitTransaction(tZyInt32 transactionId) override;
    void requestRollbackTransaction(tZyInt32 transactionId) override;
    void requestExecuteTransaction(tZyInt32 transactionId, CZyBuffer const& query,
                                   CZyBuffer const& parameters) override;
    void requestSetTableState(CZyBuffer const& tables, DSYSDmsSql::eTableState state) override;
    void requestExecuteUserProc(CZyString const& userProc, CZyBuffer const& parameters) override;
    void requestExecuteTransactionNR(tZyInt32 transactionId, CZyBuffer const& query,
                                     CZyBuffer const& parameters) override;
    void requestExecuteTransactionNRResult(tZyInt32 transactionId) override;

    // DSYSDmsAdministration
    void requestStopTrace() override;
    void requestStartTrace(DSYSDmsAdministration::ETraceSetting setting, CZyString const& prefix) override;
    void requestSetLocale(CZyString const& locale, CZyString const& countryCode) override;
    void requestSetCollationKeyLevel(tZyInt32 level) override;
    void requestStartupScriptResult() override;
    void requestExecuteStartupScript() override;
    void requestStartBackup(bool compressed) override;
    void requestStopBackup() override;
    void requestCancelQuery(CZyString const& entryName) override;
    void requestSQLStatement(CZyString const& entryName, CZyBuffer const& parameters) override;
    void requestStartProfile(DSYSDmsAdministration::ETraceSetting setting, CZyString const& prefix,
                             tZyInt32 timeout) override;
    void requestStopProfile() override;
    void requestSetCorruptionHandling(bool on) override;
    void requestRestoreBackup(bool compressed) override;
    void requestSQLiteMemoryRelease(tZyInt32 bytes) override;
    void requestSQLiteMemoryHighWater(bool reset) override;
    void requestSQLiteMemoryUsed() override;

    // DSYSOnOff
    void requestTriggerNewState(CZyString const& state) override;

    // Job outcomes
    void processEvent(CSqlJobQueryEvent const& event) override;
    void processEvent(CSqlJobExecuteEvent const& event) override;
    void processEvent(CSqlJobStandardEvent const& event) override;
    void processEvent(CSqlJobQueryQueueEvent const& event) override;
    void processEvent(CSqlJobGetSQLiteInfoEvent const& event) override;
    void processEvent(CSqlJobExecuteUserProcEvent const& event) override;
    void processEvent(CSqlJobPostponeExecuteEvent const& event) override;
    void processEvent(CSqlJobMemoryUsedEvent const& event) override;
    void processEvent(CSqlJobMemoryReleaseEvent const& event) override;
    void processEvent(CSqlJobMemoryHighWaterEvent const& event) override;
    void processEvent(CSqlJobEchoValueEvent const& event) override;
    void processEvent(CSqlJobBackupEvent const& event) override;
    void processEvent(CSqlJobRestoreBackupEvent const& event) override;
    void processEvent(CSqlJobChangeCollationSettingEvent const& event) override;
    void processEvent(CZyTimerEvent const& event) override;

    // Life-cycle actions of the machine.
    void enterStartup() override;
    void onInitDone() override;
    void enterReady() override;
    void enterInit() override;
    void enterStartSuspending() override;
    void enterSuspended() override;
    void enterSaveDatabase() override;
    void rollbackAndFinishAll() override;
    void enterStartupFailed() override;
    void enterShutdown() override;
    void setNextState() override;
    void rollbackAndCancelAll();

    // 0, or 83 while the on/off state refuses requests (Suspending,
    // Suspended, ShuttingDown, Shutdown).
    CDmsResult checkOnOffState() const;

    static int onOffStateIndex(CZyString const& name);
    static char const* onOffStateName(int index);
    int getOnOffState() const { return mOnOffState; }
    CGDmsSqlFSM const& getFSM() const { return *mFSM; }

protected:
    // Another back end: its connection (made once the configuration is
    // loaded), its statement analysis and the class name its messages
    // carry. The derived constructor calls init() when it is complete.
    typedef ISqlDatabase* (*tDatabaseFactory)(IDmsServiceConfiguration* configuration, CZyString const& role);
    CDmsServiceImpl(tDatabaseFactory makeDatabase, SDmsAnalysisPolicy const& policy, char const* logClass);

    // Whether init leads to the start-up state rather than initdone.
    virtual bool hasStartupWork() const;

    struct SPendingJob
    {
        CZyJobID id;
        CZyString name;
        int session;
        CSqlJobBase* job;
        EAnswer answer;
    };

    void init();

    // ---- what the other request handlers build on ----
    // Jobs are queued with priority 127 on the role's one worker, so they
    // run in request order. A tracked job (executeAndTrackJob) has an
    // mRunningJobs entry until its outcome: a cancel by name and the on/off
    // time-out find it there, and a job the time-out drops is answered on
    // its own response (kind) with 83. executeJob queues an untracked job
    // (echoes, trace control, internal work).
    // A job that must wait for another client's transaction reports so with
    // its postpone event; the service keeps it in mPendingJobs
    // (addToPendingJobs) and hands it to the worker again when the
    // transaction ends, in the order the jobs were postponed.
    CZyJobID executeAndTrackJob(CSqlJobBase* job, int session, CZyString const& name, EAnswer answer);
    CZyJobID executeJob(CZyJob* job);
    void addToPendingJobs(CSqlJobBase* job, int session, CZyString const& name, EAnswer answer);
    void removeRunningJob(CZyJobID const& id, bool dropNotifyTables);
    CZyString takeRunningJobName(CZyJobID const& id);
    void submitPendingJobs();
    // First step of every outcome: removes the job's mRunningJobs entry;
    // false when its requester was already answered (dropped at a time-out),
    // so the outcome answers nobody.
    bool settleJob(CZyJobID const& id);
    // After a restore: forgets the stored table states, takes the restored
    // database's tables and announces every one of them with state 4 behind
    // the queued work.
    void announceRestoredTables(tDmsTableList const& tables);
    // The refusals of the collation requests: 83 while the on/off state
    // refuses, 55 without configuration; answered on kind's response. False
    // when the request may go on.
    bool refuseCollationRequest(int session, EAnswer kind);
    // First steps of a backup or restore outcome: the running one clears
    // mBackupJob (one stopped before leaves a later one alone). True when
    // its requester is owed the answer.
    bool settleBackupJob(CSqlJobEventData const& data, char const* eventName);

    void queueEcho(std::uint32_t session, std::uint32_t jobEventId, EEchoValue value,
                   TZyVector<CZyString> const& names = TZyVector<CZyString>(), std::uint32_t extra = 0);
    void setOnOffState(int index);
    bool isOpenLoad() const;
    TZyVector<CDmsAction*> imageSaveActions(bool withClose) const;
    void dropRequests(std::vector<SPendingJob>& jobs);
    void onTriggerEcho(CSqlJobEchoValueEventData const& data);

    // Client transactions.
    bool checkExecuteAllowed(int session);
    void respondOrRecord(CDmsResult const& result, int session);
    CDmsResult createTransactionActions(int transactionId, CDmsQuery const& query, int mode,
                                        TZyVector<CZyString> const& notifyTables, TZyVector<CDmsAction*>& actions,
                                        TZyVector<CZyString>& tables, CZyBuffer const& namedParameters);
    void postExecuteJob(int session, TZyVector<CDmsAction*> const& actions, CZyString const& name, bool withResponse);
    void transactionRequest(char const* request, char const* command, int transactionId, int mode,
                            TZyVector<CZyString> const& tables, bool resetNRResult);
    void executeTransaction(tZyInt32 transactionId, CZyBuffer const& query, CZyBuffer const& parameters,
                            bool withResponse);

    // Start-up scripts.
    void executeStartupScript(std::uint32_t jobEventId, int session);
    void onStartupScriptFinished(CDmsResult const& result, std::uint32_t jobEventId, int session);

    // Table states.
    int findTableIndex(CZyString const& name) const;
    void setTableState(DSYSDmsSql::SZyTableChange const& record);
    void announce(DSYSDmsSql::SZyTableChange const& record);
    bool refreshTableStates(TZyVector<CZyString> const& names);
    void finishSessionNotifications(int session);
    void updateDatabaseTables(tDmsTableList const& tables);
    void onTableEcho(CSqlJobEchoValueEventData const& data);
    CDmsResult resolveCatalogStatement(CZyString const& command, CZyString& statement, bool replace,
                                       CDmsVarRow const& row, CDmsVarMap const& named);
    bool isDeferSelect() const;
    // The answer a request gets when it cannot be served.
    void answer(int session, EAnswer kind, CDmsResult const& result);
    void unavailable(char const* request, int session, EAnswer kind);

    void answerSelect(int session, CDmsResult const& result, CDmsRecordset const& recordset, int position,
                      int rowCount);
    // With the result set already in its byte form.
    void answerSelect(int session, CDmsResult const& result, CZyBuffer const& form, int position, int rowCount);
    void answerExecute(int session, CDmsResult const& result, CDmsVarRow const& row);
    void answerUserProc(int session, CDmsResult const& result, CDmsVarTable const& table);
    void answerAdministration(int session, CDmsResult const& result, EAnswer kind, long long value);

    char const* mLogClass;
    IDmsServiceConfiguration* mConfiguration;
    std::unique_ptr<ISqlDatabase> mDatabase;
    // The SQLite connection of mDatabase; null on another back end.
    CSqlDatabase* mSqliteDatabase;
    SDmsAnalysisPolicy mPolicy;
    std::unique_ptr<CDmsJobExecutor> mJobExecutor;
    std::map<int, TZyVector<CZyString>> mSessionNotifyTables;
    // Tables changed by the statements of the open client transaction.
    TZyVector<CZyString> mTransactionTables;
    std::vector<SPendingJob> mRunningJobs;
    std::vector<SPendingJob> mPendingJobs;
    // Jobs whose requesters the on/off time-out has answered already.
    std::vector<CZyJobID> mAnsweredJobs;
    CDmsLibraryLoader* mLibraryLoader;
    // Only with an engineering role on the command line.
    std::unique_ptr<CDmsEngineering> mEngineering;
    CZyString mRoleName;
    int mOnOffState;
    int mNextOnOffState;
    std::unique_ptr<CGDmsSqlFSM> mFSM;
    CZyTimer mOnOffTimer;
    CDmsResult mTransactionNRResult;
    CDmsResult mStartupScriptResult;
    bool mStartupScriptRunning;
    std::vector<DSYSDmsSql::SZyTableChange> mTableStates;
    std::vector<CZyString> mDatabaseTables;
    // The running backup or restore, null when none.
    CSqlJobBase* mBackupJob;
};

#endif
