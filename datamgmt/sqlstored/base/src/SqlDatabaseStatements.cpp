// Statements, the statement cache and their steps.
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
// Judges what sqlite3_prepare_v2 left unread. "SELECT 1; " leaves one blank and passes, "SELECT 1;
// SELECT 2" leaves " SELECT 2" and fails. A comment after the semicolon fails too, and a null tail
// counts as blank.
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
} // namespace

bool CSqlDatabase::executeText(char const* sql)
{
    // Cleared so that a value left by an earlier call is not taken for this one's.
    errno = 0;
    int const rc = sqlite3_exec(mHandle, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
    {
        CDmsExtendedTraceInfoWriter::doTrace("CSqlDatabase", "execute");
    }
    // Set on success as well, whereas prepare records failures only.
    mLastResultCode = rc;
    if (isCorruptionCode(rc))
    {
        handleCorruption();
    }
    return rc == SQLITE_OK;
}

// The format goes through sqlite3_vmprintf, so SQLite's own conversions such as %q and %Q work
// here and quote text for use in SQL. A percent sign meant literally has to be doubled.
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

// The statement receives a handle only on success. A text of blanks alone compiles to a null
// handle with SQLITE_OK, so it returns true, and executeStep later answers false for it.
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
        // The first statement did compile, so its handle must be finalized here before the whole
        // text is refused.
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
    // The first lambda wraps a handle the cache already holds and moves its column data along,
    // sparing a new compile; the second prepares the text from scratch.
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
// Two nulls count as equal: SQLite gives a null name for a plain "?" parameter and a null declared
// type for a column that is an expression.
bool sameText(char const* a, char const* b)
{
    return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// The two statements take the same parameters at the same indices, the
// kept one its offset last, and give the same columns.
bool sameShape(sqlite3_stmt* kept, sqlite3_stmt* written, char const* name)
{
    // With "WHERE b = ? LIMIT 5 OFFSET 20" written and "OFFSET :o" kept, the counts are 1 and 2
    // and :o must sit at index 2. Callers can then bind the other parameters at the same indices
    // for either text.
    int const parameters = sqlite3_bind_parameter_count(written);
    if (sqlite3_bind_parameter_count(kept) != parameters + 1 ||
        sqlite3_bind_parameter_index(kept, name) != parameters + 1)
    {
        return false;
    }
    // Parameters count from 1, the columns below from 0.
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
    // Null means SQLite ran out of memory or the text passed its length limit. That says nothing
    // about the texts, so definite turns false rather than the answer being a lasting no.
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
    // EXPLAIN returns one row per instruction without running the statement, so comparing the
    // programs does not read or change table data.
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
        // Both listings advance together. If one ends first, SQLITE_ROW meets SQLITE_DONE and the
        // programs differ, which is a definite no; an error code in either leaves the question
        // open.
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
        // With index 2, offset 20 and target register 3, "Variable 2 3" may stand against "Integer
        // 20 3". The register has to match, since later instructions read the offset from it.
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
    // At least one such load is required: if the programs match without one, the offset parameter
    // was not seen to take the literal's place.
    return same && loads != 0;
}
} // namespace

sqlite3_stmt* CSqlDatabase::prepareWithOffset(char const* sql, char const* name, int offset, char const* written,
                                              bool& definite)
{
    // A text refused by the check below is refused for good, so the caller may remember it.
    definite = true;
    if (!isSqlOffsetOperandOnly(sql, name))
    {
        return nullptr;
    }
    // Keeps the trial statements out of the SQL trace and profile, as traceCallback returns early
    // while this is set. Every path below must reach the line that clears it.
    mHooksQuiet = true;
    sqlite3_stmt* kept = nullptr;
    sqlite3_stmt* plain = nullptr;
    char const* keptTail = nullptr;
    char const* plainTail = nullptr;
    // A kept text that fails to compile while the written one compiles is a definite no, because
    // definite follows the written text alone.
    bool const keptPrepared = sqlite3_prepare_v2(mHandle, sql, -1, &kept, &keptTail) == SQLITE_OK && kept != nullptr;
    // The written text decides: when it does not prepare (a busy schema, an
    // interrupt) nothing is known of the text.
    definite = sqlite3_prepare_v2(mHandle, written, -1, &plain, &plainTail) == SQLITE_OK && plain != nullptr;
    // The order matters: sameShape proves that the offset is the last parameter, and the index
    // taken below relies on it.
    bool same =
        definite && keptPrepared && onlyBlanks(keptTail) && onlyBlanks(plainTail) && sameShape(kept, plain, name);
    if (same)
    {
        int const index = sqlite3_bind_parameter_count(kept);
        same = sqlite3_bind_int(kept, index, offset) == SQLITE_OK && sameExpandedText(kept, plain, definite) &&
               sameProgram(mHandle, sql, written, index, offset, definite);
        // Removes the trial offset; the caller binds its own.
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
    // An entry taken out with a null handle is the mark of a text that does not run alike, and it
    // is put back below so the next call finds it again.
    bool const known = mStatementCache.take(key.c_str(), kept);
    sqlite3_stmt* handle = kept.handle;
    if (!known)
    {
        bool definite = true;
        handle = prepareWithOffset(sql, name, offset, written, definite);
        // Only a definite no is remembered. After a busy schema or an interrupt the next call
        // tries again.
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
    // Bound on every use, because keepStatement clears the bindings and the next call may ask for
    // another offset.
    sqlite3_bind_int(handle, sqlite3_bind_parameter_count(handle), offset);
    // Lets the trace and profile show the SQL as written instead of the text with the offset
    // parameter. keepStatement drops the entry.
    mShownTexts.emplace_back(handle, written);
    CSqlStatement* const statement = new CSqlStatement(this);
    statement->takeHandle(handle, std::move(kept.columns));
    // The prefixed key, not the plain SQL, so that the handle returns to the entry this method
    // looks up.
    statement->setCacheKey(key);
    statement->setBoundTail(1);
    statement->setDetectCorruption(detectCorruption);
    return statement;
}

// The pointer belongs to the entry or to SQLite, so it must not be used after forgetShownText or
// the end of the handle.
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

// Also runs for the empty marks, as finalizing a null handle does nothing.
void CSqlDatabase::finalizeKept(SKeptHandle const& kept)
{
    sqlite3_finalize(kept.handle);
}

// False means the handle was not taken and is still the caller's to finalize. This happens when
// the database is closed or the handle belongs to another connection, such as one from before a
// reopen.
bool CSqlDatabase::keepStatement(std::string const& sql, sqlite3_stmt* handle,
                                 std::shared_ptr<SSqlColumns const> columns)
{
    if (!isOpen() || sqlite3_db_handle(handle) != mHandle)
    {
        return false;
    }
    // An idle handle must not stay in mid-select, where it would hold a read lock, nor carry old
    // values into its next use.
    sqlite3_reset(handle);
    sqlite3_clear_bindings(handle);
    // Done before the handle is given away: once it is finalized, its address could return for
    // another statement, which would then show the wrong text.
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

// The caller owns the result. Null means that prepare refused the text.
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

// True means the statement ran to its end. A returned row gives false and leaves changes
// untouched.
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
    // SQLITE_ROW comes here as well and is recorded and traced like an error code.
    if (detectCorruption && mCorruptionHandling)
    {
        mLastResultCode = rc;
        if (isCorruptionCode(rc))
        {
            // Closed before the corruption is handled, so that this statement does not keep the
            // damaged database in use.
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

// CSqlRecordset::next reports its failed steps here. The code is recorded even for statements that
// do not detect corruption.
void CSqlDatabase::stepFailed(CSqlStatement& statement, int rc)
{
    mLastResultCode = rc;
    if (statement.detectsCorruption() && isCorruptionCode(rc))
    {
        statement.close();
        handleCorruption();
    }
}

// SQLite calls this while a lock is held elsewhere, with count starting at 0. Zero makes it give
// up with SQLITE_BUSY, any other value makes it try again.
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
    // Counts 0 to 59 give 60 pauses of 25 ms, so mode 1 waits about 1.5 seconds before it gives
    // up. Mode 2 leaves the choice to the observer, and without one the answer is 0.
    if (count <= 59 && db->mBusyMode == 1)
    {
        struct timespec const pause = {0, 25 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        return 1;
    }
    return result;
}
