#include <persistency/PersTrace.hpp>

#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstdarg>
#include <cstdio>

namespace
{
CZyTraceScopeDef sMajor("Persistency_log", "major");
CZyTraceScopeDef sDebug("Persistency_log", "debug");

const int sLogMajor = 0;

// Formats once for both the trace and the system log; the trace side
// only when its level is on.
void emit(CZyTraceScopeDef const& def, unsigned char level, int severity, const char* format, va_list args)
{
    bool const traced = (def.getEffectiveLevel() & level) != 0;
    if (!traced && severity < 0)
    {
        return;
    }
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    if (traced)
    {
        CZyTraceScope(def).sendText(level, text);
    }
    if (severity >= 0)
    {
        ZySyslog::logMsg(sLogMajor, static_cast<ZySyslog::Severity>(severity), "%s", text);
    }
}
} // namespace

namespace PersTrace
{
CZyTraceScopeDef const& majorScope()
{
    return sMajor;
}
CZyTraceScopeDef const& debugScope()
{
    return sDebug;
}

#define PERS_EMIT(def, level, severity)                                                                                \
    va_list args;                                                                                                      \
    va_start(args, format);                                                                                            \
    emit(def, level, severity, format, args);                                                                          \
    va_end(args)

void message(const char* format, ...)
{
    PERS_EMIT(sDebug, ZyTraceLevel::MESSAGE, -1);
}
void error(const char* format, ...)
{
    PERS_EMIT(sMajor, ZyTraceLevel::ERROR, -1);
}
void errorLog(const char* format, ...)
{
    PERS_EMIT(sMajor, ZyTraceLevel::ERROR, ZySyslog::CRITICAL);
}
void warningLog(const char* format, ...)
{
    PERS_EMIT(sMajor, ZyTraceLevel::WARNING, ZySyslog::NOTICE);
}
void messageLog(const char* format, ...)
{
    PERS_EMIT(sDebug, ZyTraceLevel::MESSAGE, ZySyslog::INFO);
}
void infoLog(const char* format, ...)
{
    PERS_EMIT(sMajor, ZyTraceLevel::MESSAGE, ZySyslog::INFO);
}

#undef PERS_EMIT
} // namespace PersTrace
