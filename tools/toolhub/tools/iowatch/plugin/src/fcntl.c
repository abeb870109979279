/* libiowatch: fcntl and fcntl64. The lock type is l_type of the lock
 * commands (their OFD and 64-bit forms too); the descriptor's path comes
 * from /proc/self/fd. */
#define _GNU_SOURCE
#include "iowatch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

/* Longer descriptor paths are cut to this many bytes. The buffer has one more, since readlink adds
   no terminator. */
#define IOW_FD_PATH 256

typedef int (*fcntl_fn)(int, int, ...);

static void* real_fcntl;

static int lockCommand(int cmd)
{
    switch (cmd)
    {
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
#if F_GETLK64 != F_GETLK
    /* Where both forms share a value, these labels would be duplicates and not compile. */
    case F_GETLK64:
    case F_SETLK64:
    case F_SETLKW64:
#endif
        return 1;
    default:
        return 0;
    }
}

int fcntl(int fd, int cmd, ...)
{
    const uint32_t caller = IOW_CALLER();
    va_list ap;
    va_start(ap, cmd);
    /* Taken as a pointer whatever the command expects, and handed on unchanged; on LP64 that
       carries an int argument as well. */
    void* arg = va_arg(ap, void*);
    va_end(ap);
    fcntl_fn f = (fcntl_fn)iowatch_real(&real_fcntl, "fcntl");
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    const int r = f(fd, cmd, arg);
    const int err = r == -1 ? errno : 0;
    if (iowatch_wanted(IOW_FCNTL))
    {
        /* Read after the call, so for F_GETLK this is the type the kernel wrote back, such as
           F_UNLCK when nothing blocks the lock. */
        const int32_t type = lockCommand(cmd) && arg ? (int32_t)((const struct flock*)arg)->l_type : 0;
        char link[32], path[IOW_FD_PATH + 1];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, path, IOW_FD_PATH);
        /* A failed readlink returns -1 and gives an empty path. */
        path[n > 0 ? n : 0] = 0;
        const uint32_t w[4] = {caller, (uint32_t)err, (uint32_t)cmd, (uint32_t)type};
        iowatch_emit(IOW_EV_FCNTL, w, 4, path, 1);
    }
    errno = err;
    return r;
}

/* the same entry on LP64 */
int fcntl64(int fd, int cmd, ...) __attribute__((alias("fcntl")));
