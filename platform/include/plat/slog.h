/* The node's system log. */
#ifndef PLAT_SLOG_H
#define PLAT_SLOG_H
#include <stdarg.h>
#ifdef __cplusplus
extern "C"
{
#endif

#define PLAT_SLOG_SHUTDOWN 0
#define PLAT_SLOG_CRITICAL 1
#define PLAT_SLOG_ERROR 2
#define PLAT_SLOG_WARNING 3
#define PLAT_SLOG_NOTICE 4
#define PLAT_SLOG_INFO 5
#define PLAT_SLOG_DEBUG1 6
#define PLAT_SLOG_DEBUG2 7
#define PLAT_SLOG_SETCODE(major, minor) ((int)((minor) | ((major) << 20)))

    /* Appends one record to the node's log; -1 with ENOENT when no logger is configured. */
    int plat_slogf(int opcode, int severity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    int plat_vslogf(int opcode, int severity, const char* fmt, va_list ap);

#ifdef __cplusplus
}
#endif
#endif
