#include <sqlstored/SqlDatabase.hpp>

#include <sqlstored/DmsExtendedTraceInfoWriter.hpp>
#include <sqlstored/DmsStartupSettings.hpp>
#include <sqlstored/SqlProfile.hpp>
#include <sqlstored/SqlTrace.hpp>
#include <sqlstored/SqlTraceRegistry.hpp>
#include <sqlstored/SqlUserDefinedFunctions.hpp>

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

namespace
{
int const sLogMajor = 17;

bool isIdentifier(char const* name)
{
    if (name == nullptr || !((*name >= 'A' && *name <= 'Z') || (*name >= 'a' && *name <= 'z') || *name == '_'))
    {
        return false;
    }
    for (char const* p = name + 1; *p != 0; ++p)
    {
        if (!((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_'))
        {
            return false;
        }
    }
    return true;
}

bool onlyBlanks(char const* tail)
{
    for (; tail != nullptr && *tail != 0; ++tail)
    {
        if (*tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r')
        {
            return false;
        }
    }
    return true;
}

// Frees an sqlite3_mprintf text when it goes.
struct SSqlText
{
    explicit SSqlText(char* t) : text(t) {}
    ~SSqlText() { sqlite3_free(text); }
    char* text;
};
} // namespace

ISqlDatabase::~ISqlDatabase() {}

CSqlDatabase::CSqlDatabase(char const* path, CZyString const& name, SSqlDatabaseSettings const& settings,
                           ISqlDatabaseOpenListener* openListener, ISqlDatabaseObserver* observer, bool verifyOnOpen,
                           CZyString const& imagePath, CZyString const& alternativeImagePath, bool imageCompressed)
    : mInMemory(false), mPath(path != nullptr ? CZyString(path) : CZyString()), mImagePath(imagePath), mName(name),
      mSettings(settings), mHandle(nullptr), mTransactionCount(-1), mOpenListener(openListener), mObserver(observer),
      mBusyMode(observer != nullptr ? observer->getBusyHandlerMode() : 0), mVerifyOnOpen(verifyOnOpen),
      mLastResultCode(0), mLastObjectIds(CDmsVarRowImpl::create(10)), mCorruptionHandling(true),
      mImageCompressed(imageCompressed), mAlternativeImagePath(alternativeImagePath),
      mCompressedBackup(settings.compressedBackup), mLastWrittenState(-1), mCheckFd(-1), mCollationsRegistered(false),
      mTraceHooked(false), mProfileHooked(false)
{
    CSqlTraceRegistry::instance().registerConnection(this);
}

CSqlDatabase::~CSqlDatabase()
{
    CSqlTraceRegistry::instance().unregisterConnection(this);
    if (isOpen())
    {
        stopSqlTrace(true);
        stopSqlProfile(true);
        if (mBusyMode != 0 && sqlite3_busy_handler(mHandle, nullptr, nullptr) != SQLITE_OK)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "Could not remove a busy handler!");
        }
    }
    closeDatabase(CHECK_CLOSED);
    if (mCheckFd >= 0)
    {
        ::close(mCheckFd);
    }
}

void CSqlDatabase::configure(SDmsDatabaseLocation const& location)
{
    if (isOpen())
    {
        mLastResultCode = closeDatabase(CHECK_CLOSED);
    }
    if (mCheckFd >= 0)
    {
        ::close(mCheckFd);
        mCheckFd = -1;
    }
    mLastWrittenState = -1;
    mCollationsRegistered = false;
    mLastObjectIds->clear();
    mInMemory = location.inMemory;
    std::lock_guard<std::mutex> const guard(mLocationLock);
    mPath = location.path;
    mImagePath = location.imagePath;
    mName = location.name;
    mImageCompressed = location.imageCompressed;
    mAlternativeImagePath = location.alternativeImagePath;
}

int CSqlDatabase::getLastErrorCode() const
{
    return isOpen() ? sqlite3_errcode(mHandle) : Dms::DATABASE_NOT_OPEN;
}

char const* CSqlDatabase::getLastErrorMessage() const
{
    return isOpen() ? sqlite3_errmsg(mHandle) : "database is not open";
}

CDmsResult CSqlDatabase::getLastError() const
{
    if (!isOpen())
    {
        return CDmsResult(mLastResultCode, CZyString("Database is not open"));
    }
    if (mLastResultCode == Dms::STATEMENT_NOT_SINGLE)
    {
        return CDmsResult(Dms::STATEMENT_NOT_SINGLE, CZyString("Statment is not valid"));
    }
    return CDmsResult(getLastErrorCode(), CZyString(getLastErrorMessage()));
}

bool CSqlDatabase::setBusyTimeout(int milliseconds)
{
    return isOpen() && sqlite3_busy_timeout(mHandle, milliseconds) == SQLITE_OK;
}

int CSqlDatabase::openDatabase()
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "CSqlDatabase::openDatabase role<%s> Opening DB path: '%s'",
                     mName.getBuffer(), mPath.getBuffer());
    CZyString::const_iterator const slash = mPath.findRev(CZyString("/"));
    CDmsExtendedTraceInfoWriter::setDatabaseRoot(slash != mPath.getEnd() ? mPath.getLeft(slash) : CZyString());
    errno = 0;
    sqlite3* handle = nullptr;
    // No connection mutex: the service hands every use of the connection to
    // its one worker thread, one job after another (opened, used and closed
    // there; the service thread destroys it only once that thread is
    // joined). The one call from another thread is sqlite3_interrupt, which
    // takes no mutex in any mode (the close waits for it: mInterruptLock).
    // Without it, each sqlite3_column_* and step of a select saves a lock
    // and an unlock.
    int const rc = sqlite3_open_v2(mPath.getBuffer(), &handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    CDmsExtendedTraceInfoWriter::setConnection(handle);
    if (rc != SQLITE_OK)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::openDatabase role<%s> Could not open database, sqlite error: %d",
                         mName.getBuffer(), rc);
        CDmsExtendedTraceInfoWriter::doTrace("CSqlDatabase", "openDatabase");
        sqlite3_close(handle);
        CDmsExtendedTraceInfoWriter::setConnection(nullptr);
        return rc;
    }
    mHandle.store(handle, std::memory_order_release);
    // Installed once, here in the connection's thread: trace commands from
    // other threads only switch the writers, which the callback asks under
    // the hook lock (the connection has no mutex of its own to guard a
    // change of its hooks).
    sqlite3_trace_v2(mHandle, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &CSqlDatabase::traceCallback, this);
    return rc;
}

int CSqlDatabase::closeDatabase(int checkState)
{
    int rc = SQLITE_OK;
    if (isOpen())
    {
        cancel();
        if (mTransaction.get() != nullptr)
        {
            deleteTransaction();
        }
        dropCachedStatements();
        sqlite3* handle = nullptr;
        {
            std::lock_guard<std::mutex> const guard(mInterruptLock);
            handle = mHandle.exchange(nullptr);
        }
        errno = 0;
        rc = sqlite3_close(handle);
        if (rc != SQLITE_OK)
        {
            CDmsExtendedTraceInfoWriter::doTrace("CSqlDatabase", "closeDatabase");
            // Statements still open: the handle is released with the last one.
            sqlite3_close_v2(handle);
        }
        CDmsExtendedTraceInfoWriter::setConnection(nullptr);
        mCollations.clear();
    }
    if (!mInMemory && mCheckFd >= 0 && checkState != -1)
    {
        closeCheckFile(checkState);
    }
    mCollationsRegistered = false;
    return rc;
}

CZyString CSqlDatabase::getCheckFileName() const
{
    return getDatabasePath() + CZyString(".check");
}

CZyString CSqlDatabase::getJournalFileName() const
{
    return getDatabasePath() + CZyString("-journal");
}

CZyString CSqlDatabase::getBackupFileName(bool compressed) const
{
    CZyString name;
    {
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

void CSqlDatabase::writeCheckState(int state, bool truncate)
{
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
        unsigned char const byte = static_cast<unsigned char>(state);
        if (::write(mCheckFd, &byte, 1u) != 1)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                             "CSqlDatabase::writeCheckState role<%s> Could not write one byte to check file, errno: %d",
                             mName.getBuffer(), errno);
        }
    }
}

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

int CSqlDatabase::checkFile(CZyString const& path) const
{
    errno = 0;
    int const fd = ::open(path.getBuffer(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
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
    if (mObserver != nullptr)
    {
        mObserver->onDatabaseRemoved(mPath, mName);
    }
    if (!mImagePath.isEmpty())
    {
        struct stat st;
        CZyString destination;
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
    if (fd >= 0)
    {
        ::close(fd);
    }
}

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

bool CSqlDatabase::handleCorruption()
{
    closeDatabase(-1);
    removeDatabase();
    if (validateFile(getBackupFileName()) == 0)
    {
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

CDmsResult CSqlDatabase::verifyRestoredDatabase()
{
    int result = Dms::DATABASE_REPLACED;
    int finalState = CHECK_CLOSED;
    if (mLastResultCode == Dms::DATABASE_CORRUPTED)
    {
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
                removeDatabase();
                removeBackup();
            }
        }
    }
    if (mCheckFd >= 0)
    {
        closeCheckFile(finalState);
    }
    mLastResultCode = result;
    return CDmsResult(result, CZyString());
}

CDmsResult CSqlDatabase::open()
{
    mLastResultCode = 0;
    if (isOpen())
    {
        return CDmsResult(Dms::DATABASE_ALREADY_OPEN, CZyString());
    }
    int result = SQLITE_OK;
    if (mInMemory)
    {
        result = openDatabase();
        if (result != SQLITE_OK)
        {
            mLastResultCode = result;
        }
    }
    else
    {
        validateFile(mPath);
        validateFile(getJournalFileName());
        validateFile(getBackupFileName());
        int const size = openCheckFile();
        if (size < 0)
        {
            return CDmsResult(Dms::CHECK_FILE_FAILED, CZyString());
        }
        int const previous = size == 0 ? CHECK_CLOSED : readCheckState();
        if (previous < 0)
        {
            return CDmsResult(Dms::CHECK_FILE_FAILED, CZyString());
        }
        if (previous == CHECK_VERIFY_FAILED_TWICE || previous == CHECK_VERIFY_RESTORED_FAILED)
        {
            result = SQLITE_CORRUPT;
        }
        else
        {
            writeCheckState(previous == CHECK_RESTORED ? CHECK_OPENING_RESTORED : CHECK_OPENING, false);
            result = emptyWithBackup() ? SQLITE_CORRUPT : openDatabase();
            if (result == SQLITE_OK && previous != CHECK_CLOSED &&
                (mVerifyOnOpen || previous == CHECK_VERIFYING_RESTORED))
            {
                int next = CHECK_VERIFYING;
                switch (previous)
                {
                case CHECK_VERIFYING:
                    next = CHECK_VERIFY_FAILED_TWICE;
                    break;
                case CHECK_OPENING_RESTORED:
                case CHECK_VERIFYING_RESTORED:
                    next = CHECK_VERIFY_RESTORED_FAILED;
                    break;
                default:
                    break;
                }
                writeCheckState(next, false);
                if (checkIntegrity().getCode() != Dms::OK)
                {
                    result = SQLITE_CORRUPT;
                }
                else
                {
                    writeCheckState(CHECK_VERIFIED, false);
                }
            }
            else if (result == SQLITE_OK && mVerifyOnOpen && quickCheckFails())
            {
                // Closed cleanly, but damaged while the service was not running.
                ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR, "CSqlDatabase::open role<%s> Quick check failed: '%s'",
                                 mName.getBuffer(), mPath.getBuffer());
                result = SQLITE_CORRUPT;
            }
        }
        if (isCorruptionCode(result))
        {
            mLastResultCode = result;
            handleCorruption();
        }
        else if (result != SQLITE_OK)
        {
            mLastResultCode = result;
            return CDmsResult(result, CZyString());
        }
    }
    if (isOpen())
    {
        if (mBusyMode != 0 && sqlite3_busy_handler(mHandle, &CSqlDatabase::busyHandler, this) != SQLITE_OK)
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR, "Could not install a busy handler");
        }
        // A trace command in force wins over the command line's settings.
        CSqlTraceRegistry const& control = CSqlTraceRegistry::instance();
        SDmsStartupSettings const& startup = DmsStartup::settings();
        if (control.isTraceCommandActive())
        {
            startSqlTrace(control.getTraceSetting(), CZyString(), false);
        }
        else if (startup.sTraceActive)
        {
            startSqlTrace(static_cast<int>(startup.sTraceSetting), startup.sTracePrefix, false);
        }
        if (control.isProfileCommandActive())
        {
            startSqlProfile(control.getProfileSetting(), CZyString(), 0, false);
        }
        else if (startup.sProfileActive)
        {
            startSqlProfile(static_cast<int>(startup.sProfileSetting), startup.sProfilePrefix,
                            startup.sProfileThreshold, false);
        }
        if (!setConfiguration())
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR, "CSqlDatabase::open: Could not set config: %d",
                             mLastResultCode);
        }
        else
        {
            CSqlUserDefinedFunctions::registerFunctions(mHandle);
            if (mOpenListener != nullptr)
            {
                mOpenListener->onDatabaseOpened(mHandle);
            }
        }
    }
    if (!mInMemory && mLastResultCode != Dms::INTEGRITY_CHECK_FAILED)
    {
        writeCheckState(mLastWrittenState == CHECK_OPENING_RESTORED ? CHECK_OPEN_RESTORED : CHECK_OPEN, false);
    }
    return CDmsResult(mLastResultCode, CZyString());
}

namespace
{
int compareCollated(void* adapter, int lengthA, void const* a, int lengthB, void const* b)
{
    CZyString const textA(static_cast<char const*>(a), static_cast<unsigned int>(lengthA));
    CZyString const textB(static_cast<char const*>(b), static_cast<unsigned int>(lengthB));
    ICollationKey::CollationErrors errors = ICollationKey::COLLATION_ERROR_NONE;
    return static_cast<CDmsCollationAdapter const*>(adapter)->compare(textA, textB, errors);
}

void deleteAdapter(void* adapter)
{
    delete static_cast<CDmsCollationAdapter*>(adapter);
}
} // namespace

bool CSqlDatabase::registerCollation(CZyString const& name, CDmsCollationAdapter const& adapter)
{
    if (!isOpen())
    {
        return false;
    }
    int const index = mCollations.find(name);
    if (index < 0)
    {
        mCollations.insert(name, adapter);
    }
    else if (mCollations[static_cast<std::size_t>(index)].second != adapter)
    {
        mCollations[static_cast<std::size_t>(index)].second = adapter;
    }
    CDmsCollationAdapter const& registered = mCollations[static_cast<std::size_t>(mCollations.find(name))].second;
    // SQLite owns a copy: the table's entries move when it grows.
    CDmsCollationAdapter* const copy = new CDmsCollationAdapter(registered);
    if (sqlite3_create_collation_v2(mHandle, name.getBuffer(), SQLITE_UTF8, copy, compareCollated, deleteAdapter) !=
        SQLITE_OK)
    {
        return false;
    }
    mCollationsRegistered = true;
    return true;
}

bool CSqlDatabase::registerKeyCollation(CZyString const& name, CCollationKey* key)
{
    return registerCollation(name, CDmsCollationAdapter(key, nullptr));
}

bool CSqlDatabase::registerObjectCollation(CZyString const& name, ICollationKey* object)
{
    return registerCollation(name, CDmsCollationAdapter(nullptr, object));
}

CDmsResult CSqlDatabase::openAndRegister(tDmsTableList& tables)
{
    CDmsResult result = open();
    if (result.getCode() != Dms::OK)
    {
        return result;
    }
    tDmsCollationTable const registry = mCollations;
    for (std::size_t i = 0; i < registry.size(); ++i)
    {
        if (!registerCollation(registry[i].first, registry[i].second))
        {
            return CDmsResult(getLastErrorCode(), CZyString(getLastErrorMessage()));
        }
    }
    if (!getTableList(tables))
    {
        tables.clear();
        if (mLastResultCode == 0)
        {
            return CDmsResult(getLastErrorCode(), CZyString(getLastErrorMessage()));
        }
        return CDmsResult(mLastResultCode, CZyString());
    }
    return result;
}

CDmsResult CSqlDatabase::openWithCollations(tDmsCollationKeys const& collations, tDmsTableList& tables)
{
    mCollations.clear();
    DmsCollation::mergeCollationSettings(mCollations, collations);
    return openAndRegister(tables);
}

CDmsResult CSqlDatabase::openWithConfiguration(IDmsServiceConfiguration* configuration, tDmsTableList& tables)
{
    if (configuration != nullptr)
    {
        mCollations.clear();
        DmsCollation::mergeCollationSettings(mCollations, configuration->getCollationInterfaces());
        DmsCollation::mergeCollationSettings(mCollations, configuration->getCollationKeys());
    }
    return openAndRegister(tables);
}

CDmsResult CSqlDatabase::dropIndexes(TZyVector<CZyString> const& tables)
{
    mDeferred.clear();
    if (tables.empty())
    {
        return CDmsResult(Dms::OK, CZyString());
    }
    // The client's table names are bound; indexes SQLite made itself (no SQL)
    // cannot be dropped and stay.
    CZyString sql("select 'drop index main.\"' || replace(name, '\"', '\"\"') || '\"', sql from main.sqlite_master "
                  "where type = 'index' and sql is not null and tbl_name in (");
    for (std::size_t i = 0; i < tables.size(); ++i)
    {
        sql.append(i == 0 ? "?" : ", ?");
    }
    sql.append(")");
    CSqlStatement statement(this);
    if (!prepare(sql.getBuffer(), statement, true))
    {
        return getLastError();
    }
    for (std::size_t i = 0; i < tables.size(); ++i)
    {
        sqlite3_bind_text(statement.getHandle(), static_cast<int>(i) + 1, tables[i].getBuffer(), -1, SQLITE_TRANSIENT);
    }
    TZyVector<CZyString> drops;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.getHandle())) == SQLITE_ROW)
    {
        drops.push_back(CZyString(reinterpret_cast<char const*>(sqlite3_column_text(statement.getHandle(), 0))));
        mDeferred.push_back(CZyString(reinterpret_cast<char const*>(sqlite3_column_text(statement.getHandle(), 1))));
    }
    if (rc != SQLITE_DONE)
    {
        mDeferred.clear();
        return getLastError();
    }
    statement.close();
    if (!drops.empty())
    {
        for (std::size_t i = 0; i < tables.size(); ++i)
        {
            char* const analyze = sqlite3_mprintf("ANALYZE \"main\".\"%w\"", tables[i].getBuffer());
            mDeferred.push_back(CZyString(analyze != nullptr ? analyze : ""));
            sqlite3_free(analyze);
        }
    }
    for (std::size_t i = 0; i < drops.size(); ++i)
    {
        if (!executeText(drops[i].getBuffer()))
        {
            mDeferred.clear();
            return getLastError();
        }
    }
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult CSqlDatabase::executeDeferredStatements(bool discard)
{
    return SqlTransactions::runDeferred(*this, mDeferred, discard);
}

unsigned int CSqlDatabase::getFreeSize()
{
    int pageSize = 0;
    int pageLimit = 0;
    int freePages = 0;
    struct stat st;
    if (!isOpen() || !queryInt("pragma page_size", pageSize) || !queryInt("pragma max_page_count", pageLimit) ||
        !queryInt("pragma freelist_count", freePages) || stat(mPath.getBuffer(), &st) != 0 || pageSize <= 0)
    {
        return 0xFFFFFFFFu;
    }
    long long const pages = static_cast<long long>(st.st_size) / pageSize;
    long long const free = static_cast<long long>(pageSize) * (pageLimit + freePages - pages);
    return free < 0 ? 0u : (free > 0xFFFFFFFELL ? 0xFFFFFFFEu : static_cast<unsigned int>(free));
}

int CSqlDatabase::traceCallback(unsigned int type, void* self, void* statement, void* detail)
{
    CSqlDatabase* const db = static_cast<CSqlDatabase*>(self);
    sqlite3_stmt* const st = static_cast<sqlite3_stmt*>(statement);
    std::lock_guard<std::mutex> guard(db->mHookLock);
    if (db->mHooksQuiet)
    {
        return 0;
    }
    if (type == SQLITE_TRACE_STMT && db->mTraceHooked && db->mTraceWriter)
    {
        char* const sql = sqlite3_expanded_sql(st);
        db->mTraceWriter->trace(sql != nullptr ? sql : db->getShownText(st));
        sqlite3_free(sql);
    }
    else if (type == SQLITE_TRACE_PROFILE && db->mProfileHooked && db->mProfileWriter)
    {
        db->mProfileWriter->profile(db->getShownText(st),
                                    static_cast<unsigned long long>(*static_cast<sqlite3_int64*>(detail)));
    }
    return 0;
}

void CSqlDatabase::setSqlTraceWriter(ISqlTraceWriter* writer)
{
    std::lock_guard<std::mutex> guard(mHookLock);
    mTraceWriter.reset(writer);
    mTraceHooked = writer != nullptr;
}

void CSqlDatabase::setSqlProfileWriter(ISqlProfileWriter* writer)
{
    std::lock_guard<std::mutex> guard(mHookLock);
    mProfileWriter.reset(writer);
    mProfileHooked = writer != nullptr;
}

bool CSqlDatabase::startSqlTrace(int setting, CZyString const& prefix, bool force)
{
    std::lock_guard<std::mutex> guard(mHookLock);
    if (!mTraceWriter || force || !CSqlTraceRegistry::instance().isTraceCommandActive())
    {
        mTraceWriter.reset(new CSqlTrace(setting, prefix));
    }
    if (!isOpen())
    {
        return false;
    }
    mTraceHooked = true;
    return true;
}

bool CSqlDatabase::startSqlProfile(int setting, CZyString const& prefix, int thresholdMs, bool force)
{
    std::lock_guard<std::mutex> guard(mHookLock);
    if (!mProfileWriter || force || !CSqlTraceRegistry::instance().isProfileCommandActive())
    {
        unsigned int const threshold = thresholdMs < 0 ? 0u : static_cast<unsigned int>(thresholdMs);
        mProfileWriter.reset(new CSqlProfile(setting, prefix, threshold));
    }
    if (!isOpen())
    {
        return false;
    }
    mProfileHooked = true;
    return true;
}

void CSqlDatabase::stopSqlTrace(bool force)
{
    std::lock_guard<std::mutex> guard(mHookLock);
    if (isOpen() && (force || !CSqlTraceRegistry::instance().isTraceCommandActive()))
    {
        mTraceHooked = false;
    }
}

void CSqlDatabase::stopSqlProfile(bool force)
{
    std::lock_guard<std::mutex> guard(mHookLock);
    if (isOpen() && (force || !CSqlTraceRegistry::instance().isProfileCommandActive()))
    {
        mProfileHooked = false;
    }
}

CDmsResult CSqlDatabase::close()
{
    return CDmsResult(closeDatabase(CHECK_CLOSED), CZyString());
}

bool CSqlDatabase::executePragma(char const* name, int value)
{
    if (name == nullptr)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CSqlDatabase::executePragma role<%s> pPragma is null ",
                         mName.getBuffer());
        return false;
    }
    if (!execute("pragma %s = %d", name, value))
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CSqlDatabase::executePragma role<%s> cannot set %s into %d",
                         mName.getBuffer(), name, value);
        return false;
    }
    return true;
}

bool CSqlDatabase::runExtraPragma(CZyString const& name, CDmsVarValue const& value)
{
    // The name must be a plain identifier and the value a literal: nothing
    // from the settings can add SQL of its own.
    if (!isIdentifier(name.getBuffer()))
    {
        return false;
    }
    switch (value.getType())
    {
    case CDmsVarValue::TYPE_INT32:
    case CDmsVarValue::TYPE_UINT32:
    case CDmsVarValue::TYPE_INT64:
    case CDmsVarValue::TYPE_UINT64:
    case CDmsVarValue::TYPE_BOOL:
        return execute("pragma %s = %lld", name.getBuffer(), value.getInt64());
    case CDmsVarValue::TYPE_DOUBLE:
        return execute("pragma %s = %.17g", name.getBuffer(), value.getDouble());
    default:
        return execute("pragma %s = %Q", name.getBuffer(), value.getString().getBuffer());
    }
}

bool CSqlDatabase::setConfiguration()
{
    bool ok = executePragma("page_size", mSettings.pageSize) &&
              executePragma("auto_vacuum", mSettings.autoVacuum ? 1 : 0) &&
              executePragma("cache_size", mSettings.cacheSize) &&
              executePragma("max_page_count", mSettings.getEffectivePageLimit()) &&
              executePragma("case_sensitive_like", mSettings.caseSensitiveLike ? 1 : 0);
    if (ok && mSettings.synchronousMode != 3)
    {
        ok = executePragma("synchronous ", mSettings.synchronousMode);
    }
    ok = ok && executePragma("temp_store", 2);
    for (std::size_t i = 0; ok && i < mSettings.extraPragmas.size(); ++i)
    {
        SSqlDatabaseSettings::tPragma const& p = mSettings.extraPragmas[i];
        if (!runExtraPragma(p.first, p.second))
        {
            ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                             "CSqlDatabase::setConfiguration role<%s> cannot set %s into %s", mName.getBuffer(),
                             p.first.getBuffer(), p.second.getString().getBuffer());
            break;
        }
    }
    int tempStore = 0;
    if (!ok || !queryInt("PRAGMA temp_store", tempStore))
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::setConfiguration role<%s> cannot prepare pragma temp_store", mName.getBuffer());
        return false;
    }
    if (tempStore != 2)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::setConfiguration role<%s> pragma temp_store is not MEMORY", mName.getBuffer());
    }
    return true;
}

bool CSqlDatabase::executeText(char const* sql)
{
    errno = 0;
    int const rc = sqlite3_exec(mHandle, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
    {
        CDmsExtendedTraceInfoWriter::doTrace("CSqlDatabase", "execute");
    }
    mLastResultCode = rc;
    if (isCorruptionCode(rc))
    {
        handleCorruption();
    }
    return rc == SQLITE_OK;
}

bool CSqlDatabase::execute(char const* format, ...)
{
    if (!isOpen())
    {
        return false;
    }
    va_list args;
    va_start(args, format);
    SSqlText const sql(sqlite3_vmprintf(format, args));
    va_end(args);
    if (sql.text == nullptr)
    {
        mLastResultCode = SQLITE_NOMEM;
        return false;
    }
    return executeText(sql.text);
}

bool CSqlDatabase::prepare(char const* sql, CSqlStatement& statement, bool detectCorruption)
{
    if (!isOpen() || sql == nullptr)
    {
        return false;
    }
    errno = 0;
    sqlite3_stmt* handle = nullptr;
    char const* tail = nullptr;
    int const rc = sqlite3_prepare_v2(mHandle, sql, -1, &handle, &tail);
    if (rc != SQLITE_OK)
    {
        CDmsExtendedTraceInfoWriter::doTrace("CSqlDatabase", "prepare");
        mLastResultCode = rc;
        if (detectCorruption && isCorruptionCode(rc))
        {
            handleCorruption();
        }
        return false;
    }
    if (!onlyBlanks(tail))
    {
        sqlite3_finalize(handle);
        mLastResultCode = Dms::STATEMENT_NOT_SINGLE;
        return false;
    }
    statement.takeHandle(handle);
    statement.setDetectCorruption(detectCorruption);
    return true;
}

CSqlStatement* CSqlDatabase::createCachedStatement(char const* sql, bool detectCorruption)
{
    if (sql == nullptr || !isOpen())
    {
        return createStatement(sql, detectCorruption);
    }
    return mStatementCache.statementFor(
        sql,
        [this, detectCorruption](SKeptHandle& kept)
        {
            CSqlStatement* const statement = new CSqlStatement(this);
            statement->takeHandle(kept.handle, std::move(kept.columns));
            statement->setDetectCorruption(detectCorruption);
            return statement;
        },
        [&] { return createStatement(sql, detectCorruption); });
}

namespace
{
bool sameText(char const* a, char const* b)
{
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// The two statements take the same parameters at the same indices, the
// kept one its offset last, and give the same columns.
bool sameShape(sqlite3_stmt* kept, sqlite3_stmt* written, char const* name)
{
    int const parameters = sqlite3_bind_parameter_count(written);
    if (sqlite3_bind_parameter_count(kept) != parameters + 1 ||
        sqlite3_bind_parameter_index(kept, name) != parameters + 1)
    {
        return false;
    }
    for (int i = 1; i <= parameters; ++i)
    {
        if (!sameText(sqlite3_bind_parameter_name(kept, i), sqlite3_bind_parameter_name(written, i)))
        {
            return false;
        }
    }
    int const columns = sqlite3_column_count(written);
    if (sqlite3_column_count(kept) != columns)
    {
        return false;
    }
    for (int i = 0; i < columns; ++i)
    {
        if (!sameText(sqlite3_column_name(kept, i), sqlite3_column_name(written, i)) ||
            !sameText(sqlite3_column_decltype(kept, i), sqlite3_column_decltype(written, i)))
        {
            return false;
        }
    }
    return true;
}

// SQLite's own rendering of both, with the offset bound: a name it does not
// take as a parameter (in a literal or a comment) stays and differs.
bool sameExpandedText(sqlite3_stmt* kept, sqlite3_stmt* written, bool& definite)
{
    char* const a = sqlite3_expanded_sql(kept);
    char* const b = sqlite3_expanded_sql(written);
    definite = a != nullptr && b != nullptr;
    bool const same = definite && std::strcmp(a, b) == 0;
    sqlite3_free(a);
    sqlite3_free(b);
    return same;
}

// The programs SQLite compiled for both: the same but for the offset's
// load, a literal in one and the parameter in the other. A virtual table is
// told a literal offset at planning, so none may be scanned.
bool sameProgram(sqlite3* db, char const* keptSql, char const* writtenSql, int index, int offset, bool& definite)
{
    std::string const explainKept = std::string("EXPLAIN ") + keptSql;
    std::string const explainWritten = std::string("EXPLAIN ") + writtenSql;
    sqlite3_stmt* a = nullptr;
    sqlite3_stmt* b = nullptr;
    bool same = sqlite3_prepare_v2(db, explainKept.c_str(), -1, &a, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(db, explainWritten.c_str(), -1, &b, nullptr) == SQLITE_OK && a != nullptr &&
                b != nullptr && sqlite3_column_count(a) == sqlite3_column_count(b);
    definite = same;
    int loads = 0;
    while (same)
    {
        int const ra = sqlite3_step(a);
        int const rb = sqlite3_step(b);
        if (ra != SQLITE_ROW && ra != SQLITE_DONE)
        {
            definite = false;
        }
        if (rb != SQLITE_ROW && rb != SQLITE_DONE)
        {
            definite = false;
        }
        if (ra != rb || !definite)
        {
            same = false;
            break;
        }
        if (ra == SQLITE_DONE)
        {
            break;
        }
        // addr, opcode, p1, p2, p3, p4, p5, comment
        char const* const opA = reinterpret_cast<char const*>(sqlite3_column_text(a, 1));
        char const* const opB = reinterpret_cast<char const*>(sqlite3_column_text(b, 1));
        if (opA != nullptr && (std::strncmp(opA, "VOpen", 5) == 0 || std::strcmp(opA, "VFilter") == 0))
        {
            same = false;
            break;
        }
        if (sameText(opA, "Variable") && sqlite3_column_int(a, 2) == index && sameText(opB, "Integer") &&
            sqlite3_column_int(b, 2) == offset && sqlite3_column_int(a, 3) == sqlite3_column_int(b, 3))
        {
            ++loads;
            continue;
        }
        for (int i = 0; same && i < sqlite3_column_count(a); ++i)
        {
            same = sameText(reinterpret_cast<char const*>(sqlite3_column_text(a, i)),
                            reinterpret_cast<char const*>(sqlite3_column_text(b, i)));
        }
    }
    sqlite3_finalize(a);
    sqlite3_finalize(b);
    return same && loads != 0;
}
} // namespace

sqlite3_stmt* CSqlDatabase::prepareWithOffset(char const* sql, char const* name, int offset, char const* written,
                                              bool& definite)
{
    definite = true;
    if (!isSqlOffsetOperandOnly(sql, name))
    {
        return nullptr;
    }
    mHooksQuiet = true;
    sqlite3_stmt* kept = nullptr;
    sqlite3_stmt* plain = nullptr;
    char const* keptTail = nullptr;
    char const* plainTail = nullptr;
    bool const keptPrepared = sqlite3_prepare_v2(mHandle, sql, -1, &kept, &keptTail) == SQLITE_OK && kept != nullptr;
    // The written text decides: when it does not prepare (a busy schema, an
    // interrupt) nothing is known of the text.
    definite = sqlite3_prepare_v2(mHandle, written, -1, &plain, &plainTail) == SQLITE_OK && plain != nullptr;
    bool same =
        definite && keptPrepared && onlyBlanks(keptTail) && onlyBlanks(plainTail) && sameShape(kept, plain, name);
    if (same)
    {
        int const index = sqlite3_bind_parameter_count(kept);
        same = sqlite3_bind_int(kept, index, offset) == SQLITE_OK && sameExpandedText(kept, plain, definite) &&
               sameProgram(mHandle, sql, written, index, offset, definite);
        sqlite3_clear_bindings(kept);
    }
    sqlite3_finalize(plain);
    if (!same)
    {
        sqlite3_finalize(kept);
        kept = nullptr;
    }
    mHooksQuiet = false;
    return kept;
}

CSqlStatement* CSqlDatabase::createCachedStatementWithOffset(char const* sql, char const* name, int offset,
                                                             char const* written, bool detectCorruption)
{
    if (sql == nullptr || name == nullptr || written == nullptr || !isOpen())
    {
        return createCachedStatement(written, detectCorruption);
    }
    // Kept apart from the written texts; an empty handle remembers a text
    // that does not run alike.
    std::string const key = std::string(1, '\x01') + sql;
    SKeptHandle kept;
    bool const known = mStatementCache.take(key.c_str(), kept);
    sqlite3_stmt* handle = kept.handle;
    if (!known)
    {
        bool definite = true;
        handle = prepareWithOffset(sql, name, offset, written, definite);
        if (handle == nullptr && definite)
        {
            mStatementCache.keep(key, SKeptHandle(), finalizeKept);
        }
    }
    else if (handle == nullptr)
    {
        mStatementCache.keep(key, SKeptHandle(), finalizeKept);
    }
    if (handle == nullptr)
    {
        return createCachedStatement(written, detectCorruption);
    }
    sqlite3_bind_int(handle, sqlite3_bind_parameter_count(handle), offset);
    mShownTexts.emplace_back(handle, written);
    CSqlStatement* const statement = new CSqlStatement(this);
    statement->takeHandle(handle, std::move(kept.columns));
    statement->setCacheKey(key);
    statement->setBoundTail(1);
    statement->setDetectCorruption(detectCorruption);
    return statement;
}

char const* CSqlDatabase::getShownText(sqlite3_stmt* handle) const
{
    for (auto const& shown : mShownTexts)
    {
        if (shown.first == handle)
        {
            return shown.second.c_str();
        }
    }
    return sqlite3_sql(handle);
}

void CSqlDatabase::forgetShownText(sqlite3_stmt* handle)
{
    for (auto it = mShownTexts.begin(); it != mShownTexts.end(); ++it)
    {
        if (it->first == handle)
        {
            mShownTexts.erase(it);
            return;
        }
    }
}

void CSqlDatabase::finalizeKept(SKeptHandle const& kept)
{
    sqlite3_finalize(kept.handle);
}

bool CSqlDatabase::keepStatement(std::string const& sql, sqlite3_stmt* handle,
                                 std::shared_ptr<SSqlColumns const> columns)
{
    if (!isOpen() || sqlite3_db_handle(handle) != mHandle)
    {
        return false;
    }
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    forgetShownText(handle);
    SKeptHandle kept;
    kept.handle = handle;
    kept.columns = std::move(columns);
    mStatementCache.keep(sql, std::move(kept), finalizeKept);
    return true;
}

void CSqlDatabase::dropCachedStatements()
{
    mStatementCache.clear(finalizeKept);
}

CSqlStatement* CSqlDatabase::createStatement(char const* sql, bool detectCorruption)
{
    CSqlStatement* const statement = new CSqlStatement(this);
    if (!prepare(sql, *statement, detectCorruption))
    {
        delete statement;
        return nullptr;
    }
    return statement;
}

bool CSqlDatabase::executeStep(int* changes, CSqlStatement& statement, bool detectCorruption)
{
    if (statement.getHandle() == nullptr)
    {
        return false;
    }
    errno = 0;
    int const rc = sqlite3_step(statement.getHandle());
    if (rc == SQLITE_DONE)
    {
        if (changes != nullptr)
        {
            *changes = sqlite3_changes(mHandle);
        }
        return true;
    }
    if (detectCorruption && mCorruptionHandling)
    {
        mLastResultCode = rc;
        if (isCorruptionCode(rc))
        {
            statement.close();
            handleCorruption();
        }
        else if (rc != SQLITE_OK)
        {
            CDmsExtendedTraceInfoWriter::doTrace("CSqlDatabase", "executeStep");
        }
    }
    return false;
}

void CSqlDatabase::stepFailed(CSqlStatement& statement, int rc)
{
    mLastResultCode = rc;
    if (statement.detectsCorruption() && isCorruptionCode(rc))
    {
        statement.close();
        handleCorruption();
    }
}

int CSqlDatabase::busyHandler(void* self, int count)
{
    CSqlDatabase* const db = static_cast<CSqlDatabase*>(self);
    ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING,
                     "HINT: Busy_handler of the database %s was called %d time(s), busy handler mode is %d \n",
                     db->mPath.getBuffer(), count, db->mBusyMode);
    int result = 0;
    if (db->mBusyMode == 2 && db->mObserver != nullptr)
    {
        result = db->mObserver->onBusy(count);
    }
    if (count <= 59 && db->mBusyMode == 1)
    {
        struct timespec const pause = {0, 25 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        return 1;
    }
    return result;
}

bool CSqlDatabase::attachDatabase(char const* file, char const* alias)
{
    if (!isOpen() || file == nullptr || alias == nullptr)
    {
        return false;
    }
    // File and alias are bound, never pasted into the text.
    CSqlStatement statement(this);
    if (!prepare("ATTACH DATABASE ?1 AS ?2", statement, false))
    {
        return false;
    }
    sqlite3_bind_text(statement.getHandle(), 1, file, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement.getHandle(), 2, alias, -1, SQLITE_TRANSIENT);
    bool const ok = executeStep(nullptr, statement, true);
    mLastResultCode = ok ? SQLITE_OK : sqlite3_errcode(mHandle);
    return ok;
}

bool CSqlDatabase::detachDatabase(char const* alias)
{
    if (!isOpen() || alias == nullptr)
    {
        return false;
    }
    CSqlStatement statement(this);
    if (!prepare("DETACH DATABASE ?1", statement, false))
    {
        return false;
    }
    sqlite3_bind_text(statement.getHandle(), 1, alias, -1, SQLITE_TRANSIENT);
    bool const ok = executeStep(nullptr, statement, true);
    mLastResultCode = ok ? SQLITE_OK : sqlite3_errcode(mHandle);
    return ok;
}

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
    if (!read)
    {
        return st.st_size == 0;
    }
    auto const word = [&h](int at)
    {
        return (std::uint32_t(h[at]) << 24) | (std::uint32_t(h[at + 1]) << 16) | (std::uint32_t(h[at + 2]) << 8) |
               h[at + 3];
    };
    std::uint32_t const raw = (std::uint32_t(h[16]) << 8) | h[17];
    std::uint32_t const pageSize = raw == 1u ? 65536u : raw;
    if (std::memcmp(h, "SQLite format 3", 16) != 0 || pageSize < 512u || (pageSize & (pageSize - 1u)) != 0u)
    {
        return false;
    }
    std::uint64_t const pages = word(28);
    struct stat wal;
    bool const logged = ::stat((mPath + CZyString("-wal")).getBuffer(), &wal) == 0 && wal.st_size > 0;
    return logged || word(92) != word(24) || pages == 0u || pages * pageSize <= static_cast<std::uint64_t>(st.st_size);
}

bool CSqlDatabase::quickCheckFails()
{
    CSqlStatement statement(this);
    int const rc =
        prepare("pragma quick_check", statement, false) ? sqlite3_step(statement.getHandle()) : mLastResultCode;
    if (rc == SQLITE_ROW)
    {
        char const* const answer = reinterpret_cast<char const*>(sqlite3_column_text(statement.getHandle(), 0));
        return answer == nullptr || std::strcmp(answer, "ok") != 0 || !headerIsSound();
    }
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
    if (!statement.close())
    {
        CZyString text;
        text.format("Can not close statement, sql error %s", getLastErrorMessage());
        return CDmsResult(getLastErrorCode(), text);
    }
    return CDmsResult(Dms::OK, CZyString());
}

bool CSqlDatabase::queryInt(char const* sql, int& value)
{
    CSqlStatement statement(this);
    if (!prepare(sql, statement, false))
    {
        return false;
    }
    if (sqlite3_step(statement.getHandle()) != SQLITE_ROW)
    {
        return false;
    }
    value = sqlite3_column_int(statement.getHandle(), 0);
    return statement.close();
}

bool CSqlDatabase::existsObject(CZyString const& name, bool& exists)
{
    CSqlStatement statement(this);
    if (!prepare(
            "select name from sqlite_master where (type = 'table' or type = 'view' or type = 'index') and name = ?",
            statement, true))
    {
        return false;
    }
    sqlite3_bind_text(statement.getHandle(), 1, name.getBuffer(), -1, SQLITE_TRANSIENT);
    int const rc = sqlite3_step(statement.getHandle());
    exists = rc == SQLITE_ROW;
    return (rc == SQLITE_ROW || rc == SQLITE_DONE) && statement.close();
}

bool CSqlDatabase::listAttachedDatabases(TZyVector<CZyString>& names)
{
    CSqlStatement statement(this);
    if (!prepare("PRAGMA database_list", statement, false))
    {
        return false;
    }
    bool first = true;
    while (sqlite3_step(statement.getHandle()) == SQLITE_ROW)
    {
        char const* const name = reinterpret_cast<char const*>(sqlite3_column_text(statement.getHandle(), 1));
        if (!first && name != nullptr && std::strcmp(name, "temp") != 0)
        {
            names.push_back(CZyString(name));
        }
        first = false;
    }
    return statement.close();
}

bool CSqlDatabase::getSchemaVersion(int& sum)
{
    TZyVector<CZyString> attached;
    if (!listAttachedDatabases(attached))
    {
        return false;
    }
    int version = 0;
    if (!queryInt("pragma schema_version", version))
    {
        return true;
    }
    int total = version;
    for (std::size_t i = 0; i < attached.size(); ++i)
    {
        // The attached name is quoted as an identifier.
        SSqlText const sql(sqlite3_mprintf("pragma \"%w\".schema_version", attached[i].getBuffer()));
        if (sql.text == nullptr || !queryInt(sql.text, version))
        {
            sum = 0;
            return false;
        }
        total += version;
    }
    sum = total;
    return true;
}

bool CSqlDatabase::readTableNames(char const* sql, char const* prefix, TZyVector<CZyString>& names)
{
    CSqlStatement statement(this);
    if (!prepare(sql, statement, false))
    {
        return false;
    }
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement.getHandle())) == SQLITE_ROW)
    {
        char const* const name = reinterpret_cast<char const*>(sqlite3_column_text(statement.getHandle(), 0));
        CZyString full(prefix);
        full.append(name != nullptr ? name : "");
        names.push_back(full);
    }
    if (!statement.close())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "CSqlDatabase::postPrepare role<%s> Could not close the query!",
                         mName.getBuffer());
        return false;
    }
    return rc == SQLITE_DONE;
}

bool CSqlDatabase::getTableList(tDmsTableList& list)
{
    list.clear();
    if (!isOpen())
    {
        return false;
    }
    TZyVector<CZyString> attached;
    bool ok = listAttachedDatabases(attached);
    SDmsTableListEntry main;
    ok =
        ok && queryInt("pragma schema_version", main.schemaVersion) &&
        readTableNames("select tbl_name from (SELECT tbl_name, type FROM sqlite_master UNION ALL SELECT tbl_name, type "
                       "FROM sqlite_temp_master) where (type = 'table') order by tbl_name",
                       "", main.tables);
    if (ok)
    {
        list.insert(CZyString(), main);
    }
    for (std::size_t i = 0; ok && i < attached.size(); ++i)
    {
        SDmsTableListEntry entry;
        char const* const name = attached[i].getBuffer();
        SSqlText const version(sqlite3_mprintf("pragma \"%w\".schema_version", name));
        SSqlText const tables(sqlite3_mprintf(
            "select tbl_name from \"%w\".sqlite_master where (type = 'table') order by tbl_name", name));
        CZyString prefix(attached[i]);
        prefix.append(".");
        ok = version.text != nullptr && tables.text != nullptr && queryInt(version.text, entry.schemaVersion) &&
             readTableNames(tables.text, prefix.getBuffer(), entry.tables);
        if (ok)
        {
            list.insert(attached[i], entry);
        }
    }
    return !list.empty();
}

void CSqlDatabase::cancel()
{
    std::lock_guard<std::mutex> const guard(mInterruptLock);
    sqlite3* const handle = mHandle.load(std::memory_order_acquire);
    if (handle != nullptr)
    {
        sqlite3_interrupt(handle);
    }
}

void CSqlDatabase::setCancelCheck(int (*check)(void*), void* context)
{
    if (isOpen())
    {
        sqlite3_progress_handler(mHandle, check != nullptr ? 1000 : 0, check, context);
    }
}

long long CSqlDatabase::getLastInsertRowId() const
{
    return isOpen() ? sqlite3_last_insert_rowid(mHandle) : 0;
}

int CSqlDatabase::getLastNumberOfChanges() const
{
    return isOpen() ? sqlite3_changes(mHandle) : 0;
}

CDmsResult CSqlDatabase::beginTransaction(int mode)
{
    return SqlTransactions::begin(*this, mTransaction, mTransactionCount, mode);
}

CDmsResult CSqlDatabase::commitTransaction()
{
    return SqlTransactions::commit(*this, mTransaction);
}

CDmsResult CSqlDatabase::rollbackTransaction()
{
    return SqlTransactions::rollback(*this, mTransaction);
}

void CSqlDatabase::deleteTransaction()
{
    mTransaction.reset();
}

CDmsResult CSqlDatabase::memoryClosed() const
{
    return CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString("Database is not opened."));
}

CDmsResult CSqlDatabase::getMemoryUsed(long long& used)
{
    if (!isOpen())
    {
        used = -1;
        return memoryClosed();
    }
    used = sqlite3_memory_used();
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult CSqlDatabase::releaseMemory(int bytes, int& released)
{
    if (!isOpen())
    {
        released = -1;
        return memoryClosed();
    }
    released = sqlite3_release_memory(bytes);
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult CSqlDatabase::getMemoryHighwater(bool reset, long long& highwater)
{
    if (!isOpen())
    {
        highwater = -1;
        return memoryClosed();
    }
    highwater = sqlite3_memory_highwater(reset ? 1 : 0);
    return CDmsResult(Dms::OK, CZyString());
}
