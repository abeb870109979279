// Tool operations: start, stop, trigger, help and version of plug-ins.
#include "toolhub_builtin.h"
#include "toolhub_internal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
constexpr int kStopBoundSeconds = 10;

using main_fn = int (*)(toolhub_plugin_args*);
using delay_fn = void (*)(int);
using stop_fn = int (*)(int);
using text_fn = char* (*)(void);
using trigger_fn = int (*)(toolhub_tool_call_trigger*);

struct ThreadStart
{
    main_fn main;
    toolhub_plugin_args* args;
    pid_t* tid;
    sem_t ready;
};

// Records the kernel thread id that the plug-in's stop entries expect,
// then runs the tool. The starter holds the record and waits for the id,
// so a stop never sees the tool without it.
void* toolTrampoline(void* arg)
{
    ThreadStart* s = static_cast<ThreadStart*>(arg);
    main_fn fn = s->main;
    toolhub_plugin_args* args = s->args;
    *s->tid = pid_t(syscall(SYS_gettid));
    toolhub_fault_name_thread(toolname_of(args->tool_id).c_str());
    sem_post(&s->ready);
    fn(args);
    return nullptr;
}

void* symbol(void* handle, const char* name, const char* tool)
{
    dlerror();
    void* p = dlsym(handle, name);
    if (!p)
    {
        const char* e = dlerror();
        toolhub_log_error("[toolhub] %s->%s() (%s)", tool, name, e ? e : "not found");
        printf("[toolhub] %s->%s() (%s)\n", tool, name, e ? e : "not found");
    }
    return p;
}

// Clears what a tool held; the caller holds the lock, the thread is joined.
void makeInactive(int tool_id, tool_property* t, const char* name)
{
    library_unload(t, name);
    tool_set_state(tool_id, t, STATE_STOPPED);
    detach_all_sinks(t);
    t->active_id = 0;
    t->thread_valid = false;
    t->thread_tid = -1;
    free(t->ext_name);
    t->ext_name = nullptr;
    if (t->exec_device > 0)
        release_runhook_device(t->exec_device);
    t->exec_device = 0;
    if (t->stop_sem_valid)
        sem_destroy(&t->stop_sem);
    t->stop_sem_valid = false;
    t->version[0] = 0;
    tool_free_args(t);
}

// Waits for a stopping tool to leave init or running (5 x 10 ms).
bool waitStopped(int tool_id, tool_property* t)
{
    for (int i = 0; i < 5 && t->state != STATE_STOPPED; ++i)
    {
        unlock_tool_property(tool_id);
        struct timespec ts = {0, 10 * 1000 * 1000};
        nanosleep(&ts, nullptr);
        lock_tool_property(tool_id);
    }
    return t->state == STATE_STOPPED;
}

// The tool thread, running main with the record's argument block; 0 or the
// error of pthread_create. The caller holds the record.
int startThread(tool_property* t, main_fn main)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    ThreadStart start;
    start.main = main;
    start.args = &t->args;
    start.tid = &t->thread_tid;
    sem_init(&start.ready, 0, 0);
    int rc = pthread_create(&t->thread, &attr, toolTrampoline, &start);
    pthread_attr_destroy(&attr);
    if (rc == 0)
        while (sem_wait(&start.ready) != 0 && errno == EINTR)
        {
        }
    sem_destroy(&start.ready);
    return rc;
}

void freshStopSem(tool_property* t, const char* who)
{
    if (t->stop_sem_valid)
    {
        toolhub_log_error("[toolhub] %s(): sema not freed", who);
        sem_destroy(&t->stop_sem);
    }
    sem_init(&t->stop_sem, 0, 0);
    t->stop_sem_valid = true;
    t->stop_waiting = false;
}

// The record of a tool to start, locked and stopped; null with result 4
// (no free record) or 5 (still running) otherwise.
tool_property* lockForStart(const char* who, const char* name, int& id, int& result)
{
    id = toolname_lookup(name, true);
    tool_property* t = lock_tool_property(id);
    if (!t)
    {
        toolhub_log_error("[toolhub] %s() too many tools registered (%s)", who, name);
        result = 4;
        return nullptr;
    }
    if (toolhub_internal_properties.verbose > 0)
        printf("%s %d (%s)\n", who, id, name);
    if (t->state != STATE_STOPPED && !waitStopped(id, t))
    {
        toolhub_log_notice("[toolhub] %s already running", name);
        unlock_tool_property(id);
        result = 5;
        return nullptr;
    }
    return t;
}

int startBuiltin(const builtin_tool* b, const char* name, const char* options)
{
    int id = 0, result = 0;
    tool_property* t = lockForStart("start_builtin_tool", name, id, result);
    if (!t)
        return result;
    builtin_register_callbacks();
    plugin_cb_set_start_delay(t->start_delay);
    t->handle = nullptr;
    t->active_id = id;
    tool_parse_args(t, options);
    t->args.tool_id = id;
    t->error = 0;
    ++t->start_count;
    freshStopSem(t, "start_builtin_tool");
    int rc = startThread(t, b->main);
    if (rc != 0)
    {
        t->args.argc = 0;
        toolhub_log_error("[toolhub] %s create thread failed(%d)", name, rc);
        printf("[toolhub] %s create thread failed(%d)\n", name, rc);
        t->active_id = 0;
        unlock_tool_property(id);
        return 4;
    }
    t->thread_valid = true;
    tool_set_state(id, t, STATE_INIT);
    unlock_tool_property(id);
    return 1;
}

int startPlugin(const char* name, const char* options)
{
    if (!library_find(name))
    {
        toolhub_log_notice("[toolhub] start_plugin_tool(): library 'lib%s.so' not found", name);
        return 4;
    }
    int id = 0, result = 0;
    tool_property* t = lockForStart("start_plugin_tool", name, id, result);
    if (!t)
        return result;
    void* h = library_load(name, t);
    if (!h)
    {
        toolhub_log_error("[toolhub] library for %s not found", name);
        unlock_tool_property(id);
        return 4;
    }
    t->handle = h;
    auto fail = [&]()
    {
        library_unload(t, name);
        t->handle = toolhub_internal_properties.keep_plugins_loaded ? t->handle : nullptr;
        t->active_id = 0;
        unlock_tool_property(id);
        return 4;
    };
    auto main = reinterpret_cast<main_fn>(symbol(h, "plugin_cb_main", name));
    if (!main)
        return fail();
    auto delay = reinterpret_cast<delay_fn>(symbol(h, "plugin_cb_set_start_delay", name));
    if (!delay)
        return fail();
    delay(t->start_delay);
    if (!symbol(h, "plugin_cb_set_callback_function", name))
        return fail();
    const bool exec_tool = library_base_name(name) == "librunhook.so";
    t->active_id = id;
    if (exec_tool)
    {
        t->exec_device = get_runhook_device();
        if (t->exec_device > 0)
            g_exec_owner[t->exec_device].store(id);
        toolhub_log_debug("start_tool: extern_device: %d for tool %s(%d)", t->exec_device, name, id);
    }
    toolhub_register_callbacks(h, exec_tool);
    freshStopSem(t, "start_plugin_tool");
    ++t->start_count;
    tool_parse_args(t, options);
    t->args.tool_id = id;
    t->error = 0;
    int rc = startThread(t, main);
    if (rc != 0)
    {
        t->args.argc = 0;
        toolhub_log_error("[toolhub] %s create thread failed(%d)", name, rc);
        printf("[toolhub] %s create thread failed(%d)\n", name, rc);
        if (t->exec_device > 0)
            release_runhook_device(t->exec_device);
        t->exec_device = 0;
        return fail();
    }
    t->thread_valid = true;
    tool_set_state(id, t, STATE_INIT);
    unlock_tool_property(id);
    return 1;
}
} // namespace

void tool_set_state(int tool_id, tool_property* t, int state)
{
    if (t->state == state)
        return;
    t->state = state;
    t->state_changed.notify_all();
    tool_write_state(tool_id, t);
    toolhub_display_state_changed(toolname_of(tool_id).c_str());
}

int start_tool(const char* name, const char* options, int start_delay)
{
    (void)start_delay; // taken into the record by the caller
    if (const builtin_tool* b = builtin_find(name))
        return startBuiltin(b, name, options);
    return startPlugin(name, options);
}

// Runs on its own detached thread after a tool ended by itself.
void tool_termination_cleanup(int tool_id)
{
    tool_property* t = lock_tool_property(tool_id);
    if (!t)
        return;
    pthread_t th = t->thread;
    bool joinable = t->thread_valid;
    t->thread_valid = false;
    unlock_tool_property(tool_id);
    if (joinable)
        pthread_join(th, nullptr);
    lock_tool_property(tool_id);
    makeInactive(tool_id, t, toolname_of(tool_id).c_str());
    toolhub_monitor_free(t);
    unlock_tool_property(tool_id);
}

int stop_tool_by_name(const char* name)
{
    if (!toolhub_name_valid(name))
        return 1;
    int id = toolname_lookup(name, false);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return 1;
    if (t->state == STATE_STOPPED || t->state == STATE_SHUTDOWN)
    {
        unlock_tool_property(id);
        return 2;
    }
    if (t->active_id != id)
    {
        unlock_tool_property(id);
        return 1;
    }
    const builtin_tool* builtin = builtin_find(name);
    if (!t->handle && !builtin)
    {
        toolhub_log_error("stop_tool(): plugin handle is NULL");
        unlock_tool_property(id);
        return 1;
    }
    // A tool still in init may not have set up its stop yet: the stop waits
    // (within its bound) for the tool's first report.
    struct timespec dl;
    clock_gettime(CLOCK_REALTIME, &dl);
    dl.tv_sec += kStopBoundSeconds;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(kStopBoundSeconds);
    t->state_changed.wait_until(t->lock, bound, [&] { return t->state != STATE_INIT; });
    if (t->state == STATE_STOPPED || t->state == STATE_SHUTDOWN || t->active_id != id)
    {
        unlock_tool_property(id);
        return 2; // it ended meanwhile
    }
    tool_set_state(id, t, STATE_SHUTDOWN);
    int result = 0; // a built-in keeps its stop function's result
    if (builtin)
    {
        // Its stop may wait for the tool's own children: never under the lock.
        const pid_t tid = t->thread_tid;
        unlock_tool_property(id);
        result = builtin->stop(tid);
        lock_tool_property(id);
    }
    else if (auto stop = reinterpret_cast<stop_fn>(symbol(t->handle, "plugin_cb_stop", name)))
        stop(t->thread_tid);
    t->stop_waiting = true;
    unlock_tool_property(id);
    // Never wait on the tool while holding its lock: its status report takes it.
    int rc;
    while ((rc = sem_timedwait(&t->stop_sem, &dl)) != 0 && errno == EINTR)
    {
    }
    lock_tool_property(id);
    if (rc != 0)
    {
        // The tool never said stopped: leave it, loaded, in shutdown; its
        // later report cleans it up.
        t->stop_waiting = false;
        toolhub_log_error("[toolhub] %s did not stop within %d s", name, kStopBoundSeconds);
        unlock_tool_property(id);
        return 1;
    }
    t->stop_waiting = false;
    pthread_t th = t->thread;
    bool joinable = t->thread_valid;
    t->thread_valid = false;
    unlock_tool_property(id);
    if (joinable)
        pthread_join(th, nullptr);
    lock_tool_property(id);
    makeInactive(id, t, name);
    unlock_tool_property(id);
    return result;
}

int stop_all_tools()
{
    int result = 0;
    builtin_tracelogger_stop_all(true);
    for (int id = 1; id <= kMaxTools; ++id)
    {
        tool_property* t = lock_tool_property(id);
        bool stop = t->preload_refs == 0 && (t->state == STATE_INIT || t->state == STATE_RUNNING);
        unlock_tool_property(id);
        if (stop && stop_tool_by_name(toolname_of(id).c_str()) != 0)
            result = 1;
    }
    builtin_tracelogger_stop_all(false);
    return result;
}

int trigger_tool(const toolhub_trigger_t* req)
{
    int id = toolname_lookup(req->name, false);
    if (id < 0)
        return -1;
    tool_property* t = lock_tool_property(id);
    if (!t)
    {
        toolhub_log_error("[toolhub] trigger_tool(): invalid tool id %d", id);
        return 1;
    }
    int result = 1;
    if (t->active_id != id || !t->handle)
        toolhub_log_error("trigger_tool(): tool with id (%d) not started", id);
    else if (auto fn = reinterpret_cast<trigger_fn>(symbol(t->handle, "plugin_cb_trigger", req->name)))
    {
        toolhub_tool_call_trigger call;
        call.command_id = req->command_id;
        call.data_type = req->argument;
        memcpy(call.data, req->data, sizeof call.data);
        result = fn(&call);
    }
    unlock_tool_property(id);
    return result;
}

int stop_exec_tool(const char* name, int tool_id)
{
    tool_property* t = lock_tool_property(tool_id);
    if (!t)
        return 1;
    int result = 1;
    if (!t->handle)
        toolhub_log_error("stop_exec_tool(): plugin handle is NULL");
    else
    {
        dlerror();
        if (auto fn = reinterpret_cast<stop_fn>(dlsym(t->handle, "plugin_cb_exec_stop")))
        {
            fn(t->thread_tid);
            result = 0;
        }
        else
            toolhub_log_error("[toolhub] %s->plugin_exec_cb_stop() (%s)", name, "not found");
    }
    unlock_tool_property(tool_id);
    return result;
}

namespace
{
// Loads the library for one call; a handle a running instance holds is kept.
std::string libraryText(const char* name, const char* entry, const char* missing, size_t max)
{
    if (!toolhub_name_valid(name) || !library_find(name))
        return "tool not accessible";
    int id = toolname_lookup(name, true);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return "tool not accessible";
    void* h = toolhub_internal_properties.keep_plugins_loaded ? library_load(name, t) : library_load(name, nullptr);
    if (!h)
    {
        unlock_tool_property(id);
        return "tool not accessible";
    }
    std::string out;
    auto fn = reinterpret_cast<text_fn>(symbol(h, entry, name));
    if (!fn)
        out = missing;
    else if (char* text = fn())
    {
        out.assign(text, strnlen(text, max));
        free(text);
    }
    else
        out = strcmp(entry, "plugin_cb_help") == 0 ? "tool not accessible" : missing;
    if (!toolhub_internal_properties.keep_plugins_loaded)
        dlclose(h);
    unlock_tool_property(id);
    return out;
}
} // namespace

namespace
{
std::string builtinText(char* text)
{
    std::string out = text ? text : "";
    free(text);
    return out;
}
} // namespace

std::string tool_help(const char* name)
{
    if (const builtin_tool* b = builtin_find(name))
        return builtinText(builtin_help(b));
    return libraryText(name, "plugin_cb_help", "help not implemented by tool", TOOLHUB_HELP_SIZE - 1);
}

std::string tool_version(const char* name)
{
    if (builtin_find(name))
        return builtinText(builtin_version());
    return libraryText(name, "plugin_cb_version", "version not available", TOOLHUB_VERSION_SIZE - 1);
}

int tool_start_with_sink(const char* name, const char* options, const char* version, int sink, int client, int delay,
                         int* tool_id, std::string* running_args)
{
    if (!toolhub_name_valid(name) || !tool_known(name))
        return 1;
    int id = toolname_lookup(name, true);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return 1;
    if (tool_id)
        *tool_id = id;
    if (t->active_id != id)
    {
        t->error = 0;
        t->state = STATE_STOPPED;
        t->thread_valid = false;
        t->start_delay = delay;
        if (version)
            copy_text(t->version, sizeof t->version, std::string(version, strnlen(version, 100)));
    }
    const bool attach = sink != TOOLHUB_SINK_CLIENT || client != 0;
    const int attached = attach ? attach_sink(name, sink, client, t, id) : 2;
    unlock_tool_property(id);
    const int started = start_tool(name, options, delay);
    if (started != 1 && attached != 2)
        detach_sink(name, sink, client);
    if (started == 1)
        return 0;
    if (started == 5)
    {
        if (running_args)
        {
            t = lock_tool_property(id);
            *running_args = tool_args_joined(t);
            unlock_tool_property(id);
        }
        return 2;
    }
    return 1;
}

int tool_attach_named(const char* name, int sink, int client, int* tool_id)
{
    if (!toolhub_name_valid(name) || !tool_known(name))
        return 1;
    int id = toolname_lookup(name, true);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return 1;
    if (tool_id)
        *tool_id = id;
    const int res = attach_sink(name, sink, client, t, id);
    unlock_tool_property(id);
    return res;
}

namespace
{
// f on the record of a named tool under its lock, else none.
template <class T, class F> T onTool(const char* name, T none, F f)
{
    const int id = toolname_lookup(name, false);
    tool_property* t = lock_tool_property(id);
    if (!t)
        return none;
    T out = f(id, t);
    unlock_tool_property(id);
    return out;
}
} // namespace

std::string tool_status_text(const char* name)
{
    return onTool<std::string>(name, "unknown",
                               [](int id, tool_property* t)
                               { return std::string(t->active_id == id ? tool_state_text(t->state) : "stopped"); });
}

std::string tool_active_sinks_text(const char* name)
{
    return onTool<std::string>(name, "unknown", [](int, tool_property* t) { return tool_active_sinks(t); });
}

int tool_error_status(const char* name)
{
    return onTool<int>(name, -1, [](int, tool_property* t) { return int(t->error); });
}
