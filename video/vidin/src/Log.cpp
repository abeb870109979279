#include <vidin/Log.hpp>

#include <plat/slog.h>

#include <cstdarg>
#include <cstdio>

std::atomic<int> g_vidinVerbosity{0};
std::atomic<uint8_t> g_vidinSlogSeverity{5};
const char* g_vidinProgName = "dev-vidin";

namespace
{
const int kOpcode = 20001;

void vlog(int severity, const char* fmt, va_list ap)
{
    if (severity > g_vidinSlogSeverity)
        return;
    char format[1024];
    std::snprintf(format, sizeof format, "%s: %s", g_vidinProgName, fmt);
    if (plat_vslogf(kOpcode, severity, format, ap) == -1)
        std::perror("Fatal: Could not write slog event");
}
} // namespace

#define VIDIN_LOG(sev, cond)                                                                                           \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(cond))                                                                                                   \
            return;                                                                                                    \
        va_list ap;                                                                                                    \
        va_start(ap, fmt);                                                                                             \
        vlog(sev, fmt, ap);                                                                                            \
        va_end(ap);                                                                                                    \
    } while (0)

void logInfo(const char* fmt, ...)
{
    VIDIN_LOG(5, true);
}
void logError(const char* fmt, ...)
{
    VIDIN_LOG(2, true);
}
void logVerbose1(const char* fmt, ...)
{
    VIDIN_LOG(5, g_vidinVerbosity > 0);
}
void logVerbose2(const char* fmt, ...)
{
    VIDIN_LOG(3, g_vidinVerbosity > 1);
}
void logVerbose3(const char* fmt, ...)
{
    VIDIN_LOG(5, g_vidinVerbosity > 2);
}
