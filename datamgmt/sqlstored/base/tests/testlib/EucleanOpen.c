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

/* The mode argument is there only with O_CREAT or O_TMPFILE. */
#define TAKE_MODE(flags, mode)                                                                                         \
    va_list args;                                                                                                      \
    va_start(args, flags);                                                                                             \
    mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;                                       \
    va_end(args)

typedef int (*tOpen)(const char*, int, ...);
typedef int (*tOpenAt)(int, const char*, int, ...);

int open(const char* path, int flags, ...)
{
    mode_t mode;
    TAKE_MODE(flags, mode);
    if (corrupt(path, flags))
    {
        errno = EUCLEAN;
        return -1;
    }
    return ((tOpen)dlsym(RTLD_NEXT, "open"))(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode;
    TAKE_MODE(flags, mode);
    return corrupt(path, flags) ? (errno = EUCLEAN, -1) : ((tOpen)dlsym(RTLD_NEXT, "open64"))(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    mode_t mode;
    TAKE_MODE(flags, mode);
    return corrupt(path, flags) ? (errno = EUCLEAN, -1) : ((tOpenAt)dlsym(RTLD_NEXT, "openat"))(dir, path, flags, mode);
}
