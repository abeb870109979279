/* The command functions: one devctl of the command device each. */
#define _GNU_SOURCE
#include <toolhub/toolhub_client.h>

#include "toolhub_client_internal.h"

#include <plat/fd.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#define CLIENT_READ_MAX 999

/* ---- the wake-up of a waiting read ---- */

static int g_wake[2] = {-1, -1};
static pthread_once_t g_wake_once = PTHREAD_ONCE_INIT;

static void wakeInit(void)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) == 0)
    {
        __atomic_store_n(&g_wake[0], p[0], __ATOMIC_RELEASE);
        __atomic_store_n(&g_wake[1], p[1], __ATOMIC_RELEASE);
    }
}

void toolhub_tool_read_interrupt(void)
{
    const int w = __atomic_load_n(&g_wake[1], __ATOMIC_ACQUIRE);
    if (w >= 0)
    {
        const int saved = errno;
        char c = 1;
        ssize_t n = write(w, &c, 1);
        (void)n; /* a full pipe already holds a wake-up */
        errno = saved;
    }
}

static void wakeDrain(void)
{
    char buf[64];
    const int r = __atomic_load_n(&g_wake[0], __ATOMIC_ACQUIRE);
    if (r >= 0)
        while (read(r, buf, sizeof buf) > 0)
        {
        }
}

/* ---- helpers ---- */

/* 1 when the name does not fit a field: reported with the function's text. */
static int nameTooLong(const char* fn, const char* name, const char* what)
{
    TOOLHUB_ASSERT(name);
    if (strlen(name) < TOOLHUB_MAX_NAME_SIZE)
        return 0;
    toolhub_tool_printErrorInfo(name, "%s %s length >= TOOLHUB_MAX_NAME_SIZE:%d", fn, what, TOOLHUB_MAX_NAME_SIZE);
    return 1;
}

static void copyName(char* field, const char* name)
{
    strncpy(field, name, TOOLHUB_NAME_SIZE - 1);
    field[TOOLHUB_NAME_SIZE - 1] = 0;
}

/* The devctl; its failure reported as "<fn> devctl() returned <errno>". */
static int command(int fd, const char* name, const char* fn, int code, void* data, size_t size)
{
    int rc = plat_devctl(fd, code, data, size, NULL);
    if (rc != 0)
        toolhub_tool_printErrorInfo(name, "%s devctl() returned %d", fn, rc);
    return rc;
}

static int32_t resultWord(const void* data)
{
    int32_t v;
    memcpy(&v, data, sizeof v);
    return v;
}

/* ---- connection ---- */

int toolhub_tool_connection_open(int* fd)
{
    TOOLHUB_ASSERT(fd);
    pthread_once(&g_wake_once, wakeInit);
    *fd = plat_open(TOOLHUB_CMD_DEVICE, O_RDONLY | O_CLOEXEC);
    if (*fd < 0)
    {
        toolhub_tool_printErrorInfo("toolhub_tool_connection_open", "open '%s' failed: %s", TOOLHUB_CMD_DEVICE,
                                    strerror(errno));
        *fd = -1;
        return 1;
    }
    return 0;
}

int toolhub_tool_connection_close(int fd)
{
    if (plat_close(fd) != 0)
    {
        CLIENT_LOG_ERROR("[toolhub_tool_connection_close] returned error: %s", strerror(errno));
        return 1;
    }
    return 0;
}

/* ---- start and stop ---- */

int toolhub_tool_start(int fd, const char* name, int sink_id, const char* options, int start_delay_ms)
{
    static const char fn[] = "toolhub_tool_start";
    TOOLHUB_ASSERT(name);
    if (strlen(name) >= TOOLHUB_MAX_NAME_SIZE)
    {
        toolhub_tool_printErrorInfo(name, "toolname length >= TOOLHUB_MAX_NAME_SIZE:%d", TOOLHUB_MAX_NAME_SIZE);
        return 1;
    }
    const int with_options = options && *options;
    if (with_options && strlen(options) >= TOOLHUB_MAX_MSG_SIZE)
    {
        toolhub_tool_printErrorInfo(name, "options length >= TOOLHUB_MAX_MSG_SIZE:%d", TOOLHUB_MAX_MSG_SIZE);
        return 1;
    }
    toolhub_start_t r;
    memset(&r, 0, sizeof r);
    copyName(r.name, name);
    if (with_options)
        strcpy(r.options, options);
    r.sink_id = sink_id;
    r.start_delay = start_delay_ms;
    if (command(fd, name, fn, TOOL_START, &r, sizeof r) != 0)
        return 1;
    r.name[sizeof r.name - 1] = 0;
    r.options[sizeof r.options - 1] = 0;
    if (strcmp(r.name, name) != 0)
    {
        toolhub_tool_printErrorInfo(name, "%s returned toolname differ: returned from devctl:%s", fn, r.name);
        return 1;
    }
    const int res = r.sink_id;
    if (res == TOOLHUB_START_FAILED)
    {
        toolhub_tool_printErrorInfo(name, "%s params.o.started error while starting", fn);
        return 1;
    }
    if (res == TOOLHUB_START_RUNNING)
    {
        if (with_options && strcmp(r.options, options) == 0)
            toolhub_tool_printErrorInfo(name, "already running with options (%s)", r.options);
        else
            toolhub_tool_printErrorInfo(name, "already running with different options (%s)", r.options);
        return 2;
    }
    if (res != TOOLHUB_START_OK)
    {
        toolhub_tool_printErrorInfo(name, "%s params.o.started error while starting", fn);
        return 1;
    }
    toolhub_error_status_t e;
    memset(&e, 0, sizeof e);
    copyName(e.name, name);
    int rc = plat_devctl(fd, TOOL_ERROR_STATUS, &e, sizeof e, NULL);
    if (rc != 0)
    {
        toolhub_tool_printErrorInfo(name, "toolhub_tool_start devctl() for error_status returned %d", rc);
        return 1;
    }
    if (e.result == 1)
        return 1;
    if (toolhub_tool_waitForStatus(fd, name, "running", start_delay_ms) != 0)
        toolhub_tool_printErrorInfo(name, "running state not reached");
    if (with_options)
        toolhub_tool_printInfo(name, "(version: %s/%s), sinkid: %d, options: %s", TOOLHUB_PACKAGE_VERSION,
                               TOOLHUB_BUILD_DATE, sink_id, options);
    else
        toolhub_tool_printInfo(name, "(version: %s/%s), sinkid: %d, no options", TOOLHUB_PACKAGE_VERSION,
                               TOOLHUB_BUILD_DATE, sink_id);
    return 0;
}

static int stopCommand(int fd, const char* name, const char* fn, int code)
{
    TOOLHUB_ASSERT(name);
    if (strlen(name) >= TOOLHUB_MAX_NAME_SIZE)
    {
        toolhub_tool_printErrorInfo(name, "toolname length >= TOOLHUB_MAX_NAME_SIZE:%d", TOOLHUB_MAX_NAME_SIZE);
        return 1;
    }
    char buf[TOOLHUB_NAME_SIZE];
    memset(buf, 0, sizeof buf);
    copyName(buf, name);
    if (command(fd, name, fn, code, buf, sizeof buf) != 0)
        return 1;
    if (resultWord(buf) == TOOLHUB_STOP_FAILED)
    {
        toolhub_tool_printErrorInfo(name, "%s params.o.status error while stopping", fn);
        return 1;
    }
    toolhub_tool_printInfo(name, "stopped");
    return 0;
}

int toolhub_tool_stop(int fd, const char* name)
{
    return stopCommand(fd, name, "toolhub_tool_stop", TOOL_STOP);
}

int toolhub_exec_tool_stop(int fd, const char* name)
{
    return stopCommand(fd, name, "toolhub_exec_tool_stop", TOOL_EXEC_STOP);
}

int toolhub_tools_stop(int fd)
{
    static const char all[] = "all toolhub tools";
    char buf[TOOLHUB_NAME_SIZE];
    memset(buf, 0, sizeof buf);
    if (command(fd, all, "toolhub_tools_stop", TOOL_STOP_ALL, buf, sizeof buf) != 0)
        return 1;
    if (resultWord(buf) == TOOLHUB_STOP_FAILED)
    {
        toolhub_tool_printErrorInfo(all, "toolhub_tools_stop params.o.status error while stopping");
        return 1;
    }
    toolhub_tool_printInfo(all, "All tools stopped");
    return 0;
}

/* ---- queries ---- */

/* A query record: the name field, then text_size bytes of text. */
static int query(int fd, const char* name, const char* fn, int code, size_t text_size, char* text, int length,
                 int clear)
{
    TOOLHUB_ASSERT(name && text);
    if (nameTooLong(fn, name, "toolname"))
        return 1;
    char rec[TOOLHUB_NAME_SIZE + TOOLHUB_HELP_SIZE];
    memset(rec, 0, sizeof rec);
    copyName(rec, name);
    const int rc = plat_devctl(fd, code, rec, TOOLHUB_NAME_SIZE + text_size, NULL);
    if (rc != 0)
    {
        if (code == TOOL_STATUS)
            toolhub_tool_printErrorInfo(name, "%s devctl() returned %s", fn, strerror(rc));
        else
            toolhub_tool_printErrorInfo(name, "%s devctl() returned %d", fn, rc);
        return 1;
    }
    rec[TOOLHUB_NAME_SIZE + text_size - 1] = 0;
    if (clear && length > 0)
        memset(text, 0, (size_t)length);
    if (length > 0)
        strncpy(text, rec + TOOLHUB_NAME_SIZE, (size_t)length);
    return 0;
}

int toolhub_tool_status(int fd, const char* name, char* text, int length)
{
    return query(fd, name, "toolhub_tool_status", TOOL_STATUS, TOOLHUB_STATUS_TEXT_SIZE, text, length, 0);
}

int toolhub_tool_version(int fd, const char* name, char* text, int length)
{
    return query(fd, name, "toolhub_tool_version", TOOL_VERSION, TOOLHUB_VERSION_SIZE, text, length, 0);
}

int toolhub_tool_help(int fd, const char* name, char* text, int length)
{
    return query(fd, name, "toolhub_tool_help", TOOL_HELP, TOOLHUB_HELP_SIZE, text, length, 0);
}

int toolhub_tool_connected_sinks(int fd, const char* name, char* text, int length)
{
    static const char fn[] = "toolhub_tool_connected_sinks";
    TOOLHUB_ASSERT(name && text);
    if (strlen(name) >= TOOLHUB_MAX_NAME_SIZE)
    {
        toolhub_tool_printInfo(name, "%s toolname length >= TOOLHUB_MAX_NAME_SIZE:%d", fn, TOOLHUB_MAX_NAME_SIZE);
        return 1;
    }
    return query(fd, name, fn, TOOL_ACTIVE_SINKS, TOOLHUB_SINKS_TEXT_SIZE, text, length, 1);
}

int toolhub_tool_error_status(int fd, const char* name, int* flag)
{
    static const char fn[] = "toolhub_tool_error_status";
    TOOLHUB_ASSERT(name && flag);
    if (nameTooLong(fn, name, "toolname"))
        return 1;
    toolhub_error_status_t r;
    memset(&r, 0, sizeof r);
    copyName(r.name, name);
    if (command(fd, name, fn, TOOL_ERROR_STATUS, &r, sizeof r) != 0)
        return 1;
    *flag = r.result;
    return 0;
}

/* ---- sinks ---- */

static int sinkCommand(int fd, const char* name, const char* fn, int code, int sink_id)
{
    TOOLHUB_ASSERT(name);
    if (nameTooLong(fn, name, "toolname"))
        return 1;
    toolhub_sink_t r;
    memset(&r, 0, sizeof r);
    copyName(r.name, name);
    r.sink_id = sink_id;
    if (command(fd, name, fn, code, &r, sizeof r) != 0)
        return 1;
    return resultWord(&r);
}

int toolhub_tool_attach(int fd, const char* name, int sink_id)
{
    static const char fn[] = "toolhub_tool_attach";
    const int res = sinkCommand(fd, name, fn, TOOL_ATTACH, sink_id);
    if (res == TOOLHUB_ATTACH_FAILED)
    {
        toolhub_tool_printErrorInfo(name, "%s params.o.status error while attaching", fn);
        return 1;
    }
    if (res == TOOLHUB_ATTACH_ALREADY)
    {
        toolhub_tool_printErrorInfo(name, "%s already attached to sinkid %d", fn, sink_id);
        return 2;
    }
    toolhub_tool_printInfo(name, "connected to sinkid: %d", sink_id);
    return 0;
}

int toolhub_tool_detach(int fd, const char* name, int sink_id)
{
    static const char fn[] = "toolhub_tool_detach";
    const int res = sinkCommand(fd, name, fn, TOOL_DETACH, sink_id);
    if (res == TOOLHUB_DETACH_UNKNOWN)
    {
        toolhub_tool_printErrorInfo(name, "%s params.o.status error while detaching", fn);
        return 1;
    }
    if (res == TOOLHUB_DETACH_NOT_ATTACHED)
    {
        toolhub_tool_printErrorInfo(name, "already detached from sinkid %d", sink_id);
        return 2;
    }
    toolhub_tool_printInfo(name, "disconnected from %d", sink_id);
    return 0;
}

int toolhub_set_file_sink_path(int fd, const char* name, const char* path)
{
    static const char fn[] = "toolhub_set_file_sink_path";
    TOOLHUB_ASSERT(name && path);
    if (nameTooLong(fn, name, "toolname"))
        return 1;
    if (strlen(path) >= TOOLHUB_PATH_SIZE)
    {
        /* cut, it would name another place */
        toolhub_tool_printErrorInfo(name, "%s path length >= %d", fn, TOOLHUB_PATH_SIZE);
        return 1;
    }
    toolhub_filesink_path_t r;
    memset(&r, 0, sizeof r);
    copyName(r.name, name);
    strcpy(r.path, path);
    if (command(fd, name, fn, TOOL_FILESINK_PATH, &r, sizeof r) != 0)
        return 1;
    if (resultWord(&r) == 1)
    {
        toolhub_tool_printErrorInfo(name, "%s params.o.status error setting file sink path", fn);
        return 1;
    }
    toolhub_tool_printInfo(name, "%s, sink_path = %s", fn, path);
    return 0;
}

static int eraseCommand(int fd, int sink_id)
{
    static const char who[] = "toolhub_ctrl";
    static const char fn[] = "toolhub_erease_sinks_history";
    int32_t buf = sink_id;
    if (command(fd, who, fn, SINKHIST_EREASE, &buf, sizeof buf) != 0)
        return 1;
    if (buf == 1)
    {
        toolhub_tool_printErrorInfo(who, "%s params.o.status error while erasing sinks history", fn);
        return 1;
    }
    if (sink_id == TOOLHUB_SINK_ALL)
        toolhub_tool_printInfo(who, "ereased sinks histories of all sinks");
    else
        toolhub_tool_printInfo(who, "ereased sinks history, sinkid = %d", sink_id);
    return 0;
}

int toolhub_erease_sinks_hist(int fd)
{
    return eraseCommand(fd, TOOLHUB_SINK_ALL);
}

int toolhub_erease_sink_hist(int fd, int sink_id)
{
    return eraseCommand(fd, sink_id);
}

/* ---- triggers ---- */

int toolhub_plugin_trigger(int fd, const char* name, int command_id, int data_type, const char* data)
{
    static const char fn[] = "toolhub_plugin_trigger";
    TOOLHUB_ASSERT(name && data);
    if (nameTooLong(fn, name, "toolname"))
        return 1;
    toolhub_trigger_t r;
    memset(&r, 0, sizeof r);
    copyName(r.name, name);
    r.command_id = command_id;
    r.argument = data_type;
    memcpy(r.data, data, sizeof r.data);
    if (command(fd, name, fn, TOOL_TRIGGER, &r, sizeof r) != 0)
        return 1;
    toolhub_tool_printInfo(name, "sent trigger (command_id: %d)", command_id);
    return resultWord(&r);
}

int toolhub_lib_trigger(int fd, const char* library, const char* process, const char* command_text)
{
    static const char fn[] = "toolhub_lib_trigger";
    TOOLHUB_ASSERT(library && process && command_text);
    if (nameTooLong(fn, library, "libname"))
        return 1;
    toolhub_preload_trigger_t r;
    memset(&r, 0, sizeof r);
    copyName(r.library, library);
    copyName(r.process, process);
    copyName(r.command, command_text);
    if (command(fd, library, fn, PRELOAD_TRIGGER, &r, sizeof r) != 0)
        return 1;
    toolhub_tool_printInfo(library, "received trigger (process: %s, command: %s)", process, command_text);
    return resultWord(&r);
}

/* ---- the client sink ---- */

int _isToolStopped(int fd, const char* name)
{
    char text[TOOLHUB_STATUS_TEXT_SIZE + 1] = {0};
    if (toolhub_tool_status(fd, name, text, TOOLHUB_STATUS_TEXT_SIZE) != 0)
        return 0;
    return strcmp(text, "running") != 0;
}

int toolhub_tool_read_from_clientsink(int fd, char* buffer, int size, int timeout_ms, int* count)
{
    TOOLHUB_ASSERT(count);
    *count = 0;
    if (!buffer || size <= 0)
        return TOOLHUB_READ_ERROR;
    memset(buffer, 0, (size_t)size);
    if (fd < 0)
    {
        CLIENT_LOG_ERROR("[_select_data_client] fd < 0: %d", fd);
        return TOOLHUB_READ_ERROR;
    }
    struct pollfd p[2] = {{fd, POLLIN, 0}, {__atomic_load_n(&g_wake[0], __ATOMIC_ACQUIRE), POLLIN, 0}};
    const int n = plat_poll(p, 2, timeout_ms > 0 ? timeout_ms : -1);
    if ((n < 0 && errno == EINTR) || (n > 0 && (p[1].revents & POLLIN)))
    {
        wakeDrain();
        CLIENT_LOG_DEBUG("[_select_data_client] select() EINTR ouccured");
        return TOOLHUB_READ_INTERRUPTED;
    }
    if (n < 0)
    {
        CLIENT_LOG_ERROR("[_select_data_client] select() returned -1, errno: %d", errno);
        return TOOLHUB_READ_ERROR;
    }
    if (n == 0)
        return TOOLHUB_READ_TIMEOUT;
    int total = 0;
    do
    {
        int want = size - total < CLIENT_READ_MAX ? size - total : CLIENT_READ_MAX;
        ssize_t got = plat_read(fd, buffer + total, (size_t)want);
        if (got < 0)
        {
            printf("[_read_from_clientsink]: Error reading data, errno: %d\n", errno);
            fflush(stdout);
            *count = 0;
            return TOOLHUB_READ_ERROR;
        }
        if (got == 0)
            break;
        total += (int)got;
        *count = total;
    } while (size > 1000 && total < size);
    return TOOLHUB_READ_OK;
}

int toolhub_tool_clientReadLoop(const char* name, int fd, int timeout_ms)
{
    TOOLHUB_ASSERT(name);
    char buf[CLIENT_READ_MAX + 1];
    int timeout = timeout_ms;
    int rc;
    for (;;)
    {
        int count = 0;
        rc = toolhub_tool_read_from_clientsink(fd, buf, CLIENT_READ_MAX, timeout, &count);
        if (count > 0)
        {
            fwrite(buf, 1, (size_t)count, stdout);
            fflush(stdout);
        }
        if (rc == TOOLHUB_READ_ERROR || rc == TOOLHUB_READ_INTERRUPTED || rc == TOOLHUB_READ_TIMEOUT)
            break;
        if (_isToolStopped(fd, name))
            timeout = 100;
    }
    if (rc != TOOLHUB_READ_TIMEOUT)
        return rc;
    if (timeout > 0 && timeout <= 100)
        return 0;
    CLIENT_LOG_ERROR("[_select_data_client] select() timed out");
    printf("[toolhub]: timed out when reading %s results from client sink\n", name);
    fflush(stdout);
    return TOOLHUB_READ_TIMEOUT;
}
