#include <sqlstored/SqlJobBackup.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/SqlDatabase.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <mutex>

CZyClassID const CSqlJobBackupEvent::sClassID("CSqlJobBackupEvent");

namespace
{
CZyTraceScopeDef sTraceExecute("imp_sys_data_pf_dms_src_server_jobs_CSqlJobBackup", "execute");
} // namespace

CSqlJobBackup::CSqlJobBackup(std::uint32_t sessionHandle, std::uint32_t jobEventId, ISqlDatabase* database,
                             bool compress)
    : CSqlJobSelfAnswering(sessionHandle, jobEventId, database), mStep(0), mCompress(compress)
{
}

// A backup that did not finish leaves no temporary file: the file
// operation removes it when the job lets it go.
CSqlJobBackup::~CSqlJobBackup() {}

bool CSqlJobBackup::execute(int&)
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    if (mAnsweredBeforeStart)
    {
        // Cancelled before its start and answered then: the request is not
        // answered a second time.
        return true;
    }
    setStarted();
    if (mStep == 0)
    {
        mResult = CDmsResult(Dms::OK, CZyString());
    }
    if (mResult.getCode() != Dms::OK)
    {
        mStep = 3;
    }
    else if (isCancelRequested())
    {
        mResult = CDmsResult(Dms::ABORTED_BY_USER, CZyString("Backup aborted by user request"));
        mStep = 3;
    }
    CZyTraceScope(sTraceExecute)
        .sendFormattedMessage("CSqlJobBackup::execute role<%s> Step %d",
                              CDmsExtendedTraceInfoWriter::getRole().getBuffer(), mStep);
    switch (mStep)
    {
    case 0:
        if (!isDatabaseOpen())
        {
            mResult = CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString("Database is not opened"));
        }
        else if (mpDatabase->isTransactionActive())
        {
            // The file may hold pages of a transaction not yet committed.
            mResult = CDmsResult(Dms::OTHER_TRANSACTION_RUNNING,
                                 CZyString("Backup not possible while a transaction is open"));
        }
        mStep = 1;
        return false;
    case 1:
        mFileOperation = CDmsFileOperation::create(
            mpDatabase->getDatabasePath(), mpDatabase->getBackupFileName(mCompress),
            mCompress ? CDmsFileOperation::MODE_SAVE_COMPRESSED : CDmsFileOperation::MODE_COPY, false, false,
            CDmsFileOperation::sDefaultBufferSize, CZyString(), CZyString());
        mStep = 2;
        return false;
    case 2:
    {
        CDmsResult copy(Dms::OK, CZyString());
        if (mFileOperation->process(copy))
        {
            mStep = 3;
        }
        if (copy.getCode() != Dms::OK)
        {
            mResult = CDmsResult(Dms::BACKUP_COPY_FAILED, copy.getText());
        }
        return false;
    }
    default:
        mFileOperation = static_cast<CDmsFileOperation*>(nullptr);
        sendResult();
        mStep = 0;
        return true;
    }
}

void CSqlJobBackup::sendResult()
{
    CSqlJobEventData data;
    fillEventData(data);
    CSqlJobBackupEvent::post(data);
}
