/* libiowatch: open and fopen, with every entry glibc has for them. */
#define _GNU_SOURCE
#include "iowatch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*open2_fn)(const char*, int);
typedef FILE* (*fopen_fn)(const char*, const char*);

static void* real_open;
static void* real___open_2;
static void* real___open64_2;
static void* real_fopen64;

static int takesMode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

static int opened(uint32_t caller, int r, const char* path)
{
    const int err = r == -1 ? errno : 0;
    if (iowatch_wanted(IOW_OPEN))
    {
        const uint32_t w[3] = {caller, (uint32_t)err, (uint32_t)r};
        iowatch_emit(IOW_EV_OPEN, w, 3, path, 1);
    }
    errno = err;
    return r;
}

static int openWith(void** slot, const char* name, uint32_t caller, const char* path, int flags, mode_t mode)
{
    open_fn f = (open_fn)iowatch_real(slot, name);
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    return opened(caller, takesMode(flags) ? f(path, flags, mode) : f(path, flags), path);
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (takesMode(flags))
    {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    return openWith(&real_open, "open", IOW_CALLER(), path, flags, mode);
}

/* the same entry on LP64 */
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

static int open2With(void** slot, const char* name, uint32_t caller, const char* path, int flags)
{
    open2_fn f = (open2_fn)iowatch_real(slot, name);
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    return opened(caller, f(path, flags), path);
}

int __open_2(const char* path, int flags)
{
    return open2With(&real___open_2, "__open_2", IOW_CALLER(), path, flags);
}

int __open64_2(const char* path, int flags)
{
    return open2With(&real___open64_2, "__open64_2", IOW_CALLER(), path, flags);
}

static FILE* fopenWith(void** slot, const char* name, uint32_t caller, const char* path, const char* mode)
{
    fopen_fn f = (fopen_fn)iowatch_real(slot, name);
    if (!f)
    {
        errno = ENOSYS;
        return NULL;
    }
    FILE* r = f(path, mode);
    const int err = r ? 0 : errno;
    if (iowatch_wanted(IOW_FOPEN))
    {
        const uint32_t w[3] = {caller, (uint32_t)err, (uint32_t)(uintptr_t)r};
        iowatch_emit(IOW_EV_FOPEN, w, 3, path, 1);
    }
    errno = err;
    return r;
}

FILE* fopen(const char* path, const char* mode)
{
    return fopenWith(&real_fopen, "fopen", IOW_CALLER(), path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    return fopenWith(&real_fopen64, "fopen64", IOW_CALLER(), path, mode);
}
