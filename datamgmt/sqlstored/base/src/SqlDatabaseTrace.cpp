// The SQL trace and profile writers of a database.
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

// The lock is held while the writer runs, so a writer cannot be replaced and deleted in the middle
// of a call. A writer must therefore not call the start, stop or set methods of the same database:
// the mutex is not recursive.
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
        // The text with its bound values belongs to the caller and needs sqlite3_free. It is null
        // when memory runs out, and then the text without values is traced.
        char* const sql = sqlite3_expanded_sql(st);
        db->mTraceWriter->trace(sql != nullptr ? sql : db->getShownText(st));
        sqlite3_free(sql);
    }
    else if (type == SQLITE_TRACE_PROFILE && db->mProfileHooked && db->mProfileWriter)
    {
        // For SQLITE_TRACE_PROFILE, detail points to the run time in nanoseconds.
        db->mProfileWriter->profile(db->getShownText(st),
                                    static_cast<unsigned long long>(*static_cast<sqlite3_int64*>(detail)));
    }
    return 0;
}

// Takes ownership of the writer and deletes the one before it. Null switches the trace off.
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

// An existing writer is kept only when force is false and a trace command is active. On a closed
// database the writer is still set up, but the result is false and the hook flag stays as it was.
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
        // Without the clamp, -1 would become 4294967295 ms and practically no statement would be
        // reported.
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

// Clears the flag but keeps the writer. While a trace command is active, only force stops the
// trace.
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
