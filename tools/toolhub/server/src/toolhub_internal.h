// Shared model of the tool host: the tool table, the name list, the sink
// table, the open control block and the process-wide settings.
#pragma once

#define PLAT_IOFUNC_ATTR_T struct toolhub_attr
#define PLAT_IOFUNC_OCB_T struct toolhub_ocb
#include <plat/iofunc.h>

#include <toolhub/toolhub_commands.h>
#include <toolhub/toolhub_plugin.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <sys/types.h>
#include <vector>

#define TOOLHUB_VERSION_TEXT "4.5"
#define TOOLHUB_BUILD_DATE "14.04.2015-09:05"
#define TOOLHUB_LOG_ERROR_CODE 0xA04E22
#define TOOLHUB_LOG_NOTICE_CODE 0x1A04E22

constexpr int kMaxTools = 39;
constexpr int kMaxSinkSlots = 20;
constexpr int kSinkCount = 6;
constexpr int kExecDevices = 35;
constexpr int kBaseDevices = 6;

enum ToolState
{
    STATE_STOPPED = 0,
    STATE_INIT = 1,
    STATE_RUNNING = 2,
    STATE_SHUTDOWN = 3,
    STATE_ERROR = 4
};

enum SinkStatus
{
    SINK_DISCONNECTED = 1,
    SINK_CONNECTED = 3
};

struct toolhub_attr
{
    plat_iofunc_attr_t base;
    int device; // 0..5 base devices, else the exec-command device number
};

struct toolhub_ocb
{
    plat_iofunc_ocb_t base;
    int32_t tool_id;
    int32_t client_id;
    int64_t read_pos;
    bool status_sent;     // the status device alternates list and end of file
    uint64_t open_serial; // this open among all of the process
};

struct sink_slot
{
    int32_t sink_id; // 0 = free
    int32_t tool_id;
    int32_t client_id;
    int32_t status;
    int32_t fd;
};

struct client_buffer
{
    client_buffer* next;
    int32_t client_id;
    int fd;
    std::string path;
    plat_iofunc_notify_t notify[3];
};

// What a monitor hit makes toolhub do with another tool.
struct monitor_action
{
    int32_t action_id = 0;
    bool resolved = false; // false: no ToolSpec had the id
    std::string tool_name, version;
    uint32_t start_delay = 0;
    int32_t action_type = 0;
    std::vector<int32_t> sinks;
    std::string filesink_path;
    std::vector<std::string> args;
};

struct monitor_entry
{
    int32_t trigger_id = 0;
    std::string item;
    int32_t op = -1;
    std::string value;
    int32_t mode = -1;
    std::vector<monitor_action> actions;
};

struct tool_property
{
    std::recursive_mutex lock;
    std::condition_variable_any state_changed; // with lock, held once
    int32_t active_id = 0;
    int32_t state = STATE_STOPPED;
    int32_t error = 0;
    int32_t preload_refs = 0;
    int32_t start_count = 0;
    void* handle = nullptr;
    char version[TOOLHUB_VERSION_SIZE] = {};
    toolhub_plugin_args args = {};
    int32_t start_delay = 0;
    char* filesink_path = nullptr;
    int32_t sink_count = 0;
    sink_slot sinks[kMaxSinkSlots] = {};
    sem_t stop_sem;
    bool stop_sem_valid = false;
    bool stop_waiting = false; // a stop is blocked on stop_sem
    pid_t thread_tid = -1;     // kernel id of the tool thread, for the plug-in's stop
    pthread_t thread = {};
    bool thread_valid = false;
    int32_t client_count = 0;
    std::recursive_mutex client_lock;
    client_buffer* clients = nullptr;
    char* ext_name = nullptr;
    int32_t exec_device = 0;
    std::vector<monitor_entry>* monitors = nullptr; // null: not built yet
};

struct toolhub_internal_properties_t
{
    int verbose = 0;
    std::string internal_config_dir;
    std::string external_config_dir;
    std::string master_node;
    int configuration_file_try = 0;
    // A configuration sets these while tools run.
    std::atomic<int> keep_plugins_loaded{0};
    std::string filesink_path = "/dev/shmem/toolhub/filelog/"; // global_filesink_path()
    std::atomic<int> ktrace_by_hand{0};
    std::atomic<int> connect_sink_retry{-1};
    std::atomic<int> load_from_external{0};
    std::atomic<int> state_messages{1};
    std::atomic<int> screen_messages{0};
};
extern toolhub_internal_properties_t toolhub_internal_properties;

// toolhub_utils
void toolhub_log_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void toolhub_log_notice(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void toolhub_log_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void toolhub_assert_fail(const char* file, unsigned line);

// toolhub_fault: the end of the process from any thread, once the standard
// streams are flushed; a fatal signal's log line names the tool of the
// thread (toolhub_fault_name_thread, in the tool's thread).
[[noreturn]] void toolhub_exit(int code);
// A detached thread named name; false (logged) when it cannot be made.
bool toolhub_detach_thread(void* (*fn)(void*), void* arg, const char* name);
void toolhub_fault_reporting_start();
void toolhub_fault_name_thread(const char* tool_name);
#define TOOLHUB_ASSERT(c)                                                                                              \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(c))                                                                                                      \
            toolhub_assert_fail(__FILE__, __LINE__);                                                                   \
    } while (0)
bool toolhub_name_valid(const char* name);
int toolname_lookup(const char* name, bool create); // id, or -1
std::string toolname_of(int id);                    // "not found" for none
tool_property* lock_tool_property(int id);          // nullptr outside 1..39
void unlock_tool_property(int id);
tool_property* nolock_tool_property(int id);
const char* tool_state_text(int state);
const char* sink_text(int sink_id);
void tool_parse_args(tool_property* t, const char* options);
void tool_free_args(tool_property* t);
std::string tool_args_joined(const tool_property* t);
int32_t next_client_id();
std::string library_base_name(const char* name);
bool library_find(const char* name);
bool tool_known(const char* name); // built-in, or its library is found
void* library_load(const char* name, tool_property* t);
void library_unload(tool_property* t, const char* name);
void copy_text(char* dst, size_t size, const std::string& src);

// toolhub_sink_functions
void sink_status_init();
int sink_get_status(int sink_id);
void sink_set_status(int sink_id, int status);
int attach_sink(const char* name, int sink_id, int client_id, tool_property* t, int tool_id);
int detach_sink(const char* name, int sink_id, int client_id);
void detach_all_sinks(tool_property* t);
void tool_write(int tool_id, const char* text);
void tool_vwrite(int tool_id, const char* fmt, va_list ap);
void tool_write_state(int tool_id, tool_property* t);
std::string global_filesink_path();
void set_global_filesink_path(const std::string& path);
std::string tool_active_sinks(tool_property* t);
int sink_erase(int sink_id);
client_buffer* client_buffer_find(tool_property* t, int32_t client_id);
void client_buffer_release(tool_property* t, int32_t client_id);
int64_t client_buffer_size(const client_buffer* b);

// toolhub (tool operations)
int start_tool(const char* name, const char* options, int start_delay); // 1 started, 4 failed, 5 running
int stop_tool_by_name(const char* name);                                // 0, 1, 2
int stop_all_tools();
int trigger_tool(const toolhub_trigger_t* req);
int stop_exec_tool(const char* name, int tool_id);
std::string tool_help(const char* name);
std::string tool_version(const char* name);
void tool_set_state(int tool_id, tool_property* t, int state);
void tool_termination_cleanup(int tool_id);
// A start as TOOL_START does it, the sink attached first (client 0 of the
// client sink: none): 0 started, 2 running already (its arguments in
// running_args), 1 failed. version: the record's version text, or null.
int tool_start_with_sink(const char* name, const char* options, const char* version, int sink, int client, int delay,
                         int* tool_id, std::string* running_args);
int tool_attach_named(const char* name, int sink, int client, int* tool_id); // as TOOL_ATTACH
std::string tool_status_text(const char* name);                              // as TOOL_STATUS
std::string tool_active_sinks_text(const char* name);                        // as TOOL_ACTIVE_SINKS
int tool_error_status(const char* name);                                     // as TOOL_ERROR_STATUS
int preload_trigger(toolhub_preload_trigger_t* r);                           // as PRELOAD_TRIGGER

// toolhub_traceserver_connection: looks up and registers the callbacks.
void toolhub_traceserver_loaded(void* handle);

// toolhub_callback
void toolhub_register_callbacks(void* handle, bool exec_tool);
using toolhub_set_callback_fn = int (*)(int32_t, toolhub_any_cb);
void toolhub_register_callbacks_with(toolhub_set_callback_fn set, bool exec_tool);
void write_error_file(const char* line);

// exec-command devices (toolhub_main)
int get_runhook_device();
int release_runhook_device(int n);
extern std::atomic<int> g_exec_owner[kExecDevices + 1]; // tool id per device

// toolhub_io_functions
void io_funcs_init(plat_resmgr_io_funcs_t* base, plat_resmgr_io_funcs_t* exec, plat_resmgr_connect_funcs_t* connect);
extern plat_iofunc_mount_t g_mount;
void exec_rest_clear(int dev);

// toolhub_sysinit_env: 0 or an errno; every error resets the block.
int toolhub_sysinit_env_Initialize();
int toolhub_sysinit_env_AddEnv(const char* process, const char* key, const char* value);
int toolhub_sysinit_env_RemapShmem();
int toolhub_sysinit_env_Commit();

// toolhub_config_handler
struct toolhub_section;
struct toolhub_tool_spec;
void toolhub_open_start_gate();
void toolhub_wait_start_gate(); // returns once the gate is open; it stays open
std::string toolhub_last_config();
int read_file_configuration_xml(const char* path);
std::string toolhub_slave_config_file();                                       // from the configuration id file, or ""
int read_configuration_xml(const char* text, size_t length, const char* path); // path null: from the master
int readValues(const toolhub_section& s);
int toolhub_copy_file(const char* src);

// toolhub_tool_monitor
void toolhub_monitor_build(const toolhub_tool_spec& spec, const toolhub_section& s);
void toolhub_monitor_activate(int tool_id, tool_property* t); // t locked, state init
void toolhub_monitor_success(int tool_id, int monitor_id);
void toolhub_monitor_free(tool_property* t); // t locked

// toolhub_display (screen messages): type 1..4, text for 2 and 4; no tool
// lock may be held. A state change is shown later from a worker, so that
// the tool that changed keeps its lock.
void toolhub_display_message(int type, const char* text);
void toolhub_display_state_changed(const char* tool_name);
