/*
 * Runs one SQLite connection from open to close, with its settings, collations, attached
 * databases, table lists, index drops and transactions. For a database file, a check file records
 * how far a session got: open reads the state left there, writes a new one before each risky step,
 * and takes the corruption path when that state or a check says so. Most methods first test
 * isOpen, then prepare a statement on the stack and step it. The handle is published through an
 * atomic field, and a lock keeps an interrupt from another thread apart from the close.
 */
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

namespace
{
// Accepts ASCII letters, digits and underscores with no digit in front; null and the empty string
// are refused. "cache_size" passes, while "a = 1" stops at the blank.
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
    // Comes after all members are set, because from here on a trace command in another thread can
    // reach this object.
    CSqlTraceRegistry::instance().registerConnection(this);
}

CSqlDatabase::~CSqlDatabase()
{
    // Leaves the registry before anything is torn down, so that trace commands no longer find a
    // connection that is going away.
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
    // Called without a test for an open handle, because the check file may still be open and need
    // its closed state.
    closeDatabase(CHECK_CLOSED);
    if (mCheckFd >= 0)
    {
        ::close(mCheckFd);
    }
}

// Points the object at another database. Everything remembered about the former one (check file,
// last written state, collation flag, object ids) is reset, so that the next open starts from the
// new file's own state.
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
    // Changed after the close above, which still reads the old value to decide whether a check
    // file has to be finished.
    mInMemory = location.inMemory;
    // From here to the end the location fields change together under their lock, so a reader that
    // takes it never sees a new path with an old name.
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

// Picks the source of the error: the stored result when there is no handle, the service's own code
// for a text that is not a single statement, else what SQLite reports for the latest call on the
// handle.
CDmsResult CSqlDatabase::getLastError() const
{
    if (!isOpen())
    {
        return CDmsResult(mLastResultCode, CZyString("Database is not open"));
    }
    // SQLite knows nothing of this code, so it has to be tested before SQLite is asked.
    if (mLastResultCode == Dms::STATEMENT_NOT_SINGLE)
    {
        return CDmsResult(Dms::STATEMENT_NOT_SINGLE, CZyString("Statment is not valid"));
    }
    return CDmsResult(getLastErrorCode(), CZyString(getLastErrorMessage()));
}

// SQLite keeps one busy handler for a connection, so a timeout set here takes the place of the
// handler that open installed.
bool CSqlDatabase::setBusyTimeout(int milliseconds)
{
    return isOpen() && sqlite3_busy_timeout(mHandle, milliseconds) == SQLITE_OK;
}

int CSqlDatabase::openDatabase()
{
    ZySyslog::logMsg(sLogMajor, ZySyslog::INFO, "CSqlDatabase::openDatabase role<%s> Opening DB path: '%s'",
                     mName.getBuffer(), mPath.getBuffer());
    // The trace root is the part of the path left of its last slash; a path without a slash gives
    // an empty root.
    CZyString::const_iterator const slash = mPath.findRev(CZyString("/"));
    CDmsExtendedTraceInfoWriter::setDatabaseRoot(slash != mPath.getEnd() ? mPath.getLeft(slash) : CZyString());
    // Cleared so that a value found after a failure stems from this open and not from earlier
    // work.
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
    // Set before the result is looked at: SQLite normally hands out a handle for a failed open
    // too, and the trace below runs while it is still there.
    CDmsExtendedTraceInfoWriter::setConnection(handle);
    if (rc != SQLITE_OK)
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::ERROR,
                         "CSqlDatabase::openDatabase role<%s> Could not open database, sqlite error: %d",
                         mName.getBuffer(), rc);
        CDmsExtendedTraceInfoWriter::doTrace("CSqlDatabase", "openDatabase");
        // The handle of a failed open must be closed as well; mHandle was not set, so nobody else
        // would do it.
        sqlite3_close(handle);
        CDmsExtendedTraceInfoWriter::setConnection(nullptr);
        return rc;
    }
    // Stored once the open has succeeded; the release pairs with the acquiring load in cancel,
    // which may run in another thread.
    mHandle.store(handle, std::memory_order_release);
    // Installed once, here in the connection's thread: trace commands from
    // other threads only switch the writers, which the callback asks under
    // the hook lock (the connection has no mutex of its own to guard a
    // change of its hooks).
    sqlite3_trace_v2(mHandle, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &CSqlDatabase::traceCallback, this);
    return rc;
}

// Gives up the handle and finishes the check file with checkState; -1 leaves the check file alone.
// The result is that of the first sqlite3_close, even when the handle is then released later.
int CSqlDatabase::closeDatabase(int checkState)
{
    int rc = SQLITE_OK;
    if (isOpen())
    {
        cancel();
        // Deleting an active transaction rolls it back, which needs the connection, so this comes
        // before the handle is taken away.
        if (mTransaction.get() != nullptr)
        {
            deleteTransaction();
        }
        // Kept statements count as open ones: with any of them left, sqlite3_close would answer
        // SQLITE_BUSY.
        dropCachedStatements();
        sqlite3* handle = nullptr;
        {
            // Taken out under the lock that cancel holds while it interrupts: a running interrupt
            // ends first, and a later one finds null. The close itself then needs no lock.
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
    // Stands outside the test for an open handle, so a check file opened by an attempt that never
    // got a handle is finished too.
    if (!mInMemory && mCheckFd >= 0 && checkState != -1)
    {
        closeCheckFile(checkState);
    }
    mCollationsRegistered = false;
    return rc;
}

// Opens the connection and sets it up. A file goes through the check file first; an in-memory
// database skips all of that. Corruption does not end the method: handleCorruption runs, and the
// setup below follows if a handle is open afterwards.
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
        // A check file of size 0 holds no state yet and is taken as a clean close, so a first
        // start runs no full check.
        int const previous = size == 0 ? CHECK_CLOSED : readCheckState();
        if (previous < 0)
        {
            return CDmsResult(Dms::CHECK_FILE_FAILED, CZyString());
        }
        // These two states mean that an earlier check already ended badly, so the file is treated
        // as corrupt without being opened again.
        if (previous == CHECK_VERIFY_FAILED_TWICE || previous == CHECK_VERIFY_RESTORED_FAILED)
        {
            result = SQLITE_CORRUPT;
        }
        else
        {
            // Written before the open, so that a session that dies in it leaves a state other than
            // CHECK_CLOSED behind. The restored variant remembers that the file was restored.
            writeCheckState(previous == CHECK_RESTORED ? CHECK_OPENING_RESTORED : CHECK_OPENING, false);
            result = emptyWithBackup() ? SQLITE_CORRUPT : openDatabase();
            // The full check is for a file that was not closed cleanly, and only if verifying is
            // asked for. A restored file whose check was cut short is checked again in either
            // case.
            if (result == SQLITE_OK && previous != CHECK_CLOSED &&
                (mVerifyOnOpen || previous == CHECK_VERIFYING_RESTORED))
            {
                int next = CHECK_VERIFYING;
                // The state written ahead of the check is the verdict that holds if the check
                // never finishes. With verifying on, a start after CHECK_OPEN writes
                // CHECK_VERIFYING; if it dies there, the next start writes
                // CHECK_VERIFY_FAILED_TWICE and checks again; if that dies too, the third start
                // reports corruption without opening the file.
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
                    // Replaces the pessimistic state written above once the check has passed.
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
            // The functions come before the listener, so that SQL the listener runs on the handle
            // can already use them.
            CSqlUserDefinedFunctions::registerFunctions(mHandle);
            if (mOpenListener != nullptr)
            {
                mOpenListener->onDatabaseOpened(mHandle);
            }
        }
    }
    if (!mInMemory && mLastResultCode != Dms::INTEGRITY_CHECK_FAILED)
    {
        // Carries the restored mark on: CHECK_OPENING_RESTORED becomes CHECK_OPEN_RESTORED. After
        // a passed check the last state is CHECK_VERIFIED, so the file counts as an ordinary open
        // one again.
        writeCheckState(mLastWrittenState == CHECK_OPENING_RESTORED ? CHECK_OPEN_RESTORED : CHECK_OPEN, false);
    }
    return CDmsResult(mLastResultCode, CZyString());
}

// Opens, registers the collations gathered in mCollations and reads the table list. Collations
// come before the list, since a schema may name them. The first failure ends it, with the
// connection left as it is.
CDmsResult CSqlDatabase::openAndRegister(tDmsTableList& tables)
{
    CDmsResult result = open();
    if (result.getCode() != Dms::OK)
    {
        return result;
    }
    // The loop walks a copy, so it does not depend on what registerCollation does to mCollations.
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
        // Without a stored result the reason is asked from SQLite; otherwise the stored one is
        // returned without a text.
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

// Without a configuration the collations already in mCollations stay in use. With one the table is
// built anew, and a name found in both lists is answered by its key.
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

// Drops the indexes of the given tables and keeps what rebuilds them. The select yields two texts
// per index: a finished drop statement, run here, and the original create statement, kept in
// mDeferred for executeDeferredStatements. Doubled quotes keep odd names whole: an index a"b
// becomes main."a""b".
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
    // One placeholder per table: two tables give "in (?, ?)". SQLite counts parameters from 1,
    // hence the i + 1 in the binding below.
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
    // The drops were collected first and run after the select is closed, because SQLite refuses to
    // drop an index while a statement is still reading.
    statement.close();
    if (!drops.empty())
    {
        // One ANALYZE per table goes behind the create statements, so that it runs when the
        // indexes exist again. Without a dropped index there is nothing to measure anew.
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

// Bytes the database can still grow by: pages up to the limit plus free pages inside the file.
// With 4096-byte pages, a limit of 1000, a file of 409600 bytes (100 pages) and 10 free pages,
// that is 4096 * 910 = 3727360.
unsigned int CSqlDatabase::getFreeSize()
{
    int pageSize = 0;
    int pageLimit = 0;
    int freePages = 0;
    struct stat st;
    if (!isOpen() || !queryInt("pragma page_size", pageSize) || !queryInt("pragma max_page_count", pageLimit) ||
        !queryInt("pragma freelist_count", freePages) || stat(mPath.getBuffer(), &st) != 0 || pageSize <= 0)
    {
        // The largest value stands for "unknown", which is why a real size is capped one below it
        // at the end.
        return 0xFFFFFFFFu;
    }
    long long const pages = static_cast<long long>(st.st_size) / pageSize;
    long long const free = static_cast<long long>(pageSize) * (pageLimit + freePages - pages);
    return free < 0 ? 0u : (free > 0xFFFFFFFELL ? 0xFFFFFFFEu : static_cast<unsigned int>(free));
}

// CHECK_CLOSED marks a clean end, so the next open does without the full integrity check.
CDmsResult CSqlDatabase::close()
{
    return CDmsResult(closeDatabase(CHECK_CLOSED), CZyString());
}

// The name goes into the text as it stands, so callers pass fixed names; names from the settings
// go through runExtraPragma, which tests them first.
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
        // Seventeen significant digits are enough to read back the same double; 0.1 is written as
        // 0.10000000000000001.
        return execute("pragma %s = %.17g", name.getBuffer(), value.getDouble());
    default:
        // %Q adds the single quotes and doubles those inside: it's becomes 'it''s'.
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
    // The code is fetched right after the step, while it is still the latest one on the handle and
    // before the statement's destructor runs.
    mLastResultCode = ok ? SQLITE_OK : sqlite3_errcode(mHandle);
    return ok;
}

// Works like attachDatabase: the alias is bound as a value, so its characters need no quoting.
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

// Reads the first column of the first row. A statement that yields no row gives false and leaves
// value untouched.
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
    // No row is a valid answer, "does not exist"; the return value tells only whether the question
    // could be answered.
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
    // The versions are added up so that one number reflects a schema change in any of the
    // databases: 12 for main with 3 and 5 attached gives 20.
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

// Appends the first column of each row to names, with prefix in front of it.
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
    // The loop also ends on an error, and names then holds only a part; SQLITE_DONE alone proves
    // the list complete.
    return rc == SQLITE_DONE;
}

// Fills one entry per database: main, together with the temporary tables, under the empty name,
// and each attached one under its own. Tables of an attached database carry its name, so orders in
// archive is listed as "archive.orders".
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
    // A failure at an attached database ends the loop but keeps the entries read so far; false
    // means that not even main could be read.
    return !list.empty();
}

// May be called from another thread and does nothing once the close has taken the handle out.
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
        // SQLite calls check about every 1000 steps of its virtual machine, in the thread that
        // runs the statement, and a result other than 0 interrupts it. A null check passes 0,
        // which removes the handler. The context must stay valid until then.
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

// Deletes the object whether or not it is still active; an active transaction is rolled back by
// its destructor.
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
    // SQLite counts memory for the whole process, so the figure includes its other connections;
    // the open connection is just a condition for asking.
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
    // SQLite may free more or less than asked; released is what it reports.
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
    // With reset the mark falls back to the present use, but the value returned is still the one
    // from before.
    highwater = sqlite3_memory_highwater(reset ? 1 : 0);
    return CDmsResult(Dms::OK, CZyString());
}
