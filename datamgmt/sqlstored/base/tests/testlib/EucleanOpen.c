/* Test-only preload: read-only opens of the path named by
   SQLSTORED_EUCLEAN_PATH fail with EUCLEAN, as for a file the file system
   reports corrupt. Every other open passes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static int corrupt(const char* path, int flags)
{
    const char* target = getenv("SQLSTORED_EUCLEAN_PATH");
    return target != NULL && path != NULL && (flags & O_ACCMODE) == O_RDONLY && strcmp(path, target) == 0;
}

static mode_t modeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t const mode = modeOf(flags, args);
    va_end(args);
    if (corrupt(path, flags))
    {
        errno = EUCLEAN;
        return -1;
    }
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t const mode = modeOf(flags, args);
    va_end(args);
    if (corrupt(path, flags))
    {
        errno = EUCLEAN;
        return -1;
    }
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t const mode = modeOf(flags, args);
    va_end(args);
    if (corrupt(path, flags))
    {
        errno = EUCLEAN;
        return -1;
    }
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    return real(dir, path, flags, mode);
}
