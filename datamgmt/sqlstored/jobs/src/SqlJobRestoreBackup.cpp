#include <sqlstored/SqlJobRestoreBackup.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <corekit/ZySyslog.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

CZyClassID const CSqlJobRestoreBackupEvent::sClassID("CSqlJobRestoreBackupEvent");

namespace
{
int const sLogMajor = 17;
CZyTraceScopeDef sTraceExecute("imp_sys_data_pf_dms_src_server_jobs_CSqlJobRestoreBackup", "execute");

enum EStep
{
    eCheckBackup = 0,
    eStartCopy = 1,
    eCopy = 2,
    eReopen = 3,
    eReport = 4
};
} // namespace

CSqlJobRestoreBackup::CSqlJobRestoreBackup(std::uint32_t sessionHandle, std::uint32_t jobEventId,
                                           ISqlDatabase* database, IDmsServiceConfiguration* configuration,
                                           bool compressed)
    : CSqlJobSelfAnswering(sessionHandle, jobEventId, database,
                           CDmsResult(Dms::ABORTED_BY_USER, CZyString("Request was canceled on user request"))),
      mStep(eCheckBackup), mCompressed(compressed), mpConfiguration(configuration)
{
}

bool CSqlJobRestoreBackup::execute(int&)
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    if (mAnsweredBeforeStart)
    {
        // Cancelled before its start and answered then: the request is not
        // answered a second time.
        return true;
    }
    CZyString const role = CDmsExtendedTraceInfoWriter::getRole();
    if (mStep == eCheckBackup)
    {
        mResult = CDmsResult(Dms::OK, CZyString());
    }
    if (mResult.getCode() != Dms::OK)
    {
        mStep = eReport;
    }
    else if (isCancelRequested())
    {
        mResult = CDmsResult(Dms::ABORTED_BY_USER, CZyString("Backup aborted by user request"));
        mStep = eReport;
    }
    CZyTraceScope(sTraceExecute)
        .sendFormattedMessage("CSqlJobRestoreBackup::execute role<%s> Step: %d", role.getBuffer(), mStep);
    switch (mStep)
    {
    case eCheckBackup:
    {
        setStarted();
        CZyString const backup = mpDatabase->getBackupFileName(mCompressed);
        struct stat st;
        errno = 0;
        bool const exists = ::stat(backup.getBuffer(), &st) == 0;
        if (!exists || !S_ISREG(st.st_mode))
        {
            // A directory or device under the backup's name counts as missing.
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                             "CSqlJobRestoreBackup::execute role<%s> Backup file '%s' is not available, errno: %d",
                             role.getBuffer(), backup.getBuffer(), exists ? 0 : errno);
            mResult = CDmsResult(Dms::BACKUP_NOT_AVAILABLE, CZyString("Backup file path is not available"));
            mStep = eReport;
            return false;
        }
        mResult = mpDatabase->isOpen() ? mpDatabase->close()
                                       : CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString("Database is not opened"));
        mStep = eStartCopy;
        return false;
    }
    case eStartCopy:
        mFileOperation = CDmsFileOperation::create(
            mpDatabase->getBackupFileName(mCompressed), mpDatabase->getDatabasePath(),
            mCompressed ? CDmsFileOperation::MODE_LOAD_COMPRESSED : CDmsFileOperation::MODE_COPY, false, true,
            CDmsFileOperation::sDefaultBufferSize, CZyString(), CZyString());
        // An old journal must not meet the restored file.
        mFileOperation->setRemoveBeforeRename(mpDatabase->getJournalFileName());
        mStep = eCopy;
        return false;
    case eCopy:
    {
        CDmsResult copy(Dms::OK, CZyString());
        if (mFileOperation->process(copy))
        {
            mFileOperation->close();
            mFileOperation = static_cast<CDmsFileOperation*>(nullptr);
            mStep = eReopen;
        }
        if (copy.getCode() != Dms::OK)
        {
            mResult = CDmsResult(Dms::BACKUP_COPY_FAILED, copy.getText());
        }
        return false;
    }
    case eReopen:
        if (mpDatabase->openWithConfiguration(mpConfiguration, mTables).getCode() == Dms::DATABASE_CORRUPTED)
        {
            CZyString const path = mpDatabase->getDatabasePath();
            errno = 0;
            if (::unlink(path.getBuffer()) != 0)
            {
                ZySyslog::logMsg(
                    sLogMajor, ZySyslog::ERROR,
                    "CSqlJobRestoreBackup::execute role<%s> Could not remove database file: '%s', errno: %d",
                    role.getBuffer(), path.getBuffer(), errno);
            }
            mResult = CDmsResult(Dms::DATABASE_REPLACED, CZyString());
        }
        mStep = eReport;
        return false;
    default:
        sendResult();
        mStep = eCheckBackup;
        return true;
    }
}

void CSqlJobRestoreBackup::sendResult()
{
    CSqlJobRestoreBackupEventData data;
    fillEventData(data);
    data.tables = mTables;
    CSqlJobRestoreBackupEvent::post(data);
}
