#include <sqlstored/DmsActionListBuilder.hpp>
#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/DmsLibraryLoader.hpp>
#include <sqlstored/DmsServiceImpl.hpp>
#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/DmsStatementPreview.hpp>
#include <sqlstored/DmsStringUtilities.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlDatabaseSettings.hpp>

#include <corekit/ZySyslog.hpp>

#include <unistd.h>

namespace
{
int const sLogMajor = 17;

char const* const kOnOffStates[] = {"FullyOperable", "Suspended",    "Suspending", "Unloaded",
                                    "StartupFailed", "ShuttingDown", "Shutdown"};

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
} // namespace

CDmsServiceImpl::CDmsServiceImpl()
    : mConfiguration(nullptr), mLibraryLoader(CDmsLibraryLoader::getInstance()),
      mRoleName(DmsStartup::settings().sRoleName), mOnOffState(3)
{
    // Started at once: the worker's thread parameters are looked up under
    // this component's manifest, which only the creation context carries.
    mJobExecutor.reset(new CDmsJobExecutor("DmsSqlCommandWorkerThread", false));
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1, "CDmsServiceImpl::ctor pid<%d> role<%s>", static_cast<int>(getpid()),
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
    if (mLibraryLoader != nullptr)
    {
        mConfiguration = mLibraryLoader->getConfiguration();
    }
    if (mConfiguration == nullptr)
    {
        mDatabase.reset(new CSqlDatabase(nullptr, CZyString(), SSqlDatabaseSettings::forRole(nullptr, mRoleName),
                                         nullptr, nullptr, true, CZyString(), CZyString(), false));
    }
    else
    {
        mDatabase.reset(new CSqlDatabase(nullptr, CZyString(), SSqlDatabaseSettings::forRole(mConfiguration, mRoleName),
                                         mConfiguration->getOpenListener(), mConfiguration->getDatabaseObserver(),
                                         mConfiguration->isVerifyOnOpen(), CZyString(), CZyString(), false));
    }
    init();
}

CDmsServiceImpl::~CDmsServiceImpl()
{
    if (mJobExecutor)
    {
        mJobExecutor->cancelAll();
        if (!mJobExecutor->stop())
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                             "CDmsServiceImpl::dtor role<%s> Could not successfully join the threads",
                             mRoleName.getBuffer());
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

// The on/off machine comes later: until then the role is ready at once and
// runs no start-up script.
void CDmsServiceImpl::init()
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1, "CDmsServiceImpl::init role<%s>", mRoleName.getBuffer());
    mOnOffState = 0;
    setDatabaseState(DSYSDmsAdministration::DMSState1);
    setCurrentOperatingState(CZyString(kOnOffStates[mOnOffState]));
}

CDmsResult CDmsServiceImpl::checkOnOffState() const
{
    if (mOnOffState == 1 || mOnOffState == 2 || mOnOffState == 5 || mOnOffState == 6)
    {
        return CDmsResult(Dms::SERVICE_UNAVAILABLE,
                          CZyString("DMS is OnOff state 'Suspended' then all coming requests are rejected."));
    }
    return CDmsResult(Dms::OK, CZyString());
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
    case eAnswerNone:
        break;
    }
}

void CDmsServiceImpl::answerSelect(int session, CDmsResult const& result, CDmsRecordset const& recordset, int position,
                                   int rowCount)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1,
                     "CDmsServiceImpl::responseSelect role<%s> sessionHandle<%d> CDmsResult<%d>", mRoleName.getBuffer(),
                     session, result.getCode());
    CDSYSDmsSqlStub::prepareResponse(session);
    CDmsRecordset const set = recordset.isNull() ? CDmsRecordset(EMPTY_RECORDSET) : recordset;
    CDSYSDmsSqlStub::responseSelect(toWire(result), set.get()->getBuffer(), position, rowCount);
}

void CDmsServiceImpl::answerExecute(int session, CDmsResult const& result, CDmsVarRow const& row)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1,
                     "CDmsServiceImpl::responseExecute role<%s> sessionHandle<%d> CDmsResult<%d>",
                     mRoleName.getBuffer(), session, result.getCode());
    CDSYSDmsSqlStub::prepareResponse(session);
    CDmsVarRow const r = row.isNull() ? CDmsVarRow(EMPTY_VAR_ROW) : row;
    CDSYSDmsSqlStub::responseExecute(toWire(result), r.get()->getBuffer(), -1);
}

void CDmsServiceImpl::answerUserProc(int session, CDmsResult const& result, CDmsVarTable const& table)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1,
                     "CDmsServiceImpl::responseExecuteUserProc role<%s> sessionHandle<%d> CDmsResult<%d>",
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
    ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CDmsServiceImpl::%s role<%s> is not served", request,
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
    ZySyslog::logMsg(
        sLogMajor, ZySyslog::DEBUG1,
        "CDmsServiceImpl::requestSelect role<%s> sessionHandle<%d> query<%s> viewSize<%d> viewSelectId<%d>",
        mRoleName.getBuffer(), session, q.getCommand().getBuffer(), q.getViewSize(), q.getViewSelectId());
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
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1, "CDmsServiceImpl::requestExecute role<%s> sessionHandle<%d>",
                     mRoleName.getBuffer(), session);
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
        ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1, "CDmsServiceImpl::requestExecute role<%s> queries[%d] = <%s>",
                         mRoleName.getBuffer(), i, queries.get()->get(i).get()->getCommand().getBuffer());
    }
    TZyVector<CDmsAction*> actions;
    TZyVector<CZyString> tables;
    CZyString name;
    if (n > 0)
    {
        name = queries.get()->get(0).get()->getCommand();
        // The builder appends the implicit commit when it goes.
        CDmsActionListBuilder builder(mDatabase.get(), mConfiguration, mRoleName, static_cast<int>(mode), notifyTables,
                                      -1, actions, tables, named);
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
    ZySyslog::logMsg(sLogMajor, ZySyslog::DEBUG1,
                     "CDmsServiceImpl::requestExecuteUserProc role<%s> sessionHandle<%d> userProc<%s>",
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
                             "CDmsServiceImpl::requestExecuteUserProc role<%s> user proc catalog is null",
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

// Table states, client transactions and the start-up script come with the
// life cycle; until then their requests are refused, never left waiting.
void CDmsServiceImpl::requestGetTableState(CZyBuffer const&) {}

void CDmsServiceImpl::requestSetTableState(CZyBuffer const&, DSYSDmsSql::eTableState) {}

void CDmsServiceImpl::requestBeginTransaction(DSYSDmsSql::eTransactionMode, DSYSDmsSql::SDmsStringVector const&)
{
    unavailable("requestBeginTransaction", CDSYSDmsSqlStub::unblockRequest(), eAnswerExecute);
}

void CDmsServiceImpl::requestCommitTransaction(tZyInt32)
{
    unavailable("requestCommitTransaction", CDSYSDmsSqlStub::unblockRequest(), eAnswerExecute);
}

void CDmsServiceImpl::requestRollbackTransaction(tZyInt32)
{
    unavailable("requestRollbackTransaction", CDSYSDmsSqlStub::unblockRequest(), eAnswerExecute);
}

void CDmsServiceImpl::requestExecuteTransaction(tZyInt32, CZyBuffer const&, CZyBuffer const&)
{
    unavailable("requestExecuteTransaction", CDSYSDmsSqlStub::unblockRequest(), eAnswerExecute);
}

void CDmsServiceImpl::requestExecuteTransactionNR(tZyInt32, CZyBuffer const&, CZyBuffer const&)
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                     "CDmsServiceImpl::requestExecuteTransactionNR role<%s> is not served", mRoleName.getBuffer());
}

void CDmsServiceImpl::requestExecuteTransactionNRResult(tZyInt32)
{
    unavailable("requestExecuteTransactionNRResult", CDSYSDmsSqlStub::unblockRequest(), eAnswerExecute);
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
            // Only while the executor still holds the job may it be touched.
            if (!mJobExecutor->withLiveJob(id, [job] { job->requestCancel(); }))
            {
                result = CDmsResult(Dms::JOB_ALREADY_COMPLETED, CZyString("Job is already completed"));
            }
            else if (!mJobExecutor->cancel(id))
            {
                result = CDmsResult(Dms::CANCEL_FAILED, CZyString("Job could not be canceled"));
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

void CDmsServiceImpl::requestStartupScriptResult()
{
    CDSYSDmsAdministrationStub::responseStartupScriptResult(
        toWire(CDmsResult(Dms::NO_STARTUP_SCRIPT_RESULT, CZyString())), CZyString());
}

namespace
{
DSYSDmsTypes::SDmsResult notServed()
{
    return DSYSDmsTypes::SDmsResult(Dms::SERVICE_UNAVAILABLE, CZyString("Request is not served by this service"));
}
} // namespace

void CDmsServiceImpl::requestExecuteStartupScript()
{
    CDSYSDmsAdministrationStub::responseExecuteStartupScript(notServed(), CZyString());
}

void CDmsServiceImpl::requestSetLocale(CZyString const&, CZyString const&)
{
    CDSYSDmsAdministrationStub::responseSetLocale(notServed());
}

void CDmsServiceImpl::requestSetCollationKeyLevel(tZyInt32)
{
    CDSYSDmsAdministrationStub::responseSetCollationKeyLevel(notServed());
}

void CDmsServiceImpl::requestStartBackup(bool)
{
    CDSYSDmsAdministrationStub::responseBackup(notServed());
}

void CDmsServiceImpl::requestStopBackup()
{
    CDSYSDmsAdministrationStub::responseBackup(notServed());
}

void CDmsServiceImpl::requestRestoreBackup(bool)
{
    CDSYSDmsAdministrationStub::responseRestoreBackup(notServed());
}

void CDmsServiceImpl::requestStopTrace() {}

void CDmsServiceImpl::requestStartTrace(DSYSDmsAdministration::ETraceSetting, CZyString const&) {}

void CDmsServiceImpl::requestStartProfile(DSYSDmsAdministration::ETraceSetting, CZyString const&, tZyInt32) {}

void CDmsServiceImpl::requestStopProfile() {}

void CDmsServiceImpl::requestSetCorruptionHandling(bool) {}

// ---- DSYSOnOff ----

void CDmsServiceImpl::requestTriggerNewState(CZyString const&)
{
    CDSYSOnOffStub::responseTriggerNewState(false);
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
    removeRunningJob(d.jobId, false);
    traceFailure("CSqlJobQueryEvent", d.result);
    int const session = static_cast<int>(d.sessionHandle);
    if (d.jobEventId == eJobExecute)
    {
        answerExecute(session, d.result, CDmsVarRow(EMPTY_VAR_ROW));
    }
    else if (d.jobEventId == eJobSelect)
    {
        answerSelect(session, d.result, d.recordset, d.windowPosition, d.rowCount);
    }
}

void CDmsServiceImpl::processEvent(CSqlJobExecuteEvent const& event)
{
    CSqlJobExecuteEventData const& d = event.getData();
    removeRunningJob(d.jobId, false);
    int const session = static_cast<int>(d.sessionHandle);
    if (d.jobEventId == eJobExecute || d.jobEventId == eJobInternal)
    {
        traceFailure("CSqlJobExecuteEvent", d.result);
        mSessionNotifyTables.erase(session);
        if (d.jobEventId == eJobExecute)
        {
            answerExecute(session, d.result,
                          d.result.getCode() == Dms::OK ? d.lastObjectIds : CDmsVarRow(EMPTY_VAR_ROW));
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
    removeRunningJob(d.jobId, false);
    traceFailure("CSqlJobStandardEvent", d.result);
    if (d.jobEventId == eJobExecute)
    {
        answerExecute(static_cast<int>(d.sessionHandle), d.result, CDmsVarRow(EMPTY_VAR_ROW));
    }
}

void CDmsServiceImpl::processEvent(CSqlJobExecuteUserProcEvent const& event)
{
    CSqlJobUserProcEventData const& d = event.getData();
    removeRunningJob(d.jobId, false);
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
    addToPendingJobs(new CSqlJobQuery(d, mDatabase.get(), isDeferSelect()), static_cast<int>(d.sessionHandle), name,
                     eAnswerSelect);
}

void CDmsServiceImpl::processEvent(CSqlJobPostponeExecuteEvent const& event)
{
    CSqlJobPostponeExecuteEventData const& d = event.getData();
    CZyString const name = takeRunningJobName(d.jobId);
    addToPendingJobs(new CSqlJobExecute(d.sessionHandle, d.jobEventId, mDatabase.get(), d.actions),
                     static_cast<int>(d.sessionHandle), name,
                     d.jobEventId == eJobExecute ? eAnswerExecute : eAnswerNone);
}

void CDmsServiceImpl::processEvent(CSqlJobGetSQLiteInfoEvent const& event)
{
    removeRunningJob(event.getData().jobId, false);
}

void CDmsServiceImpl::processEvent(CSqlJobMemoryUsedEvent const& event)
{
    CSqlJobMemoryEventData const& d = event.getData();
    removeRunningJob(d.jobId, false);
    traceFailure("CSqlJobMemoryUsedEvent", d.result);
    answerAdministration(static_cast<int>(d.sessionHandle), d.result, eAnswerMemoryUsed, d.value);
}

void CDmsServiceImpl::processEvent(CSqlJobMemoryHighWaterEvent const& event)
{
    CSqlJobMemoryEventData const& d = event.getData();
    removeRunningJob(d.jobId, false);
    traceFailure("CSqlJobMemoryHighWaterEvent", d.result);
    answerAdministration(static_cast<int>(d.sessionHandle), d.result, eAnswerMemoryHighWater, d.value);
}

void CDmsServiceImpl::processEvent(CSqlJobMemoryReleaseEvent const& event)
{
    CSqlJobMemoryReleaseEventData const& d = event.getData();
    removeRunningJob(d.jobId, false);
    traceFailure("CSqlJobMemoryReleaseEvent", d.result);
    answerAdministration(static_cast<int>(d.sessionHandle), d.result, eAnswerMemoryRelease, d.released);
}
