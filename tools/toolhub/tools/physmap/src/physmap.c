/* Reports at an interval the largest free physically contiguous block below
 * 4 GB and the free memory, and feeds both to its monitors. */
#define _GNU_SOURCE
#include "buddyinfo.h"

#include <toolhub/toolhub_plugin.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#define MAXMEM_LIST 1
#define FREEMEM_LIST 2
#define POSTFREEMEM_LIST 3
#define BUDDYINFO "/proc/buddyinfo"

static const char usage[] = "physmap - trace largest contiguous physical memory block (by testing)\n"
                            "usage: physmap [-d ms] [-f on|off] [-n count] [-p prio] [-t] [-h]\n"
                            "   -d ms       interval between checks (default 5000)\n"
                            "   -f on|off   report the free memory (default on)\n"
                            "   -n count    number of checks after the first one (default: endless)\n"
                            "   -p prio     priority of the tool thread\n"
                            "   -t          prefix each report with a monotonic time stamp\n"
                            "   -h          this help\n"
                            "trigger: command id 1, data type 1, data <ms>: set the interval";

static int g_interval_ms = 5000; /* written by the trigger */
static int g_tool_id;
static int g_maxmem_active;
static int g_freemem_active;

const char* get_tool_usage(void)
{
    return usage;
}

int stop_tool(void* arg)
{
    set_wait_for_stop(1);
    _tbox_stop_sleep_delay((int)(intptr_t)arg);
    return 0;
}

int trigger_tool(void* arg)
{
    const toolhub_tool_call_trigger* t = (const toolhub_tool_call_trigger*)arg;
    const int id = __atomic_load_n(&g_tool_id, __ATOMIC_ACQUIRE);
    if (!t)
        return 1;
    if (t->command_id == 0)
    {
        _tbox_printf(id, "call 'physmap --h' to get trigger help");
        return 0;
    }
    if (t->command_id != 1)
    {
        _tbox_printf_err(id, "trigger: invalid command id (%d), call 'physmap --h' to get trigger help", t->command_id);
        return 1;
    }
    if (t->data_type != 1)
    {
        _tbox_printf_err(id, "trigger: invalid data type (%d)", t->data_type);
        return 1;
    }
    char text[sizeof t->data + 1];
    memcpy(text, t->data, sizeof t->data);
    text[sizeof t->data] = '\0';
    char* end;
    errno = 0;
    const long ms = strtol(text, &end, 10);
    if (end == text || *_tbox_trim(end) != '\0' || errno != 0 || ms <= 0 || ms > 0x7fffffffL)
    {
        _tbox_printf_err(id, "trigger: invalid interval (%s)", text);
        return 1;
    }
    __atomic_store_n(&g_interval_ms, (int)ms, __ATOMIC_RELEASE);
    return 0;
}

int monitor_activate_tool(void* arg)
{
    toolhub_tool_monitor_activate* m = (toolhub_tool_monitor_activate*)arg;
    if (!m)
        return 1;
    if (strcmp(m->item, "maxmem") == 0)
    {
        set_monitor_data(MAXMEM_LIST, m);
        __atomic_store_n(&g_maxmem_active, 1, __ATOMIC_RELEASE);
        return 0;
    }
    if (strcmp(m->item, "freemem") == 0)
    {
        set_monitor_data(FREEMEM_LIST, m);
        __atomic_store_n(&g_freemem_active, 1, __ATOMIC_RELEASE);
        return 0;
    }
    if (strcmp(m->item, "postfreemem") == 0)
    {
        set_monitor_data(POSTFREEMEM_LIST, m);
        return 0;
    }
    _tbox_printf_err(__atomic_load_n(&g_tool_id, __ATOMIC_ACQUIRE), "monitor: invalid trigger id (%d)", m->monitor_id);
    free(m);
    return 1;
}

static int valueTest(const toolhub_tool_monitor_activate* r, void* context)
{
    return _tbox_monitor_compare((double)*(const int64_t*)context, r->op, (double)atoll(r->value));
}

static void observe(int* active, int list, int64_t value)
{
    if (__atomic_load_n(active, __ATOMIC_ACQUIRE))
        _tbox_monitor_evaluate(list, valueTest, &value);
}

/* The whole file; NULL with errno. */
static char* readAll(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return NULL;
    size_t cap = 4096, len = 0;
    char* buf = malloc(cap);
    for (; buf;)
    {
        if (len + 1 >= cap)
        {
            char* grown = realloc(buf, cap * 2);
            if (!grown)
            {
                free(buf);
                buf = NULL;
                errno = ENOMEM;
                break;
            }
            buf = grown;
            cap *= 2;
        }
        const ssize_t n = read(fd, buf + len, cap - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const int e = errno;
            free(buf);
            buf = NULL;
            errno = e;
            break;
        }
        if (n == 0)
        {
            buf[len] = '\0';
            break;
        }
        len += (size_t)n;
    }
    close(fd);
    return buf;
}

/* One report; 0, or -1 when the largest block could not be read. */
static int report(int id, int free_report, int stamp)
{
    int64_t free_bytes = 0;
    _tbox_get_free_mem(&free_bytes);
    char* text = readAll(BUDDYINFO);
    if (!text)
    {
        printf("open(" BUDDYINFO ") error: %s\n", strerror(errno));
        fflush(stdout);
        return -1;
    }
    uint64_t bytes = 0;
    const int rc = physmap_largest_block(text, (uint64_t)sysconf(_SC_PAGESIZE), &bytes);
    free(text);
    if (rc != 0)
    {
        printf("physmap error read " BUDDYINFO " %s\n", "no zone below 4 GB");
        fflush(stdout);
        return -1;
    }
    const int64_t block_kb = (int64_t)(bytes / 1024);
    const int64_t free_kb = free_bytes > 0 ? free_bytes / 1024 : 0;
    observe(&g_maxmem_active, MAXMEM_LIST, block_kb);
    observe(&g_freemem_active, FREEMEM_LIST, free_kb);
    char line[160];
    int n;
    if (stamp)
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint32_t ms = (uint32_t)ts.tv_sec * 1000u + (uint32_t)(ts.tv_nsec / 1000000);
        n = snprintf(line, sizeof line, "t=%9d [msec], %7d [KB] phys block", (int)ms, (int)block_kb);
    }
    else
        n = snprintf(line, sizeof line, "%7d [KB] phys block", (int)block_kb);
    if (free_report && n > 0 && (size_t)n < sizeof line)
        snprintf(line + n, sizeof line - (size_t)n, " - %7d [KB] free mem", (int)free_kb);
    _tbox_printf(id, "%s", line); /* the host ends each write with its line end */
    return 0;
}

/* -p: within the range of the thread's current policy; 0 set, -1 not. */
static int setPriority(const char* text)
{
    int policy;
    struct sched_param sp;
    if (pthread_getschedparam(pthread_self(), &policy, &sp) != 0)
        return -1;
    char* end;
    errno = 0;
    const long prio = strtol(text, &end, 0);
    if (end == text || *end != '\0' || errno != 0 || prio < sched_get_priority_min(policy) ||
        prio > sched_get_priority_max(policy))
        return -1;
    sp.sched_priority = (int)prio;
    return pthread_setschedparam(pthread_self(), policy, &sp) == 0 ? 0 : -1;
}

static void run(int id, int free_report, int stamp, long loops)
{
    struct utsname u;
    char release[257] = "";
    if (uname(&u) == 0)
        snprintf(release, sizeof release, "%s", u.release);
    if (release[0] == '\0')
    {
        _tbox_printf_err(id, "could not get system release information, errno=%d, %s", errno, strerror(errno));
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        return;
    }
    _tbox_printf(id, "running on release: %s", release);
    _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
    if (report(id, free_report, stamp) != 0 && report(id, free_report, stamp) != 0)
        return;
    for (long done = 0; loops < 0 || done < loops; ++done)
    {
        if (_tbox_delay((unsigned)__atomic_load_n(&g_interval_ms, __ATOMIC_ACQUIRE)) != 0)
            return;
        if (report(id, free_report, stamp) != 0)
            return;
    }
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "physmap_main");
    set_wait_for_stop(0);
    __atomic_store_n(&g_maxmem_active, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_freemem_active, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_interval_ms, 5000, __ATOMIC_RELEASE);
    const int id = get_own_tool_id();
    __atomic_store_n(&g_tool_id, id, __ATOMIC_RELEASE);
    set_tool_callback_func(0, stop_tool);
    set_tool_callback_func(1, trigger_tool);
    set_tool_callback_func(2, monitor_activate_tool);

    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "d:f:hn:p:st";
    o.opterr = 1;
    int free_report = 1, stamp = 0, end = 0, failed = 0;
    long loops = -1;
    for (int c; !end && (c = _tbox_getopt(&o)) != -1;)
    {
        char* rest;
        switch (c)
        {
        case 'd':
        {
            errno = 0;
            const long ms = strtol(o.optarg, &rest, 0);
            if (rest == o.optarg || *rest != '\0' || errno != 0 || ms <= 0 || ms > 0x7fffffffL)
            {
                _tbox_printf_err(id, "parseArgs %s", "illegal value for interval");
                _tbox_printf(id, "%s", usage);
                end = failed = 1;
            }
            else
                __atomic_store_n(&g_interval_ms, (int)ms, __ATOMIC_RELEASE);
            break;
        }
        case 'f':
            free_report = strcasecmp(o.optarg, "off") != 0;
            break;
        case 'n':
            errno = 0;
            loops = strtol(o.optarg, &rest, 0);
            if (rest == o.optarg || *rest != '\0' || errno != 0 || loops <= 0)
            {
                _tbox_printf_err(id, "parseArgs %s", "illegal value for num of loops, will use default (endless)");
                loops = -1;
            }
            break;
        case 'p':
            if (setPriority(o.optarg) != 0)
            {
                _tbox_printf_err(id, "priority out of range! value not used");
                end = failed = 1;
            }
            break;
        case 't':
            stamp = 1;
            break;
        case 'h':
            _tbox_printf(id, "%s", usage);
            end = 1;
            break;
        default: /* -s and the unknown */
            _tbox_printf(id, "%s", usage);
            end = failed = 1;
            break;
        }
    }
    if (!end)
        run(id, free_report, stamp, loops);
    else if (failed)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    __atomic_store_n(&g_maxmem_active, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_freemem_active, 0, __ATOMIC_RELEASE);
    release_monitor_data();
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
