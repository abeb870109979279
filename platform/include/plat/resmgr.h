/* Resource managers: paths of a node's namespace served by a dispatch handle.
 * The handler tables take the handle and OCB types named by
 * PLAT_RESMGR_HANDLE_T and PLAT_RESMGR_OCB_T (define them before including;
 * plat/iofunc.h sets them to its attribute and OCB). */
#ifndef PLAT_RESMGR_H
#define PLAT_RESMGR_H
#include <plat/dispatch.h>

#ifndef PLAT_RESMGR_HANDLE_T
#define PLAT_RESMGR_HANDLE_T void
#endif
#ifndef PLAT_RESMGR_OCB_T
#define PLAT_RESMGR_OCB_T void
#endif

#ifdef __cplusplus
extern "C"
{
#endif

/* Handler results. A plain errno value (0 = EOK) answers with that error, or
 * for 0 with status ctp->status and no data. */
#define PLAT_RESMGR_DEFAULT (-1)                /* do what the layer does by default */
#define PLAT_RESMGR_NOREPLY (-2)                /* the handler (or a later thread) replies by ctp->rcvid */
#define PLAT_RESMGR_NPARTS(n) (-256 - (int)(n)) /* reply ctp->status with ctp->iov[0..n) */
#define PLAT_RESMGR_ERRNO(e) ((int)(e))
#define PLAT_RESMGR_IS_NPARTS(r) ((r) <= -256)
#define PLAT_RESMGR_NPARTS_COUNT(r) (-256 - (r))
#define PLAT_RESMGR_STATUS(ctp, s) ((ctp)->status = (long)(s))
#define PLAT_IO_SET_READ_NBYTES(ctp, n) ((ctp)->status = (long)(n))
#define PLAT_IO_SET_WRITE_NBYTES(ctp, n) ((ctp)->status = (long)(n))

    typedef struct plat_pulse plat_io_pulse_t;

    typedef struct
    {
        unsigned flags;
        unsigned nparts_max; /* parts of ctp->iov (at least 1) */
        size_t msg_max_size; /* receive buffer; larger messages are read with plat_resmgr_msgread */
        int (*other_func)(plat_resmgr_context_t* ctp, void* msg); /* messages of no attached type */
        unsigned reserved[4];
    } plat_resmgr_attr_t;

#define PLAT_RESMGR_CONNECT_NFUNCS 1
    typedef struct
    {
        unsigned nfuncs;
        int (*open)(plat_resmgr_context_t* ctp, plat_io_open_t* msg, PLAT_RESMGR_HANDLE_T* handle, void* extra);
    } plat_resmgr_connect_funcs_t;

#define PLAT_RESMGR_IO_NFUNCS 9
    typedef struct
    {
        unsigned nfuncs;
        int (*read)(plat_resmgr_context_t* ctp, plat_io_read_t* msg, PLAT_RESMGR_OCB_T* ocb);
        int (*write)(plat_resmgr_context_t* ctp, plat_io_write_t* msg, PLAT_RESMGR_OCB_T* ocb);
        int (*close_ocb)(plat_resmgr_context_t* ctp, void* reserved, PLAT_RESMGR_OCB_T* ocb);
        int (*stat)(plat_resmgr_context_t* ctp, plat_io_stat_t* msg, PLAT_RESMGR_OCB_T* ocb);
        int (*notify)(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, PLAT_RESMGR_OCB_T* ocb);
        int (*devctl)(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, PLAT_RESMGR_OCB_T* ocb);
        int (*unblock)(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, PLAT_RESMGR_OCB_T* ocb);
        int (*lseek)(plat_resmgr_context_t* ctp, plat_io_lseek_t* msg, PLAT_RESMGR_OCB_T* ocb);
        int (*dup)(plat_resmgr_context_t* ctp, plat_io_dup_t* msg, PLAT_RESMGR_OCB_T* ocb);
    } plat_resmgr_io_funcs_t;

/* File types of an attach (informational) and attach flags. */
#define PLAT_FTYPE_ANY 0
#define PLAT_RESMGR_FLAG_BEFORE 0x0001
#define PLAT_RESMGR_FLAG_AFTER 0x0002
#define PLAT_RESMGR_FLAG_DIR 0x0100
#define PLAT_RESMGR_FLAG_SELF 0x0200

    /* Attaches path (absolute; no ".." component, no control character) on this
     * process's node: the attach id, or -1 with errno (EEXIST while another live
     * process serves the path, EINVAL for a bad path). A record left by a dead
     * process is taken over. NULL path: no namespace entry (messages only). */
    int plat_resmgr_attach(plat_dispatch_t* dpp, const plat_resmgr_attr_t* attr, const char* path, int file_type,
                           unsigned flags, const plat_resmgr_connect_funcs_t* connect_funcs,
                           const plat_resmgr_io_funcs_t* io_funcs, PLAT_RESMGR_HANDLE_T* handle);
#define PLAT_RESMGR_DETACH_ALL 0x0000
#define PLAT_RESMGR_DETACH_PATHNAME 0x0001
    int plat_resmgr_detach(plat_dispatch_t* dpp, int id, unsigned flags);

    /* Binds an OCB and its I/O handlers to the connection the open came on. */
    int plat_resmgr_open_bind(plat_resmgr_context_t* ctp, void* ocb, const plat_resmgr_io_funcs_t* io_funcs);
    /* The OCB bound to the connection of ctp's message (NULL when none). */
    void* plat_resmgr_ocb(plat_resmgr_context_t* ctp);

    /* Reads/writes the client's message at offset from ctp->offset. */
    long plat_resmgr_msgread(plat_resmgr_context_t* ctp, void* msg, size_t nbytes, size_t offset);
    long plat_resmgr_msgreadv(plat_resmgr_context_t* ctp, const plat_iov_t* iov, int parts, size_t offset);
    long plat_resmgr_msgwrite(plat_resmgr_context_t* ctp, const void* msg, size_t nbytes, size_t offset);
    long plat_resmgr_msgwritev(plat_resmgr_context_t* ctp, const plat_iov_t* iov, int parts, size_t offset);

/* Answers an open by handing the client a copy of a native fd of this
 * process, which its plat_open returns; the handler then returns
 * PLAT_RESMGR_NOREPLY and keeps its own fd. With PLAT_RESMGR_FD_WRITE_MSG the
 * client keeps the connection as well: reads, poll and select use the native
 * fd, plat_write/plat_writev stay messages to this server (so a write can be
 * refused, e.g. EBUSY). */
#define PLAT_RESMGR_FD_WRITE_MSG 0x0001
    int plat_resmgr_reply_fd(plat_resmgr_context_t* ctp, int fd, unsigned flags);

#ifdef __cplusplus
}
#endif
#endif
