/*
 * Turns printf-style calls into slog events for the video drivers. The plain log functions check
 * their verbosity through DRV_LOG and pass their arguments to vlog, which applies the severity
 * limit, puts the program name in front and writes the event. logErrorRun first decides under the
 * run's mutex whether to write or only to count, then calls vlog itself. Verbosity, limit, name
 * and clock are atomics read at the time of a call, so a change takes effect without a restart.
 */
#include <drvlog/Log.hpp>

#include <plat/slog.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

std::atomic<int> g_drvVerbosity{0};
std::atomic<uint8_t> g_drvSlogSeverity{5};
std::atomic<const char*> g_drvProgName{"video"};

namespace
{
const int kOpcode = 20001;
const uint64_t kRunPeriodNs = 1000000000ull;

uint64_t monotonicNs()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

void vlog(int severity, const char* fmt, va_list ap, const char* suffix = "")
{
    // A lower number is more severe: with the limit at 3, logError (2) passes and logInfo (5) is
    // dropped.
    if (severity > g_drvSlogSeverity)
        return;
    char format[1024];
    // Name and suffix become part of the format, not of the arguments, so ap still matches fmt's
    // conversions one to one.
    std::snprintf(format, sizeof format, "%s: %s%s", g_drvProgName.load(), fmt, suffix);
    if (plat_vslogf(kOpcode, severity, format, ap) == -1)
        std::perror("Fatal: Could not write slog event");
}
} // namespace

std::atomic<uint64_t (*)()> g_drvClockNs{monotonicNs};

// A macro because va_start must run in the variadic function itself. Its return leaves the calling
// function, which must be void and name its last parameter fmt.
#define DRV_LOG(sev, cond)                                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
            return;                                                                                                    \
        va_list ap;                                                                                                    \
        va_start(ap, fmt);                                                                                             \
        vlog(sev, fmt, ap);                                                                                            \
        va_end(ap);                                                                                                    \
    } while (0)

void logError(const char* fmt, ...)
{
    DRV_LOG(2, true);
}
void logInfo(const char* fmt, ...)
{
    DRV_LOG(5, true);
}
void logVerbose1(const char* fmt, ...)
{
    DRV_LOG(5, g_drvVerbosity > 0);
}
void logVerbose2(const char* fmt, ...)
{
    // Severity 3 passes a tighter limit: with -vv and limit 3 this is written while logVerbose1 is
    // dropped.
    DRV_LOG(3, g_drvVerbosity > 1);
}
void logVerbose3(const char* fmt, ...)
{
    DRV_LOG(5, g_drvVerbosity > 2);
}
void logNotice(const char* fmt, ...)
{
    DRV_LOG(3, g_drvVerbosity >= 1);
}
void logVerbose(const char* fmt, ...)
{
    DRV_LOG(5, g_drvVerbosity >= 2);
}
void logDebug(const char* fmt, ...)
{
    DRV_LOG(5, g_drvVerbosity >= 3);
}

void logErrorRun(ErrorRun& run, const char* fmt, ...)
{
    const uint64_t now = g_drvClockNs.load()();
    uint32_t times = 0;
    {
        std::lock_guard<std::mutex> l(run.mu);
        // running marks the first error, which has no earlier record to measure from. Example:
        // written at 0 s, held back at 0.2 s and 0.5 s (repeats 2), written at 1.1 s with " (3
        // times)".
        if (run.running && now - run.lastNs < kRunPeriodNs)
        {
            ++run.repeats;
            return;
        }
        // The ones held back since the last record go out with this one.
        if (run.repeats > 0)
            times = run.repeats + 1;
        run.running = true;
        run.lastNs = now;
        run.repeats = 0;
    }
    // The mutex is already released here, so a slow log write does not hold up other threads that
    // report the same error.
    char suffix[32] = "";
    if (times)
        std::snprintf(suffix, sizeof suffix, " (%u times)", times);
    va_list ap;
    va_start(ap, fmt);
    vlog(2, fmt, ap, suffix);
    va_end(ap);
}
