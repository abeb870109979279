/* The iofunc layer: attribute, mount and OCB records with the default
 * handlers that resource managers build on. Define PLAT_IOFUNC_ATTR_T and
 * PLAT_IOFUNC_OCB_T before including to extend the records (they must start
 * with the records here). */
#ifndef PLAT_IOFUNC_H
#define PLAT_IOFUNC_H
#include <stdint.h>
#include <sys/types.h>
#include <sys/stat.h>

struct plat_iofunc_attr;
struct plat_iofunc_ocb;
#ifndef PLAT_IOFUNC_ATTR_T
#define PLAT_IOFUNC_ATTR_T struct plat_iofunc_attr
#endif
#ifndef PLAT_IOFUNC_OCB_T
#define PLAT_IOFUNC_OCB_T struct plat_iofunc_ocb
#endif
#ifndef PLAT_RESMGR_HANDLE_T
#define PLAT_RESMGR_HANDLE_T PLAT_IOFUNC_ATTR_T
#endif
#ifndef PLAT_RESMGR_OCB_T
#define PLAT_RESMGR_OCB_T PLAT_IOFUNC_OCB_T
#endif
#include <plat/resmgr.h>
#include <plat/devctl.h>

#ifdef __cplusplus
extern "C"
{
#endif

/* A named special file (the type of served nodes that are no char device). */
#define PLAT_S_IFNAM 0x5000

    typedef struct
    {
        unsigned nfuncs;
        PLAT_IOFUNC_OCB_T* (*ocb_calloc)(plat_resmgr_context_t* ctp, PLAT_IOFUNC_ATTR_T* attr);
        void (*ocb_free)(PLAT_IOFUNC_OCB_T* ocb);
    } plat_iofunc_funcs_t;
#define PLAT_IOFUNC_NFUNCS 2

    typedef struct plat_iofunc_mount
    {
        uint32_t flags;
        uint32_t conf;
        dev_t dev;
        int32_t blocksize;
        plat_iofunc_funcs_t* funcs; /* NULL: OCBs are calloc'ed and freed here */
        void* reserved;
    } plat_iofunc_mount_t;

/* Attribute flags: times to be updated by plat_iofunc_time_update. */
#define PLAT_IOFUNC_ATTR_CTIME 0x0002u
#define PLAT_IOFUNC_ATTR_MTIME 0x0004u
#define PLAT_IOFUNC_ATTR_ATIME 0x0008u
#define PLAT_IOFUNC_ATTR_DIRTY_TIME (PLAT_IOFUNC_ATTR_CTIME | PLAT_IOFUNC_ATTR_MTIME | PLAT_IOFUNC_ATTR_ATIME)

    typedef struct plat_iofunc_attr
    {
        plat_iofunc_mount_t* mount;
        uint32_t flags;
        uint32_t count;  /* open OCBs */
        uint32_t rcount; /* of them opened for reading */
        uint32_t wcount; /* for writing */
        mode_t mode;
        uid_t uid;
        gid_t gid;
        ino_t inode;
        off_t nbytes;
        nlink_t nlink;
        dev_t rdev;
        time_t mtime;
        time_t atime;
        time_t ctime;
    } plat_iofunc_attr_t;

    typedef struct plat_iofunc_ocb
    {
        PLAT_IOFUNC_ATTR_T* attr;
        int32_t ioflag; /* open flags */
        int64_t offset;
        uint16_t sflag;
        uint16_t flags;
        void* reserved;
    } plat_iofunc_ocb_t;

    /* Fills the tables with the defaults below (read and write: ENOSYS). */
    void plat_iofunc_func_init(unsigned nconnect, plat_resmgr_connect_funcs_t* connect_funcs, unsigned nio,
                               plat_resmgr_io_funcs_t* io_funcs);
    /* Mode (type and permissions), owner from dattr or from this process. */
    void plat_iofunc_attr_init(plat_iofunc_attr_t* attr, mode_t mode, const plat_iofunc_attr_t* dattr,
                               const struct plat_client_info* info);
    void plat_iofunc_time_update(plat_iofunc_attr_t* attr);
    /* Marks times of attr for the next update (PLAT_IOFUNC_ATTR_*TIME bits);
     * safe from several dispatch threads at once. */
    void plat_iofunc_attr_mark_times(plat_iofunc_attr_t* attr, uint32_t times);

    /* Open: checks the opener's uid/gid against the attribute's mode, allocates
     * the OCB (mount hook or calloc) and binds it to the connection. */
    int plat_iofunc_open_default(plat_resmgr_context_t* ctp, plat_io_open_t* msg, PLAT_IOFUNC_ATTR_T* attr,
                                 void* extra);
    int plat_iofunc_ocb_attach(plat_resmgr_context_t* ctp, plat_io_open_t* msg, PLAT_IOFUNC_OCB_T* ocb,
                               PLAT_IOFUNC_ATTR_T* attr, const plat_resmgr_io_funcs_t* io_funcs);
    /* EOK, or EBADF when the OCB was not opened for reading/writing. *nonblock
     * (may be NULL) gets whether the open asked for O_NONBLOCK. */
    int plat_iofunc_read_verify(plat_resmgr_context_t* ctp, plat_io_read_t* msg, PLAT_IOFUNC_OCB_T* ocb, int* nonblock);
    int plat_iofunc_write_verify(plat_resmgr_context_t* ctp, plat_io_write_t* msg, PLAT_IOFUNC_OCB_T* ocb,
                                 int* nonblock);
    /* Claims only the generic PLAT_DCMD_ALL_* commands; PLAT_RESMGR_DEFAULT for
     * the rest, which the server's own devctl handler then takes. */
    int plat_iofunc_devctl_default(plat_resmgr_context_t* ctp, plat_io_devctl_t* msg, PLAT_IOFUNC_OCB_T* ocb);
    int plat_iofunc_close_ocb_default(plat_resmgr_context_t* ctp, void* reserved, PLAT_IOFUNC_OCB_T* ocb);
    /* Nothing of its own to unblock: PLAT_RESMGR_DEFAULT (the client gets EINTR). */
    int plat_iofunc_unblock_default(plat_resmgr_context_t* ctp, plat_io_pulse_t* msg, PLAT_IOFUNC_OCB_T* ocb);
    int plat_iofunc_lseek_default(plat_resmgr_context_t* ctp, plat_io_lseek_t* msg, PLAT_IOFUNC_OCB_T* ocb);
    int plat_iofunc_stat_default(plat_resmgr_context_t* ctp, plat_io_stat_t* msg, PLAT_IOFUNC_OCB_T* ocb);

/* ionotify lists: one per condition (index 0 input, 1 output, 2 out-of-band). */
#define PLAT_IOFUNC_NOTIFY_INPUT 0
#define PLAT_IOFUNC_NOTIFY_OUTPUT 1
#define PLAT_IOFUNC_NOTIFY_OBAND 2
    typedef struct plat_iofunc_notify_event
    {
        struct plat_iofunc_notify_event* next;
        int rcvid; /* of the arming message; events are delivered through it */
        int32_t scoid;
        int32_t coid;
        int cnt;
        struct plat_sigevent event;
    } plat_iofunc_notify_event_t;

    typedef struct
    {
        int cnt; /* default trigger count of the list */
        plat_iofunc_notify_event_t* list;
    } plat_iofunc_notify_t;

    /* Handles a notify message against three lists: trig holds the conditions
     * already met (PLAT_NOTIFY_COND_*); what is not met is armed (POLLARM,
     * TRANARM, CONDARM). The reply (met conditions) is built in the receive
     * buffer; the handler returns the result (PLAT_RESMGR_NPARTS(1) on success).
     * notifycounts may be NULL (the list's count, else 1). */
    int plat_iofunc_notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, plat_iofunc_notify_t* nop, int trig,
                           const int* notifycounts, int lim);
    /* Delivers and disarms the events of list index whose count <= count. */
    void plat_iofunc_notify_trigger(plat_iofunc_notify_t* nop, int count, int index);
    /* Removes the armed events of ctp's connection from all three lists. */
    void plat_iofunc_notify_remove(plat_resmgr_context_t* ctp, plat_iofunc_notify_t* nop);

#ifdef __cplusplus
}
#endif
#endif
