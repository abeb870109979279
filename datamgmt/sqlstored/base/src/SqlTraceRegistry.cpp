/*
 * Switches SQL tracing and profiling on and off for all registered database connections at once.
 * Trace commands read their parameters and call the single registry, which stores the state and
 * passes it to each connection. Connections that register later are brought to the same state on
 * entry. One lock covers the list, the state changes and the calls into the connections, so a
 * connection must not call back into a locking registry method from them unless the lock can be
 * taken twice by one thread.
 */
#include <sqlstored/SqlDatabase.hpp>
#include <sqlstored/SqlTrace.hpp>
#include <sqlstored/SqlTraceRegistry.hpp>

#include <tapclient/ZyTraceCallbackDef.hpp>

#include <algorithm>
#include <mutex>

namespace
{
char const* const sTracePrefix = "SqlTrace: ";
char const* const sProfilePrefix = "SqlProfile: ";

// Declared ahead because the command objects below need the functions' addresses, while the
// functions in turn read their parameters through those objects.
int startTracingCommand(int);
int startProfilingCommand(int);
int stopTracingCommand(int);
int stopProfilingCommand(int);

CZyTraceCallbackDef sStartTracing(&startTracingCommand, "startTracing", "Start tracing (p,d,s)");
// Each parameter is tied to the command object named first, so it has to be defined after that
// object.
CZyTraceCallbackParam sStartTracingText(sStartTracing, "strParam", ZyTraceCallbackType::STRING);
CZyTraceCallbackDef sStartProfiling(&startProfilingCommand, "startProfiling", "Start profiling (p,d,s)");
CZyTraceCallbackParam sStartProfilingText(sStartProfiling, "strParam", ZyTraceCallbackType::STRING);
CZyTraceCallbackParam sStartProfilingNumber(sStartProfiling, "nParam", ZyTraceCallbackType::INTEGER);
CZyTraceCallbackDef sStopTracing(&stopTracingCommand, "stopTracing", "Stop tracing");
CZyTraceCallbackDef sStopProfiling(&stopProfilingCommand, "stopProfiling", "Stop profiling");

int startTracingCommand(int)
{
    CZyString letter;
    sStartTracing.getString(sStartTracingText, letter);
    CSqlTraceRegistry::instance().startTracing(letter);
    return 0;
}

int startProfilingCommand(int)
{
    CZyString letter;
    // Both values are preset, so a parameter that is not filled in means threshold 0 and an empty
    // letter, which keeps the current output.
    int threshold = 0;
    sStartProfiling.getString(sStartProfilingText, letter);
    sStartProfiling.getInt(sStartProfilingNumber, threshold);
    CSqlTraceRegistry::instance().startProfiling(threshold, letter);
    return 0;
}

int stopTracingCommand(int)
{
    CSqlTraceRegistry::instance().stopTracing();
    return 0;
}

int stopProfilingCommand(int)
{
    CSqlTraceRegistry::instance().stopProfiling();
    return 0;
}
} // namespace

// Both commands start switched off, with the trace scope as output until a letter chooses another.
CSqlTraceRegistry::CSqlTraceRegistry()
    : mTraceCommand(false), mProfileCommand(false), mTraceSetting(CSqlTrace::OUTPUT_TRACE),
      mProfileSetting(CSqlTrace::OUTPUT_TRACE), mProfileThreshold(0)
{
}

CSqlTraceRegistry& CSqlTraceRegistry::instance()
{
    // Never destroyed: connections of static objects may leave after exit.
    static CSqlTraceRegistry* const sInstance = new CSqlTraceRegistry();
    return *sInstance;
}

int CSqlTraceRegistry::settingOfLetter(CZyString const& letter, int current)
{
    // Only the first character counts, in either case, so "syslog" selects the same output as "s".
    // Null, empty or unknown text keeps the current setting.
    char const c = letter.getBuffer() != nullptr ? letter.getBuffer()[0] : '\0';
    switch (c)
    {
    case 'p':
    case 'P':
        return CSqlTrace::OUTPUT_STDOUT;
    case 'd':
    case 'D':
        return CSqlTrace::OUTPUT_TRACE;
    case 's':
    case 'S':
        return CSqlTrace::OUTPUT_SYSLOG;
    default:
        return current;
    }
}

void CSqlTraceRegistry::registerConnection(CSqlDatabase* connection)
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    // The entry and the check of the flags share one lock. A command running at the same time
    // therefore either finds the connection in the list or has set its flag before the check, and
    // no connection misses it.
    mConnections.push_back(connection);
    if (isTraceCommandActive())
    {
        connection->startSqlTrace(getTraceSetting(), CZyString(sTracePrefix), true);
    }
    if (isProfileCommandActive())
    {
        connection->startSqlProfile(getProfileSetting(), CZyString(sProfilePrefix), getProfileThreshold(), true);
    }
}

void CSqlTraceRegistry::unregisterConnection(CSqlDatabase* connection)
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    // Removes each entry equal to the pointer; an unknown one changes nothing. The list holds
    // plain pointers, so a connection has to leave before it is destroyed, or the next command
    // would call into freed memory.
    mConnections.erase(std::remove(mConnections.begin(), mConnections.end(), connection), mConnections.end());
}

std::size_t CSqlTraceRegistry::getConnectionCount()
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    return mConnections.size();
}

void CSqlTraceRegistry::startTracing(CZyString const& letter)
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    mTraceCommand.store(true, std::memory_order_release);
    // Stored before the loop, which reads the setting back for each connection. Starting again
    // with another letter thus passes the new output to connections that are already tracing.
    mTraceSetting.store(settingOfLetter(letter, getTraceSetting()), std::memory_order_release);
    for (CSqlDatabase* const connection : mConnections)
    {
        connection->startSqlTrace(getTraceSetting(), CZyString(sTracePrefix), true);
    }
}

void CSqlTraceRegistry::startProfiling(int thresholdMs, CZyString const& letter)
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    mProfileCommand.store(true, std::memory_order_release);
    // Kept in the registry as well as passed on below, because registerConnection needs it for
    // connections that arrive later.
    mProfileThreshold.store(thresholdMs, std::memory_order_release);
    mProfileSetting.store(settingOfLetter(letter, getProfileSetting()), std::memory_order_release);
    for (CSqlDatabase* const connection : mConnections)
    {
        connection->startSqlProfile(getProfileSetting(), CZyString(sProfilePrefix), thresholdMs, true);
    }
}

void CSqlTraceRegistry::stopTracing()
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    // The output setting is left alone: after a start with "s" and a stop, a start without a
    // letter writes to the system log again.
    mTraceCommand.store(false, std::memory_order_release);
    for (CSqlDatabase* const connection : mConnections)
    {
        connection->stopSqlTrace(true);
    }
}

void CSqlTraceRegistry::stopProfiling()
{
    std::lock_guard<CZyCriticalSection> const guard(mLock);
    mProfileCommand.store(false, std::memory_order_release);
    // Unlike the output setting, the threshold goes back to 0 and has to be given again at the
    // next start.
    mProfileThreshold.store(0, std::memory_order_release);
    for (CSqlDatabase* const connection : mConnections)
    {
        connection->stopSqlProfile(true);
    }
}
