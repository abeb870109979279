#include <pagemirror/PageMirrorTrace.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZySyslog.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

CZyTraceScopeDef gsTraceServerScopeDef_sys_data_systemsettings_log_debug("sys_data_systemsettings_log", "debug");
CZyTraceScopeDef gsTraceServerScopeDef_sys_data_systemsettings_log_major("sys_data_systemsettings_log", "major");

namespace
{
enum ELog
{
    NO_LOG = -1
};

// Formats once for the trace point (only when its level is on) and the
// system log (when a severity is given).
void emit(CZyTraceScopeDef const& def, unsigned char level, int severity, char const* format, va_list args)
{
    bool const traced = def.isFlagSet(level);
    if (!traced && severity == NO_LOG)
    {
        return;
    }
    int const saved = errno;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    if (traced)
    {
        CZyTraceScope(def).sendText(level, text);
    }
    if (severity != NO_LOG)
    {
        char const* const program = ZyCommandLineOptions::getARG(0);
        ZySyslog::logMsg(0, static_cast<ZySyslog::Severity>(severity), "%s : %s",
                         program != nullptr ? program : "PageMirror", text);
    }
    errno = saved;
}
} // namespace

#define SYSET_EMIT(def, level, severity)                                                                               \
    va_list args;                                                                                                      \
    va_start(args, format);                                                                                            \
    emit(def, level, severity, format, args);                                                                          \
    va_end(args)

namespace NSyset
{
CZyTraceScopeDef const& debugScope()
{
    return gsTraceServerScopeDef_sys_data_systemsettings_log_debug;
}

CZyTraceScopeDef const& majorScope()
{
    return gsTraceServerScopeDef_sys_data_systemsettings_log_major;
}

void traceDebug(char const* format, ...)
{
    SYSET_EMIT(debugScope(), ZyTraceLevel::MESSAGE, NO_LOG);
}

void traceErrorLog(char const* format, ...)
{
    SYSET_EMIT(majorScope(), ZyTraceLevel::ERROR, ZySyslog::CRITICAL);
}

void traceInfoLog(char const* format, ...)
{
    SYSET_EMIT(majorScope(), ZyTraceLevel::MESSAGE, ZySyslog::INFO);
}
} // namespace NSyset

void sysetLogInfo(char const* format, ...)
{
    SYSET_EMIT(NSyset::debugScope(), 0, ZySyslog::INFO);
}

void sysetLogError(char const* format, ...)
{
    SYSET_EMIT(NSyset::majorScope(), 0, ZySyslog::CRITICAL);
}

#undef SYSET_EMIT
