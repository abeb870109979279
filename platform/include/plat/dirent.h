/* Directory listing of a node's path namespace: the names that resource
 * managers serve directly under a path (a served name, or the first part of
 * a longer served path), merged with the entries of the real directory
 * there, each name once. The real directory is the node's file: with
 * PLAT_FS_ROOT set the world's path (plat_system_path), never the host's own
 * "/dev"; "/net/<node>/..." lists the served names of that node alone. The
 * listing is taken at plat_opendir; "." and ".." are left out. */
#ifndef PLAT_DIRENT_H
#define PLAT_DIRENT_H

#include <dirent.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct plat_dir plat_dir_t;

    /* NULL with errno: ENOENT when nothing is served below path and there
     * is no real directory, ENOTDIR when the real path is no directory,
     * EINVAL for a relative path. */
    plat_dir_t* plat_opendir(const char* path);
    /* The next entry into *entry, *result pointing at it, or *result NULL at
     * the end. 0, or an errno (EBADF for a null dir). d_type is DT_UNKNOWN
     * for served names, the real entry's type otherwise. */
    int plat_readdir_r(plat_dir_t* dir, struct dirent* entry, struct dirent** result);
    /* 0, or -1 with errno EBADF for a null dir. */
    int plat_closedir(plat_dir_t* dir);

#ifdef __cplusplus
}
#endif
#endif
