/* Dispatch layer: one channel per dispatch handle, contexts that threads block
 * on, and the handlers that run for pulses, messages, native fds and (through
 * plat/resmgr.h) the resource-manager messages of attached paths. */
#ifndef PLAT_DISPATCH_H
#define PLAT_DISPATCH_H
#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <plat/neutrino.h>
#include <plat/iomsg.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct plat_dispatch plat_dispatch_t;

    /* Everything a receive can hold. */
    typedef union
    {
        uint16_t type;
        struct plat_pulse pulse;
        struct plat_io_connect connect;
        plat_io_open_t open;
        plat_io_read_t read;
        plat_io_write_t write;
        plat_io_close_t close;
        plat_io_stat_t stat;
        plat_io_notify_t notify;
        plat_io_devctl_t devctl;
        plat_io_lseek_t lseek;
        plat_io_dup_t dup;
    } plat_resmgr_iomsgs_t;

    /* One thread's view of the message it received. The same record serves
     * resource-manager, message, pulse and select handlers. */
    struct plat_resmgr_context
    {
        int rcvid;                 /* > 0 message, 0 pulse */
        struct plat_msg_info info; /* of the received message */
        plat_resmgr_iomsgs_t* msg; /* receive buffer (msg_max_size bytes) */
        plat_dispatch_t* dpp;
        int id;  /* attach id of a connect message, else -1 */
        int tid; /* platform thread id of the owner */
        size_t msg_max_size;
        long status;   /* status of a reply made from the result */
        size_t offset; /* start of the handler's message in the received one */
        size_t size;   /* bytes of the message in the receive buffer */
        unsigned iov_max;
        plat_iov_t* iov; /* iov_max parts for PLAT_RESMGR_NPARTS */
        struct plat_dispatch_private* priv;
    };
    typedef struct plat_resmgr_context plat_resmgr_context_t;
    typedef plat_resmgr_context_t plat_dispatch_context_t;
    typedef plat_resmgr_context_t plat_message_context_t;
    typedef plat_resmgr_context_t plat_select_context_t;

    /* A dispatch handle on a fresh channel (unblock and disconnect pulses on). */
    plat_dispatch_t* plat_dispatch_create(void);
    /* chid -1 creates a channel with the given PLAT_NTO_CHF_* flags (unblock and
     * disconnect are always added); otherwise uses the caller's channel. */
    plat_dispatch_t* plat_dispatch_create_channel(int chid, unsigned flags);
    /* Detaches everything still attached and destroys a channel it created. */
    int plat_dispatch_destroy(plat_dispatch_t* dpp);
    int plat_dispatch_chid(const plat_dispatch_t* dpp);

    /* A context per receiving thread; allocate it after the attaches that set
     * the receive buffer size (a later larger size is taken at the next block). */
    plat_dispatch_context_t* plat_dispatch_context_alloc(plat_dispatch_t* dpp);
    void plat_dispatch_context_free(plat_dispatch_context_t* ctp);
    /* Waits for one message or pulse: the context, or NULL with errno (ETIMEDOUT
     * after plat_dispatch_timeout, EINTR after plat_dispatch_unblock). */
    plat_dispatch_context_t* plat_dispatch_block(plat_dispatch_context_t* ctp);
    /* Runs the handler for what the last block received: 0 handled, -1 when
     * nothing was attached for it (a message is then answered ENOSYS). */
    int plat_dispatch_handler(plat_dispatch_context_t* ctp);
    /* Makes a thread blocked in plat_dispatch_block on ctp return (EINTR). */
    int plat_dispatch_unblock(plat_dispatch_context_t* ctp);
    /* Limit for every later block of the handle; NULL waits without limit. */
    int plat_dispatch_timeout(plat_dispatch_t* dpp, const struct timespec* reltime);

    /* A side-channel connection to the handle's channel (for pulses to itself). */
    int plat_message_connect(plat_dispatch_t* dpp, int flags);

/* Pulses. With PLAT_MSG_FLAG_ALLOC_PULSE a free code is chosen and returned
 * (codes are handed out downwards from PLAT_PULSE_CODE_MAXAVAIL - 1). */
#define PLAT_MSG_FLAG_ALLOC_PULSE 0x0001
    typedef int (*plat_pulse_func_t)(plat_message_context_t* ctp, int code, unsigned flags, void* handle);
    int plat_pulse_attach(plat_dispatch_t* dpp, int flags, int code, plat_pulse_func_t func, void* handle);
    int plat_pulse_detach(plat_dispatch_t* dpp, int code, int flags);

    /* Messages whose 16-bit type lies in [low, high], outside the resource
     * manager's types. The handler answers the message itself (ctp->rcvid). */
    typedef struct
    {
        unsigned flags;
        unsigned nparts_max;
        size_t msg_max_size;
    } plat_message_attr_t;
    typedef int (*plat_message_func_t)(plat_message_context_t* ctp, int type, unsigned flags, void* handle);
    int plat_message_attach(plat_dispatch_t* dpp, const plat_message_attr_t* attr, int low, int high,
                            plat_message_func_t func, void* handle);
    int plat_message_detach(plat_dispatch_t* dpp, int low, int high, int flags);

/* Native fds watched for the handle: the handler runs in a dispatch thread
 * with the conditions met. One-shot unless PLAT_SELECT_FLAG_REARM. */
#define PLAT_SELECT_FLAG_READ 0x01
#define PLAT_SELECT_FLAG_WRITE 0x02
#define PLAT_SELECT_FLAG_EXCEPT 0x04
#define PLAT_SELECT_FLAG_REARM 0x20
    typedef struct
    {
        unsigned flags;
    } plat_select_attr_t;
    typedef int (*plat_select_func_t)(plat_select_context_t* ctp, int fd, unsigned flags, void* handle);
    int plat_select_attach(plat_dispatch_t* dpp, const plat_select_attr_t* attr, int fd, unsigned flags,
                           plat_select_func_t func, void* handle);
    int plat_select_detach(plat_dispatch_t* dpp, int fd);

#ifdef __cplusplus
}
#endif
#endif
