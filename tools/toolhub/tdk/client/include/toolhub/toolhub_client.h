/* Controlling toolhub from another process: one devctl command of the
 * command device per function, a result code and a short report. Unless
 * noted a function gives 0 on success and 1 on failure. */
#ifndef TOOLHUB_CLIENT_H
#define TOOLHUB_CLIENT_H

#include <toolhub/toolhub_commands.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define TOOLHUB_MAX_NAME_SIZE TOOLHUB_NAME_SIZE
#define TOOLHUB_MAX_MSG_SIZE TOOLHUB_OPTIONS_SIZE
#define TOOLHUB_PACKAGE_VERSION "4.5"
#define TOOLHUB_BUILD_DATE "14.04.2015-09:05"

/* Results of toolhub_tool_read_from_clientsink. */
#define TOOLHUB_READ_OK 0
#define TOOLHUB_READ_ERROR 1
#define TOOLHUB_READ_INTERRUPTED 3
#define TOOLHUB_READ_TIMEOUT 4

    int toolhub_tool_connection_open(int* fd);
    int toolhub_tool_connection_close(int fd);

    /* 0 started, 1 failed, 2 already running. */
    int toolhub_tool_start(int fd, const char* name, int sink_id, const char* options, int start_delay_ms);
    int toolhub_tool_stop(int fd, const char* name);
    int toolhub_exec_tool_stop(int fd, const char* name);
    int toolhub_tools_stop(int fd);

    int toolhub_tool_status(int fd, const char* name, char* text, int length);
    int toolhub_tool_error_status(int fd, const char* name, int* flag);
    int toolhub_tool_version(int fd, const char* name, char* text, int length);
    int toolhub_tool_help(int fd, const char* name, char* text, int length);
    int toolhub_tool_connected_sinks(int fd, const char* name, char* text, int length);

    /* 0, 1 failed, 2 already attached (detached). */
    int toolhub_tool_attach(int fd, const char* name, int sink_id);
    int toolhub_tool_detach(int fd, const char* name, int sink_id);

    /* data: a field of TOOLHUB_TRIGGER_DATA_SIZE bytes. The plug-in's result. */
    int toolhub_plugin_trigger(int fd, const char* name, int command_id, int data_type, const char* data);
    int toolhub_lib_trigger(int fd, const char* library, const char* process, const char* command);

    int toolhub_set_file_sink_path(int fd, const char* name, const char* path);
    int toolhub_erease_sinks_hist(int fd);
    int toolhub_erease_sink_hist(int fd, int sink_id);

    /* 0 reached; 1 not (after about 5 s the tool is stopped). */
    int toolhub_tool_waitForStatus(int fd, const char* name, const char* status, int delay_ms);
    /* Waits for the client sink (timeout 0: no limit) and reads: 0 data or
     * end, 1 error, 3 interrupted, 4 timed out. */
    int toolhub_tool_read_from_clientsink(int fd, char* buffer, int size, int timeout_ms, int* count);
    int toolhub_tool_clientReadLoop(const char* name, int fd, int timeout_ms);
    int _isToolStopped(int fd, const char* name);

    /* Async-signal-safe: ends a waiting or the next client-sink read of this
     * process with result 3, so that a Ctrl-C between two reads is not lost. */
    void toolhub_tool_read_interrupt(void);

    /* ---- reports and verbosity (also in libtoolhub_cmd) ---- */
    void toolhub_tool_set_verbose(int level);
    int toolhub_tool_get_verbose(void);
    void toolhub_tool_printInfo(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void toolhub_tool_printErrorInfo(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
#endif
