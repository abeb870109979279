/* Kernel-trace user events. */
#ifndef PLAT_TRACE_H
#define PLAT_TRACE_H
#ifdef __cplusplus
extern "C"
{
#endif

#define PLAT_NTO_TRACE_INSERTSUSEREVENT 0x4000001E  /* (cmd, event, int, int) */
#define PLAT_NTO_TRACE_INSERTCUSEREVENT 0x4000001F  /* (cmd, event, const void*, unsigned) */
#define PLAT_NTO_TRACE_INSERTUSRSTREVENT 0x30000020 /* (cmd, event, const char*) */

/* Control modes (no further arguments). Starting creates the node's
 * recording file when missing; ring and linear mode are kept for the trace
 * logger, which cuts its saved trace to its size in ring mode. Every insert
 * is written through, so a flush has nothing left to do. */
#define PLAT_NTO_TRACE_START 0x10000001
#define PLAT_NTO_TRACE_STOP 0x10000002
#define PLAT_NTO_TRACE_FLUSHBUFFER 0x1000000B
#define PLAT_NTO_TRACE_SETRINGMODE 0x1000000E
#define PLAT_NTO_TRACE_SETLINEARMODE 0x1000000F
#define PLAT_NTO_TRACE_STARTNOSTATE 0x10000010

    /* Inserts record to the node's ktrace while the node records (any of its
     * processes started it); -1 with ENOTSUP otherwise, without a system call.
     * Control modes act on the node's recording state: 0 or -1/errno. */
    int plat_trace_event(int cmd, ...);

#define PLAT_TRACE_STATE_RECORDING 1
#define PLAT_TRACE_STATE_RING 2
    /* The node's recording state as PLAT_TRACE_STATE_* bits. */
    int plat_trace_state(void);

#ifdef __cplusplus
}
#endif
#endif
