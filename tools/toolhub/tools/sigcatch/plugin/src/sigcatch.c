/* The breakpoint trap tool: up to 63 breakpoints in a running process, or
 * in a command it starts itself, each with one action at a hit (a log line,
 * a kernel-trace event, starting or stopping the trace logger, a script or
 * a backtrace of the stopped thread). The process is stopped for as long as
 * the action takes. */
#define _GNU_SOURCE
#include "held_start.h"
#include "procfs_dbg.h"
#include "sigcatch_traps.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/neutrino.h>
#include <plat/slog.h>
#include <plat/trace.h>

#include <errno.h>
#include <fcntl.h>
#include <libunwind-ptrace.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define SIGCATCH_MAX_WORDS 19
#define SIGCATCH_DEFAULT_PRIO 10
#define SIGCATCH_BT_FRAMES 10
#define SIGCATCH_BT_TEXT 100
#define SIGCATCH_LOG_ERROR 0xa04e22   /* 20002, 10 */
#define SIGCATCH_LOG_NOTICE 0x1a04e22 /* 20002, 26 */
#define SIGCATCH_WAKE_NS 10000000L

static const char usage[] =
    "sigcatch - dynamic trace instrumentation using breakpoint traps\n"
    "usage: sigcatch (-p (pid|name) | -c subopts) [-P prio] (-b subopts)+\n"
    "   -p pid|name   process to instrument\n"
    "   -c subopts    command to start and instrument:\n"
    "                 cmd=<command and arguments>  (words split at blanks, at most 19)\n"
    "                 pri=<prio>                   its priority (default 10)\n"
    "   -P prio       priority of the tool thread (default 10)\n"
    "   -b subopts    one trap (repeatable):\n"
    "                 addr=<hex>                   break address (required)\n"
    "                 log=<sink>[:<id>]            log each hit: none, kev, slog, stdout or stderr;\n"
    "                                              id default 1023\n"
    "                 once=<CMD>                   CMD at the first hit, then the trap is removed\n"
    "                 ever=<CMD>                   CMD at every hit\n"
    "                 CMD: tstart, tstop, script:<file> or bt\n"
    "                 (at most one action a trap; words may be abbreviated)\n"
    "   -h            this help\n"
    "Caveats: breakpoints change the scheduling behaviour of the process; do not trap\n"
    "functions that are called more often than 10 times a second;\n"
    "the number of possible breakpoints is limited to 63.\n"
    "Examples:\n"
    "   sigcatch -p myprog -b addr=0x401136,log=stdout\n"
    "   sigcatch -c \"cmd=/usr/bin/test_app -n10000,pri=12\" -b addr=401136,once=tstop";

static int g_tool_id;
static int g_tid;
static int g_stop;
static pthread_mutex_t g_wake_mu = PTHREAD_MUTEX_INITIALIZER;
static timer_t g_wake_timer;
static int g_wake_armed; /* 1 while the timer exists */

static sigcatch_slot g_slots[SIGCATCH_SLOTS];
static int g_count;
static int g_total;
static procfs_dbg g_dbg;

const char* get_tool_usage(void)
{
    return usage;
}

/* The kit's SIGALRM wake-up ends the tool thread's wait. A wake that comes
 * between the test of the flag and the wait would be lost, so a timer of
 * the tool thread's repeats it until the thread has seen the flag. */
int stop_tool(void* arg)
{
    (void)arg;
    __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
    set_wait_for_stop(1);
    const int tid = __atomic_load_n(&g_tid, __ATOMIC_ACQUIRE);
    if (tid > 0)
        _tbox_stop_sleep_delay(tid);
    pthread_mutex_lock(&g_wake_mu);
    if (g_wake_armed)
    {
        const struct itimerspec every = {{0, SIGCATCH_WAKE_NS}, {0, SIGCATCH_WAKE_NS}};
        timer_settime(g_wake_timer, 0, &every, NULL);
    }
    pthread_mutex_unlock(&g_wake_mu);
    return 0;
}

static int stopping(void)
{
    return __atomic_load_n(&g_stop, __ATOMIC_ACQUIRE);
}

static void wakeTimer(int create)
{
    pthread_mutex_lock(&g_wake_mu);
    if (create && !g_wake_armed)
    {
        struct sigevent ev;
        memset(&ev, 0, sizeof ev);
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = SIGALRM;
        ev._sigev_un._tid = (pid_t)syscall(SYS_gettid);
        g_wake_armed = timer_create(CLOCK_MONOTONIC, &ev, &g_wake_timer) == 0;
    }
    else if (!create && g_wake_armed)
    {
        timer_delete(g_wake_timer);
        g_wake_armed = 0;
    }
    pthread_mutex_unlock(&g_wake_mu);
}

/* ---- actions ---- */

static void actionLog(sigcatch_slot* s)
{
    char text[96];
    snprintf(text, sizeof text, "sigcatch: %ld@0x%lx#%ld", (long)s->log_id, (unsigned long)s->address, (long)s->hits);
    if (s->code == SIGCATCH_ACT_SLOG)
        plat_slogf(SIGCATCH_LOG_NOTICE, PLAT_SLOG_NOTICE, "%s", text);
    else if (s->code == SIGCATCH_ACT_STDOUT)
        _tbox_printf(g_tool_id, "%s", text);
    else
        _tbox_printf_err(g_tool_id, "%s", text);
}

static void actionKev(sigcatch_slot* s)
{
    /* the event's first word is a 32-bit field: the address's low bits */
    plat_trace_event(PLAT_NTO_TRACE_INSERTSUSEREVENT, (int)s->log_id, (int)(uint32_t)s->address, (int)s->hits);
}

static void actionTstart(sigcatch_slot* s)
{
    (void)s;
    /* the platform knows the first of these; it refuses the others */
    plat_trace_event(0x10000001);
    plat_trace_event(0x10000011);
    plat_trace_event(0x1000000a);
}

/* The trace logger of this world and node (/proc shows every world of the
 * machine), or -1. */
static int findTraceLogger(void)
{
    char name[] = "tracelogger";
    int pid = -1;
    _tbox_get_pid_for_name(name, 0, &pid);
    return pid;
}

static void actionTstop(sigcatch_slot* s)
{
    (void)s;
    plat_trace_event(PLAT_NTO_TRACE_SETRINGMODE);
    plat_trace_event(PLAT_NTO_TRACE_FLUSHBUFFER);
    const int pid = findTraceLogger();
    if (pid <= 0)
    {
        _tbox_printf_err(g_tool_id, "sigcatch cmd tstop: can't find tracelogger\n");
        return;
    }
    kill(pid, SIGTERM);
}

static void actionScript(sigcatch_slot* s)
{
    char* argv[] = {s->script, NULL};
    const pid_t pid = plat_spawn(NULL, s->script, argv, NULL);
    if (pid < 0)
    {
        _tbox_printf_err(g_tool_id, "error in executing given script '%s'", s->script);
        return;
    }
    /* the process stays stopped until the script ends */
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR)
        ;
}

static void actionBt(sigcatch_slot* s)
{
    const procfs_status* st = (const procfs_status*)s->status;
    unw_addr_space_t space = unw_create_addr_space(&_UPT_accessors, 0);
    void* upt = space ? _UPT_create(st->tid) : NULL;
    unw_cursor_t cursor;
    const int ret = upt ? unw_init_remote(&cursor, space, upt) : -UNW_EUNSPEC;
    if (ret < 0)
        _tbox_printf_err(g_tool_id, "error in btlib init, ret=%d, errno=%d", ret, errno);
    else
    {
        char text[SIGCATCH_BT_TEXT + 1] = "";
        size_t used = 0;
        for (int i = 0; i < SIGCATCH_BT_FRAMES; ++i)
        {
            unw_word_t ip = 0;
            if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0)
                break;
            char word[32];
            const int n = snprintf(word, sizeof word, i == 0 ? "%p" : ":%p", (void*)ip);
            if (used + (size_t)n > SIGCATCH_BT_TEXT)
                break;
            memcpy(text + used, word, (size_t)n + 1);
            used += (size_t)n;
            if (unw_step(&cursor) <= 0)
                break;
        }
        _tbox_printf(g_tool_id, "BT: %s", text);
    }
    if (upt)
        _UPT_destroy(upt);
    if (space)
        unw_destroy_addr_space(space);
}

static sigcatch_action_fn actionFor(int code)
{
    switch (code)
    {
    case SIGCATCH_ACT_KEV:
        return actionKev;
    case SIGCATCH_ACT_SLOG:
    case SIGCATCH_ACT_STDOUT:
    case SIGCATCH_ACT_STDERR:
        return actionLog;
    case SIGCATCH_ACT_TSTOP:
        return actionTstop;
    case SIGCATCH_ACT_TSTART:
        return actionTstart;
    case SIGCATCH_ACT_SCRIPT:
        return actionScript;
    case SIGCATCH_ACT_BT:
        return actionBt;
    default:
        return NULL;
    }
}

/* ---- the command ---- */

/* Forks the command held at its exec stop, sets its priority, and leaves it
 * stopped for the attach: its pid, or -1 after the message. */
static pid_t launch(const char* command, int priority)
{
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", command);
    char* words[SIGCATCH_MAX_WORDS + 1];
    int n = 0;
    for (char* p = copy; p;)
    {
        char* blank = strchr(p, ' ');
        if (blank)
            *blank = '\0';
        if (n == SIGCATCH_MAX_WORDS)
        {
            _tbox_printf_err(g_tool_id, "number of arguments exceeds limit(%d)", SIGCATCH_MAX_WORDS);
            return -1;
        }
        words[n++] = p;
        p = blank ? blank + 1 : NULL;
    }
    words[n] = NULL;
    int report = -1;
    const pid_t pid = held_start(words, HELD_TRACE, &report);
    if (pid < 0)
    {
        _tbox_printf_err(g_tool_id, "error in launch_app: %d - %s", errno, strerror(errno));
        return -1;
    }
    int st = 0;
    while (waitpid(pid, &st, __WALL) < 0 && errno == EINTR)
        ;
    int e = 0;
    if (!WIFSTOPPED(st))
    {
        if (read(report, &e, sizeof e) != (ssize_t)sizeof e || e == 0)
            e = ECHILD;
    }
    close(report);
    /* priority 10 is the normal one */
    int nice = SIGCATCH_DEFAULT_PRIO - priority;
    nice = nice < -20 ? -20 : (nice > 19 ? 19 : nice);
    if (e == 0 && setpriority(PRIO_PROCESS, (id_t)pid, nice) != 0)
        e = errno;
    if (e != 0)
    {
        if (WIFSTOPPED(st))
        {
            kill(pid, SIGKILL);
            ptrace(PTRACE_DETACH, pid, 0, 0);
            while (waitpid(pid, NULL, __WALL) < 0 && errno == EINTR)
                ;
        }
        _tbox_printf_err(g_tool_id, "error in launch_app: %d - %s", e, strerror(e));
        return -1;
    }
    /* held before its first instruction: the exec stop becomes a plain stop,
     * which the attach takes over and its SIGCONT ends */
    ptrace(PTRACE_DETACH, pid, 0, (void*)(long)SIGSTOP);
    while (waitpid(pid, &st, WUNTRACED) < 0 && errno == EINTR)
        ;
    return pid;
}

/* ---- the trap run ---- */

static void removeAll(int upto)
{
    for (int i = 0; i < upto; ++i)
        if (g_slots[i].mode != SIGCATCH_MODE_FREE)
            procfs_remove_breakpoint(&g_dbg, g_slots[i].address);
}

static void handleHit(procfs_status* st)
{
    sigcatch_slot* s = g_slots;
    /* the spare slot after the last used one ends the search */
    while (s->mode != SIGCATCH_MODE_FREE || s->address != 0)
    {
        if (s->address == st->ip)
            break;
        ++s;
    }
    if (s->address != st->ip || s->mode == SIGCATCH_MODE_FREE)
        return;
    ++s->hits;
    if (s->code == SIGCATCH_ACT_NONE)
        return;
    if (!s->action)
    {
        plat_slogf(SIGCATCH_LOG_ERROR, PLAT_SLOG_ERROR, "sigcatch: break with invalid cmd fucntion");
        return;
    }
    s->status = st;
    s->action(s);
    s->status = NULL;
    if (s->mode == SIGCATCH_MODE_ONCE)
    {
        procfs_remove_breakpoint(&g_dbg, s->address);
        s->code = SIGCATCH_ACT_NONE;
        s->mode = SIGCATCH_MODE_FREE;
    }
}

static void otherStop(const procfs_status* st)
{
    const int id = g_tool_id;
    switch (st->why)
    {
    case _DEBUG_WHY_REQUESTED:
        _tbox_printf_err(id, "hit: why requeted %d", 2);
        break;
    case _DEBUG_WHY_SIGNALLED:
        _tbox_printf_err(id, "hit: why signaled %d", st->what);
        break;
    case _DEBUG_WHY_FAULTED:
        _tbox_printf_err(id, "hit: why faulted %d", st->what == SIGTRAP ? 0 : st->what);
        break;
    case _DEBUG_WHY_TERMINATED:
        _tbox_printf_err(id, "hit: program terminated");
        break;
    default:
        _tbox_printf_err(id, "hit: why n/a");
    }
}

static void trapRun(pid_t pid, const char* command, int command_prio, int tool_prio)
{
    const int id = g_tool_id;
    procfs_dbg_init(&g_dbg);
    g_dbg.run.flags = _DEBUG_RUN_ARM | _DEBUG_RUN_FAULT | _DEBUG_RUN_CLRFLT | _DEBUG_RUN_CLRSIG;
    sigemptyset(&g_dbg.run.trace);
    sigaddset(&g_dbg.run.trace, SIGTRAP);
    g_dbg.run.fault = 1ull << FLTBPT;
    if (command)
    {
        pid = launch(command, command_prio);
        if (pid < 0)
            return;
    }
    if (plat_thread_set_priority(plat_thread_self(), tool_prio) != 0)
    {
        _tbox_printf_err(id, "setprio failed: %d - %s!", errno, strerror(errno));
        if (command)
            kill(pid, SIGKILL);
        return;
    }
    struct sigevent event;
    memset(&event, 0, sizeof event);
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGUSR1;
    int rc = procfs_attach_event(&g_dbg, pid, &event);
    if (rc != 0)
    {
        const int e = rc == -1 ? errno : rc;
        _tbox_printf_err(id, "error in attach: %d - %s", e, strerror(e));
        if (command)
        {
            kill(pid, SIGKILL);
            while (waitpid(pid, NULL, 0) < 0 && errno == EINTR)
                ;
        }
        return;
    }
    for (int i = 0; i < g_count; ++i)
    {
        g_slots[i].action = actionFor(g_slots[i].code);
        if ((rc = procfs_insert_breakpoint(&g_dbg, g_slots[i].address)) != 0)
        {
            _tbox_printf_err(id, "error in insert break: %d - %s", rc, strerror(rc));
            removeAll(i);
            procfs_detach(&g_dbg);
            return;
        }
    }
    wakeTimer(1);
    if ((rc = procfs_resume(&g_dbg, 0)) != 0)
    {
        _tbox_printf_err(id, "error in resume: %d - %s", rc, strerror(rc));
        removeAll(g_count);
        procfs_detach(&g_dbg);
        wakeTimer(0);
        return;
    }
    int exit_request = 0, ended = 0;
    procfs_status st;
    memset(&st, 0, sizeof st);
    while (!stopping() && !exit_request)
    {
        if ((rc = procfs_read_status(&g_dbg, &st)) != 0)
            _tbox_printf_err(id, "devctl: %d - %s", rc, strerror(rc));
        while (!(st.flags & _DEBUG_FLAG_ISTOP) && !exit_request)
        {
            if (stopping())
            {
                _tbox_printf_err(id, "plugin termination");
                exit_request = 1;
                break;
            }
            rc = procfs_wait_event(&g_dbg);
            if (rc == EINTR)
                continue;
            if (rc != 0)
            {
                _tbox_printf_err(id, "sigwaitinfo interrupted due to errno=%d (%s)", rc, strerror(rc));
                if (rc == ECHILD)
                    break; /* the status read finds the end */
            }
            if ((rc = procfs_read_status(&g_dbg, &st)) != 0)
                _tbox_printf_err(id, "devctl: %d - %s", rc, strerror(rc));
        }
        if (exit_request)
            break;
        ++g_total;
        if (st.flags &
            (_DEBUG_FLAG_TRACE_EXEC | _DEBUG_FLAG_TRACE_RD | _DEBUG_FLAG_TRACE_WR | _DEBUG_FLAG_TRACE_MODIFY))
            handleHit(&st);
        else
        {
            otherStop(&st);
            if (st.why == _DEBUG_WHY_TERMINATED)
            {
                ended = 1;
                break;
            }
        }
        if ((rc = procfs_resume(&g_dbg, 0)) != 0)
            _tbox_printf_err(id, "error in resume %d - %s", rc, strerror(rc));
    }
    if (!ended)
    {
        removeAll(g_count);
        if ((rc = procfs_read_status(&g_dbg, &st)) != 0)
            _tbox_printf_err(id, "devctl on final resume: %d - %s", rc, strerror(rc));
        else if ((st.flags & _DEBUG_FLAG_ISTOP) && st.why != _DEBUG_WHY_TERMINATED)
            procfs_resume(&g_dbg, 0);
    }
    procfs_detach(&g_dbg);
    wakeTimer(0);
    if (command)
        while (waitpid(pid, NULL, WNOHANG) < 0 && errno == EINTR)
            ;
}

/* ---- options ---- */

static int optionError(const char* message, int with_usage)
{
    if (message)
        _tbox_printf_err(g_tool_id, "%s", message);
    if (with_usage)
        _tbox_printf_err(g_tool_id, "%s", usage);
    _tbox_printf_err(g_tool_id, "optional param does not match");
    return 1;
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "sigcatch_main");
    g_tool_id = get_own_tool_id();
    const int id = g_tool_id;
    __atomic_store_n(&g_stop, 0, __ATOMIC_RELEASE);
    set_wait_for_stop(0);
    __atomic_store_n(&g_tid, tid, __ATOMIC_RELEASE);
    set_tool_callback_func(0, stop_tool);

    const int max_prio = sched_get_priority_max(SCHED_RR);
    sigcatch_slots_init(g_slots);
    g_count = 0;
    g_total = 0;
    int pid = 0, command_prio = SIGCATCH_DEFAULT_PRIO, tool_prio = SIGCATCH_DEFAULT_PRIO;
    int error = 0, help = 0, have_p = 0;
    static char command[1024];
    const char* cmd = NULL;

    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "b:c:hp:P:";
    o.opterr = 1;
    for (int c; !error && !help && (c = _tbox_getopt(&o)) != -1;)
    {
        char message[300];
        switch (c)
        {
        case 'p':
            if (cmd)
            {
                error = optionError("can't use -p with -c", 1);
                break;
            }
            have_p = 1;
            {
                char* end = NULL;
                const long v = strtol(o.optarg, &end, 10);
                if (end != o.optarg && !*end)
                    pid = v > 1 && v <= 0x7fffffffL ? (int)v : 0;
                else if (_tbox_get_pid_for_name(o.optarg, 0, &pid) != 0 || pid <= 1)
                    pid = 0;
            }
            if (pid <= 1)
                error = optionError("illegal pid specified", 1);
            break;
        case 'c':
        {
            if (have_p)
            {
                error = optionError("can't use -c with -p", 1);
                break;
            }
            static char* const tokens[] = {"cmd", "pri", NULL};
            char* cursor = o.optarg;
            while (!error && *cursor)
            {
                char* value = NULL;
                const int which = _tbox_getsubopt(&cursor, tokens, &value);
                if (which < 0)
                    continue;
                if (!value)
                {
                    snprintf(message, sizeof message, "Missing value for '%s'", tokens[which]);
                    error = optionError(message, 1);
                }
                else if (which == 0)
                {
                    snprintf(command, sizeof command, "%s", value);
                    cmd = command;
                }
                else
                {
                    command_prio = atoi(value);
                    if (command_prio < 0)
                        error = optionError("Illegal value for command priority", 1);
                }
            }
            break;
        }
        case 'P':
            tool_prio = atoi(o.optarg);
            if (tool_prio < 1 || tool_prio > max_prio)
                error = optionError("priority out of range", 1);
            break;
        case 'b':
        {
            const int rc = sigcatch_parse_trap(g_slots, &g_count, o.optarg, message, sizeof message);
            if (rc == SIGCATCH_PARSE_ERROR)
                error = optionError(message, 0);
            else if (rc == SIGCATCH_PARSE_NOTE)
                _tbox_printf_err(id, "%s", message);
            break;
        }
        case 'h':
            _tbox_printf(id, "%s", usage);
            help = 1;
            break;
        default:
            error = optionError(NULL, 1);
        }
    }
    if (!error && !help && !have_p && !cmd)
        error = optionError("neither -p nor -c given, please check", 1);
    if (!error && !help && g_count == 0)
        error = optionError("no breakpoint instrumenation specified", 1);
    if (!error && !help && !stopping())
    {
        set_wait_for_stop(0);
        _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
        trapRun(pid, cmd, command_prio, tool_prio);
    }
    release_monitor_data();
    if (error)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    __atomic_store_n(&g_tid, 0, __ATOMIC_RELEASE);
    instance_mapping_remove_entry(tid);
    return 0;
}
