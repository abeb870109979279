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

    /* Records the event to the node's ktrace when tracing is on; -1 with ENOTSUP otherwise. */
    int plat_trace_event(int cmd, ...);

#ifdef __cplusplus
}
#endif
#endif
