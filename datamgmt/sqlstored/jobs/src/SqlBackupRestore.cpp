#include <sqlstored/SqlBackupRestore.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>

#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <unistd.h>

namespace
{
int const sLogMajor = 17;
}

bool CSqlBackupRestore::compressedBackup(ISqlDatabase const& database)
{
    return database.getBackupFileName() == database.getBackupFileName(true) &&
           database.getBackupFileName(true) != database.getBackupFileName(false);
}

CSqlBackupRestore::CSqlBackupRestore(ISqlDatabase& database, char const* job) : mDatabase(database), mJob(job)
{
    mFileOperation = CDmsFileOperation::create(
        database.getBackupFileName(), database.getDatabasePath(),
        compressedBackup(database) ? CDmsFileOperation::MODE_LOAD_COMPRESSED : CDmsFileOperation::MODE_COPY, false,
        true, CDmsFileOperation::sDefaultBufferSize, CZyString::null, CZyString::null);
    // A journal left by the damaged file must not be played into the backup.
    mFileOperation->setRemoveBeforeRename(database.getJournalFileName());
}

CSqlBackupRestore::~CSqlBackupRestore()
{
    if (!mFileOperation.isNull())
    {
        mFileOperation->close();
    }
}

bool CSqlBackupRestore::step(CDmsResult& result)
{
    CZyString const role = CDmsExtendedTraceInfoWriter::getRole();
    if (mFileOperation.isNull())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "%s::execute role<%s> Step: %s", mJob, role.getBuffer(),
                         "eCheckBackupFile");
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "%s::execute role<%s> Corrupted database replaced by back up",
                         mJob, role.getBuffer());
        // 73 when the check kept the restored file, 74 when it emptied the database.
        result = mDatabase.verifyRestoredDatabase();
        return true;
    }
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "%s::execute role<%s> Step: %s", mJob, role.getBuffer(), "eRestore");
    CDmsResult copy;
    bool const copied = mFileOperation->process(copy);
    if (copied || copy.getCode() != Dms::OK)
    {
        mFileOperation->close();
        mFileOperation = static_cast<CDmsFileOperation*>(nullptr);
    }
    if (copy.getCode() == Dms::OK)
    {
        return false;
    }
    CZyString const path = mDatabase.getDatabasePath();
    errno = 0;
    if (::unlink(path.getBuffer()) != 0 && errno != ENOENT)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "%s::execute role<%s> Could not remove database file: '%s', errno: %d", mJob, role.getBuffer(),
                         path.getBuffer(), errno);
    }
    result = CDmsResult(Dms::DATABASE_REPLACED, CZyString());
    ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "%s::execute role<%s> Corrupted database is substituted by empty DB",
                     mJob, role.getBuffer());
    return true;
}
