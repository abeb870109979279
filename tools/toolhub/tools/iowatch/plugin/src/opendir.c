/* libiowatch: opendir. */
#define _GNU_SOURCE
#include "iowatch.h"

#include <dirent.h>
#include <errno.h>

typedef DIR* (*opendir_fn)(const char*);

DIR* opendir(const char* path)
{
    const uint32_t caller = IOW_CALLER();
    opendir_fn f = (opendir_fn)iowatch_real(&real_opendir, "opendir");
    if (!f)
    {
        errno = ENOSYS;
        return NULL;
    }
    DIR* r = f(path);
    const int err = r ? 0 : errno;
    if (iowatch_wanted(IOW_OPENDIR))
    {
        const uint32_t w[2] = {caller, (uint32_t)err};
        iowatch_emit(IOW_EV_OPENDIR, w, 2, path, 1);
    }
    errno = err;
    return r;
}
