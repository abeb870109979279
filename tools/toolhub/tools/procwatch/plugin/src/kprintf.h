/* A small formatter for the debug serial console: the report lines of the
 * active-thread tracker go straight to "/dev/ser1", past toolhub's sinks. */
#ifndef PROCWATCH_KPRINTF_H
#define PROCWATCH_KPRINTF_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define KPRINTF_LINE_MAX 100
#define KSPRINTF_MAX 1000

    /* Opens the console once through the platform (path: "/dev/ser1" when
     * null): 0, or -1 with errno. */
    int kprintf_init(const char* path);
    void kprintf_close(void);
    /* Formats into KPRINTF_LINE_MAX characters and sends them to the
     * console, a carriage return before each line feed: the characters
     * formatted. */
    int kprintf(const char* fmt, ...);
    /* Formats into buf, at most KSPRINTF_MAX characters and the NUL: their
     * count. */
    int ksprintf(char* buf, const char* fmt, ...);
    /* Conversions %d %u %x %X %o %b %p %P %c %s %%, flags '-' and '0', a
     * width as digits or '*', and 'l' for long values. size: the buffer
     * with its NUL. */
    int kvsnprintf(char* buf, int size, const char* fmt, va_list ap);

#ifdef __cplusplus
}
#endif
#endif
