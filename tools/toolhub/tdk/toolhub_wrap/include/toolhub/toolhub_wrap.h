/* Runs tool plug-ins inside the calling process: at most four at once, their
 * output and error lines handed to two functions of the program. */
#ifndef TOOLHUB_WRAP_H
#define TOOLHUB_WRAP_H

#include <pthread.h>
#include <toolhub/toolhub_plugin.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define TOOLHUB_WRAP_SLOTS 5 /* 1 to 4 in use */

    /* text and its length with the terminating NUL */
    typedef void (*toolhub_client_write_fn)(const char* text, int length);

    typedef struct toolhub_tool_property
    {
        int status; /* 0 none or stopped, 1 starting, 2 running, 4 error */
        void* handle;
        toolhub_plugin_args args;
        char* name;
        pthread_t thread;
        int thread_started;
        int tid;         /* the tool thread's kernel id */
        int terminating; /* reported stopped, not yet joined */
    } toolhub_tool_property;

    extern toolhub_tool_property* g_tool_properties[TOOLHUB_WRAP_SLOTS];
    extern toolhub_client_write_fn client_write_function;
    extern toolhub_client_write_fn client_write_error_function;
    extern int prefix_output_toolname;

    /* type 1 output, 2 errors */
    void toolhub_set_callback_function(int type, toolhub_client_write_fn fn);
    /* 1 started, 2 already active, 4 failed */
    int toolhub_tool_start(const char* name, const char* args);
    /* 0 called, 1 no such tool or entry */
    int toolhub_tool_stop(const char* name);
    int toolhub_tool_stop_all(void);
    int toolhub_tool_status(const char* name);
    int tool_activated(const char* name);

    void toolhub_cb_write(int tool_id, const char* format, va_list ap);
    void toolhub_cb_write_error(int tool_id, const char* format, va_list ap);
    void toolhub_cb_plugin_status(int tool_id, int status);
    void toolhub_cb_handle_alarm_signal(int signo);

    int get_tool_id(const char* name);
    toolhub_tool_property* get_tool_property(int slot);
    void set_tool_status(toolhub_tool_property* record, int status);
    void remove_tool_property(int slot);
    int load_plugin_library(toolhub_tool_property* record);
    int unload_plugin_library(toolhub_tool_property* record);
    int start_plugin_tool(const char* name, const char* args);
    int stop_plugin_tool(toolhub_tool_property* record);
    int terminate_tool(toolhub_tool_property* record);
    int wait_for_tool_termination(int slot);
    int plugin_exists(const char* name);
    int create_lib_path(const char* name, char** path);
    int transform_arglist_to_struct(const char* args, toolhub_plugin_args* block);
    int quotation_mark_seq(const char* word, int* length);
    int removeChar(char* text, char c, int count);

#ifdef __cplusplus
}
#endif
#endif
