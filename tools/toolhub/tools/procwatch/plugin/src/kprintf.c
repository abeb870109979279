#include "kprintf.h"

#include <plat/fd.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>

static int g_console = -1;
/* %P: a value of this many bytes, padded to twice as many digits */
static int g_pointer_size = (int)sizeof(void*);

int kprintf_init(const char* path)
{
    if (g_console >= 0)
        return 0;
    const int fd = plat_open(path ? path : "/dev/ser1", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    g_console = fd;
    g_pointer_size = (int)sizeof(void*);
    return 0;
}

void kprintf_close(void)
{
    if (g_console >= 0)
        plat_close(g_console);
    g_console = -1;
}

typedef struct out
{
    char* buf;
    int size; /* with the NUL */
    int n;
} out;

static void put(out* o, char c)
{
    if (o->n + 1 < o->size)
        o->buf[o->n] = c;
    ++o->n;
}

static void putNumber(out* o, unsigned long long v, unsigned base, int upper, int negative, int width, int left,
                      int zero)
{
    char digits[72];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do
    {
        digits[n++] = set[v % base];
        v /= base;
    } while (v);
    const int len = n + (negative ? 1 : 0);
    if (!left && !zero)
        for (int i = len; i < width; ++i)
            put(o, ' ');
    if (negative)
        put(o, '-');
    if (!left && zero)
        for (int i = len; i < width; ++i)
            put(o, '0');
    while (n)
        put(o, digits[--n]);
    if (left)
        for (int i = len; i < width; ++i)
            put(o, ' ');
}

int kvsnprintf(char* buf, int size, const char* fmt, va_list ap)
{
    out o = {buf, size, 0};
    for (const char* p = fmt; *p; ++p)
    {
        if (*p != '%')
        {
            put(&o, *p);
            continue;
        }
        ++p;
        int left = 0, zero = 0, width = -1, lng = 0;
        for (; *p == '-' || *p == '0'; ++p)
        {
            if (*p == '-')
                left = 1;
            else
                zero = 1;
        }
        if (*p == '*')
        {
            width = va_arg(ap, int);
            if (width < 0)
            {
                left = 1;
                width = -width;
            }
            ++p;
        }
        else if (*p >= '0' && *p <= '9')
            for (width = 0; *p >= '0' && *p <= '9'; ++p)
                width = width * 10 + (*p - '0');
        if (left)
            zero = 0;
        for (; *p == 'l'; ++p)
            lng = 1;
        const int w = width < 0 ? 0 : width;
        switch (*p)
        {
        case 'd':
        {
            const long long v = lng ? va_arg(ap, long) : va_arg(ap, int);
            putNumber(&o, v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v, 10, 0, v < 0, w, left, zero);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b':
        {
            const unsigned long long v = lng ? va_arg(ap, unsigned long) : va_arg(ap, unsigned);
            const unsigned base = *p == 'u' ? 10 : (*p == 'o' ? 8 : (*p == 'b' ? 2 : 16));
            putNumber(&o, v, base, *p == 'X', 0, w, left, zero);
            break;
        }
        case 'p':
            putNumber(&o, (uintptr_t)va_arg(ap, void*), 16, 0, 0, w, left, zero);
            break;
        case 'P':
        {
            const uintptr_t v = va_arg(ap, uintptr_t);
            if (width < 0)
                putNumber(&o, v, 16, 0, 0, g_pointer_size * 2, 0, 1);
            else
                putNumber(&o, v, 16, 0, 0, w, left, zero);
            break;
        }
        case 'c':
        {
            const char c = (char)va_arg(ap, int);
            if (!left)
                for (int i = 1; i < w; ++i)
                    put(&o, ' ');
            put(&o, c);
            if (left)
                for (int i = 1; i < w; ++i)
                    put(&o, ' ');
            break;
        }
        case 's':
        {
            const char* s = va_arg(ap, const char*);
            if (!s)
                s = "(NULL)";
            const int len = (int)strlen(s);
            if (!left)
                for (int i = len; i < w; ++i)
                    put(&o, ' ');
            for (int i = 0; i < len; ++i)
                put(&o, s[i]);
            if (left)
                for (int i = len; i < w; ++i)
                    put(&o, ' ');
            break;
        }
        case '%':
            put(&o, '%');
            break;
        case '\0':
            --p; /* a lone '%' at the end */
            break;
        default: /* unknown: shown as it stands */
            put(&o, '%');
            put(&o, *p);
        }
    }
    if (size > 0)
        buf[o.n < size ? o.n : size - 1] = '\0';
    return o.n < size ? o.n : size - 1;
}

int ksprintf(char* buf, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = kvsnprintf(buf, KSPRINTF_MAX + 1, fmt, ap);
    va_end(ap);
    return n;
}

int kprintf(const char* fmt, ...)
{
    char line[KPRINTF_LINE_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    const int n = kvsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    char wire[2 * KPRINTF_LINE_MAX];
    int m = 0;
    for (int i = 0; i < n; ++i)
    {
        if (line[i] == '\n')
            wire[m++] = '\r';
        wire[m++] = line[i];
    }
    for (int done = 0; g_console >= 0 && done < m;)
    {
        const ssize_t w = plat_write(g_console, wire + done, (size_t)(m - done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += (int)w;
    }
    return n;
}
