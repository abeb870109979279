/* What toolhub and the trace server library call of each other: the
 * library's entry points and the callbacks toolhub registers (ids 1 to 12).
 * Texts are NUL-terminated; returned texts of 8, 9 and 11 are malloc'd and
 * belong to the caller. */
#ifndef TOOLHUB_TRACESERVER_H
#define TOOLHUB_TRACESERVER_H
#include <pthread.h>
#ifdef __cplusplus
extern "C"
{
#endif
    typedef int (*ts_start_fn)(const char* name, const char* version, const char* args, int sink); /* 1 */
    typedef int (*ts_name_fn)(const char* name);                                                   /* 2, 12 */
    typedef int (*ts_none_fn)(void);                                                               /* 3 */
    typedef int (*ts_trigger_fn)(const char* name, int command, int argument, const char* data);   /* 4 */
    typedef int (*ts_sink_fn)(const char* name, int sink);                                         /* 5, 6 */
    typedef int (*ts_preload_fn)(const char* library, const char* process, const char* command);   /* 7 */
    typedef char* (*ts_text_fn)(const char* name);                                                 /* 8, 9, 10, 11 */
    typedef void (*ts_any_fn)(void);

#define TS_CB_START 1
#define TS_CB_STOP 2
#define TS_CB_STOP_ALL 3
#define TS_CB_TRIGGER 4
#define TS_CB_ATTACH 5
#define TS_CB_DETACH 6
#define TS_CB_PRELOAD_TRIGGER 7
#define TS_CB_HELP 8
#define TS_CB_VERSION 9
#define TS_CB_STATUS 10
#define TS_CB_ACTIVE_SINKS 11
#define TS_CB_ERROR_STATUS 12

    void ts_toolhub_main_msg_traceserver(const char* name);
    void toolhub_callback_toolhub_functions(int id, ts_any_fn fn);
    /* Starts the connection; the handle of the thread that serves it. */
    pthread_t ts_establish_connection_with_traceserver(int mode, const char* name);
    void ts_sink_write_traceserver(const char* tool, const char* message);
#ifdef __cplusplus
}
#endif
#endif
