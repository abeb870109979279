/*
 * Provides the logging, fatal-exit and mutex helpers of the program. Log calls are filtered by
 * category against the verbosity, debug calls by kind against the debug level, and what passes
 * goes to the system log or, for debug output, also to the console. Failed assertions, fatal
 * errors and mutex errors log first and then end in terminate(), which gives an installed hook the
 * first chance to stop the process. The settings are atomics, so threads may read and change them
 * without a lock.
 */
#include <hddmgr_common/HMCommon.hpp>

#include <plat/neutrino.h>
#include <plat/slog.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace HMCommon
{

namespace
{

const int kMinor = 20002;

struct SCategory
{
    int severity;
    int minVerbosity; // -1: always
};
// Indexed by the category value, so the order must follow the LOG_ constants. With the starting
// verbosity of 1, the entries that need 2 and 3 are dropped.
const SCategory kCategories[] = {
    {PLAT_SLOG_ERROR, -1}, {PLAT_SLOG_WARNING, 0}, {PLAT_SLOG_INFO, 1},
    {PLAT_SLOG_INFO, 2},   {PLAT_SLOG_INFO, 3},    {PLAT_SLOG_ERROR, -1},
};

struct SKind
{
    int minLevel;
    int severity;
};
// Indexed by the DBG_ kind. The last entry needs level 0, the lowest that setVerbosity sets, so
// assertion and fatal messages pass the level filter.
const SKind kKinds[] = {{4, PLAT_SLOG_INFO},
                        {2, PLAT_SLOG_INFO},
                        {1, PLAT_SLOG_CRITICAL},
                        {1, PLAT_SLOG_CRITICAL},
                        {0, PLAT_SLOG_CRITICAL}};

std::atomic<int> gVerbosity{1};
std::atomic<int> gDebugLevel{2};
std::atomic<unsigned> gDebugOutput{DBG_OUT_SLOG};
std::atomic<TerminateHook> gTerminate{nullptr};
std::atomic<const char*> gProcessName{"diskwardd"};

// Keeps errno of the caller across a log call.
struct SErrnoKeeper
{
    int saved = errno;
    ~SErrnoKeeper() { errno = saved; }
};

} // namespace

const char* processName()
{
    return gProcessName;
}

// Keeps the pointer and not a copy, so the string must stay valid for as long as messages are
// logged.
void setProcessName(const char* name)
{
    gProcessName = name ? name : "diskwardd";
}

// One number drives both filters with different ranges: 7 becomes verbosity 3 and debug level 4,
// while -1 stays -1, which mutes even warnings, and gives debug level 0.
void setVerbosity(int n)
{
    gVerbosity = n > 3 ? 3 : n;
    gDebugLevel = n < 0 ? 0 : (n > 4 ? 4 : n);
}
int verbosity()
{
    return gVerbosity;
}
int debugLevel()
{
    return gDebugLevel;
}
void setDebugOutput(unsigned flags)
{
    gDebugOutput = flags;
}
unsigned debugOutput()
{
    return gDebugOutput;
}

void vlogMsg(int level, int category, const char* fmt, va_list ap)
{
    SErrnoKeeper keep;
    if (category < 0 || category > LOG_MILESTONE || !fmt)
        return;
    const SCategory& c = kCategories[category];
    if (c.minVerbosity >= 0 && gVerbosity < c.minVerbosity)
        return;
    // The level does not filter anything; it only selects the log code, 400 plus level.
    plat_vslogf(PLAT_SLOG_SETCODE(400 + level, kMinor), c.severity, fmt, ap);
}

void logMsg(int level, int category, const char* fmt, ...)
{
    SErrnoKeeper keep;
    va_list ap;
    va_start(ap, fmt);
    vlogMsg(level, category, fmt, ap);
    va_end(ap);
}

void vlogDbg(int module, int kind, const char* fmt, va_list ap)
{
    SErrnoKeeper keep;
    if (!fmt)
        assertionFailed(__FILE__, __LINE__, "fmt");
    if (kind < 0 || kind > DBG_INTERNAL)
        return;
    const SKind& k = kKinds[kind];
    if (gDebugLevel < k.minLevel)
        return;
    const unsigned out = gDebugOutput;
    if (out & DBG_OUT_CONSOLE)
    {
        va_list cp;
        // Printing consumes a va_list, and the system log below may still need ap, so the console
        // works on a copy.
        va_copy(cp, ap);
        FILE* f = kind >= DBG_ERROR ? stderr : stdout;
        vfprintf(f, fmt, cp);
        va_end(cp);
        const size_t n = strlen(fmt);
        if (n == 0 || fmt[n - 1] != '\n')
            fputc('\n', f);
        fflush(f);
    }
    if (out & DBG_OUT_SLOG)
        plat_vslogf(PLAT_SLOG_SETCODE(400 + module, kMinor), k.severity, fmt, ap);
}

void logDbg(int module, int kind, const char* fmt, ...)
{
    SErrnoKeeper keep;
    va_list ap;
    va_start(ap, fmt);
    vlogDbg(module, kind, fmt, ap);
    va_end(ap);
}

// Accepts both separators: "a/b\c.cpp" gives "c.cpp", and a path ending in a separator gives an
// empty string.
const char* baseName(const char* path)
{
    if (!path)
        return "";
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

void setTerminateHook(TerminateHook hook)
{
    gTerminate = hook;
}

void terminate(int exitCode)
{
    TerminateHook hook = gTerminate;
    if (hook)
        hook(exitCode);
    // A hook returns only when it could not end the process itself.
    logMsg(0, LOG_MILESTONE, "%s : terminating with exit code %i", processName(), exitCode);
    // _exit skips the stdio cleanup of a normal exit, so buffered output would be lost without
    // these flushes.
    fflush(stdout);
    fflush(stderr);
    _exit(exitCode);
}

void assertionFailed(const char* file, int line, const char* expr)
{
    logDbg(MOD_FATAL, DBG_INTERNAL, "%s: Code bug detected, ASSERTION FAILED[file=%s,line=%i]!: %s", processName(),
           baseName(file), line, expr ? expr : "");
    terminate(-1);
}

// The message is formatted first, cut to 767 characters if longer, and then logged through "%s",
// so percent signs in the result are not interpreted again.
void fatalError(const char* file, int line, const char* fmt, ...)
{
    char text[768];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt ? fmt : "", ap);
    va_end(ap);
    logDbg(MOD_FATAL, DBG_INTERNAL, "%s: FATAL ERROR[file=%s,line=%i]: %s", processName(), baseName(file), line, text);
    terminate(-1);
}

int callerPriority()
{
    // Stays the answer if the query fails without writing a priority.
    int prio = 10;
    plat_thread_get_priority(plat_thread_self(), &prio);
    return prio;
}

// Returns only with the mutex held. pthread calls return their error instead of setting errno,
// hence strerror(rc).
void lockMutex(pthread_mutex_t* mutex, const char* who)
{
    const int rc = pthread_mutex_lock(mutex);
    if (rc != 0)
    {
        logMsg(0, LOG_ERROR, "%s : ERROR: pthread_mutex_lock() failed with <%s>", who, strerror(rc));
        terminate(-1);
    }
}

void unlockMutex(pthread_mutex_t* mutex, const char* who)
{
    const int rc = pthread_mutex_unlock(mutex);
    if (rc != 0)
    {
        logMsg(0, LOG_ERROR, "%s : ERROR: pthread_mutex_unlock() failed with <%s>", who, strerror(rc));
        terminate(-1);
    }
}

void checkFailed(const char* file, int line, const char* expr)
{
    logMsg(0, LOG_ERROR, "%s %i : Fatal error : '%s' is not true!", baseName(file), line, expr ? expr : "");
    terminate(-1);
}

} // namespace HMCommon
