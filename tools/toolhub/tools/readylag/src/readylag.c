/* The ready-to-run latency checker: check threads sleep a fixed delay again
 * and again and report how late they ran; the main thread prints the
 * measurements over their threshold and feeds the latency monitor. */
#define _GNU_SOURCE
#include "ReadyLagMath.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/neutrino.h>
#include <plat/sched.h>

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#define READYLAG_MAX_THREADS 100
#define READYLAG_MAX_COUNT 50
#define READYLAG_MAX_PARTITION 7
#define READYLAG_MIN_WARNING 3
#define READYLAG_LATENCY_LIST 1
/* platform thread priorities */
#define READYLAG_PRIO_LOW 1
#define READYLAG_PRIO_HIGH 255
#define COID_STOPPING (-2)

static const char usage[] =
    "readylag - check latency of ready to run state change\n"
    "usage: readylag [-h] [-p prio] -t dly=<ms>[,wrn=<ms>][,pri=<prio>][,cnt=<n>][,part=<id>] ...\n"
    "   -t   check threads: delay (at least two slices), warning threshold (at least 3,\n"
    "        default 10), priority (default 10), count (1 to 50), partition (0 to 7)\n"
    "   -p   fixed priority of the output thread\n"
    "   -h   this help";

typedef struct check_thread
{
    readylag_entry entry;
    pthread_t handle;
    int started;
    int tid;  /* kernel id, 0 until the thread runs; read by the stop handler */
    int coid; /* -1 until attached, COID_STOPPING once a stop came */
} check_thread;

static check_thread g_threads[READYLAG_MAX_THREADS];
static int g_count;
static int g_chid = -1;
static int g_aps = 1;
static int g_result;
static int g_stop;
static int g_start;
static int g_latency_active;
static int g_tool_id;
static pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_cv = PTHREAD_COND_INITIALIZER;

const char* get_tool_usage(void)
{
    return usage;
}

static int toolId(void)
{
    return __atomic_load_n(&g_tool_id, __ATOMIC_ACQUIRE);
}

static void setResult(int r)
{
    if (r == 2)
        __atomic_store_n(&g_result, 2, __ATOMIC_RELEASE);
    else
    {
        int zero = 0;
        __atomic_compare_exchange_n(&g_result, &zero, r, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
}

static int latencyTest(const toolhub_tool_monitor_activate* r, void* context)
{
    return _tbox_monitor_compare((double)*(const int*)context, r->op, (double)atoi(r->value));
}

void latency_observer(int latency)
{
    if (__atomic_load_n(&g_latency_active, __ATOMIC_ACQUIRE))
        _tbox_monitor_evaluate(READYLAG_LATENCY_LIST, latencyTest, &latency);
}

int monitor_activate_tool(void* arg)
{
    toolhub_tool_monitor_activate* m = (toolhub_tool_monitor_activate*)arg;
    if (!m)
        return 1;
    if (strcmp(m->item, "latency") == 0)
    {
        set_monitor_data(READYLAG_LATENCY_LIST, m);
        __atomic_store_n(&g_latency_active, 1, __ATOMIC_RELEASE);
        return 0;
    }
    _tbox_printf_err(toolId(), "monitor: invalid trigger id (%d)", m->monitor_id);
    free(m);
    return 1;
}

int stop_tool(void* arg)
{
    (void)arg;
    if (get_wait_for_stop())
        return 0;
    set_wait_for_stop(1);
    const int n = __atomic_load_n(&g_count, __ATOMIC_ACQUIRE);
    for (int i = 0; i < n; ++i)
        __atomic_store_n(&g_threads[i].coid, COID_STOPPING, __ATOMIC_RELEASE);
    for (int i = 0; i < n; ++i)
    {
        const int tid = __atomic_load_n(&g_threads[i].tid, __ATOMIC_ACQUIRE);
        if (tid > 0)
            _tbox_stop_sleep_delay(tid);
    }
    __atomic_store_n(&g_stop, 1, __ATOMIC_RELEASE);
    const int chid = __atomic_load_n(&g_chid, __ATOMIC_ACQUIRE);
    if (chid >= 0)
    {
        const int coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
        if (coid >= 0)
        {
            plat_msg_send_pulse(coid, 10, 0, 0);
            plat_connect_detach(coid);
        }
    }
    return 0;
}

static void* checkThread(void* arg)
{
    check_thread* t = (check_thread*)arg;
    const int id = toolId();
    const int tid = (int)syscall(SYS_gettid);
    __atomic_store_n(&t->tid, tid, __ATOMIC_RELEASE);
    pthread_setname_np(pthread_self(), "readylag_check");
    plat_thread_set_priority(plat_thread_self(), t->entry.priority);
    if (__atomic_load_n(&g_aps, __ATOMIC_ACQUIRE) && t->entry.partition >= 0)
    {
        struct plat_aps_join_parms j = {t->entry.partition, 0, 0};
        if (plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j) != 0)
            _tbox_printf(id, "Thread (tid:%d): Couldn't join partition %d: %s (%d).", tid, t->entry.partition,
                         strerror(errno), errno);
    }
    const int coid = plat_connect_attach(PLAT_ND_LOCAL_NODE, 0, __atomic_load_n(&g_chid, __ATOMIC_ACQUIRE),
                                         PLAT_NTO_SIDE_CHANNEL, 0);
    if (coid < 0)
    {
        /* a thread that first runs after a stop may find the channel gone */
        if (!get_wait_for_stop())
        {
            _tbox_printf_err(id, "[readylag parseArgs] - ConnectAttach errno(%d) '%s'", errno, strerror(errno));
            setResult(2);
        }
    }
    else
    {
        int expected = -1;
        /* a stop that came first keeps its mark */
        __atomic_compare_exchange_n(&t->coid, &expected, coid, 0, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    pthread_mutex_lock(&g_mu);
    int rc = 0;
    while (!g_start && rc == 0)
        rc = pthread_cond_wait(&g_cv, &g_mu);
    pthread_mutex_unlock(&g_mu);
    if (rc != 0)
    {
        _tbox_printf_err(id, "pthread_cond_wait failed:errno(%d) '%s'", rc, strerror(rc));
        setResult(2);
    }
    while (coid >= 0 && rc == 0 && !get_wait_for_stop())
    {
        struct timespec t1, t2;
        if (clock_gettime(CLOCK_MONOTONIC, &t1) != 0)
        {
            _tbox_printf_err(id, "[readylag parseArgs] - clock_gettime failed:errno(%d) '%s'", errno, strerror(errno));
            setResult(2);
            break;
        }
        const struct timespec d = {t->entry.delay / 1000, (long)(t->entry.delay % 1000) * 1000000L};
        /* a stop's signal cuts the sleep short */
        clock_nanosleep(CLOCK_MONOTONIC, 0, &d, NULL);
        if (clock_gettime(CLOCK_MONOTONIC, &t2) != 0)
        {
            _tbox_printf_err(id, "[readylag parseArgs] - clock_gettime failed:errno(%d) '%s'", errno, strerror(errno));
            setResult(2);
        }
        readylag_entry msg = t->entry;
        msg.latency = readylag_latency(&t1, &t2, t->entry.delay);
        const int own = __atomic_load_n(&t->coid, __ATOMIC_ACQUIRE);
        if (own == COID_STOPPING)
            break;
        if (plat_msg_send(own, &msg, sizeof msg, NULL, 0) < 0)
        {
            if (__atomic_load_n(&t->coid, __ATOMIC_ACQUIRE) == COID_STOPPING)
                break;
            _tbox_printf_err(id, "[readylag parseArgs] - tid:%d - MsgSend errno(%d) '%s'", tid, errno, strerror(errno));
            setResult(2);
            break;
        }
    }
    if (coid >= 0)
        plat_connect_detach(coid);
    setResult(1);
    return NULL;
}

/* Parses one -t; 0, or -1 after its message. */
static int parseThreads(char* text, uint32_t period_ns)
{
    const int id = toolId();
    static char* const tokens[] = {"dly", "wrn", "pri", "cnt", "part", NULL};
    readylag_entry e = {0, 10, 10, 0, -1};
    int count = 1;
    char* cursor = text;
    while (*cursor)
    {
        while (*cursor == ' ' || *cursor == '\t')
            ++cursor;
        char* value = NULL;
        const int which = _tbox_getsubopt(&cursor, tokens, &value);
        if (which < 0)
        {
            _tbox_printf_err(id, "%s", usage);
            return -1;
        }
        if (!value)
        {
            _tbox_printf_err(id, "[readylag parseArgs] - Missing value for '%s'", tokens[which]);
            _tbox_printf_err(id, "%s", usage);
            return -1;
        }
        const long v = strtol(value, NULL, 0);
        const char* bad = NULL;
        char line[256];
        switch (which)
        {
        case 0:
            if (v != 0 && v < readylag_min_delay(period_ns))
            {
                snprintf(line, sizeof line, "[readylag parseArgs] - bad value for delay time '%s' (slice is %d)", value,
                         readylag_min_delay(period_ns) / 2);
                bad = line;
            }
            e.delay = (int32_t)v;
            break;
        case 1:
            if (v < READYLAG_MIN_WARNING)
            {
                snprintf(line, sizeof line, "[readylag parseArgs] - bad value for warning threshold time %ld (min:%d)",
                         v, READYLAG_MIN_WARNING);
                bad = line;
            }
            e.warning = (int32_t)v;
            break;
        case 2:
            if (v < READYLAG_PRIO_LOW || v > READYLAG_PRIO_HIGH)
            {
                snprintf(line, sizeof line, "[readylag parseArgs] - bad value for prio- '%s'", value);
                bad = line;
            }
            e.priority = (int32_t)v;
            break;
        case 3:
            if (v < 1 || v > READYLAG_MAX_COUNT)
            {
                snprintf(line, sizeof line, "[readylag parseArgs] - bad value for num of threads %ld (max:%d)", v,
                         READYLAG_MAX_COUNT);
                bad = line;
            }
            count = (int)v;
            break;
        default:
            if (v < 0 || v > READYLAG_MAX_PARTITION)
            {
                snprintf(line, sizeof line, "[readylag parseArgs] - bad value for partitionid %ld (max:%d)", v,
                         READYLAG_MAX_PARTITION);
                bad = line;
            }
            e.partition = (int32_t)v;
        }
        if (bad)
        {
            _tbox_printf_err(id, "%s", bad);
            _tbox_printf_err(id, "%s", usage);
            return -1;
        }
    }
    if (e.delay == 0)
    {
        _tbox_printf_err(id, "[readylag parseArgs] - no delay time given");
        return -1;
    }
    /* "System" is always there on this platform: partitioning is in use
     * when the node configures more */
    struct plat_aps_lookup_parms lookup = {"System", -1};
    struct plat_aps_parms parms = {0};
    if (plat_sched_ctl(PLAT_SCHED_APS_LOOKUP, &lookup, sizeof lookup) != 0 ||
        plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARMS, &parms, sizeof parms) != 0 || parms.num_partitions < 2)
        __atomic_store_n(&g_aps, 0, __ATOMIC_RELEASE);
    else
    {
        if (e.partition < 0)
        {
            _tbox_printf(id, "Partition id is not configured. Using default partition 'System'");
            e.partition = 0;
        }
        struct plat_aps_partition_info info;
        memset(&info, 0, sizeof info);
        info.id = e.partition;
        if (plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARTITION, &info, sizeof info) != 0)
        {
            _tbox_printf_err(id, "Illegal partitionId(%d)\n", e.partition);
            return -1;
        }
    }
    for (int i = 0; i < count && g_count < READYLAG_MAX_THREADS; ++i)
    {
        if (get_wait_for_stop())
            return -1;
        g_threads[g_count].entry = e;
        g_threads[g_count].coid = -1;
        g_threads[g_count].tid = 0;
        g_threads[g_count].started = 0;
        __atomic_store_n(&g_count, g_count + 1, __ATOMIC_RELEASE);
    }
    return 0;
}

/* Until the stop's pulse: the messages that come after the stop are still
 * answered, and the pulse line is printed however the stop met the loop. */
static void receiveLoop(void)
{
    const int id = toolId();
    for (;;)
    {
        const int stopping = get_wait_for_stop() || __atomic_load_n(&g_stop, __ATOMIC_ACQUIRE);
        if (stopping)
        {
            /* bounded: the stop's own attach may have failed */
            const uint64_t ns = 1000000000ull;
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, NULL, &ns, NULL);
        }
        union
        {
            readylag_entry entry;
            struct plat_pulse pulse;
        } msg;
        memset(&msg, 0, sizeof msg);
        const int rcvid = plat_msg_receive(g_chid, &msg, sizeof msg, NULL);
        if (rcvid < 0)
        {
            if (errno == EINTR)
                continue;
            if (!stopping)
                setResult(2);
            break;
        }
        if (rcvid == 0)
        {
            _tbox_printf_err(id, "[readylag parseArgs] - received PULSE %d with value%d", (int)msg.pulse.code,
                             (int)msg.pulse.value.sival_int);
            if (__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE))
                break;
            continue;
        }
        char line[160];
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (readylag_warning(line, sizeof line, &now, &msg.entry))
            _tbox_printf(id, "%s", line);
        /* here rather than in the check threads: the monitor records are
         * evaluated by one thread only */
        latency_observer(msg.entry.latency);
        if (plat_msg_reply(rcvid, 0, NULL, 0) < 0)
        {
            _tbox_printf_err(id, "[readylag parseArgs] - MsgReply errno(%d) '%s'", errno, strerror(errno));
            break;
        }
    }
    plat_timer_timeout(CLOCK_MONOTONIC, 0, NULL, NULL, NULL);
}

/* 0, or 1 when the tool ends with error. */
static int run(int out_prio)
{
    const int id = toolId();
    const unsigned flags = PLAT_NTO_CHF_UNBLOCK | (out_prio >= 0 ? PLAT_NTO_CHF_FIXED_PRIORITY : 0u);
    const int chid = plat_channel_create(flags);
    if (chid < 0)
    {
        _tbox_printf_err(id, "ChannelCreate errno(%d) '%s'", errno, strerror(errno));
        return 1;
    }
    __atomic_store_n(&g_chid, chid, __ATOMIC_RELEASE);
    int error = 0;
    for (int i = 0; i < g_count && !error; ++i)
    {
        if (__atomic_load_n(&g_result, __ATOMIC_ACQUIRE) == 2)
        {
            error = 1;
            break;
        }
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, plat_thread_stack_size(0));
        g_threads[i].started = pthread_create(&g_threads[i].handle, &attr, checkThread, &g_threads[i]) == 0;
        pthread_attr_destroy(&attr);
        if (!g_threads[i].started)
            error = 1;
    }
    _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
    if (!error && out_prio >= 0 && plat_thread_set_priority(plat_thread_self(), out_prio) != 0)
    {
        _tbox_printf_err(id, "[readylag parseArgs] - can't set output prio, errno(%d) '%s'", errno, strerror(errno));
        error = 1;
    }
    pthread_mutex_lock(&g_mu);
    g_start = 1;
    const int rc = pthread_cond_broadcast(&g_cv);
    pthread_mutex_unlock(&g_mu);
    if (rc != 0)
    {
        _tbox_printf_err(id, "pthread_cond_broadcast failed:errno(%d) '%s'", rc, strerror(rc));
        error = 1;
    }
    if (!error)
        receiveLoop();
    else
        stop_tool(NULL);
    /* a sender still blocked in its send is released by the channel's end,
     * not left waiting for a reply that the ended loop never gives */
    __atomic_store_n(&g_chid, -1, __ATOMIC_RELEASE);
    plat_channel_destroy(chid);
    for (int i = 0; i < g_count; ++i)
        if (g_threads[i].started)
            pthread_join(g_threads[i].handle, NULL);
    if (__atomic_load_n(&g_result, __ATOMIC_ACQUIRE) == 2)
        error = 1;
    set_wait_for_stop(1);
    return error;
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "readylag_main");
    const int id = get_own_tool_id();
    __atomic_store_n(&g_tool_id, id, __ATOMIC_RELEASE);
    __atomic_store_n(&g_latency_active, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_count, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_stop, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_result, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&g_aps, 1, __ATOMIC_RELEASE);
    g_start = 0;
    set_wait_for_stop(0);
    set_tool_callback_func(0, stop_tool);
    set_tool_callback_func(2, monitor_activate_tool);

    int error = 0;
    int out_prio = -1;
    struct plat_clockperiod period;
    if (plat_clock_period(CLOCK_REALTIME, NULL, &period) != 0)
    {
        _tbox_printf_err(id, "ClockPeriod errno(%d) '%s'", errno, strerror(errno));
        error = 1;
    }
    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "hp:t:";
    o.opterr = 1;
    int help = 0;
    for (int c; !error && !help && (c = _tbox_getopt(&o)) != -1;)
    {
        switch (c)
        {
        case 't':
            error = parseThreads(o.optarg, period.nsec) != 0;
            break;
        case 'p':
            out_prio = (int)strtol(o.optarg, NULL, 0);
            if (out_prio < READYLAG_PRIO_LOW || out_prio > READYLAG_PRIO_HIGH)
            {
                _tbox_printf_err(id, "[readylag parseArgs] - illegal value for output priority");
                _tbox_printf_err(id, "%s", usage);
                error = 1;
            }
            break;
        case 'h':
            _tbox_printf(id, "%s", usage);
            help = 1;
            break;
        default:
            _tbox_printf_err(id, "%s", usage);
            error = 1;
        }
    }
    if (!error && !help && g_count == 0)
    {
        _tbox_printf_err(id, "%s", usage);
        error = 1;
    }
    if (!error && !help)
        error = run(out_prio);
    release_monitor_data();
    if (error)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    instance_mapping_remove_entry(tid);
    return 0;
}
