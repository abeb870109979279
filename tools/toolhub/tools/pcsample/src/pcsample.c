/* The instruction-pointer sampler: a CPU-clock perf event on each thread of
 * the process (inherited by the threads it starts) samples the instruction
 * pointer once a clock period while the thread runs; the samples stay in the
 * kernel's ring buffers until the wait is over, then the addresses are
 * dumped with the process's shared-object mappings. */
#define _GNU_SOURCE
#include "held_start.h"
#include "pcsample_samples.h"
#include "pcsample_timing.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/sched.h>
#include <plat/slog.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/perf_event.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define PCSAMPLE_MAX_WORDS 19
#define PCSAMPLE_MAX_THREADS 64
/* Together with the limit on descriptors this bounds the events, one for each thread and
   processor: 64 threads on 16 processors need exactly 1024. */
#define PCSAMPLE_MAX_CPUS 256
#define PCSAMPLE_MAX_FDS 1024
/* 101 look-ups with 100 pauses of 100 ms between them make up the 10 s promised in the usage. */
#define PCSAMPLE_NAME_TRIES 101
#define PCSAMPLE_LOG_CODE 0xa04e22 /* 20002, 10 */
/* one ring's data area: at most 64 MiB */
#define PCSAMPLE_MAX_RING_PAGES (16384)

static const char usage[] = "pcsample - grab active IP from a PID/TIP or a command on timer IR\n"
                            "usage: pcsample (-p pid|name | -c command) [-t tid] [-w seconds] [-i useconds] [-h]\n"
                            "   -p pid|name  process to sample (a name is waited for up to 10 s)\n"
                            "   -c command   command to start and sample from its first instruction\n"
                            "                (words separated by blanks, at most 19)\n"
                            "   -t tid       sample only this thread\n"
                            "   -w seconds   sampling time (default 5)\n"
                            "   -i useconds  clock period while sampling (default: the current one)\n"
                            "   -I irq, -A addr, -V value, -U, -u\n"
                            "                interrupts and device registers: without effect here\n"
                            "   -h           this help\n"
                            "At the end the addresses and the shared-object mappings of the process are dumped.";

static int g_tool_id;
/* The thread that runs plugin_cb_main(), or 0 when none does. stop_tool() reads it to know whom to
   wake, hence the atomic accesses. */
static int g_tid;

const char* get_tool_usage(void)
{
    return usage;
}

/* The flag is set before the sleeper is woken, so a wait that is cut short finds it already set.
   With no thread published, setting the flag is all that happens. */
int stop_tool(void* arg)
{
    (void)arg;
    set_wait_for_stop(1);
    const int tid = __atomic_load_n(&g_tid, __ATOMIC_ACQUIRE);
    if (tid > 0)
        _tbox_stop_sleep_delay(tid);
    return 0;
}

typedef struct ring
{
    int fd; /* the event whose ring it is; the others of its CPU write into it */
    void* base;
    size_t size; /* mapped bytes: the control page and the data */
} ring;

/* Everything one run holds. openEvents() fills the rings and descriptors and closeRings() releases
   them; the buffer is allocated and freed by run(). rings is indexed by processor, so there may be
   gaps with a null base below nrings. */
typedef struct sampler
{
    int pid, tid;
    int count; /* samples of the process, also past the buffer */
    uintptr_t* buffer;
    int capacity;
    ring rings[PCSAMPLE_MAX_CPUS];
    int nrings;
    int fds[PCSAMPLE_MAX_FDS];
    int nfds;
} sampler;

/* Decides whether -p is a pid or a name. A sign or a letter makes it a name, so "-5" and "12a" are
   looked up, and empty text is no number either. */
static int isNumber(const char* s)
{
    if (!*s)
        return 0;
    for (; *s; ++s)
        if (*s < '0' || *s > '9')
            return 0;
    return 1;
}

/* Passes the caller's verdict through as 0 or 1, so it can be assigned directly to error, and
   reports a failure both to the system log and to the tool's output. */
static int capacityCheck(const pcsample_timing* t, int failed)
{
    if (!failed)
        return 0;
    plat_slogf(PCSAMPLE_LOG_CODE, PLAT_SLOG_ERROR, "calculated number of interrupts %d < Min Value (%d)", t->capacity,
               PCSAMPLE_MIN_CAPACITY);
    _tbox_printf(g_tool_id, "calculated number of interrupts %d < Min Value (%d)\n", t->capacity,
                 PCSAMPLE_MIN_CAPACITY);
    return 1;
}

/* Forks the command, which stops itself before its exec: its pid, or -1
 * after the message. *report: a pipe that gives the exec's errno, or its
 * end when the exec worked. */
static pid_t launch(const char* command, int* report)
{
    /* strtok_r() writes into the text it splits, and command itself is still needed whole for the
       messages. */
    char copy[1024];
    snprintf(copy, sizeof copy, "%s", command);
    char* words[PCSAMPLE_MAX_WORDS + 1];
    int n = 0;
    char* save = NULL;
    for (char* w = strtok_r(copy, " \t", &save); w; w = strtok_r(NULL, " \t", &save))
    {
        if (n == PCSAMPLE_MAX_WORDS)
        {
            _tbox_printf_err(g_tool_id, "Number of arguments exceeds limit(%d)", PCSAMPLE_MAX_WORDS);
            _tbox_printf_err(g_tool_id, "CMD '%s' failed, errno is %d - %s", command, E2BIG, strerror(E2BIG));
            return -1;
        }
        words[n++] = w;
    }
    /* execvp() needs the terminating null, for which the array has one slot more than the word
       limit. */
    words[n] = NULL;
    /* A command of blanks alone is reported like a program that does not exist. Nothing is forked
       then and *report stays as it was. */
    const pid_t pid = n == 0 ? (errno = ENOENT, -1) : held_start(words, HELD_STOP, report);
    if (pid < 0)
    {
        const int e = errno;
        _tbox_printf_err(g_tool_id, "CMD '%s' failed, errno is %d - %s", command, e, strerror(e));
        return -1;
    }
    int st = 0;
    /* WUNTRACED makes the call return when the child stops itself, not just when it ends. From
       then on it is held before its exec, and the events can be attached at leisure. */
    while (waitpid(pid, &st, WUNTRACED) < 0 && errno == EINTR)
        ;
    /* The child ended before it could stop, and the wait above has reaped it. Its errno is taken
       from the pipe, or ECHILD when none arrived. The pipe is closed here because run() returns at
       once when there is no child. */
    if (!WIFSTOPPED(st))
    {
        int e = ECHILD;
        if (read(*report, &e, sizeof e) != (ssize_t)sizeof e)
            e = ECHILD;
        close(*report);
        *report = -1;
        _tbox_printf_err(g_tool_id, "CMD '%s' failed, errno is %d - %s", command, e, strerror(e));
        return -1;
    }
    return pid;
}

/* The events of thread target, one a processor (per-task events with
 * rings must be bound to one), each writing into that processor's ring:
 * 0, or an errno. Kernel samples are left out where the kernel does not
 * permit them. */
static int openEvents(sampler* s, int target, uint64_t period_ns, int inherit, int on_exec, size_t data_pages)
{
    /* Counts configured processors, including those offline. Opening an event on one of these
       fails and is skipped below. */
    const int cpus = (int)sysconf(_SC_NPROCESSORS_CONF);
    int opened = 0;
    for (int cpu = 0; cpu < cpus && cpu < PCSAMPLE_MAX_CPUS; ++cpu)
    {
        if (s->nfds == PCSAMPLE_MAX_FDS)
            return EMFILE;
        struct perf_event_attr attr;
        memset(&attr, 0, sizeof attr);
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_SOFTWARE;
        attr.config = PERF_COUNT_SW_CPU_CLOCK;
        /* The CPU clock counts nanoseconds of running time: a period of 1000 us is 1000000 here
           and gives about 1000 samples for each second the thread runs, and none while it sleeps. */
        attr.sample_period = period_ns;
        attr.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_TIME;
        /* Makes read() on the event return its value followed by the number of lost samples, the
           layout countLost() expects. */
        attr.read_format = PERF_FORMAT_LOST;
        attr.inherit = inherit ? 1 : 0;
        /* For a started command the event stays off until the exec, so the code between fork and
           exec leaves no samples and the first one can come from the new program. */
        attr.disabled = on_exec ? 1 : 0;
        attr.enable_on_exec = on_exec ? 1 : 0;
        attr.exclude_hv = 1;
        int fd = (int)syscall(SYS_perf_event_open, &attr, target, cpu, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd < 0 && (errno == EACCES || errno == EPERM))
        {
            attr.exclude_kernel = 1;
            fd = (int)syscall(SYS_perf_event_open, &attr, target, cpu, -1, PERF_FLAG_FD_CLOEXEC);
        }
        if (fd < 0)
        {
            if (errno == ENODEV || errno == EINVAL)
                continue; /* a processor that is not there */
            return errno;
        }
        /* Recorded before anything else can fail, so that closeRings() also closes the descriptor
           of an event whose mapping or redirection did not work. */
        s->fds[s->nfds++] = fd;
        ring* r = &s->rings[cpu];
        /* The first event on a processor gets the ring, and those of further threads are
           redirected into it. This keeps the mapped memory proportional to the processors and not
           to the threads. */
        if (!r->base)
        {
            const size_t page = (size_t)sysconf(_SC_PAGESIZE);
            const size_t size = (data_pages + 1) * page;
            /* One control page precedes the data pages, whose number must be a power of two. As
               the mapping is writable, the kernel does not overwrite unread records: when the ring
               is full new samples are dropped and counted as lost, so the earliest ones survive. */
            void* base = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (base == MAP_FAILED)
                return errno;
            r->fd = fd;
            r->base = base;
            r->size = size;
            if (cpu + 1 > s->nrings)
                s->nrings = cpu + 1;
        }
        else if (ioctl(fd, PERF_EVENT_IOC_SET_OUTPUT, r->fd) != 0)
            return errno;
        ++opened;
    }
    /* One processor that accepted the event is enough. Having none at all is an error, since
       nothing would ever be sampled. */
    return opened ? 0 : ENODEV;
}

/* Data pages of a ring that holds capacity samples: a power of two. */
static size_t ringPages(int capacity)
{
    /* With 4096-byte pages, 5000 samples of 32 bytes plus one spare page make 164096 bytes, a
       little over 40 pages, so the result is 64. Each ring is sized for all samples, because a
       thread may spend the whole time on one processor. */
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    /* header, ip, pid and tid, time */
    const size_t bytes = (size_t)capacity * (sizeof(struct perf_event_header) + 24) + page;
    size_t pages = 1;
    while (pages * page < bytes && pages < PCSAMPLE_MAX_RING_PAGES)
        pages *= 2;
    return pages;
}

/* The threads to open events on: the one of -t, the new command, or every
 * thread of the process. Their count. */
static int targets(const sampler* s, int started, int* out)
{
    /* A new command has a single thread at this point. Those it starts later are covered by the
       inherit flag of the event. */
    if (s->tid > 0 || started)
    {
        out[0] = s->tid > 0 ? s->tid : s->pid;
        return 1;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", s->pid);
    DIR* d = opendir(path);
    /* The caller turns a count of 0 into ESRCH. */
    if (!d)
        return 0;
    int n = 0;
    for (struct dirent* e; n < PCSAMPLE_MAX_THREADS && (e = readdir(d));)
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
            out[n++] = atoi(e->d_name);
    closedir(d);
    return n;
}

/* The samples of all rings in the order they were taken: the first ones
 * fill the buffer, each one is counted. 0, or -1 when memory ran out. */
static int collectSamples(sampler* s)
{
    /* Closes the gaps left by processors without a ring, so that the collector gets a dense list. */
    void* bases[PCSAMPLE_MAX_CPUS];
    int n = 0;
    for (int i = 0; i < s->nrings; ++i)
        if (s->rings[i].base)
            bases[n++] = s->rings[i].base;
    const long long all = pcsample_collect(s->pid, bases, n, s->buffer, s->capacity);
    if (all < 0)
        return -1;
    s->count += (int)all;
    return 0;
}

/* The samples that found their ring full. */
static void countLost(sampler* s)
{
    /* Has to run while the descriptors are open, so before closeRings(). These samples raise the
       count, but their addresses are gone, which is one reason why the dump may report more
       interrupts than recorded addresses. */
    for (int i = 0; i < s->nfds; ++i)
    {
        struct
        {
            uint64_t value, lost;
        } counts;
        if (read(s->fds[i], &counts, sizeof counts) == (ssize_t)sizeof counts)
            s->count += (int)counts.lost;
    }
}

/* Resets the counts, so a second call does nothing. run() depends on this: it closes early when
   the exec fails and again on the common path at its end. */
static void closeRings(sampler* s)
{
    for (int i = 0; i < s->nrings; ++i)
        if (s->rings[i].base)
            munmap(s->rings[i].base, s->rings[i].size);
    for (int i = 0; i < s->nfds; ++i)
        close(s->fds[i]);
    memset(s->rings, 0, sizeof s->rings);
    s->nrings = 0;
    s->nfds = 0;
}

static void dump(const sampler* s)
{
    const int id = g_tool_id;
    /* The buffer doubles from 4096 bytes as long as the mappings overflow it. Growth ends once a
       size above 64 MiB has been tried, and the text is then used as it is. */
    int size = 4096;
    char* text = NULL;
    for (;;)
    {
        text = (char*)malloc((size_t)size);
        if (!text)
        {
            _tbox_printf_err(id, "dump_list(): malloc (%d bytes) failed", size);
            return;
        }
        if (_tbox_sharedobject_mappings_fillbuffer(s->pid, text, size) != EOVERFLOW || size > (1 << 26))
            break;
        free(text);
        size *= 2;
    }
    _tbox_printf(id, "start dump");
    /* count also includes samples beyond the buffer, so it must not be used as the bound for
       reading it. */
    const int shown = s->count < s->capacity ? s->count : s->capacity;
    /* Room for ten entries of 20 characters and the terminator. A 64-bit address takes at most 16
       digits and a blank. */
    char line[10 * 20 + 1];
    size_t used = 0;
    for (int i = 0; i < shown; ++i)
    {
        used += (size_t)snprintf(line + used, sizeof line - used, "%08lx ", (unsigned long)s->buffer[i]);
        /* Writes a line after every tenth address and after the last: 23 samples give lines of 10,
           10 and 3. */
        if (i % 10 == 9 || i == shown - 1)
        {
            _tbox_printf(id, "%s", line);
            used = 0;
        }
    }
    _tbox_printf(id, "timer interrupted pid %d %d times, %d IP(s) recorded", s->pid, s->count, shown);
    char* save = NULL;
    for (char* l = strtok_r(text, "\n", &save); l; l = strtok_r(NULL, "\n", &save))
        _tbox_printf(id, "%s", l);
    free(text);
    _tbox_printf(id, "end dump");
}

/* Samples for the wait time: 0, or 1 when the tool ends with error. */
static int run(sampler* s, const pcsample_timing* t, const char* command)
{
    const int id = g_tool_id;
    int report = -1;
    pid_t child = -1;
    if (command)
    {
        child = launch(command, &report);
        if (child < 0)
            return 1;
        s->pid = child;
    }
    else if (s->pid < 1 || kill(s->pid, 0) != 0 || (s->tid > 0 && syscall(SYS_tgkill, s->pid, s->tid, 0) != 0))
    {
        _tbox_printf_err(id, "PID %d TID %d combination not found", s->pid, s->tid);
        return 1;
    }
    int error = 0;
    s->capacity = t->capacity;
    s->buffer = (uintptr_t*)calloc((size_t)s->capacity, sizeof *s->buffer);
    if (!s->buffer)
    {
        _tbox_printf(id, "[pcsample] memory allocation error: %s\n", strerror(errno));
        _tbox_printf_err(id, "[pcsample] memory allocation error: %s\n", strerror(errno));
        _tbox_printf_err(id, "failed to setup IR data object");
        error = 1;
    }
    /* The clock takes nanoseconds, so 1000 us becomes 1000000. The same call hands back the
       previous period in old, and period_set records that it has to be restored. */
    struct plat_clockperiod old, set = {(uint32_t)t->period_us * 1000u, 0};
    int period_set = 0;
    if (!error)
    {
        if (plat_clock_period(CLOCK_REALTIME, &set, &old) != 0)
        {
            _tbox_printf_err(id, "could not set given clock period '%d' - error %d - '%s'", t->period_us, errno,
                             strerror(errno));
            error = 1;
        }
        else
            period_set = 1;
    }
    if (!error)
    {
        _tbox_printf(id, "wait time: %ds, clockperiod: %dus, calculated interrupts: %d", t->wait_s, t->period_us,
                     s->capacity);
        int tids[PCSAMPLE_MAX_THREADS];
        const int n = targets(s, child > 0, tids);
        const size_t pages = ringPages(s->capacity);
        /* No thread found is treated like a process that has gone. */
        int e = n == 0 ? ESRCH : 0;
        for (int i = 0; i < n && e == 0; ++i)
        {
            e = openEvents(s, tids[i], (uint64_t)t->period_us * 1000u, s->tid <= 0, child > 0, pages);
            /* The thread list may be out of date by the time its entries are opened, so a missing
               thread is skipped when the whole process is sampled. With -t or a new command the
               one target is essential, and its loss is an error. */
            if (e == ESRCH && child < 0 && s->tid <= 0 && n > 1)
                e = 0; /* a thread that ended meanwhile */
        }
        if (e != 0)
        {
            _tbox_printf_err(id, "InterruptAttach failed, errno %d - %s", e, strerror(e));
            error = 1;
        }
    }
    if (!error && child > 0)
    {
        /* The child is released after all events are in place. Continuing it earlier would let it
           reach its exec unobserved. */
        if (kill(child, SIGCONT) != 0)
        {
            const int e = errno;
            closeRings(s);
            _tbox_printf_err(id, "SIGCONT failed, errno %d - %s", e, strerror(e));
            error = 1;
        }
        else
        {
            int exec_errno = 0;
            /* Blocks until the exec is decided. Success closes the child's end of the pipe and the
               read returns 0 bytes, so a full integer means the exec failed, and its value is the
               errno. */
            if (read(report, &exec_errno, sizeof exec_errno) == (ssize_t)sizeof exec_errno)
            {
                closeRings(s);
                _tbox_printf_err(id, "CMD '%s' failed, errno is %d - %s", command, exec_errno, strerror(exec_errno));
                error = 1;
            }
        }
    }
    if (report >= 0)
        close(report);
    if (!error)
    {
        _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
        /* stop_tool() can cut this short. The samples taken up to then are still collected and
           dumped. */
        _tbox_delay((unsigned)t->wait_s * 1000u);
        /* All events are stopped before any ring is read, so that no new samples arrive during the
           collection and the lost counts match what was read. */
        for (int i = 0; i < s->nfds; ++i)
            ioctl(s->fds[i], PERF_EVENT_IOC_DISABLE, 0);
        if (collectSamples(s) != 0)
        {
            _tbox_printf(id, "[pcsample] memory allocation error: %s\n", strerror(ENOMEM));
            _tbox_printf_err(id, "[pcsample] memory allocation error: %s\n", strerror(ENOMEM));
            error = 1;
        }
        countLost(s);
    }
    closeRings(s);
    /* Runs on the error paths too, and before the dump, so the changed period does not last longer
       than the sampling. */
    if (period_set && plat_clock_period(CLOCK_REALTIME, &old, NULL) != 0)
        _tbox_printf_err(id, "could not set given clock period '%d' - error %d - '%s'", (int)(old.nsec / 1000u), errno,
                         strerror(errno));
    if (!error)
        dump(s);
    if (child > 0)
    {
        /* SIGKILL also ends a child that is still stopped, so the blocking wait chosen below for
           errors cannot hang on it. */
        if (error)
            kill(child, SIGKILL);
        /* reaped here when it is over; a command that runs on is left */
        while (waitpid(child, NULL, error ? 0 : WNOHANG) < 0 && errno == EINTR)
            ;
    }
    free(s->buffer);
    s->buffer = NULL;
    return error;
}

int plugin_cb_main(toolhub_plugin_args* args)
{
    const int tid = toolhub_plugin_begin(args, "pcsample_main");
    g_tool_id = get_own_tool_id();
    const int id = g_tool_id;
    /* Cleared before the thread is published and the callback registered. Done later, it could
       wipe out a stop request that had just come in. */
    set_wait_for_stop(0);
    __atomic_store_n(&g_tid, tid, __ATOMIC_RELEASE);
    set_tool_callback_func(0, stop_tool);

    /* About 10 KB, kept off the plugin thread's stack. Being static it keeps its contents from one
       run to the next, hence the memset(). */
    static sampler s;
    memset(&s, 0, sizeof s);
    int error = 0, help = 0, timing_given = 0;
    const char* command = NULL;
    const char* pid_text = NULL;
    struct plat_clockperiod now;
    pcsample_timing t;
    /* Falls back to a period of 1 ms when the current one cannot be read. */
    if (plat_clock_period(CLOCK_REALTIME, NULL, &now) != 0)
        now.nsec = 1000000u;
    pcsample_timing_init(&t, (int)(now.nsec / 1000u));

    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = args->argc;
    o.argv = args->argv;
    o.optstring = "c:hi:I:p:t:Uuw:V:A:";
    o.opterr = 1;
    for (int c; !error && !help && (c = _tbox_getopt(&o)) != -1;)
    {
        const char* bad = NULL; /* a message followed by the usage */
        char line[300];
        switch (c)
        {
        case 'p':
            if (command)
            {
                bad = "-c option and -p option used, only one valid";
                break;
            }
            /* Also marks -p as used, so that a later -c is refused. */
            pid_text = o.optarg;
            if (isNumber(o.optarg))
                s.pid = atoi(o.optarg);
            else
            {
                int rc = 0, found = -1;
                for (int i = 0; i < PCSAMPLE_NAME_TRIES && !get_wait_for_stop(); ++i)
                {
                    rc = _tbox_get_pid_for_name(o.optarg, 0, &found);
                    /* Ends the retries at the first hit. Otherwise the loop goes on until the
                       tries run out or a stop is requested, and rc and found then hold the result
                       of the last look-up. */
                    if (rc == 0 && found != -1)
                        break;
                    if (i + 1 < PCSAMPLE_NAME_TRIES)
                        _tbox_delay(100);
                }
                if (rc != 0)
                {
                    _tbox_printf_err(id, "_tbox_get_pid_for_name returned: %d", rc);
                    error = 1;
                    break;
                }
                s.pid = found;
                if (found != -1)
                    _tbox_printf(id, "pcsample option -p: PidToSniff: %d", found);
            }
            /* A name that was not found arrives here as -1 and gets the same message as a bad
               number. Pid 1 is refused as well. */
            if (s.pid <= 1)
            {
                snprintf(line, sizeof line, "pid/name '%s', is not valid !", o.optarg);
                bad = line;
            }
            break;
        case 'c':
            if (pid_text)
            {
                bad = "-c option and -p option used, only one valid";
                break;
            }
            command = o.optarg;
            _tbox_printf(id, "Command: %s", command);
            break;
        case 't':
            s.tid = atoi(o.optarg);
            if (s.tid <= 0)
            {
                snprintf(line, sizeof line, "tid '%s', is not valid", o.optarg);
                bad = line;
            }
            break;
        case 'w':
        case 'i':
        {
            const int v = atoi(o.optarg);
            if (v <= 0)
            {
                /* a period of 0 would divide by zero */
                snprintf(line, sizeof line,
                         c == 'w' ? "wait-time '%s', is not valid" : "usecond value '%s', is not valid", o.optarg);
                bad = line;
                break;
            }
            timing_given = 1;
            /* Each -w or -i is applied and checked at once, so a combination that yields too few
               interrupts fails at the option that causes it, before later ones are read. */
            error = capacityCheck(&t, pcsample_timing_apply(&t, c, v));
            break;
        }
        case 'I':
            if (atoi(o.optarg) < 0)
            {
                bad = "negative timer IR not allowed";
                break;
            }
            /* fall through */
        case 'A':
        case 'V':
        case 'U':
            _tbox_printf(id, "option -%c has no effect here", c);
            break;
        case 'u':
            break;
        case 'h':
            _tbox_printf(id, "%s", usage);
            help = 1;
            break;
        default:
            _tbox_printf_err(id, "%s", usage);
            error = 1;
        }
        /* Shared end of the cases that set bad. The message may point into line, which lives for
           this iteration only, so it has to be printed here. */
        if (bad)
        {
            _tbox_printf_err(id, "%s", bad);
            _tbox_printf_err(id, "%s", usage);
            error = 1;
        }
    }
    /* Without -w or -i nothing has checked the capacity yet, and a long current clock period may
       leave too few interrupts even for the default time. */
    if (!error && !help && !timing_given)
        error = capacityCheck(&t, t.capacity < PCSAMPLE_MIN_CAPACITY);
    /* A stop that arrived while -p waited for its name skips the sampling, and the tool ends
       without an error. */
    if (!error && !help && !get_wait_for_stop())
        error = run(&s, &t, command);
    release_monitor_data();
    /* The error status comes first and STOPPED follows in either case. The return value is 0 both
       ways, so the status is what tells a failure. */
    if (error)
        _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
    _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
    /* From here on stop_tool() no longer tries to wake this thread, which is about to leave the
       tool. */
    __atomic_store_n(&g_tid, 0, __ATOMIC_RELEASE);
    instance_mapping_remove_entry(tid);
    return 0;
}
