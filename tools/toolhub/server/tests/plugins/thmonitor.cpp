// A watching test tool: prints each monitor record it is handed as
// "monitor <id> <item> <op> <value> <mode> <armed> <last>", and reports a
// hit of monitor <n> from its own thread when it is triggered with id <n>.
#include <toolhub/toolhub_plugin.h>

#include <cstdlib>
#include <semaphore.h>

namespace
{
sem_t g_wake;
int g_tool_id;
int g_hit;
int g_stop;

int onStop(void*)
{
    __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
    sem_post(&g_wake);
    return 0;
}

int onTrigger(void* arg)
{
    auto* t = static_cast<toolhub_tool_call_trigger*>(arg);
    __atomic_store_n(&g_hit, t->command_id, __ATOMIC_RELEASE);
    sem_post(&g_wake);
    return 0;
}

int onMonitor(void* arg)
{
    auto* m = static_cast<toolhub_tool_monitor_activate*>(arg);
    _tbox_printf(__atomic_load_n(&g_tool_id, __ATOMIC_ACQUIRE), "monitor %d %s %d %s %d %d %d", m->monitor_id, m->item,
                 m->op, m->value, m->mode, m->armed, m->last_result);
    free(m);
    return 0;
}
} // namespace

extern "C" const char* get_tool_usage(void)
{
    return "thmonitor";
}

extern "C" int plugin_cb_main(toolhub_plugin_args* args)
{
    sem_init(&g_wake, 0, 0);
    __atomic_store_n(&g_stop, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_tool_id, args->tool_id, __ATOMIC_RELEASE);
    set_tool_callback_func(0, onStop);
    set_tool_callback_func(1, onTrigger);
    set_tool_callback_func(2, onMonitor);
    _tbox_plugin_status(args->tool_id, TOOLHUB_STATUS_RUNNING);
    for (;;)
    {
        while (sem_wait(&g_wake) != 0)
        {
        }
        if (__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE))
            break;
        const int hit = __atomic_load_n(&g_hit, __ATOMIC_ACQUIRE);
        _tdktoolhub_monitor_success(args->tool_id, hit);
        _tbox_printf(args->tool_id, "hit %d reported", hit);
    }
    _tbox_plugin_status(args->tool_id, TOOLHUB_STATUS_STOPPED);
    sem_destroy(&g_wake);
    return 0;
}
