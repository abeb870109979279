// toolhub's lines in the system log.
#include "toolhub_internal.h"

#include <plat/slog.h>

namespace
{
void vlog(int code, int severity, const char* fmt, va_list ap)
{
    plat_vslogf(code, severity, fmt, ap);
}
} // namespace

void toolhub_log_error(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(TOOLHUB_LOG_ERROR_CODE, PLAT_SLOG_ERROR, fmt, ap);
    va_end(ap);
}

void toolhub_log_notice(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(TOOLHUB_LOG_NOTICE_CODE, PLAT_SLOG_NOTICE, fmt, ap);
    va_end(ap);
}

void toolhub_log_debug(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(TOOLHUB_LOG_NOTICE_CODE, PLAT_SLOG_DEBUG2, fmt, ap);
    va_end(ap);
}
