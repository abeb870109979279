/* The contract between a tool plug-in and its host: the records that pass
 * through the entry points, the host's callbacks and the tool kit that every
 * plug-in carries as its own copy (link the plug-in with -Wl,-Bsymbolic). */
#ifndef TOOLHUB_PLUGIN_H
#define TOOLHUB_PLUGIN_H

#include <regex.h>
#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define TOOLHUB_MAX_ARGS 20
#define TOOLHUB_MONITOR_LISTS 20
#define TOOLHUB_INSTANCES 40

    /* What plugin_cb_main receives; built and owned by the host. argv[0] is
     * the first argument word. */
    typedef struct toolhub_plugin_args
    {
        int32_t tool_id;
        int32_t argc;
        char* argv[TOOLHUB_MAX_ARGS];
    } toolhub_plugin_args;

    typedef struct toolhub_tool_call_trigger
    {
        int32_t command_id;
        int32_t data_type;
        char data[256];
    } toolhub_tool_call_trigger;

    enum
    {
        TOOLHUB_OP_EQ = 0,
        TOOLHUB_OP_LT = 1,
        TOOLHUB_OP_GT = 2,
        TOOLHUB_OP_NE = 3,
        TOOLHUB_OP_LE = 4,
        TOOLHUB_OP_GE = 5
    };
    enum
    {
        TOOLHUB_MODE_ONCE = 0,
        TOOLHUB_MODE_CONTINUED = 1,
        TOOLHUB_MODE_BARRIER = 2
    };

    /* malloc'd and filled by the host; belongs to the plug-in from
     * plugin_cb_monitor_activate on. */
    typedef struct toolhub_tool_monitor_activate
    {
        int32_t monitor_id;
        char item[256];
        int32_t op;
        char value[252];
        int32_t mode;
        int32_t armed;
        int32_t last_result;
        regex_t pattern;
        struct toolhub_tool_monitor_activate* next;
    } toolhub_tool_monitor_activate;

    /* The host's callbacks, by type 1 to 7 of plugin_cb_set_callback_function. */
    typedef void (*toolhub_output_cb)(int tool_id, const char* format, va_list ap); /* 1, 2 */
    typedef void (*toolhub_status_cb)(int tool_id, int status);                     /* 3 */
    typedef void (*toolhub_monitor_success_cb)(int tool_id, int monitor_id);        /* 4 */
    typedef void (*toolhub_alarm_cb)(int signo);                                    /* 5 */
    typedef int (*toolhub_ext_handle_cb)(int tool_id);                              /* 6 */
    typedef void (*toolhub_ext_name_cb)(int tool_id, const char* name);             /* 7 */
    typedef void (*toolhub_any_cb)(void);

#define TOOLHUB_CB_WRITE 1
#define TOOLHUB_CB_WRITE_ERROR 2
#define TOOLHUB_CB_STATUS 3
#define TOOLHUB_CB_MONITOR_SUCCESS 4
#define TOOLHUB_CB_ALARM 5
#define TOOLHUB_CB_EXT_HANDLE 6
#define TOOLHUB_CB_EXT_NAME 7

#define TOOLHUB_STATUS_STOPPED 0
#define TOOLHUB_STATUS_STARTING 1
#define TOOLHUB_STATUS_RUNNING 2
#define TOOLHUB_STATUS_ERROR 4

    /* Handlers of the tool, kinds 0 stop, 1 trigger, 2 monitor activate,
     * 3 exec stop. Stop handlers get the tool thread's id as the argument. */
    typedef int (*toolhub_handler_fn)(void* arg);

    /* ---- entry points (looked up by name) ---- */
    typedef int (*plugin_cb_set_start_delay_fn)(int32_t ms);
    typedef int (*plugin_cb_set_callback_function_fn)(int32_t type, toolhub_any_cb fn);
    typedef int (*plugin_cb_main_fn)(toolhub_plugin_args* args);
    typedef int (*plugin_cb_trigger_fn)(toolhub_tool_call_trigger* trigger);
    typedef int (*plugin_cb_monitor_activate_fn)(toolhub_tool_monitor_activate* monitor);
    typedef int (*plugin_cb_stop_fn)(int32_t tid);
    typedef char* (*plugin_cb_text_fn)(void);

    int plugin_cb_set_start_delay(int32_t ms);
    int plugin_cb_set_callback_function(int32_t type, toolhub_any_cb fn);
    int plugin_cb_main(toolhub_plugin_args* args); /* supplied by each tool */
    int plugin_cb_trigger(toolhub_tool_call_trigger* trigger);
    int plugin_cb_monitor_activate(toolhub_tool_monitor_activate* monitor);
    int plugin_cb_stop(int32_t tid);
    int plugin_cb_exec_stop(int32_t tid);
    char* plugin_cb_version(void);    /* malloc'd; the caller frees it */
    char* plugin_cb_help(void);       /* malloc'd; the caller frees it */
    const char* get_tool_usage(void); /* supplied by each tool */

    /* ---- output and status ---- */
    void _tbox_printf(int tool_id, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void _tbox_printf_err(int tool_id, const char* format, ...) __attribute__((format(printf, 2, 3)));
    void _tbox_plugin_status(int tool_id, int status);
    void _tdktoolhub_monitor_success(int tool_id, int monitor_id);
    int _tdktoolhub_external_tool_output_handle(int tool_id);
    void _tdktoolhub_external_tool_name(int tool_id, const char* name);

    /* ---- handlers ---- */
    int set_tool_callback_func(int kind, toolhub_handler_fn fn); /* 0, or 1 refused */
    int stop_default(void* arg);
    int monitor_activate_default(void* arg);
    int trigger_default(void* trigger);
    int get_wait_for_stop(void);
    void set_wait_for_stop(int value);

    /* ---- sleeping and waking ---- */
    void toolhub_plugin_start_delay(void);
    void handle_nanosleep_blocked_state(void);
    /* The start every plugin_cb_main makes: the start delay, SIGALRM for
     * this thread, its entry in the instance table, and the thread's name
     * (none for null). The thread's kernel id. */
    int toolhub_plugin_begin(const toolhub_plugin_args* args, const char* thread_name);
    /* Sends SIGALRM to that thread (kernel id) of the own process. */
    int _tbox_stop_sleep_delay(int tid);
    /* Sleeps ms milliseconds; returns at once when a stop is requested or
     * comes during the sleep. 0 slept, 1 woken. */
    int _tbox_delay(unsigned ms);

    /* ---- instance table (kernel thread ids) ---- */
    typedef struct toolhub_instance
    {
        int32_t tid;
        int32_t tool_id;
        int32_t ext_pid;
    } toolhub_instance;
    extern toolhub_instance instance_mapping[TOOLHUB_INSTANCES];
    void instance_mapping_add_entry(int tid, int tool_id);
    void instance_mapping_set_ext_pid(int tid, int pid);
    void instance_mapping_remove_entry(int tid);
    int get_tool_id_by_tid(int tid);
    int get_tid_by_tool_id(int tool_id);
    int get_ext_pid_by_tid(int tid);
    int get_tool_id_by_own_tid(void);
    int get_ext_pid_by_own_tid(void);
    int get_own_tool_id(void);

    /* ---- monitor lists (index 1 to 19) ---- */
    int set_monitor_data(int list, toolhub_tool_monitor_activate* record);
    toolhub_tool_monitor_activate* get_monitor_data(int list);
    void release_monitor_data(void);
    void init_monitor_data(void);
    int set_regex_pattern(toolhub_tool_monitor_activate* record);
    /* The common evaluation rule over one list. test gives 1 true, 0 false,
     * -1 for an operator it does not support. The number of hits. */
    typedef int (*toolhub_monitor_test_fn)(const toolhub_tool_monitor_activate* record, void* context);
    int _tbox_monitor_evaluate(int list, toolhub_monitor_test_fn test, void* context);
    /* tested <op> value: 1, 0, or -1 for an unknown operator. */
    int _tbox_monitor_compare(double tested, int op, double value);

    /* ---- options and texts ---- */
    typedef struct toolhub_getopt_state
    {
        int32_t argc;
        char** argv;
        const char* optstring;
        int32_t optind; /* the tool starts it at 0 */
        int32_t unused1;
        char* optarg; /* out */
        int32_t unused2;
        int32_t optopt; /* out */
        int32_t opterr; /* nonzero: errors are reported */
    } toolhub_getopt_state;
    int _tbox_getopt(toolhub_getopt_state* state);
    int _tbox_getsubopt(char** cursor, char* const* tokens, char** value);
    void printUsage(void);
    char* _tbox_trim(char* text);
    char* _tbox_trim_leading_whitespaces(char* text);
    char* _tbox_trim_trailing_whitespaces(char* text);

    /* ---- processes (Linux /proc), partitions, memory ---- */
    typedef struct toolhub_proc_info
    {
        int32_t pid;
        int32_t parent;
        int32_t state; /* the state letter */
        int32_t num_threads;
        uint32_t flags;
    } toolhub_proc_info;
    typedef struct toolhub_proc_pair
    {
        toolhub_proc_info* info;
        char* name;
    } toolhub_proc_pair;
    typedef struct toolhub_page_data
    {
        uint64_t vaddr;
        uint64_t size;
        uint64_t offset;
        uint32_t prot; /* PROT_* */
        uint32_t shared;
    } toolhub_page_data;
    typedef struct toolhub_so_mapping
    {
        uint64_t vaddr;
        char path[256];
    } toolhub_so_mapping;
#define TOOLHUB_NAME_MAX 256

    extern int toolkit_module_errno;
    const char* toolkit_module_error_text(int index);
    /* A descriptor of "/proc/<pid>" for the functions below; -1 with errno. */
    int _tbox_open_proc(int pid);

    int _tbox_get_name_for_pid(int pid, int verbosity, char* buffer); /* buffer of TOOLHUB_NAME_MAX */
    int _tbox_get_pid_for_name(char* name, int verbosity, int* pid);
    int _tbox_get_pid_for_name_and_args(char* name, const char* pattern, int verbosity, int* pid);
    int _tbox_get_process_arguments(char** text, int pid); /* *text malloc'd */
    int _tbox_get_process_info(int fd, toolhub_proc_info* info);
    int _tbox_fill_info(toolhub_proc_pair* pair, toolhub_proc_info* buffer, int fd);
    int _tbox_fill_name(toolhub_proc_pair* pair, char* buffer, int fd);
    int _tbox_get_number_of_threads(int pid, int* highest_tid, int* count);
    int _tbox_get_num_page_mappings(int fd, int* count);
    int _tbox_get_page_mappings(int fd, int* count, toolhub_page_data** entries); /* free with __libc_free */
    int _tbox_get_sharedobject_mappings(int pid, int* count, toolhub_so_mapping** entries);
    int _tbox_sharedobject_mappings_fillbuffer(int pid, char* buffer, int size);
    int _tbox_dump_sharedobject_mappings_file_and_toolid(int prefix_id, int fd, const char* name, int pid);
    int _tbox_dump_sharedobject_mappings_file(int fd, const char* name, int pid);
    int _tbox_dump_sharedobject_mappings(const char* name, int pid);
    int _tbox_get_number_of_partitions(int* count);
    int _tbox_get_partitionid_by_name(const char* name, int* id);
    int _tbox_get_name_by_partitionid(int id, char* name); /* name of 16 bytes */
    int _tbox_get_total_mem(uint64_t* total);
    int _tbox_get_free_mem(int64_t* free_bytes);

    /* ---- stack dump of the calling thread ----
     * info: the siginfo_t of a signal handler, or null (void here, so that
     * the header needs no POSIX feature macros in C). */
    int _tbox_doStackBacktrace_file_and_toolid(int prefix_id, int fd, void* caller, void* return_address, int offset,
                                               const void* info, void* start);
    int _tbox_doStackBacktrace_file(int fd, void* caller, void* return_address, int offset, const void* info,
                                    void* start);
    int _tbox_doStackBacktrace(void* caller, void* return_address, int offset, const void* info, void* start);

#ifdef __cplusplus
}
#endif
#endif
