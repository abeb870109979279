/*
 * Formats a message behind a process id prefix in a stack buffer and sends it to the system
 * logger, with stderr as the fallback. All overloads end in the vlogMsg that takes a minor code;
 * the shorter ones pass sMinorCode.
 */
#include <corekit/ZySyslog.hpp>

#include <plat/slog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ZySyslog
{
void vlogMsg(int minor, int major, Severity severity, const char* format, va_list args)
{
    if (format == nullptr)
    {
        return;
    }
    char buffer[sMaxMessageLength + 1];
    const int pid = static_cast<int>(getpid());
    bool formatted = false;
    const int prefix = std::snprintf(buffer, sizeof(buffer), "pid %d: ", pid);
    // Guarantees that the size left for vsnprintf is above zero. A message that is cut still
    // counts as formatted, since only a negative result means failure.
    if (prefix > 0 && prefix < static_cast<int>(sizeof(buffer)))
    {
        // vsnprintf cuts at the buffer end and always terminates.
        formatted = std::vsnprintf(buffer + prefix, sizeof(buffer) - prefix, format, args) >= 0;
    }
    buffer[sMaxMessageLength] = '\0';
    if (formatted)
    {
        // The text is passed as an argument: a '%' in it is never interpreted again.
        const int code = static_cast<int>(static_cast<unsigned>(minor) | (static_cast<unsigned>(major) << 20));
        if (plat_slogf(code, static_cast<int>(severity), "%s", buffer) != -1)
        {
            return;
        }
        if (errno == ENOENT)
        {
            return; // no system logger runs
        }
    }
    char reason[128];
    // The returned pointer is printed, not reason, because this form of strerror_r may return a
    // fixed text and leave reason unused.
    const char* text = strerror_r(errno, reason, sizeof(reason));
    std::fprintf(stderr, "pid: %d: cannot write to syslog: %s\n", pid, text);
}

void logMsg(int minor, int major, Severity severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogMsg(minor, major, severity, format, args);
    va_end(args);
}

void vlogMsg(int major, Severity severity, const char* format, va_list args)
{
    vlogMsg(sMinorCode, major, severity, format, args);
}

void logMsg(int major, Severity severity, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vlogMsg(sMinorCode, major, severity, format, args);
    va_end(args);
}
} // namespace ZySyslog
