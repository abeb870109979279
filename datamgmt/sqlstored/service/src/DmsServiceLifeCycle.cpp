// Start-up scripts, DSYSOnOff and the life cycle, with the job outcomes.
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
CZyTraceScopeDef sTraceEnterShutdown(kTraceScope, "enterShutdown");
CZyTraceScopeDef sTraceEnterSuspended(kTraceScope, "enterSuspended");
CZyTraceScopeDef sTraceProcessEvent(kTraceScope, "processEvent");
CZyTraceScopeDef sTraceRequestTriggerNewState(kTraceScope, "requestTriggerNewState");
CZyTraceScopeDef sTraceSetNextState(kTraceScope, "setNextState");

// The on/off time-out without configuration.
unsigned int const sDefaultStateChangeTimeoutMs = 400u;
} // namespace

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
