#ifndef CFGVALUES_SYSETLOG_HPP
#define CFGVALUES_SYSETLOG_HPP

// System-log messages of the settings client library: "<program> : <text>"
// under major code 0, severity 5 (info) down to 1 (critical).
namespace NSyset
{
class CSysetLog
{
public:
    static void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void logWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void logExpectedError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void logUnexpectedError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void logCriticalError(const char* format, ...) __attribute__((format(printf, 1, 2)));
};
} // namespace NSyset

#endif
