#include <netcam/Log.hpp>

#include <plat/slog.h>

#include <cstdarg>
#include <cstdio>

int g_netcamVerbosity = 0;
uint8_t g_netcamSlogSeverity = 5;
const char* g_netcamProgName = "dev-netcam";

namespace
{
const int kOpcode = 20001;

void vlog(int severity, const char* fmt, va_list ap)
{
    if (severity > g_netcamSlogSeverity)
        return;
    char format[1024];
    std::snprintf(format, sizeof format, "%s: %s", g_netcamProgName, fmt);
    if (plat_vslogf(kOpcode, severity, format, ap) == -1)
        std::perror("Fatal: Could not write slog event");
}
} // namespace

#define NETCAM_LOG(sev, cond)                                                                                          \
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
    NETCAM_LOG(2, true);
}
void logNotice(const char* fmt, ...)
{
    NETCAM_LOG(3, g_netcamVerbosity >= 1);
}
void logVerbose(const char* fmt, ...)
{
    NETCAM_LOG(5, g_netcamVerbosity >= 2);
}
void logDebug(const char* fmt, ...)
{
    NETCAM_LOG(5, g_netcamVerbosity >= 3);
}
