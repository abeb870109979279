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

/* Reading "/dev/slog" (or "/net/<node>/dev/slog") with plat_open and
 * plat_read gives the node's log as events of 32-bit words: the header,
 * the code (the record's opcode), the seconds, then the argument words (for
 * a text event the text with its terminating zero, padded with zeros). A
 * read returns whole events, blocks until there is one and honours an armed
 * reply time-out (ETIMEDOUT); a buffer too small for the next event gives
 * EMSGSIZE. plat_unlink("/dev/slog") erases the node's log. */
#define PLAT_SLOG_EVENT_COUNT(h) ((unsigned)(h)&0xffu)
#define PLAT_SLOG_EVENT_SEVERITY(h) (((unsigned)(h) >> 8) & 0x7u)
#define PLAT_SLOG_EVENT_TEXT 0x800u
#define PLAT_SLOG_EVENT_MSEC(h) (((unsigned)(h) >> 12) & 0x3ffu)
#define PLAT_SLOG_EVENT_HEADER(count, severity, text, msec)                                                            \
    (((unsigned)(count)&0xffu) | (((unsigned)(severity)&0x7u) << 8) | ((text) ? PLAT_SLOG_EVENT_TEXT : 0u) |           \
     (((unsigned)(msec)&0x3ffu) << 12))
#define PLAT_SLOG_EVENT_MAX_ARGS 255

#ifdef __cplusplus
}
#endif
#endif
