/* The command runner: runs an external program as a tool; what it writes
 * reaches the tool's sinks line by line under the program's name. */
#define _GNU_SOURCE
#include <toolhub/toolhub_commands.h>
#include <toolhub/toolhub_plugin.h>

#include <plat/fd.h>
#include <plat/slog.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/pidfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

#define RUNHOOK_LOG_CODE 0xa04e22 /* 20002, 10 */
#define TOOLEXIT_LIST 1

extern char** environ;

static const char usage[] = "runhook - execute an external command\n"
                            "usage: runhook [-h] <command> [<arguments>...]\n"
                            "   -h   this help\n"
                            "each line the command writes goes to the sinks as \"[<command>] <line>\"";

/* The running programs by tool thread. A program is reached only through
 * its pidfd, so a stop after it was reaped can never hit a reused pid. */
typedef struct
{
    int tid;
    int pidfd;
} child_entry;

static pthread_mutex_t g_children_mu = PTHREAD_MUTEX_INITIALIZER;
static child_entry g_children[TOOLHUB_INSTANCES];
static int g_toolexit_active;
static int g_tool_id;

static void childSet(int tid, int pidfd)
{
    for (int i = 0; i < TOOLHUB_INSTANCES; ++i)
        if (g_children[i].tid == 0)
        {
            g_children[i].tid = tid;
            g_children[i].pidfd = pidfd;
            return;
        }
}

/* A descriptor of its own for the program of that tool thread, or -1. */
static int childDup(int tid)
{
    int fd = -1;
    pthread_mutex_lock(&g_children_mu);
    for (int i = 0; i < TOOLHUB_INSTANCES; ++i)
        if (tid != 0 && g_children[i].tid == tid)
            fd = fcntl(g_children[i].pidfd, F_DUPFD_CLOEXEC, 0);
    pthread_mutex_unlock(&g_children_mu);
    return fd;
}

static void childClear(int tid)
{
    pthread_mutex_lock(&g_children_mu);
    for (int i = 0; i < TOOLHUB_INSTANCES; ++i)
        if (g_children[i].tid == tid)
        {
            close(g_children[i].pidfd);
            g_children[i].tid = 0;
            g_children[i].pidfd = -1;
        }
    pthread_mutex_unlock(&g_children_mu);
}

const char* get_tool_usage(void)
{
    return usage;
}

int stop_plugin(void* arg)
{
    const int tid = (int)(intptr_t)arg;
    set_wait_for_stop(1);
    const int pidfd = childDup(tid);
    if (pidfd >= 0)
    {
        int ended = 0;
        if (pidfd_send_signal(pidfd, SIGTERM, NULL, 0) == 0)
        {
            struct pollfd p = {pidfd, POLLIN, 0};
            for (int i = 0; i < 10 && !ended; ++i)
                ended = poll(&p, 1, 100) > 0;
        }
        if (!ended)
            pidfd_send_signal(pidfd, SIGKILL, NULL, 0);
        siginfo_t si;
        memset(&si, 0, sizeof si);
        waitid((idtype_t)P_PIDFD, (id_t)pidfd, &si, WEXITED | WNOHANG);
        close(pidfd);
    }
    _tbox_stop_sleep_delay(tid);
    return 0;
}

int stop_exec_plugin(void* arg)
{
    return stop_plugin(arg);
}

int monitor_activate_tool(void* arg)
{
    toolhub_tool_monitor_activate* m = (toolhub_tool_monitor_activate*)arg;
    if (!m)
        return 1;
    if (strcmp(m->item, "toolexit") == 0)
    {
        set_monitor_data(TOOLEXIT_LIST, m);
        __atomic_store_n(&g_toolexit_active, 1, __ATOMIC_RELEASE);
        return 0;
    }
    _tbox_printf_err(__atomic_load_n(&g_tool_id, __ATOMIC_ACQUIRE), "monitor: invalid trigger id (%d)", m->monitor_id);
    free(m);
    return 1;
}

static int toolexitTest(const toolhub_tool_monitor_activate* r, void* context)
{
    return _tbox_monitor_compare((double)*(const int*)context, r->op, (double)atoi(r->value));
}

static void toolexitObserver(int value)
{
    if (__atomic_load_n(&g_toolexit_active, __ATOMIC_ACQUIRE))
        _tbox_monitor_evaluate(TOOLEXIT_LIST, toolexitTest, &value);
}

static int openOutput(int tool_id)
{
    char path[128];
    snprintf(path, sizeof path, "%s/%d", TOOLHUB_EXTERNTOOL_DEVICE, _tdktoolhub_external_tool_output_handle(tool_id));
    const int fd = plat_open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        plat_slogf(RUNHOOK_LOG_CODE, PLAT_SLOG_ERROR, "[runhook] open '%s' failed (%s)", path, strerror(errno));
    return fd;
}

/* Spawns the program with its standard output on out (when >= 0): 0 with
 * *pid and *pidfd, or the error. */
static int spawnProgram(char** words, int out, pid_t* pid, int* pidfd)
{
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &term);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawnp(pid, words[0], &fa, &attr, words, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        return rc;
    /* the child is not reaped before this: its pid is still its own */
    *pidfd = (int)syscall(SYS_pidfd_open, *pid, 0);
    return 0;
}

/* Copies the program's output to the device until the end of its output
 * or its own end (a process it left behind may hold the pipe), then reaps
 * it. */
static void runProgram(int pipe_r, int device, pid_t pid, int pidfd)
{
    char buf[4096];
    int ended = 0;
    for (;;)
    {
        struct pollfd p[2] = {{pipe_r, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int n = poll(p, pidfd >= 0 && !ended ? 2 : 1, ended ? 0 : -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n == 0 && ended))
            break;
        if (p[1].revents)
            ended = 1;
        if (!p[0].revents)
            continue;
        ssize_t got = read(pipe_r, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        if (device >= 0)
            plat_write(device, buf, (size_t)got);
    }
    siginfo_t si;
    memset(&si, 0, sizeof si);
    if (pidfd >= 0)
        while (waitid((idtype_t)P_PIDFD, (id_t)pidfd, &si, WEXITED) != 0 && errno == EINTR)
        {
        }
    else
        while (waitpid(pid, NULL, 0) < 0 && errno == EINTR)
        {
        }
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "runhook");
    set_tool_callback_func(0, stop_plugin);
    set_tool_callback_func(3, stop_exec_plugin);
    set_tool_callback_func(2, monitor_activate_tool);
    __atomic_store_n(&g_toolexit_active, 0, __ATOMIC_RELEASE);
    const int id = get_own_tool_id();
    __atomic_store_n(&g_tool_id, id, __ATOMIC_RELEASE);

    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "h";
    o.opterr = 1;
    int status = TOOLHUB_STATUS_STOPPED; /* or error, reported before stopped */
    int done = 0;
    for (int c; !done && (c = _tbox_getopt(&o)) != -1;)
    {
        /* on the tool's own sinks, where the caller reads */
        _tbox_printf(id, "%s", usage);
        if (c != 'h')
        {
            _tbox_printf_err(id, "illegal/unknown arguments");
            status = TOOLHUB_STATUS_ERROR;
        }
        done = 1;
    }
    const int count = args->argc - o.optind;
    if (!done && count <= 0)
    {
        _tbox_printf_err(id, "illegal arguments");
        status = TOOLHUB_STATUS_ERROR;
        done = 1;
    }
    if (!done)
    {
        char* words[TOOLHUB_MAX_ARGS + 1];
        for (int i = 0; i < count; ++i)
            words[i] = args->argv[o.optind + i];
        words[count] = NULL;
        _tdktoolhub_external_tool_name(id, words[0]);
        set_wait_for_stop(0);
        _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
        const int device = openOutput(id);
        int p[2] = {-1, -1};
        if (pipe2(p, O_CLOEXEC) != 0)
            p[0] = p[1] = -1;
        pid_t pid = 0;
        int pidfd = -1;
        int rc = 0;
        int spawned = 0;
        /* under the lock: a stop either comes before (nothing is run) or
         * finds the program */
        pthread_mutex_lock(&g_children_mu);
        if (!get_wait_for_stop())
        {
            rc = spawnProgram(words, p[1], &pid, &pidfd);
            spawned = rc == 0;
            if (spawned && pidfd >= 0)
                childSet(tid, pidfd);
        }
        pthread_mutex_unlock(&g_children_mu);
        if (p[1] >= 0)
            close(p[1]);
        if (rc != 0)
        {
            printf("[runhook] spawn error: %s\n", strerror(rc));
            fflush(stdout);
            plat_slogf(RUNHOOK_LOG_CODE, PLAT_SLOG_ERROR, "[runhook] spawn error: %s", strerror(rc));
        }
        else if (spawned)
        {
            instance_mapping_set_ext_pid(tid, pid);
            runProgram(p[0], device, pid, pidfd);
            instance_mapping_set_ext_pid(tid, 0);
            if (pidfd >= 0)
                childClear(tid);
        }
        if (p[0] >= 0)
            close(p[0]);
        if (device >= 0)
            plat_close(device);
        toolexitObserver(0);
    }
    release_monitor_data();
    if (status == TOOLHUB_STATUS_ERROR)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
