/* libiowatch: stat and lstat, with their 64-bit entries. */
#define _GNU_SOURCE
#include "iowatch.h"

#include <errno.h>
#include <sys/stat.h>

typedef int (*stat_fn)(const char*, void*);

static void* real_stat64;
static void* real_lstat64;

static int statWith(void** slot, const char* name, enum iowatch_fn fn, int code, uint32_t caller, const char* path,
                    void* st)
{
    stat_fn f = (stat_fn)iowatch_real(slot, name);
    if (!f)
    {
        errno = ENOSYS;
        return -1;
    }
    const int r = f(path, st);
    const int err = r == -1 ? errno : 0;
    if (iowatch_wanted(fn))
    {
        const uint32_t w[2] = {caller, (uint32_t)err};
        iowatch_emit(code, w, 2, path, 1);
    }
    errno = err;
    return r;
}

int stat(const char* path, struct stat* st)
{
    return statWith(&real_stat, "stat", IOW_STAT, IOW_EV_STAT, IOW_CALLER(), path, st);
}

int stat64(const char* path, struct stat64* st)
{
    return statWith(&real_stat64, "stat64", IOW_STAT, IOW_EV_STAT, IOW_CALLER(), path, st);
}

int lstat(const char* path, struct stat* st)
{
    return statWith(&real_lstat, "lstat", IOW_LSTAT, IOW_EV_LSTAT, IOW_CALLER(), path, st);
}

int lstat64(const char* path, struct stat64* st)
{
    return statWith(&real_lstat64, "lstat64", IOW_LSTAT, IOW_EV_LSTAT, IOW_CALLER(), path, st);
}
