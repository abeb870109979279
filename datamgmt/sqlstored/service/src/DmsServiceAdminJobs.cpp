// The administration requests that run as backup, restore, collation and
// trace-control jobs, and the outcomes of those jobs.
#include <sqlstored/DmsServiceImpl.hpp>
#include <sqlstored/DmsStringUtilities.hpp>
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlJobTraceControl.hpp>

namespace
{
char const* const sBackupJobName = "BACKUP_JOB_NAME";

DSYSDmsTypes::SDmsResult wireResult(CDmsResult const& result)
{
    return DSYSDmsTypes::SDmsResult(result.getCode(), result.getText());
}

void traceJobFailure(char const* eventName, CDmsResult const& result)
{
    if (result.getCode() != Dms::OK)
    {
        CDmsStringUtilities::handleErrorOutput((CZyString("processEvent of ") + CZyString(eventName)).getBuffer(),
                                               result.getCode(), result.getText());
    }
}
} // namespace

// ---- backup and restore ----

void CDmsServiceImpl::requestStartBackup(bool compressed)
{
    CDmsResult const state = checkOnOffState();
    if (state.getCode() != Dms::OK)
    {
        CDSYSDmsAdministrationStub::responseBackup(wireResult(state));
        return;
    }
    if (mBackupJob != nullptr)
    {
        CDSYSDmsAdministrationStub::responseBackup(
            wireResult(CDmsResult(Dms::JOB_NOT_STARTED, CZyString("Backup currently is ongoing"))));
        return;
    }
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    CSqlJobBackup* const job =
        new CSqlJobBackup(static_cast<std::uint32_t>(session), eJobExecute, mDatabase.get(), compressed);
    mBackupJob = job;
    if (executeAndTrackJob(job, session, CZyString(sBackupJobName), eAnswerBackup) == CZyJobID::invalid)
    {
        mBackupJob = nullptr;
    }
}

void CDmsServiceImpl::requestRestoreBackup(bool compressed)
{
    if (mBackupJob != nullptr)
    {
        CDSYSDmsAdministrationStub::responseRestoreBackup(
            wireResult(CDmsResult(Dms::JOB_NOT_STARTED, CZyString("Backup currently is ongoing"))));
        return;
    }
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    CSqlJobRestoreBackup* const job = new CSqlJobRestoreBackup(static_cast<std::uint32_t>(session), eJobExecute,
                                                               mDatabase.get(), mConfiguration, compressed);
    mBackupJob = job;
    if (executeAndTrackJob(job, session, CZyString(sBackupJobName), eAnswerRestore) == CZyJobID::invalid)
    {
        mBackupJob = nullptr;
    }
}

// Stops a backup or a restore; the stopped job answers its own request.
void CDmsServiceImpl::requestStopBackup()
{
    if (mBackupJob == nullptr)
    {
        CDSYSDmsAdministrationStub::responseBackup(
            wireResult(CDmsResult(Dms::JOB_NOT_STARTED, CZyString("Job could not be started"))));
        return;
    }
    CSqlJobBase* const job = mBackupJob;
    CZyJobID id = CZyJobID::invalid;
    for (SPendingJob const& entry : mRunningJobs)
    {
        if (entry.job == job)
        {
            id = entry.id;
        }
    }
    mBackupJob = nullptr;
    removeRunningJob(id, false);
    // Only while the executor still holds the job may it be touched.
    bool const cancelled = mJobExecutor->cancelLiveJob(id, [job] { job->requestCancel(); });
    CDSYSDmsAdministrationStub::responseBackup(
        wireResult(cancelled ? CDmsResult(Dms::ABORTED_BY_USER, CZyString("Job canceled by user request"))
                             : CDmsResult(Dms::CANCEL_FAILED, CZyString("Job could not be canceled"))));
}

bool CDmsServiceImpl::settleBackupJob(CSqlJobEventData const& data, char const* eventName)
{
    for (SPendingJob const& entry : mRunningJobs)
    {
        if (entry.id == data.jobId && entry.job == mBackupJob)
        {
            mBackupJob = nullptr;
        }
    }
    if (!settleJob(data.jobId))
    {
        return false;
    }
    traceJobFailure(eventName, data.result);
    return data.jobEventId == eJobExecute;
}

void CDmsServiceImpl::processEvent(CSqlJobBackupEvent const& event)
{
    CSqlJobEventData const& d = event.getData();
    if (settleBackupJob(d, "CSqlJobBackupEvent"))
    {
        answer(static_cast<int>(d.sessionHandle), eAnswerBackup, d.result);
    }
}

void CDmsServiceImpl::processEvent(CSqlJobRestoreBackupEvent const& event)
{
    CSqlJobRestoreBackupEventData const& d = event.getData();
    if (settleBackupJob(d, "CSqlJobRestoreBackupEvent"))
    {
        answer(static_cast<int>(d.sessionHandle), eAnswerRestore, d.result);
        if (d.result.getCode() == Dms::OK)
        {
            announceRestoredTables(d.tables);
        }
    }
}

// ---- collations ----

void CDmsServiceImpl::requestSetCollationKeyLevel(tZyInt32 level)
{
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    if (!refuseCollationRequest(session, eAnswerCollationLevel))
    {
        // Tracked, so an on/off time-out that drops it still answers it.
        executeAndTrackJob(new CSqlJobChangeCollationSetting(static_cast<std::uint32_t>(session), mDatabase.get(),
                                                             mConfiguration, level),
                           session, CZyString(), eAnswerCollationLevel);
    }
}

void CDmsServiceImpl::requestSetLocale(CZyString const& locale, CZyString const& countryCode)
{
    int const session = CDSYSDmsAdministrationStub::unblockRequest();
    if (!refuseCollationRequest(session, eAnswerLocale))
    {
        executeAndTrackJob(new CSqlJobChangeCollationSetting(static_cast<std::uint32_t>(session), mDatabase.get(),
                                                             mConfiguration, locale, countryCode),
                           session, CZyString(), eAnswerLocale);
    }
}

void CDmsServiceImpl::processEvent(CSqlJobChangeCollationSettingEvent const& event)
{
    CSqlJobChangeCollationSettingEventData const& d = event.getData();
    if (!settleJob(d.jobId))
    {
        return;
    }
    traceJobFailure("CSqlJobChangeCollationSettingEvent", d.result);
    answer(static_cast<int>(d.sessionHandle),
           d.mode == CSqlJobChangeCollationSetting::MODE_LEVEL ? eAnswerCollationLevel : eAnswerLocale, d.result);
}

// ---- SQL trace and profile: no answers ----

void CDmsServiceImpl::requestStartTrace(DSYSDmsAdministration::ETraceSetting setting, CZyString const& prefix)
{
    if (checkOnOffState().getCode() == Dms::OK)
    {
        executeJob(new CSqlJobTraceControl(mSqliteDatabase, static_cast<int>(setting), prefix));
    }
}

void CDmsServiceImpl::requestStopTrace()
{
    executeJob(new CSqlJobTraceControl(mSqliteDatabase, CSqlJobTraceControl::STOP_TRACING));
}

void CDmsServiceImpl::requestStartProfile(DSYSDmsAdministration::ETraceSetting setting, CZyString const& prefix,
                                          tZyInt32 timeout)
{
    if (checkOnOffState().getCode() == Dms::OK)
    {
        executeJob(new CSqlJobTraceControl(mSqliteDatabase, static_cast<int>(setting), prefix, timeout));
    }
}

void CDmsServiceImpl::requestStopProfile()
{
    executeJob(new CSqlJobTraceControl(mSqliteDatabase, CSqlJobTraceControl::STOP_PROFILING));
}
