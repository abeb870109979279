/* libiowatch: access and eaccess. The kernel's check (faccessat) includes
 * what a permission-bit check alone misses: read-only and no-exec mounts. */
#define _GNU_SOURCE
#include "iowatch.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

static int checked(enum iowatch_fn fn, int code, uint32_t caller, const char* path, int mode, int flags)
{
    const int r = faccessat(AT_FDCWD, path, mode, flags);
    const int err = r == -1 ? errno : 0;
    if (iowatch_wanted(fn))
    {
        const uint32_t w[3] = {caller, (uint32_t)err, (uint32_t)mode};
        iowatch_emit(code, w, 3, path, 1);
    }
    errno = err;
    return r;
}

int access(const char* path, int mode)
{
    return checked(IOW_ACCESS, IOW_EV_ACCESS, IOW_CALLER(), path, mode, 0);
}

int eaccess(const char* path, int mode)
{
    return checked(IOW_EACCESS, IOW_EV_EACCESS, IOW_CALLER(), path, mode, AT_EACCESS);
}

int euidaccess(const char* path, int mode)
{
    return checked(IOW_EACCESS, IOW_EV_EACCESS, IOW_CALLER(), path, mode, AT_EACCESS);
}
