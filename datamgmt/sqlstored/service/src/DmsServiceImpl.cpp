#include <sqlstored/DmsActionFileCopy.hpp>
#include <sqlstored/DmsActionListBuilder.hpp>
#include <sqlstored/DmsEngineering.hpp>
#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/DmsLibraryLoader.hpp>
#include <sqlstored/DmsServiceImpl.hpp>
#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/DmsStatementPreview.hpp>
#include <sqlstored/DmsStringUtilities.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlDatabaseSettings.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include <unistd.h>

namespace
{
int const sLogMajor = 17;

// The trace points of the service's messages, one per operation.
char const kTraceScope[] = "imp_sys_data_pf_dms_src_server_service_CDmsServiceImpl";
CZyTraceScopeDef sTraceConstructor(kTraceScope, "constructor");
CZyTraceScopeDef sTraceEnterShutdown(kTraceScope, "enterShutdown");
CZyTraceScopeDef sTraceEnterSuspended(kTraceScope, "enterSuspended");
CZyTraceScopeDef sTraceExecuteTransaction(kTraceScope, "executeTransaction");
CZyTraceScopeDef sTraceInit(kTraceScope, "init");
CZyTraceScopeDef sTraceProcessEvent(kTraceScope, "processEvent");
CZyTraceScopeDef sTraceRequestBeginTransaction(kTraceScope, "requestBeginTransaction");
CZyTraceScopeDef sTraceRequestCommitTransaction(kTraceScope, "requestCommitTransaction");
CZyTraceScopeDef sTraceRequestExecute(kTraceScope, "requestExecute");
CZyTraceScopeDef sTraceRequestExecuteTransactionNRResult(kTraceScope, "requestExecuteTransactionNRResult");
CZyTraceScopeDef sTraceRequestExecuteUserProc(kTraceScope, "requestExecuteUserProc");
CZyTraceScopeDef sTraceRequestRollbackTransaction(kTraceScope, "requestRollbackTransaction");
CZyTraceScopeDef sTraceRequestSelect(kTraceScope, "requestSelect");
CZyTraceScopeDef sTraceRequestTriggerNewState(kTraceScope, "requestTriggerNewState");
CZyTraceScopeDef sTraceResponseExecute(kTraceScope, "responseExecute");
CZyTraceScopeDef sTraceResponseExecuteUserProc(kTraceScope, "responseExecuteUserProc");
CZyTraceScopeDef sTraceResponseSelect(kTraceScope, "responseSelect");
CZyTraceScopeDef sTraceRollbackAndCancelAll(kTraceScope, "rollbackAndCancelAll");
CZyTraceScopeDef sTraceRollbackAndFinishAll(kTraceScope, "rollbackAndFinishAll");
CZyTraceScopeDef sTraceSetNextState(kTraceScope, "setNextState");

CZyTraceScopeDef const& transactionPoint(char const* request)
{
    if (std::strcmp(request, "requestBeginTransaction") == 0)
    {
        return sTraceRequestBeginTransaction;
    }
    return std::strcmp(request, "requestCommitTransaction") == 0 ? sTraceRequestCommitTransaction
                                                                 : sTraceRequestRollbackTransaction;
}

char const* const kOnOffStates[] = {"FullyOperable", "Suspended",    "Suspending", "Unloaded",
                                    "StartupFailed", "ShuttingDown", "Shutdown"};

CDmsResult suspendedResult()
{
    return CDmsResult(Dms::SERVICE_UNAVAILABLE,
                      CZyString("DMS is OnOff state 'Suspended' then all coming requests are rejected."));
}

// The on/off time-out without configuration.
unsigned int const sDefaultStateChangeTimeoutMs = 400u;

DSYSDmsTypes::SDmsResult toWire(CDmsResult const& result)
{
    return DSYSDmsTypes::SDmsResult(result.getCode(), result.getText());
}

CDmsResult malformed()
{
    return CDmsResult(Dms::NOT_FOUND, CZyString("Malformed request data"));
}

// An optional container sent as no bytes at all counts as empty.
bool readMap(CZyBuffer const& buffer, CDmsVarMap& map)
{
    if (buffer.getSize() == 0u)
    {
        map = CDmsVarMap(CDmsVarMapImpl::create(0));
        return true;
    }
    map = CDmsVarMap(CDmsVarMapImpl::create(buffer));
    return map.get() != nullptr && map.get()->isValid();
}

bool readTypes(CZyBuffer const& buffer, tDmsTypeMap& types)
{
    return buffer.getSize() == 0u || CDmsConverter::convertBufferToTypeMap(buffer, types);
}

CZyString withSuffix(CZyString const& command, char const* suffix)
{
    return CDmsStringUtilities::contains(command, CZyString(suffix)) ? command : command + CZyString(suffix);
}

ISqlDatabase* makeSqliteDatabase(IDmsServiceConfiguration* configuration, CZyString const& role)
{
    if (configuration == nullptr)
    {
        return new CSqlDatabase(nullptr, CZyString(), SSqlDatabaseSettings::forRole(nullptr, role), nullptr, nullptr,
                                true, CZyString(), CZyString(), false);
    }
    return new CSqlDatabase(nullptr, CZyString(), SSqlDatabaseSettings::forRole(configuration, role),
                            configuration->getOpenListener(), configuration->getDatabaseObserver(),
                            configuration->isVerifyOnOpen(), CZyString(), CZyString(), false);
}
} // namespace

CDmsServiceImpl::CDmsServiceImpl() : CDmsServiceImpl(&makeSqliteDatabase, SDmsAnalysisPolicy(), "CDmsServiceImpl")
{
    mSqliteDatabase = static_cast<CSqlDatabase*>(mDatabase.get());
    init();
    CZyString const& engineering = DmsStartup::settings().sEngineeringRole;
    if (!engineering.isEmpty())
    {
        mEngineering.reset(new CDmsEngineering(engineering.getBuffer(),
                                               [this]
                                               {
                                                   executeAndTrackJob(new CSqlJobGetSQLiteInfo(0u, 0u, mDatabase.get()),
                                                                      0, CZyString("INFO_JOB_NAME"), eAnswerNone);
                                               }));
    }
}

CDmsServiceImpl::CDmsServiceImpl(tDatabaseFactory makeDatabase, SDmsAnalysisPolicy const& policy, char const* logClass)
    : mLogClass(logClass), mConfiguration(nullptr), mSqliteDatabase(nullptr), mPolicy(policy),
      mLibraryLoader(CDmsLibraryLoader::getInstance()), mRoleName(DmsStartup::settings().sRoleName),
      mOnOffState(eUnloaded), mNextOnOffState(eFullyOperable), mOnOffTimer(*this, "DmsOnOffTimer"),
      mTransactionNRResult(Dms::OK, CZyString()), mStartupScriptResult(Dms::NO_STARTUP_SCRIPT_RESULT, CZyString()),
      mStartupScriptRunning(false), mBackupJob(nullptr)
{
    // Started at once: the worker's thread parameters are looked up under
    // this component's manifest, which only the creation context carries.
    mJobExecutor.reset(new CDmsJobExecutor("DmsSqlCommandWorkerThread", false));
    CZyTraceScope(sTraceConstructor)
        .sendFormattedMessage("%s::ctor pid<%d> role<%s>", mLogClass, static_cast<int>(getpid()),
                              mRoleName.getBuffer());
    CDmsExtendedTraceInfoWriter::setRole(mRoleName);
    setManifestMajorVersion(1u);
    setManifestMinorVersion(1u);
    setCurrentOperatingState(CZyString("Unloaded"));
    CSqlJobQueryEvent::addListener(*this);
    CSqlJobExecuteEvent::addListener(*this);
    CSqlJobStandardEvent::addListener(*this);
    CSqlJobQueryQueueEvent::addListener(*this);
    CSqlJobGetSQLiteInfoEvent::addListener(*this);
    CSqlJobExecuteUserProcEvent::addListener(*this);
    CSqlJobPostponeExecuteEvent::addListener(*this);
    CSqlJobMemoryUsedEvent::addListener(*this);
    CSqlJobMemoryReleaseEvent::addListener(*this);
    CSqlJobMemoryHighWaterEvent::addListener(*this);
    CSqlJobEchoValueEvent::addListener(*this);
    CSqlJobBackupEvent::addListener(*this);
    CSqlJobRestoreBackupEvent::addListener(*this);
    CSqlJobChangeCollationSettingEvent::addListener(*this);
    if (mLibraryLoader != nullptr)
    {
        mConfiguration = mLibraryLoader->getConfiguration();
    }
    mDatabase.reset(makeDatabase(mConfiguration, mRoleName));
}

CDmsServiceImpl::~CDmsServiceImpl()
{
    mEngineering.reset();
    if (mJobExecutor)
    {
        mJobExecutor->cancelAll();
        if (!mJobExecutor->stop())
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "%s::dtor role<%s> Could not successfully join the threads",
                             mLogClass, mRoleName.getBuffer());
        }
        mJobExecutor.reset();
    }
    CSqlJobQueryEvent::removeListener(*this);
    CSqlJobExecuteEvent::removeListener(*this);
    CSqlJobStandardEvent::removeListener(*this);
    CSqlJobQueryQueueEvent::removeListener(*this);
    CSqlJobGetSQLiteInfoEvent::removeListener(*this);
    CSqlJobExecuteUserProcEvent::removeListener(*this);
    CSqlJobPostponeExecuteEvent::removeListener(*this);
    CSqlJobMemoryUsedEvent::removeListener(*this);
    CSqlJobMemoryReleaseEvent::removeListener(*this);
    CSqlJobMemoryHighWaterEvent::removeListener(*this);
    CSqlJobEchoValueEvent::removeListener(*this);
    CSqlJobBackupEvent::removeListener(*this);
    CSqlJobRestoreBackupEvent::removeListener(*this);
    CSqlJobChangeCollationSettingEvent::removeListener(*this);
    mOnOffTimer.stop();
    mDatabase.reset();
    if (mLibraryLoader != nullptr)
    {
        CDmsLibraryLoader::releaseInstance();
        mLibraryLoader = nullptr;
    }
    for (SPendingJob& p : mPendingJobs)
    {
        delete p.job;
    }
    mPendingJobs.clear();
}

// Init, then the start-up script (startup) when the role has one, else
// Ready at once.
void CDmsServiceImpl::init()
{
    CZyTraceScope(sTraceInit).sendFormattedMessage("%s::init role<%s>", mLogClass, mRoleName.getBuffer());
    mFSM.reset(new CGDmsSqlFSM(*this));
    mFSM->initFSM();
    if (hasStartupWork())
    {
        mFSM->startup();
    }
    else
    {
        mFSM->initdone();
    }
}

bool CDmsServiceImpl::hasStartupWork() const
{
    IDmsStartupScripts* const scripts = mConfiguration != nullptr ? mConfiguration->getStartupScripts() : nullptr;
    return scripts != nullptr && scripts->getStartupQueryCount(mRoleName) > 0;
}

CDmsResult CDmsServiceImpl::checkOnOffState() const
{
    if (mOnOffState == eSuspended || mOnOffState == eSuspending || mOnOffState == eShuttingDown ||
        mOnOffState == eShutdownState)
    {
        return suspendedResult();
    }
    return CDmsResult(Dms::OK, CZyString());
}

int CDmsServiceImpl::onOffStateIndex(CZyString const& name)
{
    for (int i = 0; i < static_cast<int>(sizeof kOnOffStates / sizeof kOnOffStates[0]); ++i)
    {
        if (name == CZyString(kOnOffStates[i]))
        {
            return i;
        }
    }
    return -1;
}

char const* CDmsServiceImpl::onOffStateName(int index)
{
    return index >= 0 && index < static_cast<int>(sizeof kOnOffStates / sizeof kOnOffStates[0]) ? kOnOffStates[index]
                                                                                                : "";
}

void CDmsServiceImpl::setOnOffState(int index)
{
    mOnOffState = index;
    setCurrentOperatingState(CZyString(kOnOffStates[index]));
}

bool CDmsServiceImpl::isDeferSelect() const
{
    return mConfiguration != nullptr && mConfiguration->isDeferSelectInTransaction();
}

// ---- job bookkeeping ----

CZyJobID CDmsServiceImpl::executeAndTrackJob(CSqlJobBase* job, int session, CZyString const& name, EAnswer kind)
{
    if (job == nullptr)
    {
        return CZyJobID::invalid;
    }
    CZyJobID const id = mJobExecutor->execute(job, 127);
    if (id == CZyJobID::invalid)
    {
        // The executor destroys a job it cannot start; its requester still
        // gets an answer.
        CDmsStringUtilities::handleErrorOutput("executeJob",
                                               CZyString("Job could not be executed CZyJobID::invalid was returned"));
        answer(session, kind, CDmsResult(Dms::JOB_NOT_STARTED, CZyString("Job could not be started")));
        return id;
    }
    mRunningJobs.push_back({id, name, session, job, kind});
    return id;
}

CZyJobID CDmsServiceImpl::executeJob(CZyJob* job)
{
    CZyJobID const id = mJobExecutor->execute(job, 127);
    if (id == CZyJobID::invalid)
    {
        CDmsStringUtilities::handleErrorOutput("executeJob",
                                               CZyString("Job could not be executed CZyJobID::invalid was returned"));
    }
    return id;
}

bool CDmsServiceImpl::settleJob(CZyJobID const& id)
{
    removeRunningJob(id, false);
    for (auto it = mAnsweredJobs.begin(); it != mAnsweredJobs.end(); ++it)
    {
        if (*it == id)
        {
            mAnsweredJobs.erase(it);
            return false;
        }
    }
    return true;
}

void CDmsServiceImpl::queueEcho(std::uint32_t session, std::uint32_t jobEventId, EEchoValue value,
                                TZyVector<CZyString> const& names, std::uint32_t extra)
{
    executeJob(new CSqlJobEcho(session, jobEventId, static_cast<std::uint32_t>(value), names, extra));
}

// Every dropped request is answered once, on its own response.
void CDmsServiceImpl::dropRequests(std::vector<SPendingJob>& jobs)
{
    std::vector<SPendingJob> dropped;
    dropped.swap(jobs);
    for (SPendingJob const& entry : dropped)
    {
        if (entry.job == mBackupJob)
        {
            mBackupJob = nullptr;
        }
        mSessionNotifyTables.erase(entry.session);
        if (entry.answer == eAnswerStartupScript)
        {
            mStartupScriptRunning = false;
        }
        answer(entry.session, entry.answer, suspendedResult());
    }
}

void CDmsServiceImpl::addToPendingJobs(CSqlJobBase* job, int session, CZyString const& name, EAnswer kind)
{
    if (job != nullptr)
    {
        mPendingJobs.push_back({CZyJobID::invalid, name, session, job, kind});
    }
}

void CDmsServiceImpl::removeRunningJob(CZyJobID const& id, bool dropNotifyTables)
{
    for (auto it = mRunningJobs.begin(); it != mRunningJobs.end(); ++it)
    {
        if (it->id == id)
        {
            if (dropNotifyTables)
            {
                mSessionNotifyTables.erase(it->session);
            }
            mRunningJobs.erase(it);
            return;
        }
    }
}

CZyString CDmsServiceImpl::takeRunningJobName(CZyJobID const& id)
{
    for (auto it = mRunningJobs.begin(); it != mRunningJobs.end(); ++it)
    {
        if (it->id == id)
        {
            CZyString const name = it->name;
            mRunningJobs.erase(it);
            return name;
        }
    }
    return CZyString();
}

void CDmsServiceImpl::submitPendingJobs()
{
    while (!mPendingJobs.empty())
    {
        SPendingJob const entry = mPendingJobs.front();
        mPendingJobs.erase(mPendingJobs.begin());
        executeAndTrackJob(entry.job, entry.session, entry.name, entry.answer);
    }
}

CDmsResult CDmsServiceImpl::resolveCatalogStatement(CZyString const& command, CZyString& statement, bool replace,
                                                    CDmsVarRow const& row, CDmsVarMap const& named)
{
    TZyVector<SDmsCatalogStatement> statements;
    IDmsQueryCatalog* const catalog = mConfiguration != nullptr ? mConfiguration->getQueryCatalog() : nullptr;
    if (!CDmsStringUtilities::checkQueryCatalog(catalog, command, statements, row, true, named))
    {
        return replace ? CDmsResult(Dms::BINDING_FAILED, CZyString())
                       : CDmsResult(Dms::CATALOG_ENTRY_MISSING, CZyString());
    }
    if (statements.empty() || statements[0].sql.isEmpty())
    {
        return CDmsResult(Dms::EMPTY_COMMAND, CZyString());
    }
    statement = statements[0].sql;
    return CDmsResult(Dms::OK, CZyString());
}

// ---- answers ----

void CDmsServiceImpl::answer(int session, EAnswer kind, CDmsResult const& result)
{
    switch (kind)
    {
    case eAnswerSelect:
        answerSelect(session, result, CDmsRecordset(EMPTY_RECORDSET), -1, 0);
        break;
    case eAnswerExecute:
        answerExecute(session, result, CDmsVarRow(EMPTY_VAR_ROW));
        break;
    case eAnswerUserProc:
        answerUserProc(session, result, CDmsVarTable(EMPTY_VAR_TABLE));
        break;
    case eAnswerMemoryUsed:
    case eAnswerMemoryHighWater:
    case eAnswerMemoryRelease:
        answerAdministration(session, result, kind, -1);
        break;
    case eAnswerBackup:
        CDSYSDmsAdministrationStub::prepareResponse(session);
        CDSYSDmsAdministrationStub::responseBackup(toWire(result));
        break;
    case eAnswerRestore:
        CDSYSDmsAdministrationStub::prepareResponse(session);
        CDSYSDmsAdministrationStub::responseRestoreBackup(toWire(result));
        break;
    case eAnswerCollationLevel:
        CDSYSDmsAdministrationStub::prepareResponse(session);
        CDSYSDmsAdministrationStub::responseSetCollationKeyLevel(toWire(result));
        break;
    case eAnswerLocale:
        CDSYSDmsAdministrationStub::prepareResponse(session);
        CDSYSDmsAdministrationStub::responseSetLocale(toWire(result));
        break;
    case eAnswerStartupScript:
        CDSYSDmsAdministrationStub::prepareResponse(session);
        CDSYSDmsAdministrationStub::responseExecuteStartupScript(toWire(result), result.getText());
        break;
    case eAnswerTriggerNewState:
        CDSYSOnOffStub::prepareResponse(session);
        CDSYSOnOffStub::responseTriggerNewState(false);
        break;
    case eAnswerNone:
        break;
    }
}

bool CDmsServiceImpl::refuseCollationRequest(int session, EAnswer kind)
{
    CDmsResult const state = checkOnOffState();
    if (state.getCode() != Dms::OK)
    {
        answer(session, kind, state);
        return true;
    }
    if (mConfiguration == nullptr)
    {
        // Answered at once: left open, the stub would keep the response busy.
        answer(session, kind,
               CDmsResult(Dms::NO_COLLATION,
                          CZyString("ERROR: There was no collation registed at all - what to change for?\n")));
        return true;
    }
    return false;
}

void CDmsServiceImpl::answerSelect(int session, CDmsResult const& result, CDmsRecordset const& recordset, int position,
                                   int rowCount)
{
    CDmsRecordset const set = recordset.isNull() ? CDmsRecordset(EMPTY_RECORDSET) : recordset;
    answerSelect(session, result, set.get()->getBuffer(), position, rowCount);
}

void CDmsServiceImpl::answerSelect(int session, CDmsResult const& result, CZyBuffer const& form, int position,
                                   int rowCount)
{
    CZyTraceScope(sTraceResponseSelect)
        .sendFormattedMessage("%s::responseSelect role<%s> sessionHandle<%d> CDmsResult<%d>", mLogClass,
                              mRoleName.getBuffer(), session, result.getCode());
    CDSYSDmsSqlStub::prepareResponse(session);
    CDSYSDmsSqlStub::responseSelect(toWire(result), form, position, rowCount);
}

void CDmsServiceImpl::answerExecute(int session, CDmsResult const& result, CDmsVarRow const& row)
{
    CZyTraceScope(sTraceResponseExecute)
        .sendFormattedMessage("%s::responseExecute role<%s> sessionHandle<%d> CDmsResult<%d>", mLogClass,
                              mRoleName.getBuffer(), session, result.getCode());
    CDSYSDmsSqlStub::prepareResponse(session);
    CDmsVarRow const r = row.isNull() ? CDmsVarRow(EMPTY_VAR_ROW) : row;
    CDSYSDmsSqlStub::responseExecute(toWire(result), r.get()->getBuffer(), -1);
}

void CDmsServiceImpl::answerUserProc(int session, CDmsResult const& result, CDmsVarTable const& table)
{
    CZyTraceScope(sTraceResponseExecuteUserProc)
        .sendFormattedMessage("%s::responseExecuteUserProc role<%s> sessionHandle<%d> CDmsResult<%d>", mLogClass,
                              mRoleName.getBuffer(), session, result.getCode());
    CDSYSDmsSqlStub::prepareResponse(session);
    CDmsVarTable const t = table.isNull() ? CDmsVarTable(EMPTY_VAR_TABLE) : table;
    CDSYSDmsSqlStub::responseExecuteUserProc(toWire(result), t.get()->getBuffer());
}

void CDmsServiceImpl::answerAdministration(int session, CDmsResult const&, EAnswer kind, long long value)
{
    CDSYSDmsAdministrationStub::prepareResponse(session);
    switch (kind)
    {
    case eAnswerMemoryUsed:
        CDSYSDmsAdministrationStub::responseSQLiteMemoryUsed(value);
        break;
    case eAnswerMemoryHighWater:
        CDSYSDmsAdministrationStub::responseSQLiteMemoryHighWater(value);
        break;
    case eAnswerMemoryRelease:
        CDSYSDmsAdministrationStub::responseSQLiteMemoryRelease(static_cast<tZyInt32>(value));
        break;
    default:
        break;
    }
}

void CDmsServiceImpl::unavailable(char const* request, int session, EAnswer kind)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "%s::%s role<%s> is not served", mLogClass, request,
                     mRoleName.getBuffer());
    answer(session, kind, CDmsResult(Dms::SERVICE_UNAVAILABLE, CZyString("Request is not served by this service")));
}

// ---- DSYSDmsSql ----

void CDmsServiceImpl::requestSelect(CZyBuffer const& queryBuffer, CZyBuffer const& columnTypes,
                                    CZyBuffer const& parameters)
{
    CDmsQuery const query(CDmsQueryImpl::create(queryBuffer));
    tDmsTypeMap types;
    CDmsVarMap named;
    bool const valid =
        query.get() != nullptr && query.get()->isValid() && readTypes(columnTypes, types) && readMap(parameters, named);
    int const session = CDSYSDmsSqlStub::unblockRequest();
    if (!valid)
    {
        answerSelect(session, malformed(), CDmsRecordset(EMPTY_RECORDSET), 0, 0);
        return;
    }
    CDmsQueryImpl const& q = *query.get();
    CZyTraceScope(sTraceRequestSelect)
        .sendFormattedMessage("%s::requestSelect role<%s> sessionHandle<%d> query<%s> viewSize<%d> viewSelectId<%d>",
                              mLogClass, mRoleName.getBuffer(), session, q.getCommand().getBuffer(), q.getViewSize(),
                              q.getViewSelectId());
    CDmsResult const state = checkOnOffState();
    if (state.getCode() != Dms::OK)
    {
        answerSelect(session, state, CDmsRecordset(EMPTY_RECORDSET), 0, 0);
        return;
    }
    CZyString const command = q.getCommand();
    if (command.isEmpty())
    {
        answerSelect(session, CDmsResult(Dms::EMPTY_COMMAND, CZyString("Empty command")),
                     CDmsRecordset(EMPTY_RECORDSET), 0, 0);
        return;
    }
    bool const replace = CDmsStringUtilities::contains(command, CZyString("_replace"));
    CZyString const countCommand = (q.getExecutionFlag() & 0x2) != 0 ? withSuffix(command, "_count") : CZyString();
    CZyString selectCommand = command;
    if (q.getViewSize() != -1 || q.getViewSelectId() != -1)
    {
        selectCommand = withSuffix(selectCommand, "_window");
    }
    if (q.getViewSelectId() != -1)
    {
        selectCommand = withSuffix(selectCommand, "_id");
    }
    CDmsVarTable const table = q.getParameters();
    CDmsVarRow const firstRow = table.isNull() || table->size() == 0 ? CDmsVarRow(EMPTY_VAR_ROW) : table->get(0);
    tDmsStatementInfoPtr select(new CDmsStatementInfo());
    tDmsStatementInfoPtr count(new CDmsStatementInfo());
    CZyString text;
    CDmsResult result = resolveCatalogStatement(selectCommand, text, replace, firstRow, named);
    if (result.getCode() != Dms::OK)
    {
        answerSelect(session, result, CDmsRecordset(EMPTY_RECORDSET), 0, 0);
        return;
    }
    select->setStatement(text);
    select->setParameters(table.isNull() ? CDmsVarTable(EMPTY_VAR_TABLE) : table);
    select->setExecutionFlags(q.getExecutionFlag());
    if (!countCommand.isEmpty())
    {
        result = resolveCatalogStatement(countCommand, text, replace, firstRow, named);
        if (result.getCode() != Dms::OK)
        {
            answerSelect(session, result, CDmsRecordset(EMPTY_RECORDSET), 0, 0);
            return;
        }
        count->setStatement(text);
        count->setParameters(table.isNull() ? CDmsVarTable(EMPTY_VAR_TABLE) : table);
        count->setExecutionFlags(q.getExecutionFlag());
    }
    SSqlQueryWindow window;
    window.start = q.getViewStartPosition();
    window.size = q.getViewSize();
    window.selectId = q.getViewSelectId();
    CSqlJobQuery* const job = new CSqlJobQuery(static_cast<std::uint32_t>(session), eJobSelect, mDatabase.get(), select,
                                               count, !replace, types, window, isDeferSelect(), named);
    executeAndTrackJob(job, session, command, eAnswerSelect);
}

void CDmsServiceImpl::requestExecute(CZyBuffer const& queriesBuffer, DSYSDmsSql::eTransactionMode mode,
                                     DSYSDmsSql::SDmsStringVector const& notifyTables, CZyBuffer const& parameters)
{
    int const session = CDSYSDmsSqlStub::unblockRequest();
    CZyTraceScope(sTraceRequestExecute)
        .sendFormattedMessage("%s::requestExecute role<%s> sessionHandle<%d>", mLogClass, mRoleName.getBuffer(),
                              session);
    CDmsQueryVector const queries(CDmsQueryVectorImpl::create(queriesBuffer));
    CDmsVarMap named;
    if (queries.get() == nullptr || !queries.get()->isValid() || !readMap(parameters, named))
    {
        answerExecute(session, malformed(), CDmsVarRow(EMPTY_VAR_ROW));
        return;
    }
    CDmsResult result = checkOnOffState();
    if (result.getCode() != Dms::OK)
    {
        answerExecute(session, result, CDmsVarRow(EMPTY_VAR_ROW));
        return;
    }
    int const n = queries.get()->size();
    for (int i = 0; i < n; ++i)
    {
        CZyTraceScope(sTraceRequestExecute)
            .sendFormattedMessage("%s::requestExecute role<%s> queries[%d] = <%s>", mLogClass, mRoleName.getBuffer(), i,
                                  queries.get()->get(i).get()->getCommand().getBuffer());
    }
    TZyVector<CDmsAction*> actions;
    TZyVector<CZyString> tables;
    CZyString name;
    if (n > 0)
    {
        name = queries.get()->get(0).get()->getCommand();
        // The builder appends the implicit commit when it goes.
        CDmsActionListBuilder builder(mDatabase.get(), mConfiguration, mRoleName, static_cast<int>(mode), notifyTables,
                                      -1, actions, tables, named, mPolicy);
        for (int i = 0; i < n && result.getCode() == Dms::OK; ++i)
        {
            result = builder.addQuery(queries.get()->get(i));
        }
    }
    if (actions.empty() || result.getCode() != Dms::OK)
    {
        for (CDmsAction* a : actions)
        {
            delete a;
        }
        answerExecute(session, result, CDmsVarRow(EMPTY_VAR_ROW));
        return;
    }
    CSqlJobExecute* const job =
        new CSqlJobExecute(static_cast<std::uint32_t>(session), eJobExecute, mDatabase.get(), actions);
    mSessionNotifyTables.insert(std::make_pair(session, tables));
    if (executeAndTrackJob(job, session, name, eAnswerExecute) == CZyJobID::invalid)
    {
        mSessionNotifyTables.erase(session);
    }
}

void CDmsServiceImpl::requestExecuteUserProc(CZyString const& userProc, CZyBuffer const& parameters)
{
    int const session = CDSYSDmsSqlStub::unblockRequest();
    CZyTraceScope(sTraceRequestExecuteUserProc)
        .sendFormattedMessage("%s::requestExecuteUserProc role<%s> sessionHandle<%d> userProc<%s>", mLogClass,
                              mRoleName.getBuffer(), session, userProc.getBuffer());
    CDmsVarTable table(EMPTY_VAR_TABLE);
    if (parameters.getSize() != 0u)
    {
        table = CDmsVarTable(CDmsVarTableImpl::create(parameters));
        if (table.get() == nullptr || !table.get()->isValid())
        {
            answerUserProc(session, malformed(), CDmsVarTable(EMPTY_VAR_TABLE));
            return;
        }
    }
    CDmsResult const state = checkOnOffState();
    if (state.getCode() != Dms::OK)
    {
        answerUserProc(session, state, CDmsVarTable(EMPTY_VAR_TABLE));
        return;
    }
    IDmsUserProcCatalog* catalog = nullptr;
    IDmsUserProc* procedure = nullptr;
    if (mConfiguration != nullptr)
    {
        catalog = mConfiguration->getUserProcCatalog();
        if (catalog == nullptr)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                             "%s::requestExecuteUserProc role<%s> user proc catalog is null", mLogClass,
                             mRoleName.getBuffer());
        }
        else
        {
            procedure = catalog->getUserProc(userProc);
        }
    }
    if (procedure == nullptr)
    {
        answerUserProc(session, CDmsResult(Dms::NOT_FOUND, CZyString()), CDmsVarTable(EMPTY_VAR_TABLE));
        return;
    }
    CSqlJobExecuteUserProc* const job =
        new CSqlJobExecuteUserProc(static_cast<std::uint32_t>(session), eJobExecute, mDatabase.get(), procedure,
                                   mConfiguration->getQueryCatalog(), catalog, table);
    executeAndTrackJob(job, session, userProc, eAnswerUserProc);
}

// ---- client transactions ----

bool CDmsServiceImpl::checkExecuteAllowed(int session)
{
    CDmsResult const state = checkOnOffState();
    if (state.getCode() != Dms::OK)
    {
        respondOrRecord(state, session);
        return false;
    }
    if (session == -1 && mTransactionNRResult.getCode() != Dms::OK)
    {
        // After a failed unanswered statement the next ones are not run.
        respondOrRecord(mTransactionNRResult, -1);
        return false;
    }
    return true;
}

void CDmsServiceImpl::respondOrRecord(CDmsResult const& result, int session)
{
    if (session == -1)
    {
        mTransactionNRResult = result;
    }
    else
    {
        answerExecute(session, result, CDmsVarRow(EMPTY_VAR_ROW));
    }
}

CDmsResult CDmsServiceImpl::createTransactionActions(int transactionId, CDmsQuery const& query, int mode,
                                                     TZyVector<CZyString> const& notifyTables,
                                                     TZyVector<CDmsAction*>& actions, TZyVector<CZyString>& tables,
                                                     CZyBuffer const& namedParameters)
{
    CDmsVarMap named;
    if (!readMap(namedParameters, named))
    {
        return malformed();
    }
    CDmsActionListBuilder builder(mDatabase.get(), mConfiguration, mRoleName, mode, notifyTables, transactionId,
                                  actions, tables, named, mPolicy);
    return builder.addQuery(query);
}

void CDmsServiceImpl::postExecuteJob(int session, TZyVector<CDmsAction*> const& actions, CZyString const& name,
                                     bool withResponse)
{
    CSqlJobExecute* const job = new CSqlJobExecute(static_cast<std::uint32_t>(session),
                                                   withResponse ? eJobExecute : eJobInternal, mDatabase.get(), actions);
    executeAndTrackJob(job, session, name, withResponse ? eAnswerExecute : eAnswerNone);
}

namespace
{
void deleteActions(TZyVector<CDmsAction*>& actions)
{
    for (CDmsAction* a : actions)
    {
        delete a;
    }
    actions.clear();
}
} // namespace

void CDmsServiceImpl::transactionRequest(char const* request, char const* command, int transactionId, int mode,
                                         TZyVector<CZyString> const& tables, bool resetNRResult)
{
    int const session = CDSYSDmsSqlStub::unblockRequest();
    CZyTraceScope(transactionPoint(request))
        .sendFormattedMessage("%s::%s role<%s> sessionHandle<%d>", mLogClass, request, mRoleName.getBuffer(), session);
    if (!checkExecuteAllowed(session))
    {
        return;
    }
    CDmsQuery const query(new CDmsQueryImpl(CZyString(command)));
    if (resetNRResult)
    {
        mTransactionNRResult = CDmsResult(Dms::OK, CZyString());
    }
    // The tables the transaction's statements changed: a commit announces
    // them when it succeeds, begin and rollback forget them.
    TZyVector<CZyString> transactionTables;
    transactionTables.swap(mTransactionTables);
    TZyVector<CDmsAction*> actions;
    TZyVector<CZyString> changed;
    CDmsResult const result =
        createTransactionActions(transactionId, query, mode, tables, actions, changed, CZyBuffer());
    if (actions.empty() || result.getCode() != Dms::OK)
    {
        deleteActions(actions);
        respondOrRecord(result, session);
        return;
    }
    if (std::strcmp(command, "COMMIT") == 0 && !transactionTables.empty())
    {
        mSessionNotifyTables[session] = transactionTables;
    }
    postExecuteJob(session, actions, CZyString(command), true);
}

void CDmsServiceImpl::requestBeginTransaction(DSYSDmsSql::eTransactionMode mode,
                                              DSYSDmsSql::SDmsStringVector const& notifyTables)
{
    transactionRequest("requestBeginTransaction", "BEGIN", 0, static_cast<int>(mode), notifyTables, true);
}

void CDmsServiceImpl::requestCommitTransaction(tZyInt32 transactionId)
{
    transactionRequest("requestCommitTransaction", "COMMIT", transactionId, 0, TZyVector<CZyString>(), false);
}

void CDmsServiceImpl::requestRollbackTransaction(tZyInt32 transactionId)
{
    transactionRequest("requestRollbackTransaction", "ROLLBACK", transactionId, 0, TZyVector<CZyString>(), false);
}

void CDmsServiceImpl::executeTransaction(tZyInt32 transactionId, CZyBuffer const& queryBuffer,
                                         CZyBuffer const& parameters, bool withResponse)
{
    CDmsQuery const query(CDmsQueryImpl::create(queryBuffer));
    bool const valid = query.get() != nullptr && query.get()->isValid();
    CZyString const command = valid ? query.get()->getCommand() : CZyString();
    int const session = withResponse ? CDSYSDmsSqlStub::unblockRequest() : -1;
    CZyTraceScope(sTraceExecuteTransaction)
        .sendFormattedMessage("%s::executeTransaction role<%s> sessionHandle<%d> command<%s>", mLogClass,
                              mRoleName.getBuffer(), session, command.getBuffer());
    if (!valid)
    {
        respondOrRecord(malformed(), session);
        return;
    }
    if (!checkExecuteAllowed(session))
    {
        return;
    }
    TZyVector<CDmsAction*> actions;
    TZyVector<CZyString> changed;
    CDmsResult const result =
        createTransactionActions(transactionId, query, 0, TZyVector<CZyString>(), actions, changed, parameters);
    if (actions.empty() || result.getCode() != Dms::OK)
    {
        deleteActions(actions);
        respondOrRecord(result, session);
        return;
    }
    for (CZyString const& name : changed)
    {
        if (std::find(mTransactionTables.begin(), mTransactionTables.end(), name) == mTransactionTables.end())
        {
            mTransactionTables.push_back(name);
        }
    }
    postExecuteJob(session, actions, command, withResponse);
}

void CDmsServiceImpl::requestExecuteTransaction(tZyInt32 transactionId, CZyBuffer const& query,
                                                CZyBuffer const& parameters)
{
    executeTransaction(transactionId, query, parameters, true);
}

void CDmsServiceImpl::requestExecuteTransactionNR(tZyInt32 transactionId, CZyBuffer const& query,
                                                  CZyBuffer const& parameters)
{
    executeTransaction(transactionId, query, parameters, false);
}

void CDmsServiceImpl::requestExecuteTransactionNRResult(tZyInt32)
{
    int const session = CDSYSDmsSqlStub::unblockRequest();
    CZyTraceScope(sTraceRequestExecuteTransactionNRResult)
        .sendFormattedMessage("%s::requestExecuteTransactionNRResult role<%s> sessionHandle<%d> CDmsResult<%d>",
                              mLogClass, mRoleName.getBuffer(), session, mTransactionNRResult.getCode());
    answerExecute(session, mTransactionNRResult, CDmsVarRow(EMPTY_VAR_ROW));
}

void CDmsServiceImpl::rollbackAndFinishAll()
{
    bool const active = mDatabase->isTransactionActive();
    CZyTraceScope(sTraceRollbackAndFinishAll)
        .sendFormattedMessage("%s::rollbackAndFinishAll role<%s> pending jobs size<%d> transaction<%s>", mLogClass,
                              mRoleName.getBuffer(), static_cast<int>(mPendingJobs.size()), active ? "true" : "false");
    if (!active)
    {
        // The waiting jobs run before the suspend or shutdown steps.
        submitPendingJobs();
        return;
    }
    for (SPendingJob& p : mPendingJobs)
    {
        delete p.job;
        p.job = nullptr;
    }
    dropRequests(mPendingJobs);
    TZyVector<CDmsAction*> actions;
    actions.push_back(new CDmsActionRollbackTransaction());
    executeJob(new CSqlJobExecute(0u, eJobInternal, mDatabase.get(), actions));
}

void CDmsServiceImpl::rollbackAndCancelAll()
{
    bool const active = mDatabase->isTransactionActive();
    CZyTraceScope(sTraceRollbackAndCancelAll)
        .sendFormattedMessage("%s::rollbackAndCancelAll role<%s> transaction<%s>", mLogClass, mRoleName.getBuffer(),
                              active ? "true" : "false");
    // The running job is asked to stop (it may still report); queued jobs
    // go without running. Their requesters are answered here, once.
    for (SPendingJob const& entry : mRunningJobs)
    {
        CSqlJobBase* const job = entry.job;
        if (job != nullptr)
        {
            mJobExecutor->withLiveJob(entry.id, [job] { job->requestCancel(); });
        }
        mAnsweredJobs.push_back(entry.id);
    }
    mJobExecutor->cancelAll();
    for (SPendingJob& entry : mRunningJobs)
    {
        entry.job = nullptr;
    }
    dropRequests(mRunningJobs);
    for (SPendingJob& p : mPendingJobs)
    {
        delete p.job;
        p.job = nullptr;
    }
    dropRequests(mPendingJobs);
    mBackupJob = nullptr;
    if (active)
    {
        TZyVector<CDmsAction*> actions;
        actions.push_back(new CDmsActionRollbackTransaction());
        actions.push_back(new CDmsActionCloseDatabase());
        executeJob(new CSqlJobExecute(0u, eJobInternal, mDatabase.get(), actions));
    }
}

// ---- table states ----

int CDmsServiceImpl::findTableIndex(CZyString const& name) const
{
    for (std::size_t i = 0; i < mTableStates.size(); ++i)
    {
        if (mTableStates[i].table == name)
        {
            return static_cast<int>(i);
        }
    }
    std::string const wanted(name.getBuffer());
    if (wanted.find('.') != std::string::npos)
    {
        return -1;
    }
    // A plain name finds the one qualified entry "<database>.<name>".
    int found = -1;
    for (std::size_t i = 0; i < mTableStates.size(); ++i)
    {
        std::string const entry(mTableStates[i].table.getBuffer());
        std::size_t const dot = entry.find('.');
        if (dot != std::string::npos && entry.compare(dot + 1, std::string::npos, wanted) == 0)
        {
            if (found != -1)
            {
                return -1;
            }
            found = static_cast<int>(i);
        }
    }
    return found;
}

void CDmsServiceImpl::setTableState(DSYSDmsSql::SZyTableChange const& record)
{
    int const index = findTableIndex(record.table);
    if (index >= 0)
    {
        mTableStates[static_cast<std::size_t>(index)].state = record.state;
    }
    else
    {
        mTableStates.push_back(record);
    }
}

void CDmsServiceImpl::announce(DSYSDmsSql::SZyTableChange const& record)
{
    setTableState(record);
    setTableChange(record);
}

bool CDmsServiceImpl::refreshTableStates(TZyVector<CZyString> const& names)
{
    if (!names.empty())
    {
        queueEcho(0u, eJobExecute, eEchoRefreshTableState, names, 0u);
    }
    return true;
}

void CDmsServiceImpl::finishSessionNotifications(int session)
{
    auto const it = mSessionNotifyTables.find(session);
    if (it == mSessionNotifyTables.end())
    {
        return;
    }
    TZyVector<CZyString> known;
    for (CZyString const& name : it->second)
    {
        if (findTableIndex(name) >= 0)
        {
            known.push_back(name);
        }
    }
    mSessionNotifyTables.erase(it);
    for (CZyString const& name : known)
    {
        announce(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState2, name));
    }
    for (CZyString const& name : known)
    {
        announce(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState4, name));
    }
}

namespace
{
std::vector<CZyString> allTables(tDmsTableList const& list)
{
    std::vector<CZyString> all;
    for (std::size_t d = 0; d < list.size(); ++d)
    {
        for (CZyString const& name : list[d].second.tables)
        {
            all.push_back(name);
        }
    }
    return all;
}
} // namespace

void CDmsServiceImpl::updateDatabaseTables(tDmsTableList const& tables)
{
    if (tables.empty())
    {
        return;
    }
    std::vector<CZyString> dropped = mDatabaseTables;
    TZyVector<CZyString> added;
    for (CZyString const& name : allTables(tables))
    {
        auto const known = std::find(dropped.begin(), dropped.end(), name);
        if (std::find(mDatabaseTables.begin(), mDatabaseTables.end(), name) == mDatabaseTables.end())
        {
            mDatabaseTables.push_back(name);
            added.push_back(name);
        }
        else if (known != dropped.end())
        {
            dropped.erase(known);
        }
    }
    for (CZyString const& name : dropped)
    {
        auto const it = std::find(mDatabaseTables.begin(), mDatabaseTables.end(), name);
        if (it != mDatabaseTables.end())
        {
            mDatabaseTables.erase(it);
        }
        int const index = findTableIndex(name);
        if (index >= 0)
        {
            mTableStates.erase(mTableStates.begin() + index);
            setTableChange(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState6, name));
        }
    }
    refreshTableStates(added);
}

void CDmsServiceImpl::announceRestoredTables(tDmsTableList const& tables)
{
    mTableStates.clear();
    mDatabaseTables = allTables(tables);
    TZyVector<CZyString> names;
    for (CZyString const& name : mDatabaseTables)
    {
        names.push_back(name);
    }
    refreshTableStates(names);
}

void CDmsServiceImpl::requestSetTableState(CZyBuffer const& tables, DSYSDmsSql::eTableState state)
{
    if (checkOnOffState().getCode() != Dms::OK)
    {
        return;
    }
    TZyVector<CZyString> names;
    if (tables.getSize() != 0u && !CDmsConverter::convertBufferToStringVector(tables, names))
    {
        CDmsStringUtilities::handleErrorOutput("requestSetTableState", CZyString("Malformed request data"));
        return;
    }
    queueEcho(0u, eJobExecute, eEchoSetTableState, names, static_cast<std::uint32_t>(state));
}

void CDmsServiceImpl::requestGetTableState(CZyBuffer const& tables)
{
    TZyVector<CZyString> names;
    if (tables.getSize() != 0u && !CDmsConverter::convertBufferToStringVector(tables, names))
    {
        CDmsStringUtilities::handleErrorOutput("requestGetTableState", CZyString("Malformed request data"));
        return;
    }
    TZyVector<CZyString> unknown;
    for (CZyString const& name : names)
    {
        int const index = findTableIndex(name);
        if (index >= 0)
        {
            setTableChange(mTableStates[static_cast<std::size_t>(index)]);
        }
        else
        {
            unknown.push_back(name);
        }
    }
    refreshTableStates(unknown);
}

void CDmsServiceImpl::onTableEcho(CSqlJobEchoValueEventData const& data)
{
    if (data.echoValue == eEchoSetTableState)
    {
        DSYSDmsSql::eTableState const state = static_cast<DSYSDmsSql::eTableState>(data.extraValue);
        if (data.strings.empty())
        {
            std::vector<CZyString> stored;
            for (DSYSDmsSql::SZyTableChange const& entry : mTableStates)
            {
                stored.push_back(entry.table);
            }
            for (CZyString const& name : stored)
            {
                announce(DSYSDmsSql::SZyTableChange(state, name));
            }
        }
        for (CZyString const& name : data.strings)
        {
            announce(DSYSDmsSql::SZyTableChange(state, name));
        }
        return;
    }
    for (CZyString const& name : data.strings)
    {
        int const index = findTableIndex(name);
        DSYSDmsSql::eTableState state = DSYSDmsSql::eTableState6;
        if (index >= 0)
        {
            state = mTableStates[static_cast<std::size_t>(index)].state;
        }
        else if (std::find(mDatabaseTables.begin(), mDatabaseTables.end(), name) != mDatabaseTables.end())
        {
            state = DSYSDmsSql::eTableState4;
        }
        announce(DSYSDmsSql::SZyTableChange(state, name));
    }
}

// ---- DSYSDmsAdministration ----

void CDmsServiceImpl::requestCancelQuery(CZyString const& entryName)
{
    CDmsStringUtilities::handleErrorOutput("requestCancelQuery", entryName);
    CDmsResult result = checkOnOffState();
    if (result.getCode() == Dms::OK && entryName.isEmpty())
    {
        result = CDmsResult(Dms::NOT_FOUND, CZyString("Invalid queryCatalogEntry as cancel argument"));
    }
    if (result.getCode() == Dms::OK)
    {
        auto running = mRunningJobs.begin();
        while (running != mRunningJobs.end() && !(running->name == entryName))
        {
            ++running;
        }
        if (running != mRunningJobs.end())
        {
            CZyJobID const id = running->id;
            CSqlJobBase* const job = running->job;
            // Only while the executor still holds the job may it be touched;
            // a job that ends on its cancel right away still counts as
            // cancelled (it answers its requester itself).
            if (!mJobExecutor->cancelLiveJob(id, [job] { job->requestCancel(); }))
            {
                result = CDmsResult(Dms::JOB_ALREADY_COMPLETED, CZyString("Job is already completed"));
            }
            else
            {
                removeRunningJob(id, true);
            }
        }
        else
        {
            auto waiting = mPendingJobs.begin();
            while (waiting != mPendingJobs.end() && !(waiting->name == entryName))
            {
                ++waiting;
            }
            if (waiting != mPendingJobs.end())
            {
                SPendingJob const entry = *waiting;
                mPendingJobs.erase(waiting);
                delete entry.job;
                mSessionNotifyTables.erase(entry.session);
                // Each waiting request is answered on its own response.
                answer(entry.session, entry.answer == eAnswerNone ? eAnswerExecute : entry.answer,
                       CDmsResult(Dms::CANCELED_BY_USER, CZyString("Job canceled by user")));
            }
        }
    }
    CDSYSDmsAdministrationStub::responseCancelQuery(toWire(result));
}

void CDmsServiceImpl::requestSQLStatement(CZyString const& entryName, CZyBuffer const& parameters)
{
    CDmsVarRow row(EMPTY_VAR_ROW);
    bool valid = true;
    if (parameters.getSize() != 0u)
    {
        row = CDmsVarRow(CDmsVarRowImpl::create(parameters));
        valid = row.get() != nullptr && row.get()->isValid();
    }
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    CDmsResult result(Dms::OK, CZyString());
    TZyVector<CZyString> statements;
    std::vector<SDmsUnmatchedParameter> unmatched;
    if (!valid)
    {
        result = malformed();
    }
    else
    {
        TZyVector<SDmsCatalogStatement> expanded;
        IDmsQueryCatalog* const catalog = mConfiguration != nullptr ? mConfiguration->getQueryCatalog() : nullptr;
        if (!CDmsStringUtilities::checkQueryCatalog(catalog, entryName, expanded, row, false,
                                                    CDmsVarMap(EMPTY_VAR_MAP)))
        {
            result = CDmsResult(Dms::CATALOG_ENTRY_MISSING,
                                CZyString("the query catalog does not have the requested entry"));
        }
        else
        {
            for (std::size_t i = 0; i < expanded.size(); ++i)
            {
                statements.push_back(expanded[i].sql);
            }
            result = DmsStatementPreview::fill(statements, row, unmatched);
        }
    }
    if (result.getCode() != Dms::OK && result.getCode() != Dms::PARAMETER_COUNT_MISMATCH)
    {
        statements.clear();
        unmatched.clear();
    }
    CDSYSDmsAdministrationStub::prepareResponse(session);
    CDSYSDmsAdministrationStub::responseSQLStatement(toWire(result),
                                                     CDmsConverter::convertStringVectorToBuffer(statements),
                                                     DmsStatementPreview::unmatchedToBuffer(unmatched));
}

void CDmsServiceImpl::requestSQLiteMemoryUsed()
{
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    executeAndTrackJob(new CSqlJobMemoryUsed(static_cast<std::uint32_t>(session), mDatabase.get()), session,
                       CZyString(), eAnswerMemoryUsed);
}

void CDmsServiceImpl::requestSQLiteMemoryHighWater(bool reset)
{
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    executeAndTrackJob(new CSqlJobMemoryHighWater(static_cast<std::uint32_t>(session), mDatabase.get(), reset), session,
                       CZyString(), eAnswerMemoryHighWater);
}

void CDmsServiceImpl::requestSQLiteMemoryRelease(tZyInt32 bytes)
{
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    executeAndTrackJob(new CSqlJobMemoryRelease(static_cast<std::uint32_t>(session), mDatabase.get(), bytes), session,
                       CZyString(), eAnswerMemoryRelease);
}

// ---- start-up scripts ----

void CDmsServiceImpl::executeStartupScript(std::uint32_t jobEventId, int session)
{
    IDmsStartupScripts* const scripts = mConfiguration != nullptr ? mConfiguration->getStartupScripts() : nullptr;
    if (scripts == nullptr)
    {
        if (jobEventId == eJobStartupScriptRequest)
        {
            answer(session, eAnswerStartupScript,
                   CDmsResult(Dms::EMPTY_COMMAND, CZyString("No start-up script for the role")));
        }
        return;
    }
    mStartupScriptRunning = true;
    mStartupScriptResult = CDmsResult(Dms::OK, CZyString());
    int const n = scripts->getStartupQueryCount(mRoleName);
    TZyVector<CDmsAction*> actions;
    TZyVector<CZyString> tables;
    CDmsResult result(Dms::EMPTY_COMMAND, CZyString("No start-up script for the role"));
    CZyString name;
    if (n >= 1)
    {
        name = scripts->getStartupQuery(mRoleName, 0).get()->getCommand();
        result = CDmsResult(Dms::OK, CZyString());
        CDmsActionListBuilder builder(mDatabase.get(), mConfiguration, mRoleName, 0, TZyVector<CZyString>(), 0, actions,
                                      tables, mConfiguration->getStartupParameters(mRoleName));
        for (int i = 0; i < n && result.getCode() == Dms::OK; ++i)
        {
            result = builder.addQuery(scripts->getStartupQuery(mRoleName, i));
        }
    }
    if (actions.empty() || result.getCode() != Dms::OK)
    {
        mStartupScriptResult = result;
        mStartupScriptRunning = false;
        deleteActions(actions);
        if (result.getCode() == Dms::OK)
        {
            queueEcho(0u, jobEventId, eEchoInitDone);
        }
        else
        {
            queueEcho(0u, jobEventId, eEchoTriggerNewState, TZyVector<CZyString>(), eStartupFailed);
        }
        // A requested run is answered also when it makes no job.
        if (jobEventId == eJobStartupScriptRequest)
        {
            answer(session, eAnswerStartupScript, result);
        }
        return;
    }
    CSqlJobExecute* const job =
        new CSqlJobExecute(static_cast<std::uint32_t>(session), jobEventId, mDatabase.get(), actions);
    mSessionNotifyTables.insert(std::make_pair(session, tables));
    executeAndTrackJob(job, session, name, jobEventId == eJobStartupScriptRequest ? eAnswerStartupScript : eAnswerNone);
}

void CDmsServiceImpl::onStartupScriptFinished(CDmsResult const& result, std::uint32_t jobEventId, int session)
{
    mStartupScriptResult = result;
    mStartupScriptRunning = false;
    if (result.getCode() != Dms::OK)
    {
        queueEcho(0u, jobEventId, eEchoTriggerNewState, TZyVector<CZyString>(), eStartupFailed);
    }
    else if (jobEventId == eJobStartupScriptInit)
    {
        queueEcho(0u, eJobStartupScriptInit, eEchoInitDone);
        return;
    }
    else
    {
        queueEcho(0u, eJobStartupScriptRequest, eEchoTriggerNewState, TZyVector<CZyString>(), eFullyOperable);
    }
    if (jobEventId == eJobStartupScriptRequest)
    {
        answer(session, eAnswerStartupScript, result);
    }
}

void CDmsServiceImpl::requestStartupScriptResult()
{
    CDmsResult const state = checkOnOffState();
    if (state.getCode() != Dms::OK)
    {
        CDSYSDmsAdministrationStub::responseStartupScriptResult(toWire(state),
                                                                CZyString("Either ongoing Shutdown or Diagnosis"));
    }
    else if (mStartupScriptRunning)
    {
        CDSYSDmsAdministrationStub::responseStartupScriptResult(
            toWire(CDmsResult(Dms::STARTUP_SCRIPT_RUNNING, CZyString())), CZyString("StartupScript is on going"));
    }
    else
    {
        CDSYSDmsAdministrationStub::responseStartupScriptResult(toWire(mStartupScriptResult),
                                                                mStartupScriptResult.getText());
    }
}

void CDmsServiceImpl::requestExecuteStartupScript()
{
    CDmsResult const state = checkOnOffState();
    if (state.getCode() != Dms::OK)
    {
        mStartupScriptResult = state;
        CDSYSDmsAdministrationStub::responseExecuteStartupScript(toWire(state),
                                                                 CZyString("Either ongoing Shutdown or Suspended"));
        return;
    }
    if (mStartupScriptRunning)
    {
        CDSYSDmsAdministrationStub::responseExecuteStartupScript(
            toWire(CDmsResult(Dms::STARTUP_SCRIPT_RUNNING, CZyString())), CZyString("StartupScript is on going"));
        return;
    }
    executeStartupScript(eJobStartupScriptRequest, CDSYSDmsAdministrationStub::unblockRequest());
}

void CDmsServiceImpl::requestSetCorruptionHandling(bool on)
{
    mDatabase->setCorruptionHandling(on);
    setCorruptionHandling(on);
}

// ---- DSYSOnOff ----

void CDmsServiceImpl::requestTriggerNewState(CZyString const& state)
{
    int const session = CDSYSOnOffStub::unblockRequest();
    CZyTraceScope(sTraceRequestTriggerNewState)
        .sendFormattedMessage("%s::requestTriggerNewState role<%s> sessionHandle<%d> state<%s>", mLogClass,
                              mRoleName.getBuffer(), session, state.getBuffer());
    int const wanted = onOffStateIndex(state);
    if (wanted == mOnOffState)
    {
        CDSYSOnOffStub::prepareResponse(session);
        CDSYSOnOffStub::responseTriggerNewState(true);
        return;
    }
    if (wanted < 0)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "%s::requestTriggerNewState role<%s> unknown state<%s>",
                         mLogClass, mRoleName.getBuffer(), state.getBuffer());
        CDSYSOnOffStub::prepareResponse(session);
        CDSYSOnOffStub::responseTriggerNewState(false);
        return;
    }
    // Tracked, so that a time-out that drops it still answers it.
    CSqlJobEcho* const echo =
        new CSqlJobEcho(static_cast<std::uint32_t>(session), eJobTriggerNewState, eEchoTriggerNewState,
                        TZyVector<CZyString>(), static_cast<std::uint32_t>(wanted));
    CZyJobID const id = executeJob(echo);
    if (id == CZyJobID::invalid)
    {
        answer(session, eAnswerTriggerNewState, CDmsResult(Dms::JOB_NOT_STARTED, CZyString()));
        return;
    }
    mRunningJobs.push_back({id, CZyString(), session, nullptr, eAnswerTriggerNewState});
}

// ---- life cycle ----

bool CDmsServiceImpl::isOpenLoad() const
{
    return !mDatabase->getImagePath().isEmpty() || !mDatabase->getAlternativeImagePath().isEmpty();
}

TZyVector<CDmsAction*> CDmsServiceImpl::imageSaveActions(bool withClose) const
{
    TZyVector<CDmsAction*> actions;
    if (withClose)
    {
        actions.push_back(new CDmsActionCloseDatabase());
    }
    // The copy takes its buffer sizes from the configuration.
    if (isOpenLoad() && mConfiguration != nullptr)
    {
        actions.push_back(new CDmsActionFileCopy(mConfiguration, mDatabase->getDatabasePath(),
                                                 mDatabase->getImagePath(), mDatabase->getAlternativeImagePath(),
                                                 mSqliteDatabase != nullptr && mSqliteDatabase->isImageCompressed()
                                                     ? CDmsActionFileCopy::SAVE_COMPRESSED
                                                     : CDmsActionFileCopy::SAVE_UNCOMPRESSED));
    }
    return actions;
}

void CDmsServiceImpl::enterInit()
{
    setDatabaseState(DSYSDmsAdministration::DMSState0);
}

void CDmsServiceImpl::enterStartup()
{
    IDmsStartupScripts* const scripts = mConfiguration != nullptr ? mConfiguration->getStartupScripts() : nullptr;
    if (scripts != nullptr && scripts->getStartupQueryCount(mRoleName) > 0)
    {
        if (!mStartupScriptRunning)
        {
            executeStartupScript(eJobStartupScriptInit, -1);
        }
        return;
    }
    queueEcho(0u, eJobInternal, eEchoInitDone);
}

void CDmsServiceImpl::onInitDone() {}

void CDmsServiceImpl::enterReady()
{
    setDatabaseState(DSYSDmsAdministration::DMSState1);
    setOnOffState(eFullyOperable);
}

void CDmsServiceImpl::enterStartSuspending()
{
    setOnOffState(mNextOnOffState == eSuspended ? eSuspending : eShuttingDown);
    queueEcho(0u, eJobInternal, eEchoSaveContext);
}

void CDmsServiceImpl::enterSuspended()
{
    CZyTraceScope(sTraceEnterSuspended)
        .sendFormattedMessage("%s::enterSuspended role<%s>", mLogClass, mRoleName.getBuffer());
    mOnOffTimer.stop();
    setOnOffState(eSuspended);
}

void CDmsServiceImpl::enterSaveDatabase()
{
    executeJob(new CSqlJobExecute(0u, eJobInternal, mDatabase.get(), imageSaveActions(false)));
    queueEcho(0u, eJobExecute, eEchoFinished);
}

void CDmsServiceImpl::enterStartupFailed()
{
    setOnOffState(eStartupFailed);
}

void CDmsServiceImpl::enterShutdown()
{
    CZyTraceScope(sTraceEnterShutdown)
        .sendFormattedMessage("%s::enterShutdown role<%s>", mLogClass, mRoleName.getBuffer());
    mOnOffTimer.stop();
    setOnOffState(eShutdownState);
}

void CDmsServiceImpl::setNextState()
{
    unsigned int const timeout =
        mConfiguration != nullptr ? mConfiguration->getStateChangeTimeout() : sDefaultStateChangeTimeoutMs;
    if (mOnOffState != eSuspending)
    {
        CZyTraceScope(sTraceSetNextState)
            .sendFormattedMessage("%s::setNextState role<%s> ShuttingDown Timeout = %u ms", mLogClass,
                                  mRoleName.getBuffer(), timeout);
        executeJob(new CSqlJobExecute(0u, eJobInternal, mDatabase.get(), imageSaveActions(true)));
        queueEcho(0u, eJobExecute, eEchoShutdown);
    }
    else
    {
        CZyTraceScope(sTraceSetNextState)
            .sendFormattedMessage("%s::setNextState role<%s> Suspending Timeout = %u ms", mLogClass,
                                  mRoleName.getBuffer(), timeout);
        queueEcho(0u, eJobExecute, eEchoFinished);
    }
    // One expiry only.
    mOnOffTimer.start(timeout, 1u);
}

void CDmsServiceImpl::processEvent(CZyTimerEvent const& event)
{
    if (event.getTimer() == nullptr || !(*event.getTimer() == mOnOffTimer))
    {
        ZY_FATAL_ERROR("CDmsServiceImpl::processEvent Wrong timer event received");
    }
    ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "%s::processEvent role<%s> OnOff timer timeout, entering <%s> state",
                     mLogClass, mRoleName.getBuffer(), onOffStateName(mNextOnOffState));
    if (mOnOffState == eSuspending)
    {
        rollbackAndCancelAll();
        CZyTraceScope(sTraceProcessEvent)
            .sendFormattedMessage("%s::processEvent role<%s> Enter <Suspended>", mLogClass, mRoleName.getBuffer());
        queueEcho(0u, eJobExecute, eEchoFinished);
    }
    else if (mOnOffState == eShuttingDown)
    {
        rollbackAndCancelAll();
        CZyTraceScope(sTraceProcessEvent)
            .sendFormattedMessage("%s::processEvent role<%s> Enter <Shutdown>", mLogClass, mRoleName.getBuffer());
        queueEcho(0u, eJobExecute, eEchoShutdown);
    }
}

void CDmsServiceImpl::onTriggerEcho(CSqlJobEchoValueEventData const& data)
{
    int const current = mOnOffState;
    int const wanted = static_cast<int>(data.extraValue);
    bool accepted = false;
    if (current >= 0)
    {
        CZyTraceScope(sTraceProcessEvent)
            .sendFormattedMessage("%s::processEvent role<%s> intState<%s> newState<%s>", mLogClass,
                                  mRoleName.getBuffer(), onOffStateName(current), onOffStateName(wanted));
        accepted = true;
        if (current == eFullyOperable && (wanted == eSuspended || wanted == eShutdownState))
        {
            mNextOnOffState = wanted;
            mFSM->startSuspending();
        }
        else if (current == eSuspended && wanted == eFullyOperable)
        {
            mNextOnOffState = eFullyOperable;
            mFSM->endSuspended();
        }
        else if (current == eSuspended && wanted == eShutdownState)
        {
            mNextOnOffState = eShutdownState;
            mFSM->startSuspending();
        }
        else if (current == eUnloaded && wanted == eStartupFailed)
        {
            mFSM->setStartupFailed();
        }
        else if (current == eStartupFailed && wanted == eFullyOperable)
        {
            mFSM->setReadyState();
        }
        else
        {
            accepted = (current == eFullyOperable || current == eUnloaded) && wanted == eFullyOperable;
        }
    }
    if (data.jobEventId == eJobTriggerNewState)
    {
        CZyTraceScope(sTraceProcessEvent)
            .sendFormattedMessage("%s::processEvent role<%s> responseTriggerNewState(%s) state<%s>", mLogClass,
                                  mRoleName.getBuffer(), accepted ? "true" : "false", onOffStateName(mOnOffState));
        CDSYSOnOffStub::prepareResponse(static_cast<int>(data.sessionHandle));
        CDSYSOnOffStub::responseTriggerNewState(accepted);
    }
}

void CDmsServiceImpl::processEvent(CSqlJobEchoValueEvent const& event)
{
    CSqlJobEchoValueEventData const& d = event.getData();
    CZyTraceScope(sTraceProcessEvent)
        .sendFormattedMessage("%s::processEvent role<%s> intState<%s> echoValue<%d>", mLogClass, mRoleName.getBuffer(),
                              onOffStateName(mOnOffState), static_cast<int>(d.echoValue));
    if (d.jobEventId == eJobTriggerNewState && !settleJob(d.jobId))
    {
        return;
    }
    switch (d.echoValue)
    {
    case eEchoInitDone:
        mFSM->initdone();
        break;
    case eEchoFinished:
        mFSM->finished();
        break;
    case eEchoSetTableState:
    case eEchoRefreshTableState:
        onTableEcho(d);
        break;
    case eEchoTriggerNewState:
        onTriggerEcho(d);
        break;
    case eEchoSaveContext:
        mFSM->saveContext(isOpenLoad());
        break;
    case eEchoShutdown:
        mFSM->setShutdown();
        break;
    default:
        break;
    }
}

// ---- job outcomes ----

namespace
{
void traceFailure(char const* eventName, CDmsResult const& result)
{
    if (result.getCode() != Dms::OK)
    {
        CDmsStringUtilities::handleErrorOutput((CZyString("processEvent of ") + CZyString(eventName)).getBuffer(),
                                               result.getCode(), result.getText());
    }
}
} // namespace

void CDmsServiceImpl::processEvent(CSqlJobQueryEvent const& event)
{
    CSqlJobQueryEventData const& d = event.getData();
    if (!settleJob(d.jobId))
    {
        return;
    }
    traceFailure("CSqlJobQueryEvent", d.result);
    int const session = static_cast<int>(d.sessionHandle);
    if (d.jobEventId == eJobExecute)
    {
        answerExecute(session, d.result, CDmsVarRow(EMPTY_VAR_ROW));
    }
    else if (d.jobEventId == eJobSelect)
    {
        answerSelect(session, d.result, d.form, d.windowPosition, d.rowCount);
    }
}

void CDmsServiceImpl::processEvent(CSqlJobExecuteEvent const& event)
{
    CSqlJobExecuteEventData const& d = event.getData();
    bool const owed = settleJob(d.jobId);
    int const session = static_cast<int>(d.sessionHandle);
    if (d.schemaChanged)
    {
        updateDatabaseTables(d.tables);
    }
    if (d.jobEventId == eJobExecute || d.jobEventId == eJobInternal)
    {
        if (d.result.getCode() == Dms::OK)
        {
            finishSessionNotifications(session);
            if (d.jobEventId == eJobExecute && owed)
            {
                answerExecute(session, d.result, d.lastObjectIds);
            }
        }
        else
        {
            traceFailure("CSqlJobExecuteEvent", d.result);
            // A failed request announces nothing; its entry goes, so a later
            // request of the same session starts clean.
            mSessionNotifyTables.erase(session);
            if (d.jobEventId == eJobInternal)
            {
                mTransactionNRResult = d.result;
            }
            else if (owed)
            {
                answerExecute(session, d.result, CDmsVarRow(EMPTY_VAR_ROW));
            }
        }
    }
    else if (d.jobEventId == eJobStartupScriptRequest || d.jobEventId == eJobStartupScriptInit)
    {
        mSessionNotifyTables.erase(session);
        if (owed)
        {
            onStartupScriptFinished(d.result, d.jobEventId, session);
        }
    }
    if (d.noTransaction)
    {
        submitPendingJobs();
    }
}

void CDmsServiceImpl::processEvent(CSqlJobStandardEvent const& event)
{
    CSqlJobEventData const& d = event.getData();
    if (!settleJob(d.jobId))
    {
        return;
    }
    traceFailure("CSqlJobStandardEvent", d.result);
    if (d.jobEventId == eJobExecute)
    {
        answerExecute(static_cast<int>(d.sessionHandle), d.result, CDmsVarRow(EMPTY_VAR_ROW));
    }
    else if (d.jobEventId == eJobStartupScriptRequest || d.jobEventId == eJobStartupScriptInit)
    {
        onStartupScriptFinished(d.result, d.jobEventId, static_cast<int>(d.sessionHandle));
    }
}

void CDmsServiceImpl::processEvent(CSqlJobExecuteUserProcEvent const& event)
{
    CSqlJobUserProcEventData const& d = event.getData();
    if (!settleJob(d.jobId))
    {
        return;
    }
    traceFailure("CSqlJobExecuteUserProc", d.result);
    if (d.jobEventId == eJobExecute)
    {
        answerUserProc(static_cast<int>(d.sessionHandle), d.result, d.table);
    }
}

void CDmsServiceImpl::processEvent(CSqlJobQueryQueueEvent const& event)
{
    CSqlJobQueryQueueEventData const& d = event.getData();
    CZyString const name = takeRunningJobName(d.jobId);
    if (!settleJob(d.jobId))
    {
        return;
    }
    addToPendingJobs(new CSqlJobQuery(d, mDatabase.get(), isDeferSelect()), static_cast<int>(d.sessionHandle), name,
                     eAnswerSelect);
}

void CDmsServiceImpl::processEvent(CSqlJobPostponeExecuteEvent const& event)
{
    CSqlJobPostponeExecuteEventData const& d = event.getData();
    auto const entry =
        std::find_if(mRunningJobs.begin(), mRunningJobs.end(), [&d](SPendingJob const& p) { return p.id == d.jobId; });
    EAnswer const kind = entry != mRunningJobs.end()   ? entry->answer
                         : d.jobEventId == eJobExecute ? eAnswerExecute
                                                       : eAnswerNone;
    CZyString const name = takeRunningJobName(d.jobId);
    if (!settleJob(d.jobId))
    {
        // Its requester was answered: the actions go with it.
        for (CDmsAction* a : d.actions)
        {
            delete a;
        }
        return;
    }
    addToPendingJobs(new CSqlJobExecute(d.sessionHandle, d.jobEventId, mDatabase.get(), d.actions),
                     static_cast<int>(d.sessionHandle), name, kind);
}

void CDmsServiceImpl::processEvent(CSqlJobGetSQLiteInfoEvent const& event)
{
    removeRunningJob(event.getData().jobId, false);
    if (mEngineering)
    {
        mEngineering->versionRead(event.getData().result, event.getData().text);
    }
}

void CDmsServiceImpl::processEvent(CSqlJobMemoryUsedEvent const& event)
{
    CSqlJobMemoryEventData const& d = event.getData();
    if (!settleJob(d.jobId))
    {
        return;
    }
    traceFailure("CSqlJobMemoryUsedEvent", d.result);
    answerAdministration(static_cast<int>(d.sessionHandle), d.result, eAnswerMemoryUsed, d.value);
}

void CDmsServiceImpl::processEvent(CSqlJobMemoryHighWaterEvent const& event)
{
    CSqlJobMemoryEventData const& d = event.getData();
    if (!settleJob(d.jobId))
    {
        return;
    }
    traceFailure("CSqlJobMemoryHighWaterEvent", d.result);
    answerAdministration(static_cast<int>(d.sessionHandle), d.result, eAnswerMemoryHighWater, d.value);
}

void CDmsServiceImpl::processEvent(CSqlJobMemoryReleaseEvent const& event)
{
    CSqlJobMemoryReleaseEventData const& d = event.getData();
    if (!settleJob(d.jobId))
    {
        return;
    }
    traceFailure("CSqlJobMemoryReleaseEvent", d.result);
    answerAdministration(static_cast<int>(d.sessionHandle), d.result, eAnswerMemoryRelease, d.released);
}
