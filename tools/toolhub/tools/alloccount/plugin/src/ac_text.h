/* Text lines without stdio: the accounting path may neither allocate nor
 * take stdio's locks, so its lines are formatted here and written with one
 * write(2) each. */
#ifndef AC_TEXT_H
#define AC_TEXT_H

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* printf's %d %u %x %X %s %p %c %% with the flags ' ', '0', '-' and a
     * width; always NUL-terminated, cut to size. The length written. */
    size_t ac_vformat(char* out, size_t size, const char* fmt, va_list ap);
    size_t ac_format(char* out, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
    /* One line to a descriptor with one write. */
    void ac_print(int fd, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
#endif
