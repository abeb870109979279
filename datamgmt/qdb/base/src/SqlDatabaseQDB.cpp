/*
 * Wraps one connection to the QDB server: it connects and disconnects, builds SQL text, prepares
 * and runs statements, and rests schema listings, index handling and page figures on those calls.
 * Text from execute() and prepared ids from runPrepared() both go through run(), which marks the
 * connection as busy under mRunLock so that cancel() can interrupt from another thread. A failed
 * call leaves its code in mLastError, while the server keeps its own code and text for the
 * connection. Statements get their id from prepare(), and an id given to keepStatement() can serve
 * the same text again until closeDatabase() empties the cache.
 */
#include <qdb/SqlDatabaseQDB.hpp>
#include <qdb/SqlStatementQDB.hpp>

#include "QdbTrace.hpp"

#include <corekit/ZySyslog.hpp>

#include <plat/qdb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace
{
int const sLogMajor = 17;
char const sDatabaseScope[] = "imp_sys_data_pf_dms_src_server_base_CSqlDatabaseQDB";
CZyTraceScopeDef const sDatabaseQDB_cancel(sDatabaseScope, "cancel");
CZyTraceScopeDef const sDatabaseQDB_closeDatabase(sDatabaseScope, "closeDatabase");
CZyTraceScopeDef const sDatabaseQDB_execute(sDatabaseScope, "execute");
CZyTraceScopeDef const sDatabaseQDB_executeStep(sDatabaseScope, "executeStep");
CZyTraceScopeDef const sDatabaseQDB_getLastError(sDatabaseScope, "getLastError");
CZyTraceScopeDef const sDatabaseQDB_getLastInsertRowId(sDatabaseScope, "getLastInsertRowId");
CZyTraceScopeDef const sDatabaseQDB_getLastNumberOfChanges(sDatabaseScope, "getLastNumberOfChanges");
CZyTraceScopeDef const sDatabaseQDB_openDatabase(sDatabaseScope, "openDatabase");
CZyTraceScopeDef const sDatabaseQDB_postPrepare(sDatabaseScope, "postPrepare");
CZyTraceScopeDef const sDatabaseQDB_prepare(sDatabaseScope, "prepare");

// The name fills the path as well, because openDatabase() connects with the path that configure()
// takes from such an entry.
SDmsDatabaseLocation connectEntry(CZyString const& name)
{
    return DmsQdb::databaseEntry(name, name, CZyString(), CZyString());
}

typedef TZyRefCountPointer<CSqlStatementQDB> tQdbStatementPtr;
} // namespace

// The epoch starts at 0, so the first successful connect has epoch 1.
CSqlDatabaseQDB::CSqlDatabaseQDB()
    : mConnection(nullptr), mTransactionCount(-1), mLastError(0), mRow(CDmsVarRowImpl::create(10)), mEpoch(0u),
      mRunning(false), mInterruptSent(false), mCancelCheck(nullptr), mCancelContext(nullptr)
{
}

CSqlDatabaseQDB::~CSqlDatabaseQDB()
{
    // The rollback has to come before closeDatabase() because it needs the live connection. A
    // destructor cannot return a failure, so it goes to the system log.
    if (isOpen() && mTransaction.get() != nullptr && !mTransaction.get()->rollback())
    {
        ZySyslog::logMsg(sLogMajor, ZySyslog::WARNING, "Could not perform a rollback of the ongoing transaction !\n");
    }
    mTransaction.reset();
    closeDatabase();
}

// Sets what the next open connects to and does not connect itself. An open connection is closed
// first, so path and name never describe a different database from the one connected.
void CSqlDatabaseQDB::configure(SDmsDatabaseLocation const& location)
{
    if (isOpen())
    {
        mLastError = closeDatabase();
    }
    mRow->clear();
    mPath = location.path;
    mName = location.name;
}

// Reconnects when already open, unlike open(), which refuses. The result is OK or SQL_CANTOPEN;
// the server's reason appears only as errno in the trace.
int CSqlDatabaseQDB::openDatabase()
{
    if (isOpen())
    {
        closeDatabase();
    }
    errno = 0;
    plat_qdb_hdl* const h = plat_qdb_connect(mPath.getBuffer(), 1);
    // Saved at once, as the lock and the trace calls below may change errno.
    int const err = errno;
    if (h != nullptr)
    {
        // Counts successful connects only, so each connection made by this object has its own
        // number and a failed attempt uses none up.
        ++mEpoch;
    }
    {
        // A new connection holds no interrupt.
        std::lock_guard<std::mutex> const guard(mRunLock);
        mInterruptSent = false;
    }
    // After a failed connect this stores null, which the other methods see as a closed database.
    mConnection.store(h, std::memory_order_release);
    QdbTrace::message(sDatabaseQDB_openDatabase,
                      [&](CZyTraceScope const& t)
                      {
                          t.sendFormattedMessage("CSqlDatabaseQDB::openDatabase role<%s> %s, path %s, errno=%d",
                                                 QdbTrace::role().getBuffer(), h != nullptr ? "success" : "failed",
                                                 mPath.getBuffer(), err);
                      });
    return h != nullptr ? Dms::OK : Dms::SQL_CANTOPEN;
}

// Closing twice is harmless: the second call finds no handle and returns 0. Otherwise the server's
// answer is returned, -1 for a failure, and the object counts as closed in both cases.
int CSqlDatabaseQDB::closeDatabase()
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr)
    {
        QdbTrace::message(sDatabaseQDB_closeDatabase,
                          [&](CZyTraceScope const& t) {
                              t.sendFormattedMessage("CSqlDatabaseQDB::closeDatabase role<%s> already closed",
                                                     QdbTrace::role().getBuffer());
                          });
        return 0;
    }
    // Gone for a cancel from another thread before the handle goes.
    mConnection.store(nullptr, std::memory_order_release);
    // The kept ids end with the connection.
    mStatementCache.clear([](int) {});
    int const rc = plat_qdb_disconnect(h);
    QdbTrace::message(sDatabaseQDB_closeDatabase,
                      [&](CZyTraceScope const& t)
                      {
                          t.sendFormattedMessage("CSqlDatabaseQDB::closeDatabase role<%s> %s, errno=%d",
                                                 QdbTrace::role().getBuffer(), rc == -1 ? "failed" : "success", errno);
                      });
    return rc;
}

// An open database gives DATABASE_ALREADY_OPEN and its connection stays untouched. mLastError is 0
// in that case, since nothing was tried.
CDmsResult CSqlDatabaseQDB::open()
{
    mLastError = 0;
    if (isOpen())
    {
        return CDmsResult(Dms::DATABASE_ALREADY_OPEN, CZyString());
    }
    mLastError = openDatabase();
    return CDmsResult(mLastError, CZyString());
}

// When the listing fails after a successful open, the connection stays open and the caller has to
// close it.
CDmsResult CSqlDatabaseQDB::openAndList(tDmsTableList& tables)
{
    CDmsResult const result = open();
    if (result.getCode() != Dms::OK)
    {
        return result;
    }
    if (!getTableList(tables))
    {
        tables.clear();
        // A failed prepare or run has left its code in mLastError. If that is still 0, the
        // server's current code and text are reported instead.
        if (mLastError != 0)
        {
            return CDmsResult(mLastError, CZyString());
        }
        return CDmsResult(getLastErrorCode(), CZyString(getLastErrorMessage()));
    }
    return result;
}

// Asks the server for the code of its latest call, so a later call on the connection can change
// the answer; mLastError keeps the code of an earlier failure.
int CSqlDatabaseQDB::getLastErrorCode() const
{
    plat_qdb_hdl* const h = handle();
    return h != nullptr ? plat_qdb_geterrcode(h) : Dms::DATABASE_NOT_OPEN;
}

char const* CSqlDatabaseQDB::getLastErrorMessage() const
{
    plat_qdb_hdl* const h = handle();
    return h != nullptr ? plat_qdb_geterrmsg(h) : "Database is not open";
}

// While open, this reports the server's code and text. While closed, it reports mLastError with a
// fixed text: after a failed open() that is SQL_CANTOPEN with "Database is not open".
CDmsResult CSqlDatabaseQDB::getLastError() const
{
    CDmsResult const result = isOpen() ? CDmsResult(getLastErrorCode(), CZyString(getLastErrorMessage()))
                                       : CDmsResult(mLastError, CZyString("Database is not open"));
    QdbTrace::message(
        sDatabaseQDB_getLastError,
        [&](CZyTraceScope const& t)
        {
            t.sendFormattedMessage(
                "CSqlDatabaseQDB::getLastError role<%s> statement execute failed, errno=%d, errorcode=(%d, '%s')",
                QdbTrace::role().getBuffer(), errno, result.getCode(), result.getText().getBuffer());
        });
    return result;
}

bool CSqlDatabaseQDB::setBusyTimeout(int milliseconds)
{
    plat_qdb_hdl* const h = handle();
    return h != nullptr && plat_qdb_setbusytimeout(h, milliseconds) > 0;
}

bool CSqlDatabaseQDB::formatSql(CZyString& text, char const* format, ...)
{
    va_list args;
    va_start(args, format);
    // Besides the printf conversions this knows SQL ones: %q doubles single quotes and %w doubles
    // double quotes. With "%w" inside double quotes, the name a"b becomes "a""b" and stays one
    // identifier.
    char* const built = plat_qdb_vmprintf(format, args);
    va_end(args);
    // A failed build gives an empty text, so the return value is what tells it from a format that
    // yields nothing.
    text = CZyString(built != nullptr ? built : "");
    std::free(built);
    return built != nullptr;
}

// The first argument is always read as a format. Ready-made SQL that may contain a percent sign
// must be passed as the argument of "%s", as dropIndexes() does. Without a connection or a format
// it returns false and leaves mLastError alone.
bool CSqlDatabaseQDB::execute(char const* format, ...)
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr || format == nullptr)
    {
        return false;
    }
    errno = 0;
    va_list args;
    va_start(args, format);
    char* const text = plat_qdb_vmprintf(format, args);
    va_end(args);
    int const rc = text != nullptr ? run(h, [h, text] { return plat_qdb_statement(h, text); }) : -1;
    // Freed only after run() has returned, as the call inside it reads the text; freeing the null
    // of a failed build does nothing.
    std::free(text);
    if (rc >= 0)
    {
        mLastError = 0;
        return true;
    }
    // The server's code stays; a text that could not be built fails even
    // when the server has nothing to report.
    mLastError = getLastErrorCode();
    QdbTrace::message(sDatabaseQDB_execute,
                      [&](CZyTraceScope const& t)
                      {
                          // The format is traced, not the built text, which has been freed by now.
                          t.sendFormattedMessage(
                              "CSqlDatabaseQDB::execute role<%s> '%s' : failed, errno=%d, errorcode=(%d, '%s')",
                              QdbTrace::role().getBuffer(), format, errno, mLastError, getLastErrorMessage());
                      });
    return false;
}

// Compiles the text on the server and gives the id to target. On failure target is marked as not
// prepared and mLastError holds the server's code; a null text or a closed database returns false
// before either is touched.
bool CSqlDatabaseQDB::prepare(char const* sql, CSqlStatementQDB& target, bool)
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr || sql == nullptr)
    {
        return false;
    }
    errno = 0;
    // The length includes the terminating zero: "select 1" has 8 characters and is sent with 9.
    int const id = plat_qdb_stmt_init(h, sql, static_cast<uint32_t>(std::strlen(sql) + 1u));
    if (id != -1)
    {
        // A local statement owns the new id until moveFrom() has closed what target held and taken
        // the id over. It may live on the stack because no result set refers to it.
        CSqlStatementQDB prepared(id, this);
        target.moveFrom(prepared);
        target.setPrepared(true);
    }
    else
    {
        target.setPrepared(false);
        mLastError = getLastErrorCode();
    }
    QdbTrace::message(sDatabaseQDB_prepare,
                      [&](CZyTraceScope const& t)
                      {
                          t.sendFormattedMessage(
                              "CSqlDatabaseQDB::prepare role<%s> '%s' %s, errno=%d, errorcode=(%d, '%s')",
                              QdbTrace::role().getBuffer(), sql, target.isValid() ? "success" : "failed", errno,
                              getLastErrorCode(), getLastErrorMessage());
                      });
    return target.isValid();
}

// Returns a new statement that the caller owns, or null when preparing fails. The test finds a '*'
// anywhere, so count(*) or a multiplication also bypasses the cache, which costs no more than a
// fresh prepare.
CSqlStatementQDB* CSqlDatabaseQDB::createCachedStatement(char const* sql, bool detectCorruption)
{
    // The server reads a statement's columns before its first step, so one
    // kept across a schema change would keep its old columns: a text whose
    // columns can change with the schema ("*") is prepared each time.
    if (sql == nullptr || !isOpen() || std::strchr(sql, '*') != nullptr)
    {
        return createStatement(sql, detectCorruption);
    }
    return mStatementCache.statementFor(
        sql,
        [this](int id)
        {
            // A kept id is already compiled on the server, so prepare() is skipped. The flag it
            // would have set must be set here, or isValid() would answer false.
            CSqlStatementQDB* const statement = new CSqlStatementQDB(id, this);
            statement->setPrepared(true);
            return statement;
        },
        [&] { return createStatement(sql, detectCorruption); });
}

// True means the cache has taken the id over; false means it has not, and the id is still the
// caller's to deal with.
bool CSqlDatabaseQDB::keepStatement(std::string const& sql, int id)
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr || id == -1)
    {
        return false;
    }
    // An id the cache gives up to make room is freed on the server, where it would otherwise stay
    // until the disconnect.
    mStatementCache.keep(sql, id, [h](int oldest) { plat_qdb_stmt_free(h, oldest); });
    return true;
}

// Hands back a statement that is ready to run or null, never one whose prepare failed.
CSqlStatementQDB* CSqlDatabaseQDB::createStatement(char const* sql, bool detectCorruption)
{
    CSqlStatementQDB* const statement = new CSqlStatementQDB(this);
    if (!prepare(sql, *statement, detectCorruption))
    {
        delete statement;
        return nullptr;
    }
    return statement;
}

// Runs a statement that is already prepared and, when changes is given, reports the number of rows
// changed. On failure changes is not written.
bool CSqlDatabaseQDB::executeStep(unsigned int* changes, CSqlStatementQDB& statement)
{
    plat_qdb_hdl* const h = handle();
    if (statement.getId() == -1 || h == nullptr)
    {
        return false;
    }
    errno = 0;
    if (runPrepared(h, statement.getId()) != -1)
    {
        if (changes != nullptr)
        {
            // The count belongs to the connection's latest statement, so it is read before
            // anything else runs. A negative answer is reported as 0, since the caller's counter
            // is unsigned; a count of 0 is still a successful run.
            int const n = plat_qdb_rowchanges(h, nullptr);
            *changes = n > 0 ? static_cast<unsigned int>(n) : 0u;
            if (n == 0)
            {
                QdbTrace::message(
                    sDatabaseQDB_executeStep,
                    [&](CZyTraceScope const& t)
                    {
                        t.sendFormattedMessage(
                            "CSqlDatabaseQDB::executeStep role<%s> rowchange=%d, errno=%d, errorcode=(%d, '%s')",
                            QdbTrace::role().getBuffer(), n, errno, getLastErrorCode(), getLastErrorMessage());
                    });
            }
        }
        return true;
    }
    mLastError = getLastErrorCode();
    QdbTrace::message(
        sDatabaseQDB_executeStep,
        [&](CZyTraceScope const& t)
        {
            t.sendFormattedMessage(
                "CSqlDatabaseQDB::executeStep role<%s> statement execute failed, errno=%d, errorcode=(%d, '%s')",
                QdbTrace::role().getBuffer(), errno, mLastError, getLastErrorMessage());
        });
    return false;
}

// Reads the first column of the first row; further rows are ignored. A failed query or an empty
// result returns false and leaves value as it was, which lets callers set a default beforehand.
bool CSqlDatabaseQDB::queryInt(char const* sql, int& value)
{
    tQdbStatementPtr const statement(new CSqlStatementQDB(this));
    if (!prepare(sql, *statement, false))
    {
        return false;
    }
    TZyRefCountPointer<CSqlRecordsetQDB> const rows(new CSqlRecordsetQDB());
    if (!statement->executeQuery(*rows) || !rows->next())
    {
        return false;
    }
    value = rows->getInt32(0);
    return statement->close();
}

// Both arguments are escaped for the quotes around them: the file /data/a'b is sent as
// '/data/a''b'.
bool CSqlDatabaseQDB::attachDatabase(char const* file, char const* alias)
{
    if (!isOpen() || file == nullptr || alias == nullptr)
    {
        return false;
    }
    // The alias is an identifier: quoted, it cannot end the statement.
    return execute("attach database '%q' as \"%w\"", file, alias);
}

bool CSqlDatabaseQDB::detachDatabase(char const* alias)
{
    if (!isOpen() || alias == nullptr)
    {
        return false;
    }
    return execute("detach database \"%w\"", alias);
}

// Appends the names of the attached databases to names, without clearing it first.
bool CSqlDatabaseQDB::listDatabases(TZyVector<CZyString>& names)
{
    tQdbStatementPtr const statement(new CSqlStatementQDB(this));
    if (!prepare("PRAGMA database_list", *statement, false))
    {
        return false;
    }
    TZyRefCountPointer<CSqlRecordsetQDB> const rows(new CSqlRecordsetQDB());
    if (!statement->executeQuery(*rows))
    {
        return false;
    }
    bool first = true;
    while (rows->next())
    {
        CZyString const name = rows->getString(1);
        if (!first && std::strcmp(name.getBuffer(), "temp") != 0)
        {
            names.push_back(name);
        }
        first = false;
    }
    return statement->close();
}

// Adds up the schema versions of main and the attached databases, so one number shows a schema
// change in one of them: 12 for main with 3 and 5 for two others gives 20. Go by the return value,
// since a failure inside the loop sets sum to 0 and an earlier one leaves it unchanged.
bool CSqlDatabaseQDB::getSchemaVersion(int& sum)
{
    TZyVector<CZyString> attached;
    if (!listDatabases(attached))
    {
        return false;
    }
    int version = 0;
    if (!queryInt("pragma schema_version", version))
    {
        return false;
    }
    int total = version;
    for (std::size_t i = 0; i < attached.size(); ++i)
    {
        CZyString sql;
        if (!formatSql(sql, "pragma \"%w\".schema_version", attached[i].getBuffer()) ||
            !queryInt(sql.getBuffer(), version))
        {
            sum = 0;
            return false;
        }
        total += version;
    }
    sum = total;
    return true;
}

// Looks for a table, view or index in the main database; the unqualified sqlite_master does not
// cover temporary or attached ones. The name is bound, so it needs no quoting. exists is written
// only if the query ran.
bool CSqlDatabaseQDB::existsObject(CZyString const& name, bool& exists)
{
    tQdbStatementPtr const statement(new CSqlStatementQDB(this));
    if (!prepare("select name from sqlite_master where (type = 'table' or type = 'view' or type = 'index') and "
                 "name = ?",
                 *statement, false))
    {
        return false;
    }
    CDmsVarRow row(CDmsVarRowImpl::create(1));
    row->push_back(CDmsVarValue(name));
    TZyRefCountPointer<CSqlRecordsetQDB> const rows(new CSqlRecordsetQDB());
    if (!statement->bindParameters(row) || !statement->executeQuery(*rows))
    {
        return false;
    }
    exists = rows->next();
    return statement->close();
}

// Runs a prepared statement whose first column is a table name and adds the names to record. With
// a database given they are qualified, so poi in nav becomes "nav.poi"; with an empty one they
// stay bare.
bool CSqlDatabaseQDB::postPrepare(CSqlStatementQDB& statement, SDmsTableListEntry& record, CZyString const& database)
{
    TZyRefCountPointer<CSqlRecordsetQDB> const rows(new CSqlRecordsetQDB());
    if (!statement.executeQuery(*rows))
    {
        return false;
    }
    while (rows->next())
    {
        CZyString name;
        if (!database.isEmpty())
        {
            name = database;
            name.append(".");
        }
        name.append(rows->getString(0));
        record.tables.push_back(name);
    }
    if (!statement.close())
    {
        QdbTrace::warning(sDatabaseQDB_postPrepare, [&](CZyTraceScope const& t)
                          { t.sendFormattedWarning("postPrepare, Could not close the query!"); });
        return false;
    }
    return true;
}

bool CSqlDatabaseQDB::listTables(char const* versionSql, SDmsTableListEntry& record, CZyString const& database)
{
    // queryInt() does not write on failure, so an unreadable version stays -1.
    record.schemaVersion = -1;
    if (!queryInt(versionSql, record.schemaVersion))
    {
        return false;
    }
    CZyString sql;
    // An empty name stands for the main database, whose list also takes in the temporary tables.
    // UNION ALL keeps duplicates, so a temporary table that shadows a main one is listed twice.
    if (database.isEmpty())
    {
        sql = CZyString("select tbl_name from (SELECT tbl_name, type FROM sqlite_master UNION ALL SELECT tbl_name, "
                        "type FROM sqlite_temp_master) where (type = 'table') order by tbl_name");
    }
    else if (!formatSql(sql, "select tbl_name from \"%w\".sqlite_master where (type = 'table') order by tbl_name",
                        database.getBuffer()))
    {
        return false;
    }
    tQdbStatementPtr const statement(new CSqlStatementQDB(this));
    return prepare(sql.getBuffer(), *statement, false) && postPrepare(*statement, record, database);
}

// Fills list with one entry per database, the main one under the empty name and each attached one
// under its own.
bool CSqlDatabaseQDB::getTableList(tDmsTableList& list)
{
    list.clear();
    if (!isOpen())
    {
        return false;
    }
    TZyVector<CZyString> attached;
    bool ok = listDatabases(attached);
    SDmsTableListEntry main;
    ok = ok && listTables("pragma schema_version", main, CZyString());
    if (ok)
    {
        list.insert(CZyString(), main);
    }
    // The first attached database that cannot be read ends the loop, and the entries made so far
    // stay.
    for (std::size_t i = 0; ok && i < attached.size(); ++i)
    {
        SDmsTableListEntry entry;
        CZyString version;
        ok = formatSql(version, "pragma \"%w\".schema_version", attached[i].getBuffer()) &&
             listTables(version.getBuffer(), entry, attached[i]);
        if (ok)
        {
            list.insert(attached[i], entry);
        }
    }
    // True as soon as main was listed, so a true result can come with attached databases missing
    // from the list.
    return !list.empty();
}

// Makes one server call that cancel() can interrupt. The lock covers only the marks before and
// after: held during the call, it would make cancel() wait for the very call it is meant to stop.
template <class Call> int CSqlDatabaseQDB::run(plat_qdb_hdl* h, Call const& call)
{
    {
        std::lock_guard<std::mutex> const guard(mRunLock);
        // The flag outlives the run it was meant for. If a cancel arrives just as run A ends, run
        // B finds the flag set here and uses up the interrupt with an empty statement instead of
        // being stopped by it.
        if (mInterruptSent)
        {
            // A run of nothing takes an interrupt that came too late for
            // the last run, before it could stop this one.
            plat_qdb_statement(h, "");
            mInterruptSent = false;
        }
        // Set under the same lock as the check below, so a cancel cannot fall between them: it
        // either finds mRunning set and interrupts, or came earlier and is left to the check.
        mRunning = true;
        // A cancel made before this mark sent nothing: the check sees it.
        if (mCancelCheck != nullptr && mCancelCheck(mCancelContext) != 0)
        {
            // Sent before the call starts, so that the call meets the waiting interrupt. The flag
            // makes the next run() clear whatever is left of it.
            plat_qdb_interrupt(h);
            mInterruptSent = true;
        }
    }
    int const rc = call();
    std::lock_guard<std::mutex> const guard(mRunLock);
    mRunning = false;
    return rc;
}

int CSqlDatabaseQDB::runPrepared(plat_qdb_hdl* h, int id)
{
    // No values are passed with the run; callers such as existsObject() bind theirs to the
    // statement beforehand.
    return run(h, [h, id] { return plat_qdb_stmt_exec(h, id, nullptr, 0u); });
}

// run() calls the check while holding mRunLock, so the check must not call cancel() or this
// method, which would deadlock. Once this returns, run() no longer uses the previous check or its
// context. A null check turns the test off.
void CSqlDatabaseQDB::setCancelCheck(int (*check)(void*), void* context)
{
    std::lock_guard<std::mutex> const guard(mRunLock);
    mCancelCheck = check;
    mCancelContext = context;
}

void CSqlDatabaseQDB::cancel()
{
    std::lock_guard<std::mutex> const guard(mRunLock);
    plat_qdb_hdl* const h = handle();
    // An idle connection gets no interrupt, because it would hit the next statement instead.
    if (h == nullptr || !mRunning)
    {
        return;
    }
    // The connection's error texts belong to the worker thread: not read here.
    int const rc = plat_qdb_interrupt(h);
    // Set whatever the interrupt call answered; at worst the next run() sends an empty statement
    // it did not need.
    mInterruptSent = true;
    QdbTrace::message(sDatabaseQDB_cancel,
                      [&](CZyTraceScope const& t)
                      {
                          t.sendFormattedMessage("CSqlDatabaseQDB::cancel role<%s> %s, errno=%d",
                                                 QdbTrace::role().getBuffer(), rc == 0 ? "Success" : "Failed",
                                                 rc == 0 ? 0 : errno);
                      });
}

// 0 means either a closed database or no row id to report, so it cannot serve as a valid id.
long long CSqlDatabaseQDB::getLastInsertRowId() const
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr)
    {
        return 0;
    }
    long long const id = plat_qdb_last_insert_rowid(h, nullptr);
    if (id == 0)
    {
        QdbTrace::message(sDatabaseQDB_getLastInsertRowId,
                          [&](CZyTraceScope const& t)
                          {
                              t.sendFormattedMessage(
                                  "CSqlDatabaseQDB::getLastInsertRowId role<%s> failed, errno=%d, errorcode=(%d, '%s')",
                                  QdbTrace::role().getBuffer(), errno, getLastErrorCode(), getLastErrorMessage());
                          });
    }
    return id;
}

// Gives the server's count unchanged, so unlike executeStep() it can return a negative value; 0
// also stands for a closed database.
int CSqlDatabaseQDB::getLastNumberOfChanges() const
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr)
    {
        return 0;
    }
    int const n = plat_qdb_rowchanges(h, nullptr);
    if (n == 0)
    {
        QdbTrace::message(
            sDatabaseQDB_getLastNumberOfChanges,
            [&](CZyTraceScope const& t)
            {
                t.sendFormattedMessage(
                    "CSqlDatabaseQDB::getLastNumberOfChanges role<%s> failed, errno=%d, errorcode=(%d, '%s')",
                    QdbTrace::role().getBuffer(), errno, getLastErrorCode(), getLastErrorMessage());
            });
    }
    return n;
}

CDmsResult CSqlDatabaseQDB::beginTransaction(int mode)
{
    // Begin, commit and rollback share mTransaction, the same object the destructor rolls back if
    // it is still set.
    return SqlTransactions::begin(*this, mTransaction, mTransactionCount, mode);
}

CDmsResult CSqlDatabaseQDB::commitTransaction()
{
    return SqlTransactions::commit(*this, mTransaction);
}

CDmsResult CSqlDatabaseQDB::rollbackTransaction()
{
    return SqlTransactions::rollback(*this, mTransaction);
}

void CSqlDatabaseQDB::deleteTransaction()
{
    mTransaction.reset();
}

// Drops the indexes of the given tables in main and keeps in mPendingStatements what is needed to
// rebuild them, for executeDeferredStatements(). Each call starts by emptying that list, so
// statements still pending from an earlier call are lost.
CDmsResult CSqlDatabaseQDB::dropIndexes(TZyVector<CZyString> const& tables)
{
    mPendingStatements.clear();
    if (tables.empty())
    {
        return CDmsResult(Dms::OK, CZyString());
    }
    // The table names are bound, the index names quoted.
    CZyString sql("select 'drop index main.\"' || replace(name, '\"', '\"\"') || '\"', sql from main.sqlite_master "
                  "where type = 'index' and sql is not null and tbl_name in (");
    // One placeholder and one value are added per table in the same order, so three tables give
    // "in (?, ?, ?)". Indexes without SQL text, which SQLite makes itself for unique and primary
    // keys, are left out because they cannot be dropped.
    CDmsVarRow names(CDmsVarRowImpl::create(static_cast<int>(tables.size())));
    for (std::size_t i = 0; i < tables.size(); ++i)
    {
        sql.append(i == 0 ? "?" : ", ?");
        names->push_back(CDmsVarValue(tables[i]));
    }
    sql.append(")");
    tQdbStatementPtr const statement(new CSqlStatementQDB(this));
    TZyRefCountPointer<CSqlRecordsetQDB> const rows(new CSqlRecordsetQDB());
    if (!prepare(sql.getBuffer(), *statement, false) || !statement->bindParameters(names) ||
        !statement->executeQuery(*rows))
    {
        return getLastError();
    }
    TZyVector<CZyString> drops;
    while (rows->next())
    {
        // Column 0 is the finished drop statement, with an index a"b already quoted as "a""b";
        // column 1 is the text that created the index.
        drops.push_back(rows->getString(0));
        mPendingStatements.push_back(rows->getString(1));
    }
    // All rows have been copied by now, so the statement is closed before the schema it read is
    // changed.
    statement->close();
    // ANALYZE follows the create statements so that its statistics cover the rebuilt indexes.
    // Without a dropped index there is nothing to refresh.
    if (!drops.empty())
    {
        for (std::size_t i = 0; i < tables.size(); ++i)
        {
            CZyString analyze;
            formatSql(analyze, "ANALYZE \"main\".\"%w\"", tables[i].getBuffer());
            mPendingStatements.push_back(analyze);
        }
    }
    for (std::size_t i = 0; i < drops.size(); ++i)
    {
        // Passed through "%s" because an index name may contain a percent sign, which execute()
        // would otherwise read as a conversion.
        if (!execute("%s", drops[i].getBuffer()))
        {
            // Nothing stays pending after a failed drop, so indexes dropped before it come back
            // only if the caller rolls back its transaction.
            mPendingStatements.clear();
            return getLastError();
        }
    }
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult CSqlDatabaseQDB::executeDeferredStatements(bool discard)
{
    return SqlTransactions::runDeferred(*this, mPendingStatements, discard);
}

bool CSqlDatabaseQDB::getPageStatistics(SQdbPageStatistics& record)
{
    if (!isOpen())
    {
        return false;
    }
    // Collected in a local first, so record stays unchanged when a figure cannot be read.
    SQdbPageStatistics figures;
    // Without a page size the free space is 0; the other two must come.
    queryInt("pragma page_size", figures.pageSize);
    if (!queryInt("pragma max_page_count", figures.maxPageCount) ||
        !queryInt("pragma freelist_count", figures.freeListCount))
    {
        return false;
    }
    figures.pageCount = 0;
    record = figures;
    return true;
}

// Counts the pages on the free list plus those the file may still grow by, times the page size.
// With 4096-byte pages, 10 free, a maximum of 1000 and 200 in use, that is 810 pages or 3317760
// bytes.
unsigned int CSqlDatabaseQDB::freeSpace(SQdbPageStatistics const& record)
{
    // Computed in 64 bits, as 4096 times 1048576 pages is already 4294967296 and does not fit an
    // unsigned int.
    long long const pages = static_cast<long long>(record.freeListCount) + record.maxPageCount - record.pageCount;
    long long const bytes = static_cast<long long>(record.pageSize) * pages;
    if (bytes < 0)
    {
        return 0u;
    }
    // Capped one below 0xFFFFFFFF, the value getFreeSize() returns when the figures cannot be
    // read, so a huge free space is not taken for a failure.
    return bytes > 0xFFFFFFFELL ? 0xFFFFFFFEu : static_cast<unsigned int>(bytes);
}

unsigned int CSqlDatabaseQDB::getFreeSize()
{
    SQdbPageStatistics record;
    return getPageStatistics(record) ? freeSpace(record) : 0xFFFFFFFFu;
}

CDmsResult CSqlDatabaseQDB::memoryClosed() const
{
    return CDmsResult(Dms::DATABASE_NOT_OPEN, CZyString("Database is not opened."));
}

CDmsResult CSqlDatabaseQDB::getMemoryUsed(long long& used)
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr)
    {
        // -1 marks the figure as not available, as 0 could be a real answer; the other two memory
        // calls do the same.
        used = -1;
        return memoryClosed();
    }
    used = plat_qdb_sql_memory_used(h);
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult CSqlDatabaseQDB::releaseMemory(int bytes, int& released)
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr)
    {
        released = -1;
        return memoryClosed();
    }
    released = plat_qdb_sql_release_memory(h, bytes);
    return CDmsResult(Dms::OK, CZyString());
}

CDmsResult CSqlDatabaseQDB::getMemoryHighwater(bool reset, long long& highwater)
{
    plat_qdb_hdl* const h = handle();
    if (h == nullptr)
    {
        highwater = -1;
        return memoryClosed();
    }
    highwater = plat_qdb_sql_memory_highwater(h, reset ? 1 : 0);
    return CDmsResult(Dms::OK, CZyString());
}

namespace DmsQdb
{
// Describes a database that is neither compressed nor in memory; connectEntry() leaves both image
// paths empty.
SDmsDatabaseLocation databaseEntry(CZyString const& path, CZyString const& name, CZyString const& imagePath,
                                   CZyString const& alternativeImagePath)
{
    SDmsDatabaseLocation entry;
    entry.path = path;
    entry.name = name;
    entry.imagePath = imagePath;
    entry.alternativeImagePath = alternativeImagePath;
    entry.imageCompressed = false;
    entry.inMemory = false;
    return entry;
}

SDmsAnalysisPolicy analysisPolicy()
{
    SDmsAnalysisPolicy policy;
    policy.createDatabase = false;
    // Stored as a function pointer, so the caller can turn a connect name into a location without
    // knowing this connection class.
    policy.connectEntry = &connectEntry;
    policy.saveByName = true;
    return policy;
}
} // namespace DmsQdb
