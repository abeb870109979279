// "<program> : <text>" to the system log under major code 0.
#include <cfgvalues/SysetLog.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZySyslog.hpp>

#include <cstdarg>
#include <cstdio>

namespace
{
void vlog(ZySyslog::Severity severity, const char* format, va_list args)
{
    // The caller's text is formatted first: a program name is no format.
    char text[ZySyslog::sMaxMessageLength];
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    const char* program = ZyCommandLineOptions::getARG(0);
    ZySyslog::logMsg(0, severity, "%s : %s", program ? program : "", text);
}
} // namespace

#define SYSET_LOG_FUNCTION(name, severity)                                                                             \
    void NSyset::CSysetLog::name(const char* format, ...)                                                              \
    {                                                                                                                  \
        va_list args;                                                                                                  \
        va_start(args, format);                                                                                        \
        vlog(severity, format, args);                                                                                  \
        va_end(args);                                                                                                  \
    }

SYSET_LOG_FUNCTION(logInfo, ZySyslog::INFO)
SYSET_LOG_FUNCTION(logWarning, ZySyslog::NOTICE)
SYSET_LOG_FUNCTION(logExpectedError, ZySyslog::WARNING)
SYSET_LOG_FUNCTION(logUnexpectedError, ZySyslog::ERROR)
SYSET_LOG_FUNCTION(logCriticalError, ZySyslog::CRITICAL)
