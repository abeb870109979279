// A configurable test tool. Options:
//   -l N   write N lines "line <i>"
//   -e     write one error line "error line"
//   -x     end by itself after the lines (else run until stopped)
//   -t     echo triggers as a line "trigger <id> <type> <data>"
//   -m     keep activated monitors in list 1 and write "monitor <id>"
//   -f     report an error (4) before ending
//   -i     write "instance <tool id> <tid>"
//   -Z     fault: a store through a null pointer in the tool thread
// Running, it sleeps in the kit's delay and writes "woken" when a stop ends it.
#include <toolhub/toolhub_plugin.h>

#include <cstdlib>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

int g_echo_triggers;
int g_keep_monitors;
int g_tool_id;

int stopHandler(void* arg)
{
    set_wait_for_stop(1);
    _tbox_stop_sleep_delay(int(reinterpret_cast<intptr_t>(arg)));
    return 0;
}

int triggerHandler(void* arg)
{
    auto* t = static_cast<toolhub_tool_call_trigger*>(arg);
    if (!__atomic_load_n(&g_echo_triggers, __ATOMIC_ACQUIRE) || !t)
        return trigger_default(arg);
    _tbox_printf(__atomic_load_n(&g_tool_id, __ATOMIC_ACQUIRE), "trigger %d %d %s", t->command_id, t->data_type,
                 t->data);
    return 0;
}

int monitorHandler(void* arg)
{
    auto* m = static_cast<toolhub_tool_monitor_activate*>(arg);
    if (!__atomic_load_n(&g_keep_monitors, __ATOMIC_ACQUIRE))
    {
        free(m);
        return 0;
    }
    set_monitor_data(1, m);
    return 0;
}

// A real fault, not a sanitizer's report of one.
__attribute__((no_sanitize("address,undefined"), noinline)) void fault()
{
    static int* volatile nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

extern "C" const char* get_tool_usage(void)
{
    return "thtest [-l N] [-e] [-x] [-t] [-m] [-f] [-i]";
}

extern "C" int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "thtest_main");
    set_tool_callback_func(0, stopHandler);
    set_tool_callback_func(1, triggerHandler);
    set_tool_callback_func(2, monitorHandler);
    __atomic_store_n(&g_echo_triggers, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_keep_monitors, 0, __ATOMIC_RELEASE);
    set_wait_for_stop(0);
    const int id = get_own_tool_id();
    __atomic_store_n(&g_tool_id, id, __ATOMIC_RELEASE);
    _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);

    int lines = 0;
    bool error = false, exit_self = false, fail = false, instance = false;
    toolhub_getopt_state o{};
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "l:extmfiZ";
    o.opterr = 1;
    for (int c; (c = _tbox_getopt(&o)) != -1;)
    {
        switch (c)
        {
        case 'l':
            lines = atoi(o.optarg);
            break;
        case 'e':
            error = true;
            break;
        case 'x':
            exit_self = true;
            break;
        case 't':
            __atomic_store_n(&g_echo_triggers, 1, __ATOMIC_RELEASE);
            break;
        case 'm':
            __atomic_store_n(&g_keep_monitors, 1, __ATOMIC_RELEASE);
            break;
        case 'f':
            fail = true;
            break;
        case 'i':
            instance = true;
            break;
        case 'Z':
            fault();
            break;
        default:
            break;
        }
    }
    if (instance)
        _tbox_printf(id, "instance %d %d", id, tid);
    for (int i = 0; i < lines; ++i)
        _tbox_printf(id, "line %d", i);
    if (error)
        _tbox_printf_err(id, "error line");
    if (fail)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    else if (!exit_self)
    {
        // into the delay at least once: a stop that came already ends it at once
        do
        {
            if (_tbox_delay(60000) == 1)
                _tbox_printf(id, "woken");
        } while (!get_wait_for_stop());
    }
    release_monitor_data();
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
