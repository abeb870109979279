/* Mounting file systems on a node. By default a model mount: the device must
 * be served, its contents are the image file at plat_system_path(device),
 * which must open as the type (ext2/3/4, vfat), and the mount is recorded in
 * the node's mount table (no root needed). The image's files and folders are
 * copied read-only into an empty mount point (not its links or special
 * files; a write there never reaches the image) and removed at the unmount.
 * With PLAT_MOUNT=loop and root, a real loop mount on the same directory.
 * Results as POSIX: -1 with errno. */
#ifndef PLAT_FSYS_H
#define PLAT_FSYS_H

#include <stddef.h>
#include <sys/statvfs.h>

#include <plat/dcmd_fsys.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define PLAT_MOUNT_READONLY 0x1
#define PLAT_MOUNT_NOATIME 0x20
#define PLAT_MOUNT_UNMOUNT 0x1000
#define PLAT_MOUNT_REMOUNT 0x2000
#define PLAT_MOUNT_FORCE 0x4000

    /* Mounts device (a served device, or "/net/<node>/...") of type on dir, or
     * with PLAT_MOUNT_UNMOUNT unmounts dir (device and type unused). A remount
     * changes only the flags of the mount at dir. data/datalen: the mount's
     * options, unused by the model. Errors: ENOENT (device not served),
     * EINVAL (bad superblock or wrong type, not mounted on unmount or
     * remount), ENODEV (unknown type), EUCLEAN (the checker found errors in
     * a file system that is not clean), EBUSY (dir already mounted). */
    int plat_mount(const char* device, const char* dir, int flags, const char* type, const void* data, int datalen);

    /* The device recorded for the mount at dir, as DCMD_FSYS_MOUNTED_ON answers:
     * copies at most size bytes of it with its NUL (not terminated when it
     * does not fit) and returns its length; -1 with EINVAL when nothing is
     * mounted at dir. */
    int plat_fsys_mounted_on(const char* dir, char* buf, size_t size);

    /* The mount point of the mount that holds path (the longest mount point
     * of the node's table containing it), as DCMD_FSYS_MOUNTED_AT answers:
     * copied as plat_fsys_mounted_on copies, its length returned; -1 with
     * ENODEV when no mount holds path. */
    int plat_fsys_mounted_at(const char* path, char* buf, size_t size);

    /* The volume label of the file system that holds path, as
     * DCMD_FSYS_LABEL answers: ext2/3/4 from the superblock, vfat from the
     * root directory's volume entry when set, else from the boot sector
     * ("NO NAME" is none). Copied with its NUL (cut to size - 1 and
     * terminated when longer); its length returned. -1 with ENODEV when no
     * mount holds path, ENOTSUP for another type, EIO for an unreadable
     * image. */
    int plat_fsys_label(const char* path, char* buf, size_t size);

    /* statvfs of a path: below a mount, the image's block size, total and
     * free blocks, f_flag ST_RDONLY for a read-only mount (ENOTSUP for types
     * other than ext2/3/4); elsewhere the system's statvfs of the node's file. */
    int plat_statvfs(const char* path, struct statvfs* st);

    /* One mount of the node's table. */
    struct plat_mount_entry
    {
        char device[1024];
        char dir[256];
        char type[32];
        int flags;
    };
    /* Fills up to max entries in mount order and returns how many there are
     * in all; -1 with errno. */
    int plat_mount_list(struct plat_mount_entry* entries, int max);

#ifdef __cplusplus
}
#endif
#endif
