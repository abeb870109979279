// The runner's tool table and the life of one tool: load, start on its own
// thread, stop, and the termination thread that joins and unloads it once it
// reported stopped.
#include <toolhub/toolhub_wrap.h>

#include "toolhub_wrap_log.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace toolhub_wrap
{

std::recursive_mutex& tableLock()
{
    static std::recursive_mutex mu;
    return mu;
}

namespace
{

std::condition_variable_any& changed()
{
    static std::condition_variable_any cv;
    return cv;
}

struct Start
{
    toolhub_tool_property* record;
    plugin_cb_main_fn main;
};

void* toolThread(void* arg)
{
    Start s = *static_cast<Start*>(arg);
    delete static_cast<Start*>(arg);
    {
        std::lock_guard<std::recursive_mutex> l(tableLock());
        s.record->tid = int(syscall(SYS_gettid));
        changed().notify_all();
    }
    s.main(&s.record->args);
    return nullptr;
}

void* terminationThread(void* arg)
{
    terminate_tool(static_cast<toolhub_tool_property*>(arg));
    return nullptr;
}

} // namespace
} // namespace toolhub_wrap

using namespace toolhub_wrap;

extern "C"
{
    toolhub_tool_property* g_tool_properties[TOOLHUB_WRAP_SLOTS];

    int get_tool_id(const char* name)
    {
        WRAP_ASSERT(name);
        std::lock_guard<std::recursive_mutex> l(tableLock());
        for (int i = 1; i < TOOLHUB_WRAP_SLOTS; ++i)
            if (g_tool_properties[i] && strcmp(g_tool_properties[i]->name, name) == 0)
                return i;
        for (int i = 1; i < TOOLHUB_WRAP_SLOTS; ++i)
            if (!g_tool_properties[i])
            {
                auto* r = static_cast<toolhub_tool_property*>(calloc(1, sizeof(toolhub_tool_property)));
                WRAP_ASSERT(r);
                r->name = strdup(name);
                WRAP_ASSERT(r->name);
                g_tool_properties[i] = r;
                return i;
            }
        return 0;
    }

    toolhub_tool_property* get_tool_property(int slot)
    {
        if (slot < 1 || slot >= TOOLHUB_WRAP_SLOTS)
            return nullptr;
        std::lock_guard<std::recursive_mutex> l(tableLock());
        return g_tool_properties[slot];
    }

    void set_tool_status(toolhub_tool_property* record, int status)
    {
        WRAP_ASSERT(record);
        std::lock_guard<std::recursive_mutex> l(tableLock());
        record->status = status;
    }

    void remove_tool_property(int slot)
    {
        if (slot < 1 || slot >= TOOLHUB_WRAP_SLOTS)
            return;
        std::lock_guard<std::recursive_mutex> l(tableLock());
        toolhub_tool_property* r = g_tool_properties[slot];
        if (!r)
            return;
        for (char*& a : r->args.argv)
        {
            free(a);
            a = nullptr;
        }
        free(r->name);
        free(r);
        g_tool_properties[slot] = nullptr;
        changed().notify_all();
    }

    int load_plugin_library(toolhub_tool_property* record)
    {
        WRAP_ASSERT(record);
        char* path = nullptr;
        if (create_lib_path(record->name, &path) != 0)
        {
            WRAP_LOG_NOTICE("[toolhub] start_plugin_tool(): library 'lib%s.so' not found", record->name);
            return 4;
        }
        void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!h)
        {
            const char* e = dlerror();
            WRAP_LOG_ERROR("[toolhub] open %s: (%s)", path, e);
            printf("[toolhub] open %s: (%s)\n", path, e);
            fflush(stdout);
            WRAP_LOG_ERROR("[toolhub] library for %s not found", record->name);
            free(path);
            return 4;
        }
        free(path);
        record->handle = h;
        return 0;
    }

    int unload_plugin_library(toolhub_tool_property* record)
    {
        WRAP_ASSERT(record);
        if (!record->handle)
            return 0;
        const int rc = dlclose(record->handle);
        if (rc != 0)
        {
            WRAP_LOG_ERROR("[toolhub] close %s: (%d)", record->name, rc);
            printf("[toolhub] close %s: (%d)\n", record->name, rc);
            fflush(stdout);
        }
        record->handle = nullptr;
        return rc;
    }

    int start_plugin_tool(const char* name, const char* args)
    {
        WRAP_ASSERT(name && args);
        std::unique_lock<std::recursive_mutex> l(tableLock());
        const int slot = get_tool_id(name);
        toolhub_tool_property* r = get_tool_property(slot);
        if (!r)
            return 4;
        if (load_plugin_library(r) != 0)
            return 4;
        auto entry = [&](const char* sym) -> void*
        {
            dlerror();
            void* f = dlsym(r->handle, sym);
            if (!f)
            {
                const char* e = dlerror();
                WRAP_LOG_ERROR("[toolhub] %s->%s() (%s)", name, sym, e ? e : "not found");
                printf("[toolhub] %s->%s() (%s)\n", name, sym, e ? e : "not found");
                fflush(stdout);
            }
            return f;
        };
        auto main = reinterpret_cast<plugin_cb_main_fn>(entry("plugin_cb_main"));
        auto setcb =
            main ? reinterpret_cast<plugin_cb_set_callback_function_fn>(entry("plugin_cb_set_callback_function"))
                 : nullptr;
        if (!main || !setcb)
        {
            unload_plugin_library(r);
            return 4;
        }
        setcb(TOOLHUB_CB_WRITE, reinterpret_cast<toolhub_any_cb>(toolhub_cb_write));
        setcb(TOOLHUB_CB_WRITE_ERROR, reinterpret_cast<toolhub_any_cb>(toolhub_cb_write_error));
        setcb(TOOLHUB_CB_STATUS, reinterpret_cast<toolhub_any_cb>(toolhub_cb_plugin_status));
        setcb(TOOLHUB_CB_ALARM, reinterpret_cast<toolhub_any_cb>(toolhub_cb_handle_alarm_signal));

        transform_arglist_to_struct(args, &r->args);
        r->args.tool_id = slot;
        r->status = TOOLHUB_STATUS_STARTING;
        r->tid = 0;
        r->terminating = 0;
        // A stop sends SIGALRM, maybe before the tool installed its handler:
        // it must never end the process.
        struct sigaction cur;
        if (sigaction(SIGALRM, nullptr, &cur) == 0 && !(cur.sa_flags & SA_SIGINFO) && cur.sa_handler == SIG_DFL)
        {
            struct sigaction sa;
            memset(&sa, 0, sizeof sa);
            sa.sa_handler = toolhub_cb_handle_alarm_signal;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGALRM, &sa, nullptr);
        }
        auto* s = new Start{r, main};
        // Tool threads get the system's stack floor (the default of 8 MiB here).
        const int rc = pthread_create(&r->thread, nullptr, toolThread, s);
        if (rc != 0)
        {
            delete s;
            r->args.argc = 0;
            r->status = TOOLHUB_STATUS_STOPPED;
            WRAP_LOG_ERROR("[toolhub] %s create thread failed(%d)", name, rc);
            printf("[toolhub] %s create thread failed(%d)\n", name, rc);
            fflush(stdout);
            unload_plugin_library(r);
            return 4;
        }
        r->thread_started = 1;
        // A stop needs the thread's kernel id: wait until the thread has it.
        // (A tool that ends at once may be gone by then.)
        changed().wait(l, [&] { return g_tool_properties[slot] != r || r->tid != 0; });
        return 1;
    }

    int stop_plugin_tool(toolhub_tool_property* record)
    {
        WRAP_ASSERT(record);
        std::lock_guard<std::recursive_mutex> l(tableLock());
        void* f = record->handle ? dlsym(record->handle, "plugin_cb_stop") : nullptr;
        if (!f)
        {
            const char* e = dlerror();
            WRAP_LOG_ERROR("[toolhub] %s->plugin_cb_stop() (%s)", record->name, e ? e : "not loaded");
            return 1;
        }
        reinterpret_cast<plugin_cb_stop_fn>(f)(record->tid);
        return 0;
    }

    int terminate_tool(toolhub_tool_property* record)
    {
        WRAP_ASSERT(record);
        pthread_join(record->thread, nullptr);
        std::lock_guard<std::recursive_mutex> l(tableLock());
        record->thread_started = 0;
        unload_plugin_library(record);
        for (int i = 1; i < TOOLHUB_WRAP_SLOTS; ++i)
            if (g_tool_properties[i] == record)
                remove_tool_property(i);
        return 0;
    }

    int wait_for_tool_termination(int slot)
    {
        // until the slot's tool has ended and was joined (or never ran)
        std::unique_lock<std::recursive_mutex> l(tableLock());
        toolhub_tool_property* r = get_tool_property(slot);
        if (!r)
            return 0;
        changed().wait(l, [&] { return g_tool_properties[slot] != r || (!r->thread_started && !r->terminating); });
        return 0;
    }

    void toolhub_cb_plugin_status(int tool_id, int status)
    {
        std::lock_guard<std::recursive_mutex> l(tableLock());
        toolhub_tool_property* r = get_tool_property(tool_id);
        if (!r)
            return;
        r->status = status;
        if (status != TOOLHUB_STATUS_STOPPED || !r->thread_started || r->terminating)
            return;
        r->terminating = 1;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t t;
        const int rc = pthread_create(&t, &attr, terminationThread, r);
        pthread_attr_destroy(&attr);
        if (rc != 0)
        {
            r->terminating = 0;
            WRAP_LOG_ERROR("[toolhub] %s create termination thread failed(%d)", r->name, rc);
            printf("[toolhub] %s create termination thread failed(%d)\n", r->name, rc);
            fflush(stdout);
        }
    }

    void toolhub_cb_handle_alarm_signal(int) {}

} // extern "C"
