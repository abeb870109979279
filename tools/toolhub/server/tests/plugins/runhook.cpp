// The external-command test tool: it takes an exec-command device, names
// its command after its first argument and writes "device <n>"; each
// instance (all runhook* tools share this library) runs until stopped.
#include <toolhub/toolhub_plugin.h>

#include <mutex>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
struct Instance
{
    pid_t tid = 0;
    sem_t stop;
};
std::mutex g_mu;
Instance g_instances[TOOLHUB_INSTANCES];

int stopHandler(void* arg)
{
    const pid_t tid = pid_t(reinterpret_cast<intptr_t>(arg));
    std::lock_guard<std::mutex> g(g_mu);
    for (Instance& i : g_instances)
        if (i.tid == tid)
            sem_post(&i.stop);
    return 0;
}
} // namespace

extern "C" const char* get_tool_usage(void)
{
    return "runhook <command name>";
}

extern "C" int plugin_cb_main(toolhub_plugin_args* args)
{
    const int id = args->tool_id;
    const pid_t tid = pid_t(syscall(SYS_gettid));
    Instance* self = nullptr;
    {
        std::lock_guard<std::mutex> g(g_mu);
        for (Instance& i : g_instances)
            if (i.tid == 0)
            {
                i.tid = tid;
                sem_init(&i.stop, 0, 0);
                self = &i;
                break;
            }
    }
    set_tool_callback_func(0, stopHandler);
    _tdktoolhub_external_tool_name(id, args->argc > 0 ? args->argv[0] : "ext");
    const int device = _tdktoolhub_external_tool_output_handle(id);
    _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
    _tbox_printf(id, "device %d", device);
    if (self)
        while (sem_wait(&self->stop) != 0)
        {
        }
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    std::lock_guard<std::mutex> g(g_mu);
    if (self)
    {
        sem_destroy(&self->stop);
        self->tid = 0;
    }
    return 0;
}
