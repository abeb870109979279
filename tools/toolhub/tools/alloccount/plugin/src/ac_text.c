/* Text lines without stdio (see ac_text.h). */
#include "ac_text.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

typedef struct Out
{
    char* p;
    size_t size;
    size_t n;
} Out;

static void put(Out* o, char c)
{
    if (o->n + 1 < o->size)
        o->p[o->n] = c;
    ++o->n;
}

static void field(Out* o, const char* digits, size_t len, char sign, int width, int left, int zero)
{
    int pad = width - (int)len - (sign ? 1 : 0);
    if (!left && !zero)
        for (; pad > 0; --pad)
            put(o, ' ');
    if (sign)
        put(o, sign);
    if (!left && zero)
        for (; pad > 0; --pad)
            put(o, '0');
    for (size_t i = 0; i < len; ++i)
        put(o, digits[i]);
    for (; left && pad > 0; --pad)
        put(o, ' ');
}

static size_t digitsOf(char* buf, uint64_t v, unsigned base, int upper)
{
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[24];
    size_t n = 0;
    do
    {
        tmp[n++] = set[v % base];
        v /= base;
    } while (v);
    for (size_t i = 0; i < n; ++i)
        buf[i] = tmp[n - 1 - i];
    return n;
}

size_t ac_vformat(char* out, size_t size, const char* fmt, va_list ap)
{
    Out o = {out, size, 0};
    for (const char* f = fmt; *f; ++f)
    {
        if (*f != '%')
        {
            put(&o, *f);
            continue;
        }
        int space = 0, zero = 0, left = 0, width = 0;
        for (++f; *f == ' ' || *f == '0' || *f == '-'; ++f)
        {
            space |= *f == ' ';
            zero |= *f == '0';
            left |= *f == '-';
        }
        for (; *f >= '0' && *f <= '9'; ++f)
            width = width * 10 + (*f - '0');
        char digits[24];
        size_t len;
        switch (*f)
        {
        case 'd':
        {
            const int v = va_arg(ap, int);
            const uint64_t mag = v < 0 ? (uint64_t)(-(int64_t)v) : (uint64_t)v;
            len = digitsOf(digits, mag, 10, 0);
            field(&o, digits, len, v < 0 ? '-' : (space ? ' ' : 0), width, left, zero);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        {
            const unsigned v = va_arg(ap, unsigned);
            len = digitsOf(digits, v, *f == 'u' ? 10u : 16u, *f == 'X');
            field(&o, digits, len, 0, width, left, zero);
            break;
        }
        case 'p':
        {
            const void* v = va_arg(ap, void*);
            if (!v)
                field(&o, "(nil)", 5, 0, width, left, 0);
            else
            {
                digits[0] = '0';
                digits[1] = 'x';
                len = 2 + digitsOf(digits + 2, (uint64_t)(uintptr_t)v, 16, 0);
                field(&o, digits, len, 0, width, left, 0);
            }
            break;
        }
        case 's':
        {
            const char* s = va_arg(ap, const char*);
            if (!s)
                s = "(null)";
            field(&o, s, strlen(s), 0, width, left, 0);
            break;
        }
        case 'c':
            digits[0] = (char)va_arg(ap, int);
            field(&o, digits, 1, 0, width, left, 0);
            break;
        case '%':
            put(&o, '%');
            break;
        default: /* an unknown conversion stands as it is */
            put(&o, '%');
            if (!*f)
                --f;
            else
                put(&o, *f);
            break;
        }
    }
    if (size)
        out[o.n < size ? o.n : size - 1] = 0;
    return o.n < size ? o.n : (size ? size - 1 : 0);
}

size_t ac_format(char* out, size_t size, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const size_t n = ac_vformat(out, size, fmt, ap);
    va_end(ap);
    return n;
}

void ac_print(int fd, const char* fmt, ...)
{
    char line[1400];
    va_list ap;
    va_start(ap, fmt);
    const size_t n = ac_vformat(line, sizeof line, fmt, ap);
    va_end(ap);
    const int saved = errno;
    ssize_t w = write(fd, line, n);
    (void)w; /* nobody to tell when standard output is gone */
    errno = saved;
}
