// A test tool that ignores stop requests: it ends only when triggered.
#include <toolhub/toolhub_plugin.h>

#include <semaphore.h>

namespace
{
sem_t g_release;

int ignoreStop(void*)
{
    return 0;
}

int release(void*)
{
    sem_post(&g_release);
    return 0;
}
} // namespace

extern "C" const char* get_tool_usage(void)
{
    return "thhang";
}

extern "C" int plugin_cb_main(toolhub_plugin_args* args)
{
    sem_init(&g_release, 0, 0);
    set_tool_callback_func(0, ignoreStop);
    set_tool_callback_func(1, release);
    const int id = args->tool_id;
    _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
    while (sem_wait(&g_release) != 0)
    {
    }
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    sem_destroy(&g_release);
    return 0;
}
