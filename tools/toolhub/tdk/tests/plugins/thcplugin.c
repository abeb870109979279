/* A tool written in C: writes its arguments and ends by itself. */
#include <toolhub/toolhub_plugin.h>

#include <sys/syscall.h>
#include <unistd.h>

/* Writes each argument as a numbered line and returns without waiting for a stop, reporting itself
   as running before the first line and as stopped after the last. */
static const char usage[] = "thcplugin [words...]: writes its words and ends";

const char* get_tool_usage(void)
{
    return usage;
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, NULL);
    set_wait_for_stop(0);
    _tbox_plugin_status(get_own_tool_id(), TOOLHUB_STATUS_RUNNING);
    for (int i = 0; i < args->argc; ++i)
        _tbox_printf(get_own_tool_id(), "c word %d: %s", i, args->argv[i]);
    release_monitor_data();
    _tbox_plugin_status(get_own_tool_id(), TOOLHUB_STATUS_STOPPED);
    /* Removes the entry under the thread id that toolhub_plugin_begin returned. */
    instance_mapping_remove_entry(tid);
    return 0;
}
