/* Client fd calls. They take native fds and the emulated fds of served paths
 * alike: an emulated fd is a connection to a resource manager (its number is
 * reserved in the process, so it never collides with a native fd), and its
 * reads, writes, devctls and notifies are messages that honour the caller's
 * armed kernel time-outs. Results as POSIX: -1 with errno, except
 * plat_devctl, which returns EOK (0) or an errno. */
#ifndef PLAT_FD_H
#define PLAT_FD_H
#include <stddef.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <plat/neutrino.h>
#include <plat/devctl.h>
#include <plat/iomsg.h>

#ifdef __cplusplus
extern "C"
{
#endif

    /* Opens path on this process's node, or on node N for "/net/N/...": the
     * longest prefix served by a live resource manager gets an open message with
     * the rest of the path; an unserved path is the node's file (its shm/ for
     * "/dev/shmem/..."), then the real file. Each open is its own connection. */
    int plat_open(const char* path, int oflag, ...);
    int plat_close(int fd);
    ssize_t plat_read(int fd, void* buf, size_t nbytes);
    ssize_t plat_readv(int fd, const struct iovec* iov, int iovcnt);
    ssize_t plat_write(int fd, const void* buf, size_t nbytes);
    ssize_t plat_writev(int fd, const struct iovec* iov, int iovcnt);
    off_t plat_lseek(int fd, off_t offset, int whence);
    int plat_fstat(int fd, struct stat* st);
    /* dcmd's direction bits say what goes where; nbytes bounds both directions.
     * dev_info (may be NULL) gets the server's ret_val. */
    int plat_devctl(int fd, int dcmd, void* data, size_t nbytes, int* dev_info);
    /* The devctls of native descriptors (files of the node) go to fn, which
     * answers ENOTTY for codes it does not know; without one they get ENOTTY.
     * The mount table's library answers the file-system devctls this way. */
    typedef int (*plat_native_devctl_fn)(int fd, int dcmd, void* data, size_t nbytes, int* dev_info);
    void plat_set_native_devctl(plat_native_devctl_fn fn);
    /* action PLAT_NOTIFY_ACTION_*, flags PLAT_NOTIFY_COND_*: the conditions met
     * now, or -1 with errno. The event is delivered once when an armed condition
     * is met. */
    int plat_ionotify(int fd, int action, int flags, const struct plat_sigevent* event);
    /* A new fd sharing the open (the server's OCB, or the native open file). */
    int plat_dup(int fd);
    /* poll over native and emulated fds; timeout in ms, -1 without limit. */
    int plat_poll(struct pollfd* fds, nfds_t nfds, int timeout);
    /* Whether fd belongs to a resource manager: an emulated fd, or a native fd
     * handed over by an open whose writes stay messages to the server. */
    int plat_fd_is_served(int fd);

    /* Path calls that resolve a path as plat_open does: "/net/N/..." on node
     * N, "/dev/shmem/..." in the node's shm/, any other unserved path as the
     * real file. On a path that a live resource manager serves, plat_stat
     * opens it read-only and answers the server's fstat; plat_unlink and
     * plat_mkdir give ENOTSUP there. Results as POSIX. */
    int plat_stat(const char* path, struct stat* st);
    int plat_unlink(const char* path);
    int plat_mkdir(const char* path, mode_t mode);

#ifdef __cplusplus
}
#endif
#endif
