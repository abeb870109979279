/* The active-thread tracker for hunting freezes: every n-th clock period it
 * writes which thread runs on the first processor straight to the debug
 * serial console. A thread of its own takes the running thread from a
 * CPU-clock perf event on processor 0 where the kernel permits one, else
 * from a "/proc" scan for threads in state R that last ran there. */
#define _GNU_SOURCE
#include "kprintf.h"
#include "procwatch_scan.h"
#include "perf_ring.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/sched.h>

#include <dirent.h>
#include <errno.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define PROCWATCH_DEFAULT_TICKS 2000
#define PROCWATCH_MIN_TICKS 10
#define PROCWATCH_MIN_US 100
#define PROCWATCH_MAX_US 10000
#define PROCWATCH_NAME_MAX 31
#define PROCWATCH_RING_PAGES 16

static const char usage[] =
    "procwatch - track the active thread of the first processor on the serial console\n"
    "usage: procwatch [-p pid] [-n num_ticks] [-noidle] [-nonames] [-i useconds] [-x] [-z] [-h]\n"
    "   -p pid        report only while a thread of this process runs\n"
    "   -n num_ticks  report every num_ticks clock periods (at least 10, default 2000)\n"
    "   -noidle       do not report the idle thread\n"
    "   -nonames      print no process names\n"
    "   -i useconds   clock period while running (100 to 10000)\n"
    "   -x            only print the table of the thread fields read, then end\n"
    "   -z            also print the line of the fields read through the table\n"
    "   -h            this help\n"
    "You'll see output only on the serial console (\"/dev/ser1\").\n"
    "The lines stop when this process cannot run any more.\n"
    "This tool is not for productive/delivery releases.";

/* Where the tool reads a thread's fields: positions in "/proc/<pid>/task/
 * <tid>/stat" (and the pid in "/proc/<pid>/stat"). Linux publishes no
 * kernel objects to compare with, so both columns are this table. */
typedef struct field_table
{
    uint16_t tid, process, pid, prio;
} field_table;
static const field_table kFields = {1, 2, 1, 18};

static int g_tool_id;
static sem_t g_done;
static int g_done_ready; /* under g_done_mu */
static pthread_mutex_t g_done_mu = PTHREAD_MUTEX_INITIALIZER;
static int g_pid_filter;
static int g_divider = PROCWATCH_DEFAULT_TICKS;
static int g_report_idle = 1;
static int g_names = 1;
static int g_old_line;
static int g_ticks;
static uint64_t g_period_ns;
static int g_stop_fd = -1;

const char* get_tool_usage(void)
{
    return usage;
}

int stop_tool(void* arg)
{
    (void)arg;
    /* the tool thread marks the semaphore ready and tests the flag under
     * the same lock: either it sees the stop or it gets the post */
    pthread_mutex_lock(&g_done_mu);
    set_wait_for_stop(1);
    if (g_done_ready && sem_post(&g_done) != 0)
        _tbox_printf_err(g_tool_id, "can't signal the terminating semaphore, errno is %d - %s\n", errno,
                         strerror(errno));
    pthread_mutex_unlock(&g_done_mu);
    return 0;
}

static void processName(int pid, char* name)
{
    char path[TOOLHUB_NAME_MAX];
    path[0] = '\0';
    if (pid > 0)
        _tbox_get_name_for_pid(pid, 0, path);
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (!*base)
        base = "n/a";
    const size_t n = strnlen(base, PROCWATCH_NAME_MAX);
    memcpy(name, base, n);
    name[n] = '\0';
}

static void report(const procwatch_running* r)
{
    char stat[1024];
    long long prio = 0;
    if (r->pid > 0 && procwatch_read_stat(r->pid, r->tid, stat, sizeof stat) == 0)
        prio = procwatch_stat_field(stat, kFields.prio);
    if (g_names)
    {
        char name[PROCWATCH_NAME_MAX + 1];
        processName(r->pid, name);
        kprintf("[track(prc) %s %d %d %d %lx]\n", name, r->pid, r->tid, (int)prio, (unsigned long)r->pc);
    }
    else
        kprintf("[track(prc) %d %d %d %lx]\n", r->pid, r->tid, (int)prio, (unsigned long)r->pc);
    if (g_old_line)
        kprintf("[track(old) %d %d %d %lx]\n", r->pid, r->tid, (int)prio, (unsigned long)r->pc);
}

/* One clock period's running thread: reported once the divider is reached.
 * A thread of another process than the filter's keeps the count, so the
 * report follows at the first later period in which the process runs. */
static void tick(const procwatch_running* r)
{
    if (++g_ticks < g_divider)
        return;
    if (g_pid_filter && r->pid != g_pid_filter)
        return;
    if (r->pid == 0 && r->tid == 0 && !g_report_idle)
    {
        g_ticks = 0;
        return;
    }
    report(r);
    g_ticks = 0;
}

static int openEvent(void)
{
    struct perf_event_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_CPU_CLOCK;
    attr.sample_period = g_period_ns;
    attr.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID;
    attr.exclude_hv = 1;
    return (int)syscall(SYS_perf_event_open, &attr, -1, 0, -1, PERF_FLAG_FD_CLOEXEC);
}

static int takeSample(const unsigned char* body, size_t size, void* context)
{
    (void)context;
    if (size < 16)
        return 0;
    procwatch_running r;
    uint32_t ids[2];
    memcpy(&r.pc, body, sizeof r.pc);
    memcpy(ids, body + 8, sizeof ids);
    r.pid = (int)ids[0];
    r.tid = (int)ids[1];
    tick(&r);
    return 0;
}

static void trackWithEvent(int fd)
{
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t size = (PROCWATCH_RING_PAGES + 1) * page;
    void* base = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
    {
        _tbox_printf_err(g_tool_id, "can't map the sample ring, errno is %d - %s", errno, strerror(errno));
        return;
    }
    /* woken at least once a report period, and when a quarter is filled */
    const int timeout = (int)((uint64_t)g_divider * g_period_ns / 1000000u) + 1;
    for (;;)
    {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {g_stop_fd, POLLIN, 0}};
        const int n = poll(p, 2, timeout);
        if (n < 0 && errno != EINTR)
            break;
        perf_ring_walk(base, takeSample, NULL);
        if (n > 0 && (p[1].revents & POLLIN))
            break;
    }
    munmap(base, size);
}

static void scan(procwatch_running* r)
{
    const int self = (int)syscall(SYS_gettid);
    r->pid = r->tid = 0;
    r->pc = 0;
    if (g_pid_filter)
    {
        procwatch_scan_process(g_pid_filter, self, r);
        return;
    }
    DIR* d = opendir("/proc");
    if (!d)
        return;
    for (struct dirent* e; (e = readdir(d));)
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && procwatch_scan_process(atoi(e->d_name), self, r) == 0)
            break;
    closedir(d);
}

/* Sleeps until the divider is reached, then a period at a time while the
 * filtered process does not run. */
static void trackWithScan(void)
{
    for (;;)
    {
        const uint64_t periods = g_ticks + 1 < g_divider ? (uint64_t)(g_divider - g_ticks - 1) : 0;
        const uint64_t ns = (periods + 1) * g_period_ns;
        const struct timespec ts = {(time_t)(ns / 1000000000u), (long)(ns % 1000000000u)};
        struct pollfd p = {g_stop_fd, POLLIN, 0};
        const int n = ppoll(&p, 1, &ts, NULL);
        if (n > 0)
            break;
        if (n < 0 && errno != EINTR)
            break;
        g_ticks += (int)periods;
        procwatch_running r;
        scan(&r);
        tick(&r);
    }
}

static void* tracker(void* arg)
{
    (void)arg;
    pthread_setname_np(pthread_self(), "procwatch_track");
    const int fd = openEvent();
    if (fd >= 0)
    {
        trackWithEvent(fd);
        close(fd);
    }
    else
        trackWithScan();
    return NULL;
}

static void printTable(void)
{
    const int id = g_tool_id;
    _tbox_printf(id, "------------------------------------------");
    _tbox_printf(id, "[procwatch_run_test] - struct offset comparision");
    _tbox_printf(id, "                   %8s - %8s", "intern", "kdebug");
    _tbox_printf(id, "   th_tid_off      %8d - %8d", kFields.tid, kFields.tid);
    _tbox_printf(id, "   th_process_off  %8d - %8d", kFields.process, kFields.process);
    _tbox_printf(id, "   th_pri_off      %8d - %8d", kFields.prio, kFields.prio);
    _tbox_printf(id, "   pr_pid_off      %8d - %8d", kFields.pid, kFields.pid);
    _tbox_printf(id, "------------------------------------------");
}

/* From the options to the end of tracking: 0, or 1 when the tool ends with
 * error. */
static int run(int period_us)
{
    const int id = g_tool_id;
    if (sem_init(&g_done, 0, 0) != 0)
    {
        _tbox_printf_err(id, "can't initialize semaphore, errno is %d - %s", errno, strerror(errno));
        return 1;
    }
    int error = 0;
    if (kprintf_init(NULL) != 0)
    {
        _tbox_printf_err(id, "can't open the serial console /dev/ser1, errno is %d - %s", errno, strerror(errno));
        error = 1;
    }
    struct plat_clockperiod old, now;
    int period_set = 0;
    if (!error && period_us > 0)
    {
        const struct plat_clockperiod set = {(uint32_t)period_us * 1000u, 0};
        if (plat_clock_period(CLOCK_REALTIME, &set, &old) != 0)
        {
            _tbox_printf_err(id, "could not set given clock period '%d', errno is %d - '%s'", period_us, errno,
                             strerror(errno));
            error = 1;
        }
        else
            period_set = 1;
    }
    if (!error && plat_clock_period(CLOCK_REALTIME, NULL, &now) != 0)
        now.nsec = 1000000u;
    g_period_ns = now.nsec;
    pthread_t thread;
    if (!error)
    {
        g_stop_fd = eventfd(0, EFD_CLOEXEC);
        _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, 256 * 1024);
        const int rc = g_stop_fd < 0 ? errno : pthread_create(&thread, &attr, tracker, NULL);
        pthread_attr_destroy(&attr);
        if (rc != 0)
        {
            _tbox_printf_err(id, "can't attach interrupt handler, errno is %d - %s\n", rc, strerror(rc));
            error = 1;
        }
        else
        {
            pthread_mutex_lock(&g_done_mu);
            g_done_ready = 1;
            const int stopped = get_wait_for_stop();
            pthread_mutex_unlock(&g_done_mu);
            while (!stopped && sem_wait(&g_done) != 0)
            {
                if (errno != EINTR)
                {
                    _tbox_printf_err(id, "failed to wait on semaphore, errno is %d - %s", errno, strerror(errno));
                    break;
                }
            }
            const uint64_t one = 1;
            (void)!write(g_stop_fd, &one, sizeof one);
            pthread_join(thread, NULL);
        }
        if (g_stop_fd >= 0)
            close(g_stop_fd);
        g_stop_fd = -1;
    }
    if (period_set && plat_clock_period(CLOCK_REALTIME, &old, NULL) != 0)
        _tbox_printf_err(id, "can't reset clockperiod to original value, errno is %d - %s\n", errno, strerror(errno));
    kprintf_close();
    pthread_mutex_lock(&g_done_mu);
    g_done_ready = 0;
    pthread_mutex_unlock(&g_done_mu);
    sem_destroy(&g_done);
    return error;
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "procwatch_main");
    g_tool_id = get_own_tool_id();
    const int id = g_tool_id;
    set_wait_for_stop(0);
    set_tool_callback_func(0, stop_tool);
    g_pid_filter = 0;
    g_divider = PROCWATCH_DEFAULT_TICKS;
    g_report_idle = 1;
    g_names = 1;
    g_old_line = 0;
    g_ticks = 0;

    int error = 0, end = 0, period_us = 0;
    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "hi:n:p:sxz";
    o.opterr = 1;
    for (int c; !error && !end && (c = _tbox_getopt(&o)) != -1;)
    {
        char line[300];
        const char* bad = NULL;
        switch (c)
        {
        case 'p':
            g_pid_filter = atoi(o.optarg);
            break;
        case 'n':
            if (strcmp(o.optarg, "oidle") == 0)
                g_report_idle = 0;
            else if (strcmp(o.optarg, "onames") == 0)
                g_names = 0;
            else
            {
                char* rest = NULL;
                const long v = strtol(o.optarg, &rest, 10);
                if (rest == o.optarg || *rest || v < PROCWATCH_MIN_TICKS || v > 1000000000L)
                {
                    snprintf(line, sizeof line, "num_ticks value '%s', is not valid", o.optarg);
                    bad = line;
                }
                else
                    g_divider = (int)v;
            }
            break;
        case 'i':
            period_us = atoi(o.optarg);
            if (period_us < PROCWATCH_MIN_US || period_us > PROCWATCH_MAX_US)
            {
                snprintf(line, sizeof line, "usecond value '%s', is out of range", o.optarg);
                bad = line;
            }
            break;
        case 'x':
            printTable();
            end = 1;
            break;
        case 'z':
            g_old_line = 1;
            break;
        case 'h':
            _tbox_printf(id, "%s", usage);
            end = 1;
            break;
        default: /* -s among them */
            _tbox_printf_err(id, "%s", usage);
            error = 1;
        }
        if (bad)
        {
            _tbox_printf_err(id, "%s", bad);
            _tbox_printf_err(id, "%s", usage);
            error = 1;
        }
    }
    if (!error && !end && !get_wait_for_stop())
        error = run(period_us);
    release_monitor_data();
    if (error)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
