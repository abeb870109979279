// Client transactions of DSYSDmsSql.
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
CZyTraceScopeDef sTraceExecuteTransaction(kTraceScope, "executeTransaction");
CZyTraceScopeDef sTraceRequestBeginTransaction(kTraceScope, "requestBeginTransaction");
CZyTraceScopeDef sTraceRequestCommitTransaction(kTraceScope, "requestCommitTransaction");
CZyTraceScopeDef sTraceRequestExecuteTransactionNRResult(kTraceScope, "requestExecuteTransactionNRResult");
CZyTraceScopeDef sTraceRequestRollbackTransaction(kTraceScope, "requestRollbackTransaction");
CZyTraceScopeDef sTraceRollbackAndCancelAll(kTraceScope, "rollbackAndCancelAll");
CZyTraceScopeDef sTraceRollbackAndFinishAll(kTraceScope, "rollbackAndFinishAll");

// Any name other than the begin and commit requests gets the rollback scope, so a new kind of
// request needs its own branch here.
CZyTraceScopeDef const& transactionPoint(char const* request)
{
    if (std::strcmp(request, "requestBeginTransaction") == 0)
    {
        return sTraceRequestBeginTransaction;
    }
    return std::strcmp(request, "requestCommitTransaction") == 0 ? sTraceRequestCommitTransaction
                                                                 : sTraceRequestRollbackTransaction;
}
} // namespace

// ---- client transactions ----

bool CDmsServiceImpl::checkExecuteAllowed(int session)
{
    // The on/off state is checked for every session, and a refusal is answered or recorded here.
    // Callers just return on false and must not respond a second time.
    CDmsResult const state = checkOnOffState();
    if (state.getCode() != Dms::OK)
    {
        respondOrRecord(state, session);
        return false;
    }
    // Session -1 stands for a statement sent without a response. Statements with a response are
    // not held back by an earlier recorded failure.
    if (session == -1 && mTransactionNRResult.getCode() != Dms::OK)
    {
        // After a failed unanswered statement the next ones are not run.
        respondOrRecord(mTransactionNRResult, -1);
        return false;
    }
    return true;
}

// The single exit for results that no job will deliver. For session -1 the result is kept in
// mTransactionNRResult, where requestExecuteTransactionNRResult reads it; otherwise the requester
// gets it with an empty row.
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

// Turns the query into actions and collects the names of the tables it changes. The actions belong
// to the caller, who has to delete them when the result is not OK, since the list may be partly
// filled by then.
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

// Wraps the actions in a job for the given session. The withResponse flag sets both the job kind
// and the answer kind, so a statement without a response runs as an internal job and its session
// of -1 is never answered.
void CDmsServiceImpl::postExecuteJob(int session, TZyVector<CDmsAction*> const& actions, CZyString const& name,
                                     bool withResponse)
{
    CSqlJobExecute* const job = new CSqlJobExecute(static_cast<std::uint32_t>(session),
                                                   withResponse ? eJobExecute : eJobInternal, mDatabase.get(), actions);
    executeAndTrackJob(job, session, name, withResponse ? eAnswerExecute : eAnswerNone);
}

// Shared path of begin, commit and rollback: release the request, check that it may run, build the
// actions, then post a job that answers later. Each early return after the release has already
// sent its answer, so one request gets one response.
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
    // Only begin passes true. It clears the failure recorded by an earlier transaction, which
    // would otherwise keep blocking statements without a response. This comes after the check, so
    // a refused begin leaves the record alone.
    if (resetNRResult)
    {
        mTransactionNRResult = CDmsResult(Dms::OK, CZyString());
    }
    // The tables the transaction's statements changed: a commit announces
    // them when it succeeds, begin and rollback forget them.
    TZyVector<CZyString> transactionTables;
    // The swap empties mTransactionTables for the next transaction. A request refused by
    // checkExecuteAllowed returns earlier and leaves the list as it was.
    transactionTables.swap(mTransactionTables);
    TZyVector<CDmsAction*> actions;
    TZyVector<CZyString> changed;
    CDmsResult const result =
        createTransactionActions(transactionId, query, mode, tables, actions, changed, CZyBuffer());
    // An empty action list is answered here even with an OK result, because there is no job that
    // could deliver the answer.
    if (actions.empty() || result.getCode() != Dms::OK)
    {
        deleteActions(actions);
        respondOrRecord(result, session);
        return;
    }
    // Stored before the job is posted, so that finishSessionNotifications finds the names however
    // soon the job ends. A transaction without changed tables leaves no entry and causes no
    // notifications.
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

// Runs one statement, with or without a response. After a successful build the changed tables are
// added to mTransactionTables, where the next commit picks them up.
void CDmsServiceImpl::executeTransaction(tZyInt32 transactionId, CZyBuffer const& queryBuffer,
                                         CZyBuffer const& parameters, bool withResponse)
{
    CDmsQuery const query(CDmsQueryImpl::create(queryBuffer));
    bool const valid = query.get() != nullptr && query.get()->isValid();
    CZyString const command = valid ? query.get()->getCommand() : CZyString();
    // The request is released before the query is judged, so that even a malformed one has a
    // session to answer. Without a response there is nothing to release, and -1 makes later
    // results go to mTransactionNRResult.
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
    // Each table is kept once, however many statements touch it, so a commit announces it once.
    // The names are added when the job is posted, without waiting for its outcome.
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
    // Reading the result does not clear it. After a failure, further statements without a response
    // stay blocked until a begin resets it.
    answerExecute(session, mTransactionNRResult, CDmsVarRow(EMPTY_VAR_ROW));
}

// Prepares for a stop without cancelling running jobs. What happens to the waiting jobs depends on
// whether a transaction is open: without one they are submitted, with one they are discarded and
// the transaction is rolled back.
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
    // Waiting jobs have not been handed to the executor, so they are deleted here. The pointers
    // are cleared before dropRequests gets the list, so it never sees a deleted job.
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

// The harder stop: running jobs are asked to cancel, waiting ones are deleted, and an open
// transaction is rolled back before the database is closed. Without an open transaction no job is
// posted, so the database is not closed here.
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
        // Marks the job as answered, because it may still report after dropRequests has dealt with
        // its requester.
        mAnsweredJobs.push_back(entry.id);
    }
    mJobExecutor->cancelAll();
    // Running jobs are only forgotten, not deleted as the waiting ones below are, since they may
    // still be executing.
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
        // The rollback stands ahead of the close in the list, so the transaction ends while the
        // database is still open.
        TZyVector<CDmsAction*> actions;
        actions.push_back(new CDmsActionRollbackTransaction());
        actions.push_back(new CDmsActionCloseDatabase());
        executeJob(new CSqlJobExecute(0u, eJobInternal, mDatabase.get(), actions));
    }
}
