#include <sqlstored/SqlJobExecute.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <corekit/ZySyslog.hpp>

#include <cstring>

CZyClassID const CSqlJobExecuteEvent::sClassID("CSqlJobExecuteEvent");
CZyClassID const CSqlJobPostponeExecuteEvent::sClassID("CSqlJobPostponeExecuteEvent");

namespace
{
int const sLogMajor = 17;
}

CSqlJobExecute::CSqlJobExecute(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database,
                               TZyVector<CDmsAction*> const& actions)
    : CSqlJobBase(sessionHandle, jobEventId, database), mActions(actions), mStep(eStart), mSchemaChanged(false),
      mActionCount(static_cast<int>(actions.size())), mLastCompleted(-1), mAnswered(false)
{
}

CSqlJobExecute::~CSqlJobExecute()
{
    discardActions();
}

char const* CSqlJobExecute::stepName(int step)
{
    switch (step)
    {
    case eStart:
        return "eStart";
    case eFinish:
        return "eFinish";
    case eRestore:
        return "eRestore";
    case eCheckBackupFile:
        return "eCheckBackupFile";
    default:
        return "?";
    }
}

void CSqlJobExecute::discardActions()
{
    for (CDmsAction* action : mActions)
    {
        delete action;
    }
    mActions.clear();
}

void CSqlJobExecute::cancel()
{
    setCancelRequested();
}

void CSqlJobExecute::requestCancel()
{
    mLock.lock();
    setCancelRequested();
    if (!isStarted() && !mAnswered)
    {
        mAnswered = true;
        mResult = SqlJobs::canceledResult();
        sendResult(false);
    }
    mLock.unlock();
}

void CSqlJobExecute::isinterrupt()
{
    if (mResult.getCode() != Dms::OK)
    {
        mStep = eFinish;
    }
    else if (isCancelRequested())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CSqlJobExecute role<%s> aborted by user request.",
                         CDmsExtendedTraceInfoWriter::getRole().getBuffer());
        mResult = CDmsResult(Dms::CANCELED_BY_USER, CZyString("CSqlJobExecute aborted by user request"));
        mStep = eFinish;
    }
}

void CSqlJobExecute::sendResult(bool onWorker)
{
    CSqlJobExecuteEventData data;
    fillEventData(data);
    data.tables = mTables;
    // Off the worker the connection is not read: a cancelled job that never
    // ran reports no ids and leaves waiting jobs where they are.
    data.noTransaction = false;
    if (onWorker && mpDatabase != nullptr)
    {
        data.lastObjectIds = mpDatabase->getLastObjectIdRow();
        data.noTransaction = !mpDatabase->isTransactionActive();
    }
    data.schemaChanged = mSchemaChanged;
    CSqlJobExecuteEvent::post(data);
}

bool CSqlJobExecute::execute(int&)
{
    mLock.lock();
    if (mAnswered)
    {
        // Cancelled before it began: requestCancel has answered.
        mLock.unlock();
        discardActions();
        return true;
    }
    setStarted();
    mLock.unlock();

    CZyString const role = CDmsExtendedTraceInfoWriter::getRole();
    isinterrupt();
    switch (mStep)
    {
    case eStart:
    {
        if (mActions.empty())
        {
            mStep = eFinish;
            return false;
        }
        CDmsAction* const action = mActions[0];
        if (!action->eval(mpDatabase))
        {
            mResult = action->getResult();
            if (mResult.getCode() == Dms::OTHER_TRANSACTION_RUNNING)
            {
                CSqlJobPostponeExecuteEventData data;
                mResult = CDmsResult(Dms::OK, CZyString::null);
                fillEventData(data);
                data.actions = mActions;
                mActions.clear();
                CSqlJobPostponeExecuteEvent::post(data);
                mStep = eStart;
                return true;
            }
        }
        else
        {
            ++mLastCompleted;
            mResult = action->getResult();
            mSchemaChanged = mSchemaChanged || action->changesSchema();
            delete action;
            mActions.erase(mActions.begin());
        }
        if (mResult.getCode() == Dms::DATABASE_CORRUPTED)
        {
            mResult = CDmsResult(Dms::OK, CZyString::null);
            mRestore.reset(new CSqlBackupRestore(*mpDatabase, "CSqlJobExecute"));
            mStep = eRestore;
        }
        return false;
    }
    case eRestore:
        if (mRestore->step(mResult))
        {
            mRestore.reset();
            mStep = eFinish;
        }
        return false;
    default:
        if (mResult.getCode() == Dms::OK && mSchemaChanged)
        {
            mTables.clear();
            if (!mpDatabase->getTableList(mTables))
            {
                mResult = mpDatabase->getLastError();
            }
        }
        if (mResult.getCode() != Dms::OK)
        {
            discardActions();
        }
        if (!mActions.empty())
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                             "CSqlJobExecute assertion: Logical error occured during execution. Possible memory leak.");
        }
        if (!(mActionCount == 0 && mLastCompleted < 0) &&
            !(mLastCompleted + 1 == mActionCount && mResult.getCode() == Dms::OK))
        {
            ZySyslog::logMsg(
                sLogMajor, ZySyslog::INFO,
                "CSqlJobExecute::showActionExecutionResult %d from %d action(s) executed, %d action failed",
                mLastCompleted + 1, mActionCount, mLastCompleted);
        }
        mLock.lock();
        mAnswered = true;
        mLock.unlock();
        sendResult(true);
        mStep = eStart;
        return true;
    }
}
