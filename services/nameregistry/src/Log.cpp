/*
 * Turns printf-style calls into one log line: msg(), warn() and err() hand their arguments to
 * emit(), which filters by verbosity, formats the text once, copies it to standard error when the
 * console is on and then sends it to either the system log or the kernel trace. The one Settings
 * object is read anew for each line, so a change needs no restart.
 */
#include "Log.hpp"

#include <plat/neutrino.h>
#include <plat/slog.h>
#include <corekit/ZyKernelTrace.hpp>

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace Log
{
namespace
{
const int kSlogOpcode = 4;

int severityOf(Kind kind)
{
    switch (kind)
    {
    case MSG:
        return PLAT_SLOG_INFO;
    case WRN:
        return PLAT_SLOG_WARNING;
    default:
        return PLAT_SLOG_ERROR;
    }
}

void emit(int level, Kind kind, const char* fmt, va_list ap)
{
    Settings& s = settings();
    if (kind != ERR && level > s.verbosity.load())
        return;
    // Longer messages are cut to 511 characters; line and event below are larger to leave room for
    // their prefixes.
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const int pid = static_cast<int>(getpid());
    const char role = s.role.load();
    if (s.console.load())
    {
        char line[600];
        formatConsole(line, sizeof line, pid, level, role, kind, text);
        // Flushing stdout first keeps earlier output ahead of this line when both streams share a
        // terminal.
        std::fflush(stdout);
        std::fputs(line, stderr);
        std::fflush(stderr);
        std::fflush(stdout);
    }
    const int code = s.ktraceCode.load();
    if (code <= 0)
    {
        plat_slogf(kSlogOpcode, severityOf(kind), "%06d %02d %d%c %s: %s", pid, plat_thread_self(), level, role,
                   kindName(kind), text);
    }
    else
    {
        char event[528];
        std::snprintf(event, sizeof event, "%s: %s", kindName(kind), text);
        ZyKernelTrace::addStringUserEvent(code, event);
    }
}
} // namespace

Settings& settings()
{
    // Built on first use, so logging works even from static constructors elsewhere.
    static Settings s;
    return s;
}

const char* kindName(Kind kind)
{
    switch (kind)
    {
    case MSG:
        return "MSG";
    case WRN:
        return "WRN";
    default:
        return "ERR";
    }
}

int formatConsole(char* out, std::size_t size, int pid, int level, char role, Kind kind, const char* text)
{
    return std::snprintf(out, size, "%06d %d%c %s: %s\n", pid, level, role, kindName(kind), text);
}

int formatSyslog(char* out, std::size_t size, int pid, int tid, int level, char role, Kind kind, const char* text)
{
    return std::snprintf(out, size, "%06d %02d %d%c %s: %s", pid, tid, level, role, kindName(kind), text);
}

void msg(int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(level, MSG, fmt, ap);
    va_end(ap);
}

void warn(int level, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(level, WRN, fmt, ap);
    va_end(ap);
}

void err(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The 1 is only printed; emit() skips the verbosity test for ERR.
    emit(1, ERR, fmt, ap);
    va_end(ap);
}
} // namespace Log
