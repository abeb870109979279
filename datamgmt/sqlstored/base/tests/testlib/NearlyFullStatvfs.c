/* Test-only preload: the file system of the directory named by
   SQLSTORED_NEARLYFULL_DIR (and of everything below it) reports 3 free
   fragments of 4096 bytes, as a nearly full one would. Every other path
   passes through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>

static int nearlyFull(const char* path)
{
    const char* dir = getenv("SQLSTORED_NEARLYFULL_DIR");
    if (dir == NULL || path == NULL)
        return 0;
    size_t const n = strlen(dir);
    return n > 0 && strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

typedef int (*tStatvfs)(const char*, struct statvfs*);

static int hooked(const char* name, const char* path, struct statvfs* info)
{
    int const rc = ((tStatvfs)dlsym(RTLD_NEXT, name))(path, info);
    if (rc == 0 && nearlyFull(path))
    {
        info->f_frsize = 4096;
        info->f_bfree = 3;
        info->f_bavail = 3;
    }
    return rc;
}

int statvfs(const char* path, struct statvfs* info)
{
    return hooked("statvfs", path, info);
}

/* The same record on LP64. */
int statvfs64(const char* path, struct statvfs64* info)
{
    return hooked("statvfs64", path, (struct statvfs*)info);
}
