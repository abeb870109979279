// The check file, file validation, corruption handling and the checks of a restored database.
#include <sqlstored/SqlDatabase.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/SqlProfile.hpp>
#include <sqlstored/SqlTrace.hpp>
#include <sqlstored/SqlTraceRegistry.hpp>
#include <sqlstored/SqlUserDefinedFunctions.hpp>

#include "SqlDatabaseInternal.hpp"

#include <corekit/ZySyslog.hpp>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>

using namespace SqlDatabaseInternal;

CZyString CSqlDatabase::getCheckFileName() const
{
    return getDatabasePath() + CZyString(".check");
}

// SQLite puts this same suffix on a database's file name for its rollback journal, so the text has
// to stay exactly as it is.
CZyString CSqlDatabase::getJournalFileName() const
{
    return getDatabasePath() + CZyString("-journal");
}

// The backup lies beside the image when an image path is set, otherwise beside mPath. With no
// image path and mPath "/d/a.db", the compressed name is "/d/a.db.backup.gz".
CZyString CSqlDatabase::getBackupFileName(bool compressed) const
{
    CZyString name;
    {
        // The lock covers just the choice and copy of the path; the suffixes go onto the local
        // copy after it is released.
        std::lock_guard<std::mutex> const guard(mLocationLock);
        name = mImagePath.isEmpty() ? mPath : mImagePath;
    }
    name.append(".backup");
    if (compressed)
    {
        name.append(".gz");
    }
    return name;
}

// Returns the size of the check file in bytes, or -1 on failure. Zero means the file is new or
// empty; a larger value means an earlier run left states that readCheckState() can fetch. O_APPEND
// puts each write at the end, wherever readCheckState() has moved the offset.
int CSqlDatabase::openCheckFile()
{
    if (mCheckFd >= 0)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                         "CSqlDatabase::openCheckFile role<%s> Check file is already opened and will be closed",
                         mName.getBuffer());
        ::close(mCheckFd);
        mCheckFd = -1;
    }
    CZyString const name = getCheckFileName();
    // Every state reaches the medium before the call returns.
    mCheckFd = ::open(name.getBuffer(), O_RDWR | O_APPEND | O_DSYNC | O_CREAT | O_CLOEXEC, 0600);
    if (mCheckFd < 0)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::openCheckFile role<%s> Could not open/create check file: '%s', errno: %d",
                         mName.getBuffer(), name.getBuffer(), errno);
        return -1;
    }
    struct stat st;
    if (fstat(mCheckFd, &st) != 0)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::openCheckFile role<%s> Could not get check file status: '%s', errno: %d",
                         mName.getBuffer(), name.getBuffer(), errno);
        return -1;
    }
    return static_cast<int>(st.st_size);
}

// With truncate the new state replaces the recorded history; without it the state is appended and
// becomes the last byte, which is the one readCheckState() returns.
void CSqlDatabase::writeCheckState(int state, bool truncate)
{
    // Set before the file is touched, so handleCorruption() and verifyRestoredDatabase() decide on
    // the latest state even if writing it fails.
    mLastWrittenState = state;
    if (truncate && (ftruncate(mCheckFd, 0) != 0 || lseek(mCheckFd, 0, SEEK_SET) != 0))
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::writeCheckState role<%s> Could not truncate check file, errno: %d",
                         mName.getBuffer(), errno);
        return;
    }
    if (mCheckFd >= 0)
    {
        // A state takes one byte on disk, so it must lie in 0 to 255; 256 would be read back as 0.
        unsigned char const byte = static_cast<unsigned char>(state);
        if (::write(mCheckFd, &byte, 1u) != 1)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                             "CSqlDatabase::writeCheckState role<%s> Could not write one byte to check file, errno: %d",
                             mName.getBuffer(), errno);
        }
    }
}

// Returns the most recent state as 0 to 255, or -1 on error, so the two cannot be confused. An
// empty file also gives -1, because seeking one byte before its end fails.
int CSqlDatabase::readCheckState()
{
    if (lseek(mCheckFd, -1, SEEK_END) < 0)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::readCheckState role<%s> Error while seeking check file, errno: %d",
                         mName.getBuffer(), errno);
        return -1;
    }
    unsigned char byte = 0;
    if (::read(mCheckFd, &byte, 1u) != 1)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::readCheckState role<%s> Error while reading a byte from check file, errno: %d",
                         mName.getBuffer(), errno);
        return -1;
    }
    return byte;
}

// Leaves a single byte, the final state, in the file. This needs an open descriptor, which
// verifyRestoredDatabase() tests for before it calls.
void CSqlDatabase::closeCheckFile(int state)
{
    writeCheckState(state, true);
    if (::close(mCheckFd) != 0)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::closeCheckFile role<%s> Check file closing error, errno: %d", mName.getBuffer(),
                         errno);
    }
    mCheckFd = -1;
}

// Tests just whether the file can be opened for reading, not what it contains. Returns 0 if so, -1
// if the file does not exist, and otherwise the positive errno, for instance EACCES.
int CSqlDatabase::checkFile(CZyString const& path) const
{
    errno = 0;
    int const fd = ::open(path.getBuffer(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // Saved at once, since the logging call may change errno before the return value is worked
        // out.
        int const error = errno;
        ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                         "CSqlDatabase::checkFile role<%s> Could not open file: '%s', errno: %d", mName.getBuffer(),
                         path.getBuffer(), error);
        return (error == 0 || error == ENOENT) ? -1 : error;
    }
    if (::close(fd) != 0)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                         "CSqlDatabase::checkFile role<%s> Could not close file: '%s', errno: %d", mName.getBuffer(),
                         path.getBuffer(), errno);
    }
    return 0;
}

// Adds deletion to checkFile(). For EUCLEAN the file is unlinked and reported as -1, the same as a
// missing file, even if the unlink fails. Other errors are returned unchanged and the file is
// kept.
int CSqlDatabase::validateFile(CZyString const& path) const
{
    int const r = checkFile(path);
    if (r == 0 || r == -1)
    {
        return r;
    }
    ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR, "CSqlDatabase::validateFile role<%s> Corrupted file detected: '%s'",
                     mName.getBuffer(), path.getBuffer());
    // The file system reports the file itself corrupt.
    if (r == EUCLEAN)
    {
        if (::unlink(path.getBuffer()) != 0)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                             "CSqlDatabase::validateFile role<%s> Could not remove corrupted file", mName.getBuffer());
        }
        return -1;
    }
    return r;
}

void CSqlDatabase::removeDatabase()
{
    // The observer is told first, while the files are still in place.
    if (mObserver != nullptr)
    {
        mObserver->onDatabaseRemoved(mPath, mName);
    }
    if (!mImagePath.isEmpty())
    {
        struct stat st;
        CZyString destination;
        // One image is removed at most: the main one if it is a regular file, else the alternative
        // one. A missing path or a directory does not qualify.
        if (stat(mImagePath.getBuffer(), &st) == 0 && S_ISREG(st.st_mode))
        {
            destination = mImagePath;
        }
        else if (!mAlternativeImagePath.isEmpty() && stat(mAlternativeImagePath.getBuffer(), &st) == 0 &&
                 S_ISREG(st.st_mode))
        {
            destination = mAlternativeImagePath;
        }
        if (!destination.isEmpty())
        {
            char const* const suffixes[] = {"", "-journal", ".check"};
            for (char const* suffix : suffixes)
            {
                CZyString const file = destination + CZyString(suffix);
                ZySyslog::logMsg(sLogMajor, ZySyslog::INFO,
                                 "CSqlDatabase::removeDatabase role<%s> Remove destination file: '%s'",
                                 mName.getBuffer(), file.getBuffer());
                // The journal and check file need not exist, so ENOENT is no error here.
                if (::unlink(file.getBuffer()) != 0 && errno != ENOENT)
                {
                    ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                                     "CSqlDatabase::removeDatabase role<%s> Could not remove file, errno: %d",
                                     mName.getBuffer(), errno);
                }
            }
        }
    }
    CZyString const journal = getJournalFileName();
    if (::unlink(journal.getBuffer()) != 0 && errno != ENOENT)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::removeDatabase role<%s>  Could not delete journal file: '%s', errno: %d",
                         mName.getBuffer(), journal.getBuffer(), errno);
    }
    // The database stays as an empty file.
    int const fd = ::open(mPath.getBuffer(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The open call has already done the work through O_CREAT and O_TRUNC. The zero length it
    // leaves is what emptyWithBackup() looks for.
    if (fd >= 0)
    {
        ::close(fd);
    }
}

// The observer hears of the removal before the unlink, and so also when the unlink then fails.
void CSqlDatabase::removeBackup()
{
    CZyString const backup = getBackupFileName();
    if (mObserver != nullptr)
    {
        mObserver->onBackupRemoved(backup, mName);
    }
    if (::unlink(backup.getBuffer()) != 0)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::removeBackup role<%s> Could not remove backup file: '%s', errno: %d",
                         mName.getBuffer(), backup.getBuffer(), errno);
    }
}

// Clears the damaged database and records what can follow in mLastResultCode: DATABASE_CORRUPTED
// when a backup can be opened, DATABASE_REPLACED when the database starts again empty.
// verifyRestoredDatabase() acts on that code.
bool CSqlDatabase::handleCorruption()
{
    // The connection is closed before removeDatabase() unlinks the journal and truncates the file,
    // so that SQLite does not work on files changed beneath it.
    closeDatabase(-1);
    removeDatabase();
    // This call can itself delete the backup, on EUCLEAN; the result is then -1 and the
    // DATABASE_REPLACED branch runs.
    if (validateFile(getBackupFileName()) == 0)
    {
        // In these states, keeping the backup would let the same content be restored again, with
        // the same outcome.
        if (mLastWrittenState == CHECK_OPENING_RESTORED || mLastWrittenState == CHECK_VERIFY_FAILED_TWICE ||
            mLastWrittenState == CHECK_VERIFY_RESTORED_FAILED)
        {
            // The backup came from a restore that never checked out.
            removeBackup();
        }
        else
        {
            mLastResultCode = Dms::DATABASE_CORRUPTED;
        }
    }
    else
    {
        mLastResultCode = Dms::DATABASE_REPLACED;
    }
    return true;
}

// Settles the outcome after handleCorruption(). The result is DATABASE_CORRUPTED if the restored
// content is accepted and DATABASE_REPLACED if not; it is not OK in either case. The code starts
// from the replaced outcome, so acceptance has to be set explicitly.
CDmsResult CSqlDatabase::verifyRestoredDatabase()
{
    int result = Dms::DATABASE_REPLACED;
    int finalState = CHECK_CLOSED;
    if (mLastResultCode == Dms::DATABASE_CORRUPTED)
    {
        // Without mVerifyOnOpen the content is accepted unopened, unless the last state was
        // CHECK_OPEN_RESTORED, which forces the full check.
        if (!mVerifyOnOpen && mLastWrittenState != CHECK_OPEN_RESTORED)
        {
            result = Dms::DATABASE_CORRUPTED;
            finalState = CHECK_RESTORED;
        }
        else
        {
            bool accepted = false;
            if (openDatabase() == SQLITE_OK)
            {
                // Appended before the long check starts, so that if the process dies during it,
                // the last byte shows how far it got.
                writeCheckState(CHECK_VERIFYING_RESTORED, false);
                accepted = checkIntegrity().getCode() == Dms::OK;
                closeDatabase(-1);
            }
            if (accepted)
            {
                result = Dms::DATABASE_CORRUPTED;
                finalState = CHECK_RESTORED;
            }
            else
            {
                // Both go together: a backup whose content failed to open or to pass the check is
                // of no use for another restore.
                removeDatabase();
                removeBackup();
            }
        }
    }
    if (mCheckFd >= 0)
    {
        closeCheckFile(finalState);
    }
    // Set last, because opening and preparing statements can overwrite mLastResultCode on the way.
    mLastResultCode = result;
    return CDmsResult(result, CZyString());
}

// SQLite accepts a zero-length file as a valid empty database and would open it without complaint,
// so lost content has to be noticed here. True means the file is empty and a backup can be opened;
// a missing or non-regular file gives false.
bool CSqlDatabase::emptyWithBackup() const
{
    struct stat st;
    if (::stat(mPath.getBuffer(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
    {
        return false;
    }
    CZyString const backup = getBackupFileName();
    bool const restorable = checkFile(backup) == 0;
    ZySyslog::logMsg(sLogMajor, restorable ? ZySyslog::ERROR : ZySyslog::WARNING,
                     restorable ? "CSqlDatabase::open role<%s> Empty database file, restored from '%s'"
                                : "CSqlDatabase::open role<%s> Empty database file, no backup '%s'",
                     mName.getBuffer(), backup.getBuffer());
    return restorable;
}

bool CSqlDatabase::headerIsSound() const
{
    // The file's first 100 bytes (SQLite's file format): the magic text, a
    // page size, and a page count that the file's size holds where the
    // count is valid (its version number equals the change counter). Pages
    // still in a write-ahead log are not in the file yet.
    if (mInMemory)
    {
        return true;
    }
    int const fd = ::open(mPath.getBuffer(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // No verdict: SQLite read the file for the check.
        return true;
    }
    unsigned char h[100];
    struct stat st = {};
    bool const read = ::fstat(fd, &st) == 0 && ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
    ::close(fd);
    // A file under 100 bytes has no full header. Size 0 passes as an empty database, while a file
    // of 1 to 99 bytes fails.
    if (!read)
    {
        return st.st_size == 0;
    }
    // Header numbers are stored big-endian, so the bytes 0, 0, 1, 2 give 258 on any host.
    auto const word = [&h](int at)
    {
        return (std::uint32_t(h[at]) << 24) | (std::uint32_t(h[at + 1]) << 16) | (std::uint32_t(h[at + 2]) << 8) |
               h[at + 3];
    };
    std::uint32_t const raw = (std::uint32_t(h[16]) << 8) | h[17];
    // 65536 does not fit in the two-byte field, so the format stores it as 1. The bytes 0x10, 0x00
    // give 4096 directly.
    std::uint32_t const pageSize = raw == 1u ? 65536u : raw;
    // Sixteen bytes are compared, so the text's closing zero counts too. The mask test accepts
    // powers of two: 4096 & 4095 is 0, but 1000 & 999 is 992 and fails.
    if (std::memcmp(h, "SQLite format 3", 16) != 0 || pageSize < 512u || (pageSize & (pageSize - 1u)) != 0u)
    {
        return false;
    }
    // Held in 64 bits because the product below can pass 32 bits: 65536 pages of 65536 bytes make
    // 2^32.
    std::uint64_t const pages = word(28);
    struct stat wal;
    bool const logged = ::stat((mPath + CZyString("-wal")).getBuffer(), &wal) == 0 && wal.st_size > 0;
    // The size is compared just when the count can be relied on. Ten pages of 4096 bytes need
    // 40960 bytes: a file of 36864 fails as cut short, while a longer file passes.
    return logged || word(92) != word(24) || pages == 0u || pages * pageSize <= static_cast<std::uint64_t>(st.st_size);
}

bool CSqlDatabase::quickCheckFails()
{
    CSqlStatement statement(this);
    // If the prepare fails, its error code takes the place of the step result, so both kinds of
    // failure go through the same tests below.
    int const rc =
        prepare("pragma quick_check", statement, false) ? sqlite3_step(statement.getHandle()) : mLastResultCode;
    // The first row is enough: it holds "ok" or the first problem found.
    if (rc == SQLITE_ROW)
    {
        char const* const answer = reinterpret_cast<char const*>(sqlite3_column_text(statement.getHandle(), 0));
        return answer == nullptr || std::strcmp(answer, "ok") != 0 || !headerIsSound();
    }
    // The mask reduces an extended code to its primary one: SQLITE_CORRUPT_VTAB is 267, and 267 &
    // 0xFF is 11, SQLITE_CORRUPT.
    if ((rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB)
    {
        return true;
    }
    // Interrupted, busy or out of memory: no verdict. A request that meets
    // damage still answers it.
    ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CSqlDatabase::open role<%s> Quick check not done, sqlite error: %d",
                     mName.getBuffer(), rc);
    return false;
}

// Stricter than quickCheckFails(): a step that gives no row, for instance because the database is
// busy, counts as a failed check here. Failures to prepare or close are returned with SQLite's
// message instead.
CDmsResult CSqlDatabase::checkIntegrity()
{
    CSqlStatement statement(this);
    if (!prepare("pragma integrity_check", statement, false))
    {
        CZyString text;
        text.format("Prepare of pragma failed, sql error %s", getLastErrorMessage());
        return CDmsResult(getLastErrorCode(), text);
    }
    bool const ok =
        sqlite3_step(statement.getHandle()) == SQLITE_ROW && sqlite3_column_text(statement.getHandle(), 0) != nullptr &&
        std::strcmp(reinterpret_cast<char const*>(sqlite3_column_text(statement.getHandle(), 0)), "ok") == 0;
    if (!ok || !headerIsSound())
    {
        return CDmsResult(Dms::INTEGRITY_CHECK_FAILED, CZyString());
    }
    // Closed explicitly, after the text owned by the statement has been compared, so that an error
    // on closing reaches the caller instead of an OK.
    if (!statement.close())
    {
        CZyString text;
        text.format("Can not close statement, sql error %s", getLastErrorMessage());
        return CDmsResult(getLastErrorCode(), text);
    }
    return CDmsResult(Dms::OK, CZyString());
}
