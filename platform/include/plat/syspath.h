/* Fixed system paths ("/var/opt/sys/...") of a program, moved under the
 * world's file-system root so that worlds and nodes never share files. */
#ifndef PLAT_SYSPATH_H
#define PLAT_SYSPATH_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Writes path, prefixed with $PLAT_FS_ROOT when that is set and path is
     * absolute, to buf (NUL-terminated). Returns the length, or -1 with
     * errno EINVAL (null argument) or ENAMETOOLONG (buf too small). */
    ssize_t plat_system_path_r(const char* path, char* buf, size_t size);

#ifdef __cplusplus
}

#include <string>

/* The same as a string; the path comes back unchanged without a root. */
std::string plat_system_path(const std::string& path);

/* The native file behind a unit path, for paths handed to other programs:
 * "/dev/shmem/..." and "/net/<node>/dev/shmem/..." lie in that node's shm
 * directory, other "/dev/..." and "/net/..." paths come back unchanged (they
 * are served), every other absolute path goes through plat_system_path.
 * An unknown node, or no world, leaves the path unchanged. */
std::string plat_native_path(const std::string& path);
#endif

#endif
