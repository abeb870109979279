#include "bf_log.h"

#include <plat/slog.h>

#include <stdarg.h>
#include <stdio.h>

static int g_level = BF_WARNING;
static int g_type = BF_LOG_BOTH;

void bf_log_setup(const char* program, int level, int type)
{
    (void)program;
    g_level = level;
    g_type = type;
}

void bf_log(int level, const char* fmt, ...)
{
    if (level < g_level)
        return;
    // The configured level picks the stream and priority, not the message's.
    FILE* const out = g_level == BF_INFO ? stdout : stderr;
    int const severity = g_level == BF_INFO      ? PLAT_SLOG_INFO
                         : g_level == BF_WARNING ? PLAT_SLOG_WARNING
                                                 : PLAT_SLOG_ERROR;
    va_list ap;
    if (g_type != BF_LOG_SLOG)
    {
        va_start(ap, fmt);
        vfprintf(out, fmt, ap);
        va_end(ap);
        fflush(out);
    }
    if (g_type != BF_LOG_STREAM)
    {
        va_start(ap, fmt);
        plat_vslogf(PLAT_SLOG_SETCODE(20, 0), severity, fmt, ap);
        va_end(ap);
    }
}
