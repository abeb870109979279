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

#include "DmsServiceInternal.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include <unistd.h>

using namespace DmsServiceInternal;

namespace
{
CZyTraceScopeDef sTraceConstructor(kTraceScope, "constructor");
CZyTraceScopeDef sTraceInit(kTraceScope, "init");
CZyTraceScopeDef sTraceRequestExecute(kTraceScope, "requestExecute");
CZyTraceScopeDef sTraceRequestExecuteUserProc(kTraceScope, "requestExecuteUserProc");
CZyTraceScopeDef sTraceRequestSelect(kTraceScope, "requestSelect");
CZyTraceScopeDef sTraceResponseExecute(kTraceScope, "responseExecute");
CZyTraceScopeDef sTraceResponseExecuteUserProc(kTraceScope, "responseExecuteUserProc");
CZyTraceScopeDef sTraceResponseSelect(kTraceScope, "responseSelect");

char const* const kOnOffStates[] = {"FullyOperable", "Suspended",    "Suspending", "Unloaded",
                                    "StartupFailed", "ShuttingDown", "Shutdown"};

CDmsResult suspendedResult()
{
    return CDmsResult(Dms::SERVICE_UNAVAILABLE,
                      CZyString("DMS is OnOff state 'Suspended' then all coming requests are rejected."));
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
