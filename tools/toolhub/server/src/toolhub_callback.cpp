// The callbacks handed to a plug-in; they run on the tool's thread.
#include "toolhub_internal.h"

#include <plat/fd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
void cbWrite(int tool_id, const char* format, va_list ap)
{
    tool_vwrite(tool_id, format, ap);
}

void cbWriteError(int tool_id, const char* format, va_list ap)
{
    char* text = nullptr;
    if (vasprintf(&text, format, ap) < 0)
        return;
    const std::string name = toolname_of(tool_id);
    toolhub_log_error("[%s] %s", name.c_str(), text);
    if (!toolhub_internal_properties.external_config_dir.empty())
        write_error_file(("[" + name + "] " + text + "\n").c_str());
    free(text);
}

void* cleanupThread(void* arg)
{
    tool_termination_cleanup(int(reinterpret_cast<intptr_t>(arg)));
    return nullptr;
}

void cbStatus(int tool_id, int status)
{
    tool_property* t = lock_tool_property(tool_id);
    if (!t || t->active_id != tool_id)
    {
        toolhub_log_error("[toolhub] toolhub_cb_plugin_status: tool_id not found (%d)", tool_id);
        if (t)
            unlock_tool_property(tool_id);
        return;
    }
    switch (status)
    {
    case TOOLHUB_STATUS_RUNNING:
        if (t->state == STATE_INIT)
            toolhub_monitor_activate(tool_id, t);
        if (t->state != STATE_SHUTDOWN)
            tool_set_state(tool_id, t, STATE_RUNNING);
        break;
    case TOOLHUB_STATUS_ERROR:
        if (t->state != STATE_SHUTDOWN)
            tool_set_state(tool_id, t, STATE_ERROR);
        t->error = 1;
        break;
    case TOOLHUB_STATUS_STOPPED:
        if (t->state == STATE_INIT)
            toolhub_log_notice("[toolhub] toolhub_cb_plugin_status: plugin(%s) stopped in init stage",
                               toolname_of(tool_id).c_str());
        if (t->state == STATE_SHUTDOWN && t->stop_waiting)
        {
            sem_post(&t->stop_sem);
            break;
        }
        tool_set_state(tool_id, t, STATE_SHUTDOWN);
        {
            pthread_attr_t attr;
            pthread_attr_init(&attr);
            pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
            pthread_t th;
            int rc = pthread_create(&th, &attr, cleanupThread, reinterpret_cast<void*>(intptr_t(tool_id)));
            pthread_attr_destroy(&attr);
            TOOLHUB_ASSERT(rc == 0);
        }
        break;
    default:
        break;
    }
    unlock_tool_property(tool_id);
}

void cbMonitorSuccess(int tool_id, int monitor_id)
{
    toolhub_monitor_success(tool_id, monitor_id);
}

void cbAlarm(int) {}

int cbExecHandle(int tool_id)
{
    tool_property* t = lock_tool_property(tool_id);
    if (!t)
        return -1;
    int n = t->exec_device > 0 ? t->exec_device : -1;
    unlock_tool_property(tool_id);
    return n;
}

void cbExecName(int tool_id, const char* name)
{
    tool_property* t = lock_tool_property(tool_id);
    if (!t)
        return;
    free(t->ext_name);
    t->ext_name = name ? strdup(name) : nullptr;
    unlock_tool_property(tool_id);
}
} // namespace

void toolhub_register_callbacks(void* handle, bool exec_tool)
{
    auto set = reinterpret_cast<toolhub_set_callback_fn>(dlsym(handle, "plugin_cb_set_callback_function"));
    TOOLHUB_ASSERT(set);
    toolhub_register_callbacks_with(set, exec_tool);
}

void toolhub_register_callbacks_with(toolhub_set_callback_fn set, bool exec_tool)
{
    set(TOOLHUB_CB_WRITE, reinterpret_cast<toolhub_any_cb>(cbWrite));
    set(TOOLHUB_CB_WRITE_ERROR, reinterpret_cast<toolhub_any_cb>(cbWriteError));
    set(TOOLHUB_CB_STATUS, reinterpret_cast<toolhub_any_cb>(cbStatus));
    set(TOOLHUB_CB_MONITOR_SUCCESS, reinterpret_cast<toolhub_any_cb>(cbMonitorSuccess));
    set(TOOLHUB_CB_ALARM, reinterpret_cast<toolhub_any_cb>(cbAlarm));
    if (exec_tool)
    {
        set(TOOLHUB_CB_EXT_HANDLE, reinterpret_cast<toolhub_any_cb>(cbExecHandle));
        set(TOOLHUB_CB_EXT_NAME, reinterpret_cast<toolhub_any_cb>(cbExecName));
    }
}

void write_error_file(const char* line)
{
    std::string dir = toolhub_internal_properties.external_config_dir.empty()
                          ? std::string("/dev/shmem")
                          : toolhub_internal_properties.external_config_dir;
    std::string path = dir + "/toolhub_error_log.txt";
    int fd = plat_open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        toolhub_log_error("[toolhub] write_error_file() open failed (%s)", strerror(errno));
        return;
    }
    ssize_t w = write(fd, line, strlen(line));
    (void)w;
    close(fd);
}
