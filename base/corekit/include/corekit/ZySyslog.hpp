#ifndef COREKIT_ZYSYSLOG_HPP
#define COREKIT_ZYSYSLOG_HPP

// Short messages to the node's system log, for problems that must be seen
// even when tracing is off.
#include <cstdarg>

namespace ZySyslog
{
// System-log severities, passed through unchanged.
enum Severity
{
    SHUTDOWN = 0,
    CRITICAL = 1,
    ERROR = 2,
    WARNING = 3,
    NOTICE = 4,
    INFO = 5,
    DEBUG1 = 6,
    DEBUG2 = 7
};

// Minor code of the one-code forms.
constexpr int sMinorCode = 10000;
// Whole message including the "pid %d: " prefix.
constexpr int sMaxMessageLength = 1024;

void vlogMsg(int minor, int major, Severity severity, const char* format, va_list args);
void logMsg(int minor, int major, Severity severity, const char* format, ...) __attribute__((format(printf, 4, 5)));
void vlogMsg(int major, Severity severity, const char* format, va_list args);
void logMsg(int major, Severity severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
} // namespace ZySyslog

#endif
