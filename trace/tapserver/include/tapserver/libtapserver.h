/* Entry points of the trace server library, loaded by its host with dlopen.
 * The host hands a table of 4 functions to libtapserver_init:
 *   [0] send (code, data, length): 71 text notices, 84 bytes to the PC tool
 *       (result: bytes taken, negative on failure)
 *   [1] command (code, data, length): 84 names the receiver of the tool's bytes
 *   [2] symbol (index, out, size): 0 the dispatch handle, 1 the resource-manager
 *       attribute, each a pointer-wide value
 *   [3] not used
 * libtapserver_receiver(context, NULL, 0) tells of a new tool connection;
 * with bytes it returns -1 when the tool's unread bytes would pass
 * LIBTAPSERVER_MAX_TOOL_INPUT: they are dropped, and the host closes that
 * tool. */
#ifndef TAPSERVER_LIBTAPSERVER_H
#define TAPSERVER_LIBTAPSERVER_H

#ifdef __cplusplus
extern "C"
{
#endif

    typedef int (*libtapserver_send_t)(int code, const void* data, int length);
    typedef int (*libtapserver_cmdcb_t)(int code, const void* data, int length);
    typedef int (*libtapserver_getsym_t)(int index, void* out, int size);
    typedef void (*libtapserver_fn_t)(void);

#define LIBTAPSERVER_SEND_NOTICE 71
#define LIBTAPSERVER_SEND_DATA 84
#define LIBTAPSERVER_CMD_RECEIVER 84
/* The bytes of one tool that may wait to be read (1 MiB). */
#define LIBTAPSERVER_MAX_TOOL_INPUT (1024u * 1024u)

    int libtapserver_init(const void* table, int count);
    int libtapserver_cmd(const char* name, void* data, int length);
    int libtapserver_stop(const void* status, int size);
    int libtapserver_loop(void* unused);
    int libtapserver_receiver(void* context, const void* data, int length);
    void ts_print_version(void);
    void ts_shutdown(void);
    extern const char* __gdev_rq5traceVersion;

#ifdef __cplusplus
}
#endif

#endif
