#ifndef SQLSTORED_DMSSERVICEIMPL_HPP
#define SQLSTORED_DMSSERVICEIMPL_HPP

// The service component "Dms" of one role: the three served stubs, the
// role's database and configuration, and the one worker that runs every
// database operation as a job. Requests are released at once and answered
// later by session handle from the jobs' outcome events; everything here
// runs in the service thread.
#include <sqlstored/SqlJobExecute.hpp>
#include <sqlstored/SqlJobInfo.hpp>
#include <sqlstored/SqlJobQuery.hpp>

#include <interfaces/DSYSDmsAdministrationStub.hpp>
#include <interfaces/DSYSDmsSqlStub.hpp>
#include <interfaces/DSYSOnOffStub.hpp>

#include <model/ZyComponent.hpp>
#include <runtime/ZyJobExecutor.hpp>

#include <map>
#include <memory>
#include <vector>

class CDmsLibraryLoader;
class CSqlDatabase;
class IDmsServiceConfiguration;

// The executor of the role's worker, with a look at a job that it still
// holds: the worker cannot destroy the job while the look lasts.
class CDmsJobExecutor : public CZyJobExecutor
{
public:
    using CZyJobExecutor::CZyJobExecutor;

    template <class F> bool withLiveJob(CZyJobID const& id, F fn)
    {
        mLock.lock();
        bool const live = (mpCurrent != nullptr && mpCurrent->getID() == id) || contains(id);
        if (live)
        {
            fn();
        }
        mLock.unlock();
        return live;
    }
};

class CDmsServiceImpl : public CDSYSOnOffStub,
                        public CDSYSDmsSqlStub,
                        public CDSYSDmsAdministrationStub,
                        public CZyComponent,
                        public ISqlJobEventConsumer<CSqlJobQueryEvent>,
                        public ISqlJobEventConsumer<CSqlJobExecuteEvent>,
                        public ISqlJobEventConsumer<CSqlJobStandardEvent>,
                        public ISqlJobEventConsumer<CSqlJobQueryQueueEvent>,
                        public ISqlJobEventConsumer<CSqlJobGetSQLiteInfoEvent>,
                        public ISqlJobEventConsumer<CSqlJobExecuteUserProcEvent>,
                        public ISqlJobEventConsumer<CSqlJobPostponeExecuteEvent>,
                        public ISqlJobEventConsumer<CSqlJobMemoryUsedEvent>,
                        public ISqlJobEventConsumer<CSqlJobMemoryReleaseEvent>,
                        public ISqlJobEventConsumer<CSqlJobMemoryHighWaterEvent>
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
        eAnswerMemoryRelease
    };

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

    // 0, or 83 while the on/off state refuses requests.
    CDmsResult checkOnOffState() const;

private:
    struct SPendingJob
    {
        CZyJobID id;
        CZyString name;
        int session;
        CSqlJobBase* job;
        EAnswer answer;
    };

    void init();
    CZyJobID executeAndTrackJob(CSqlJobBase* job, int session, CZyString const& name, EAnswer answer);
    void addToPendingJobs(CSqlJobBase* job, int session, CZyString const& name, EAnswer answer);
    void removeRunningJob(CZyJobID const& id, bool dropNotifyTables);
    CZyString takeRunningJobName(CZyJobID const& id);
    void submitPendingJobs();
    CDmsResult resolveCatalogStatement(CZyString const& command, CZyString& statement, bool replace,
                                       CDmsVarRow const& row, CDmsVarMap const& named);
    bool isDeferSelect() const;
    // The answer a request gets when it cannot be served.
    void answer(int session, EAnswer kind, CDmsResult const& result);
    void unavailable(char const* request, int session, EAnswer kind);

    void answerSelect(int session, CDmsResult const& result, CDmsRecordset const& recordset, int position,
                      int rowCount);
    void answerExecute(int session, CDmsResult const& result, CDmsVarRow const& row);
    void answerUserProc(int session, CDmsResult const& result, CDmsVarTable const& table);
    void answerAdministration(int session, CDmsResult const& result, EAnswer kind, long long value);

    IDmsServiceConfiguration* mConfiguration;
    std::unique_ptr<CSqlDatabase> mDatabase;
    std::unique_ptr<CDmsJobExecutor> mJobExecutor;
    std::map<int, TZyVector<CZyString>> mSessionNotifyTables;
    std::vector<SPendingJob> mRunningJobs;
    std::vector<SPendingJob> mPendingJobs;
    CDmsLibraryLoader* mLibraryLoader;
    CZyString mRoleName;
    int mOnOffState;
};

#endif
