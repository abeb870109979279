#include "SysetAdjLog.hpp"

#include "SysetAdjTypes.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include <cstdarg>
#include <cstdio>

int CSysetAdjLog::msLevelMask = eWarning | eError | eInfo;
int CSysetAdjLog::msTypes = eSyslog | eStderr;

void CSysetAdjLog::setLevelMask(int mask)
{
    msLevelMask = mask;
}

void CSysetAdjLog::setTypes(int types)
{
    msTypes = types;
}

void CSysetAdjLog::log(ELevel level, const char* format, ...)
{
    if (format == nullptr)
    {
        ZY_ASSERT_MSG(false, "null log format");
        return;
    }
    if (msLevelMask == -1 || (msLevelMask & level) == 0)
        return;
    char text[ZySyslog::sMaxMessageLength];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const char* prefix = level == eWarning ? "WARNING: " : level == eError ? "ERROR: " : "INFO: ";
    char line[ZySyslog::sMaxMessageLength + 64];
    std::snprintf(line, sizeof line, "%s%s%s", kAdjProgramName ": ", prefix, text);
    if (msTypes & eSyslog)
    {
        const ZySyslog::Severity severity = level == eWarning ? ZySyslog::WARNING
                                            : level == eError ? ZySyslog::ERROR
                                                              : ZySyslog::INFO;
        ZySyslog::logMsg(0, severity, "%s", line);
    }
    if (msTypes & eStderr)
    {
        std::fprintf(stderr, "%s\n", line);
        std::fflush(stderr);
    }
}
