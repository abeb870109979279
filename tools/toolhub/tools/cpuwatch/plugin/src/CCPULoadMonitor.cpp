// cpuwatch: the threads that use the CPU most, once, cyclically or on
// trigger, from the CPU times Linux keeps per thread ("schedstat") and per
// CPU ("/proc/stat", the idle entries).
#include "CCPULoadMonitor.h"

#include <plat/neutrino.h>
#include <plat/sched.h>
#include <plat/slog.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{

// These numbers tie set_monitor_data to _tbox_monitor_evaluate: a monitor is found only if its
// item is stored and evaluated under the same list.
constexpr int kToolexitList = 1;
constexpr int kIdleList = 2;
constexpr int kThreadloadList = 3;
constexpr int kBlockingList = 4;
// A process with more threads than this is left out of the list, see refreshClockId.
constexpr int kMaxThreads = 500;

// Linux's thread states by the letter of "stat"; 0 is no state (no watch).
const char* const kStateNames[] = {"",       "RUNNING", "SLEEPING", "DISKWAIT", "STOPPED",
                                   "TRACED", "ZOMBIE",  "DEAD",     "IDLE",     "PARKED"};
constexpr int kStateCount = int(sizeof kStateNames / sizeof kStateNames[0]);

// The result is an index into kStateNames, so both have to change together. An unknown letter
// gives 0, which matches no watch.
int stateOfLetter(char c)
{
    switch (c)
    {
    case 'R':
        return 1;
    case 'S':
        return 2;
    case 'D':
        return 3;
    case 'T':
        return 4;
    case 't':
        return 5;
    case 'Z':
        return 6;
    case 'X':
    case 'x':
        return 7;
    case 'I':
        return 8;
    case 'P':
        return 9;
    default:
        return 0;
    }
}

const char kUsage[] =
    "\nUsage:\n   cpuwatch - display info about top cpu threads\n\n   cpuwatch [options]\n\n"
    "Options:\n"
    "   -a   show adaptive partitioning figures (partition id, partition load); needs -t\n"
    "   -b   proc=<process_name>,tid=<thread_name>,args=<command_line_args_the_process_is_started_with>,\n"
    "        state=<RUNNING|SLEEPING|DISKWAIT|STOPPED|TRACED|ZOMBIE|DEAD|IDLE|PARKED> (or 1 to 9),\n"
    "        block=<blocking_time_in_ms>\n"
    "        watch a thread for a blocking state; repeatable; use together with -t and -z\n"
    "   -c   cyclic mode (default: a single measurement)\n"
    "   -d   delay between outputs in ms (default 3000)\n"
    "   -e   endless mode: cpuwatch will measure if triggered (cpuwatch --tid=2,type=1,data=1)\n"
    "   -h   cpuwatch specific help\n"
    "   --h  toolhub help for controlling cpuwatch\n"
    "   -i   show identifiers\n"
    "   -l   smallest load in %% to show a thread (default 0.1), with -u the smallest cpu time in s\n"
    "   -n   observe only processes with this name; repeatable (the idle figure shows '-')\n"
    "   -p   priority of the tool thread (1 to 63, default 10)\n"
    "   -r   rebuild the thread list after n cycles (default 10)\n"
    "   -u   show only cpu times\n"
    "   -z   show process names\n"
    "   -t   show thread names; a second -t also shows process names\n"
    "\nMonitors:\n"
    "   TriggerItem: idle (only available if -n option is not declared)\n"
    "      TriggerOp: eq, ne, lt, le, gt, ge\n"
    "      TriggerValue: <idle value in %%>\n"
    "      TriggerMode: <once|continued|barrier>\n"
    "   TriggerItem: threadload\n"
    "      TriggerOp: eq, ne, lt, le, gt, ge\n"
    "      TriggerValue: <thread load value in %%>\n"
    "      TriggerMode: <once|continued|barrier>\n"
    "   TriggerItem: blockingthread\n"
    "      TriggerOp: eq\n"
    "      TriggerValue: <process_name>\n"
    "      TriggerMode: <once|continued|barrier>\n"
    "   TriggerItem: toolexit\n"
    "      TriggerOp: eq\n"
    "      TriggerValue: 0\n"
    "      TriggerMode: <once|continued|barrier>\n";

// pid is -1 until the name has been looked up. Later it keeps the last process found, which
// refreshClockIdList tries first.
struct tFilter
{
    int pid;
    char name[TOOLHUB_NAME_MAX];
};

// state is an index into kStateNames and limit is in milliseconds. A pid of 0 marks the empty node
// at the end.
struct tBlockWatch
{
    int pid;
    int tid;
    int state;
    int limit;
};

// Run state shared by the functions of the library.
TZyVector<tFilter> gFilters;
// Set once -n is given. The list then has no idle entries, the idle figure is shown as '-' and the
// idle observer is not called.
int gFilterActive;
TZyVector<tBlockWatch> gWatches; // always ends with an empty node
// Empty strings unless -i is given, so the output formats can print them in either case. snapShot
// also tests the first one to learn whether -i was set.
const char* gLabels[8];
int gShowPartitions;
// Set when at least one partition query succeeded during the last refresh. Those queries run only
// when thread names are on, which is why -a needs -t.
int gPartitionsAvailable;
char gProcessName[TOOLHUB_NAME_MAX];
int gToolId; // atomic: read by host threads

std::mutex gSemaLock; // the semaphore's life against posts from host threads
bool gSemaReady;

// The index is the position that snapShot uses for its columns, so the order must stay as it is.
const char* const kLabelTexts[8] = {
    "tload: ", "total: ", "part_h: ", "part_c: ", "part_d: ", "pload: ", "pid: ", "tid: "};

int toolId()
{
    // Pairs with the release store in plugin_cb_main.
    return __atomic_load_n(&gToolId, __ATOMIC_ACQUIRE);
}

bool stopRequested()
{
    return get_wait_for_stop() != 0;
}

// A small /proc file into buf; its length, or -1.
ssize_t readSmall(const char* path, char* buf, size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // One byte is kept back for the NUL. There is one read, so a longer file is cut at the
    // buffer's end.
    ssize_t n = read(fd, buf, size - 1);
    close(fd);
    if (n < 0)
        return -1;
    buf[n] = '\0';
    return n;
}

bool threadCpuNs(int pid, int tid, uint64_t& ns)
{
    char path[96], buf[128];
    snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", pid, tid);
    if (readSmall(path, buf, sizeof buf) <= 0)
        return false;
    char* end;
    // The first number of schedstat is the time spent on a CPU in nanoseconds. Without any digit
    // end stays at buf, and the result is false.
    ns = strtoull(buf, &end, 10);
    return end != buf;
}

// The state index of a thread, 0 when it cannot be read.
int threadState(int pid, int tid)
{
    char path[96], buf[1024];
    snprintf(path, sizeof path, "/proc/%d/task/%d/stat", pid, tid);
    if (readSmall(path, buf, sizeof buf) <= 0)
        return 0;
    // A thread name may itself contain a ')', so the last one counts. In "12 (a) b) S 1" the
    // letter found two characters after it is S.
    const char* close_paren = strrchr(buf, ')');
    if (!close_paren || close_paren[1] != ' ')
        return 0;
    return stateOfLetter(close_paren[2]);
}

// When the thread last ran, in ms of the scheduler's clock ("se.exec_start").
bool lastRanMs(const char* path, double& ms)
{
    char buf[512];
    if (readSmall(path, buf, sizeof buf) <= 0)
        return false;
    // The entry looks like a name, a colon and a number; the search goes from one to the next and
    // fails if one of them is not there.
    const char* at = strstr(buf, "se.exec_start");
    if (!at || !(at = strchr(at, ':')))
        return false;
    char* end;
    ms = strtod(at + 1, &end);
    return end != at + 1;
}

// Each CPU's idle and iowait time (ns), from "/proc/stat"; the CPU count.
int idleTimes(uint64_t* ns, int max)
{
    FILE* f = fopen("/proc/stat", "re");
    if (!f)
        return 0;
    // The kernel counts these times in clock ticks. With 100 ticks a second one tick is 10,000,000
    // ns, and 100 is also the fallback when sysconf gives no value.
    const long tick = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
    char line[512];
    int n = 0;
    while (fgets(line, sizeof line, f) && n < max)
    {
        unsigned cpu;
        unsigned long long user, nice, sys, idle, iowait;
        if (strncmp(line, "cpu", 3) != 0 ||
            sscanf(line, "cpu%u %llu %llu %llu %llu %llu", &cpu, &user, &nice, &sys, &idle, &iowait) != 6)
            continue;
        ns[n++] = (idle + iowait) * (1000000000ull / uint64_t(tick));
    }
    fclose(f);
    return n;
}
// Size of the arrays that callers of idleTimes keep on the stack, 8 KiB each; idleTimes stops at
// this count.
constexpr int kMaxCpus = 1024;

// At most 63 characters and the NUL, into a field of 64.
void copy63(char* to, const char* from)
{
    // A null or empty source leaves an empty string, and strnlen never looks past the 63rd
    // character.
    const size_t n = from ? strnlen(from, 63) : 0;
    if (n)
        memcpy(to, from, n);
    to[n] = '\0';
}

} // namespace

// ---- observers (null while no monitor of the item is active) ----
extern "C"
{
    void (*idle_observer_func)(float) = nullptr;
    void (*threadload_observer_func)(float) = nullptr;
    void (*blockingthread_observer_func)(const char*) = nullptr;
    void (*toolexit_observer_func)(int) = nullptr;

    static char sProc[] = "proc";
    static char sTid[] = "tid";
    static char sArgs[] = "args";
    static char sState[] = "state";
    static char sBlock[] = "block";
    // The position of a word here is the case number in parseWatch. getsubopt needs the null at
    // the end.
    char* const threadopts[] = {sProc, sTid, sArgs, sState, sBlock, nullptr};
}

namespace
{
struct FloatContext
{
    float value;
};

// A hit as the kit counts it: true, and not a barrier that stays true.
bool willHit(const toolhub_tool_monitor_activate* r, int result)
{
    // A barrier counts only when its condition becomes true. With "idle lt 20", 15 is a hit, and a
    // following 10 is not while last_result is still 1.
    return result == 1 && !(r->mode == TOOLHUB_MODE_BARRIER && r->last_result == 1);
}

int floatTest(const toolhub_tool_monitor_activate* r, void* context)
{
    const float v = static_cast<FloatContext*>(context)->value;
    const int result = _tbox_monitor_compare(double(v), r->op, atof(r->value));
    // The line is printed on a hit only, but the plain result is returned, so the kit still sees a
    // barrier that stays true.
    if (willHit(r, result))
    {
        printf("%s %s: %f\n", "CPUWATCH", r->item, double(v));
        fflush(stdout);
    }
    return result;
}

int textTest(const toolhub_tool_monitor_activate* r, void* context)
{
    const char* text = static_cast<const char*>(context);
    int result;
    if (r->op == TOOLHUB_OP_EQ)
        result = strstr(text, r->value) != nullptr;
    else if (r->op == TOOLHUB_OP_NE)
        result = strstr(text, r->value) == nullptr;
    else
        return -1;
    if (willHit(r, result))
    {
        printf("%s %s: %s\n", "CPUWATCH", "blockingthread", text);
        fflush(stdout);
    }
    return result;
}

int exitTest(const toolhub_tool_monitor_activate* r, void* context)
{
    return _tbox_monitor_compare(double(*static_cast<int*>(context)), r->op, double(atoi(r->value)));
}

void idleObserver(float v)
{
    // The context lives on this stack, so it is valid only during the evaluation.
    FloatContext c{v};
    _tbox_monitor_evaluate(kIdleList, floatTest, &c);
}

void threadloadObserver(float v)
{
    FloatContext c{v};
    _tbox_monitor_evaluate(kThreadloadList, floatTest, &c);
}

void blockingObserver(const char* text)
{
    _tbox_monitor_evaluate(kBlockingList, textTest, const_cast<char*>(text));
}

void toolexitObserver(int v)
{
    _tbox_monitor_evaluate(kToolexitList, exitTest, &v);
}

template <class F> F hook(F* slot)
{
    // Callers load the pointer once, test that copy and call it. Reading the slot twice could find
    // a null after the test, as data_init clears the hooks.
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

template <class F> void setHook(F* slot, F value)
{
    // Release, paired with the load in hook(): a thread that sees the new observer also sees the
    // monitor data stored before it.
    __atomic_store_n(slot, value, __ATOMIC_RELEASE);
}

// Puts the shared state back to its start, before a run and again after it, because it belongs to
// the library and not to the monitor object.
void data_init()
{
    for (const char*& l : gLabels)
        l = "";
    gFilters.clear();
    gFilterActive = 0;
    gWatches.clear();
    // parseWatch fills the last node, so there must be one even before the first -b.
    gWatches.push_back(tBlockWatch{0, 0, 0, 0});
    gShowPartitions = 0;
    gPartitionsAvailable = 0;
    gProcessName[0] = '\0';
    // The casts are needed because the template takes its type from both arguments, and a bare
    // nullptr would not fit.
    setHook(&idle_observer_func, static_cast<void (*)(float)>(nullptr));
    setHook(&threadload_observer_func, static_cast<void (*)(float)>(nullptr));
    setHook(&blockingthread_observer_func, static_cast<void (*)(const char*)>(nullptr));
    setHook(&toolexit_observer_func, static_cast<void (*)(int)>(nullptr));
}

// Returns parseArgs's error code, so that a caller can report and leave in one statement.
int parseError(const char* text)
{
    _tbox_printf_err(toolId(), "[cpuwatch parseArgs] %s", text);
    return 2;
}

// One -b: fills the last (empty) node, then appends a new empty one.
int parseWatch(const char* optarg)
{
    // getsubopt writes NULs into the text it splits, so it works on a copy and argv stays whole.
    std::string copy(optarg);
    char* cursor = &copy[0];
    // This reference is valid only until push_back below, which may move the nodes.
    tBlockWatch& w = gWatches[int(gWatches.size()) - 1];
    // Kept for "args", which narrows a name down to one process. So proc must come before args and
    // must be a name; after "proc=123" it is empty and args is an error.
    std::string procName;
    char line[320];
    while (*cursor)
    {
        char* value = nullptr;
        const int which = getsubopt(&cursor, threadopts, &value);
        if (which < 0)
        {
            snprintf(line, sizeof line, "Invalid Option '%s'", value ? value : "");
            return parseError(line);
        }
        if (!value)
        {
            snprintf(line, sizeof line, "Missing value for '%s'", threadopts[which]);
            return parseError(line);
        }
        switch (which)
        {
        case 0: // proc
        {
            const int pid = atoi(value);
            // A text that starts with a nonzero number is taken as a process id as it stands;
            // anything else is looked up as a name.
            if (pid != 0)
            {
                w.pid = pid;
                break;
            }
            procName = value;
            int found = -1;
            std::string name(value);
            if (_tbox_get_pid_for_name(&name[0], 0, &found) != 0)
            {
                snprintf(line, sizeof line, "parsing proc '%s' error", value);
                return parseError(line);
            }
            w.pid = found;
            break;
        }
        case 1: // tid
            w.tid = atoi(value);
            break;
        case 2: // args
        {
            int found = -1;
            std::string name(procName);
            if (procName.empty() || _tbox_get_pid_for_name_and_args(&name[0], value, 0, &found) != 0)
            {
                snprintf(line, sizeof line, "parsing args '%s' error", value);
                return parseError(line);
            }
            w.pid = found;
            break;
        }
        case 3: // state
        {
            // A number is taken directly. A name is searched from index 1, past the empty entry,
            // and an unknown one leaves 0, which means no watch.
            int state = atoi(value);
            if (state == 0)
                for (int i = 1; i < kStateCount; ++i)
                    if (strcmp(kStateNames[i], value) == 0)
                        state = i;
            w.state = state;
            break;
        }
        default: // block
            w.limit = atoi(value);
            break;
        }
    }
    // Restores the empty last node for the next -b and as the end mark for refreshClockId.
    gWatches.push_back(tBlockWatch{0, 0, 0, 0});
    return 0;
}

int stop_tool(void* arg)
{
    // The flag has to be set before the two wake-ups. A tool thread woken earlier could still read
    // 0, measure once more and then wait again.
    set_wait_for_stop(1);
    _tbox_stop_sleep_delay(int(intptr_t(arg)));
    CCPULoadMonitor::postTrigger();
    return 0;
}

// The running monitor; a trigger holds the lock while it uses it, so the
// tool thread never deletes it under a host thread.
std::mutex gMonitorLock;
CCPULoadMonitor* gMonitor;

void publishMonitor(CCPULoadMonitor* m)
{
    // Clearing the pointer waits for a trigger that is still using the monitor, so the caller may
    // delete it afterwards.
    std::lock_guard<std::mutex> lock(gMonitorLock);
    gMonitor = m;
}

int trigger_tool(void* arg)
{
    auto* t = static_cast<const toolhub_tool_call_trigger*>(arg);
    if (!t)
        return 1;
    // Held during the whole trigger. postTrigger takes gSemaLock inside it, so code that holds
    // gSemaLock must not take this lock.
    std::lock_guard<std::mutex> lock(gMonitorLock);
    if (!gMonitor)
        return trigger_default(arg);
    return gMonitor->trigger(t);
}

int monitor_activate_tool(void* arg)
{
    auto* m = static_cast<toolhub_tool_monitor_activate*>(arg);
    if (!m)
        return 1;
    if (strcmp(m->item, "toolexit") == 0)
    {
        // The data is stored before the hook is set, so that an observer called at once already
        // finds the monitor. The other items keep the same order.
        set_monitor_data(kToolexitList, m);
        setHook(&toolexit_observer_func, toolexitObserver);
        return 0;
    }
    if (strcmp(m->item, "idle") == 0)
    {
        set_monitor_data(kIdleList, m);
        setHook(&idle_observer_func, idleObserver);
        return 0;
    }
    if (strcmp(m->item, "threadload") == 0)
    {
        set_monitor_data(kThreadloadList, m);
        setHook(&threadload_observer_func, threadloadObserver);
        return 0;
    }
    if (strcmp(m->item, "blockingthread") == 0)
    {
        set_monitor_data(kBlockingList, m);
        setHook(&blockingthread_observer_func, blockingObserver);
        return 0;
    }
    _tbox_printf_err(toolId(), "monitor: invalid trigger id (%d)", m->monitor_id);
    // No list took this request over, so it is freed here.
    free(m);
    return 1;
}

} // namespace

// Static, so that stop_tool can post it without a monitor object. gSemaReady tells whether it
// exists at the moment.
sem_t CCPULoadMonitor::mWaitForTriggerSema;

CCPULoadMonitor::CCPULoadMonitor()
    : mCyclic(0), mCycleDelay(3000), mThreadListRefreshRate(10), mProcessNames(0), mThreadNames(0), mPriority(10),
      mCpuTimeOnly(0), mTriggerMode(0), mLoadLimit(0.1f), mLastMeasurement(0)
{
    std::lock_guard<std::mutex> lock(gSemaLock);
    sem_init(&mWaitForTriggerSema, 0, 0);
    gSemaReady = true;
}

CCPULoadMonitor::~CCPULoadMonitor()
{
    std::lock_guard<std::mutex> lock(gSemaLock);
    // Cleared under the lock that postTrigger holds, so a post either comes before the destroy or
    // is dropped.
    gSemaReady = false;
    sem_destroy(&mWaitForTriggerSema);
}

void CCPULoadMonitor::postTrigger()
{
    std::lock_guard<std::mutex> lock(gSemaLock);
    // A stop can arrive before the monitor is built or after it is gone; then there is nothing to
    // wake.
    if (gSemaReady)
        sem_post(&mWaitForTriggerSema);
}

// Returns 0 to run, 1 when only the help was asked for, and 2 on an error. plugin_cb_main chooses
// the reported status by these values.
int CCPULoadMonitor::parseArgs(int argc, char** argv)
{
    toolhub_getopt_state o;
    memset(&o, 0, sizeof o);
    o.argc = argc;
    o.argv = argv;
    o.optstring = "ab:cd:ehil:n:p:r:utz";
    o.opterr = 1;
    for (int c; (c = _tbox_getopt(&o)) != -1;)
    {
        switch (c)
        {
        case 'a':
            gShowPartitions = 1;
            break;
        case 'b':
            if (parseWatch(o.optarg) != 0)
                return 2;
            break;
        case 'c':
            mCyclic = 1;
            break;
        case 'd':
            mCycleDelay = atoi(o.optarg);
            // atoi gives 0 for a text without a number, so such input is refused here too, as it
            // is for -p and -r.
            if (mCycleDelay <= 0)
                return parseError("mCycleDelay <= 0");
            break;
        case 'e':
            mTriggerMode = 1;
            break;
        case 'h':
            _tbox_printf(toolId(), "%s", kUsage);
            return 1;
        case 'i':
            for (int i = 0; i < 8; ++i)
                gLabels[i] = kLabelTexts[i];
            break;
        case 'l':
            mLoadLimit = float(atof(o.optarg));
            // 0 is allowed and hides nothing. The limit is a load in percent, or seconds of CPU
            // time with -u.
            if (mLoadLimit < 0.0f)
                return parseError("mLoadLimit < 0.0");
            break;
        case 'n':
        {
            tFilter f;
            // The lookup waits for the first refresh, so the process need not run yet when the
            // options are read.
            f.pid = -1;
            snprintf(f.name, sizeof f.name, "%s", o.optarg);
            gFilters.push_back(f);
            gFilterActive = 1;
            break;
        }
        case 'p':
            mPriority = atoi(o.optarg);
            if (mPriority <= 0 || mPriority > 63)
                return parseError("mPriority <= 0 or > 63");
            break;
        case 'r':
            mThreadListRefreshRate = atoi(o.optarg);
            // The rate is a divisor in doMonitoring, so it must not be 0.
            if (mThreadListRefreshRate <= 0)
                return parseError("mThreadListRefreshRate <= 0");
            break;
        case 'u':
            mCpuTimeOnly = 1;
            break;
        case 't':
            // The old count is tested: the first -t turns on thread names only, a second one
            // process names as well.
            if (mThreadNames++ > 0)
                ++mProcessNames;
            break;
        case 'z':
            ++mProcessNames;
            break;
        default:
            _tbox_printf(toolId(), "%s", kUsage);
            return 2;
        }
    }
    return 0;
}

// Runs on a host thread while trigger_tool holds gMonitorLock; the tool thread goes on measuring
// meanwhile.
int CCPULoadMonitor::trigger(const toolhub_tool_call_trigger* t)
{
    const int id = toolId();
    switch (t->command_id)
    {
    case 0:
        _tbox_printf(id, "call 'cpuwatch --h' to get trigger help");
        return 0;
    case 1:
    {
        if (t->data_type != 1)
        {
            _tbox_printf_err(id, "trigger: invalid data type (%d)", t->data_type);
            return 1;
        }
        // The data field may be filled to its last byte without a NUL, so it is copied into a
        // buffer one byte longer.
        char text[sizeof t->data + 1];
        memcpy(text, t->data, sizeof t->data);
        text[sizeof t->data] = '\0';
        const int ms = atoi(text);
        if (ms <= 0) // a delay of 0 would spin the tool thread
        {
            _tbox_printf_err(id, "trigger: invalid delay (%s)", text);
            return 1;
        }
        // Atomic because the tool thread reads it before each delay. A delay already running keeps
        // its old length.
        __atomic_store_n(&mCycleDelay, ms, __ATOMIC_RELEASE);
        return 0;
    }
    case 2:
        // Without -e no thread waits on the semaphore, so a post would have no effect; the caller
        // is told instead.
        if (__atomic_load_n(&mTriggerMode, __ATOMIC_ACQUIRE))
            postTrigger();
        else
            _tbox_printf_err(id, "trigger: not in trigger mode! Use option '-e'!");
        return 0;
    default:
        _tbox_printf_err(id, "trigger: invalid command id (%d), call 'cpuwatch --h' to get trigger help",
                         t->command_id);
        return 1;
    }
}

// Returns 0 at a normal end, 1 or 0 after a stop, and 2 on an error; plugin_cb_main reports only
// the 2.
int CCPULoadMonitor::doMonitoring()
{
    const int id = toolId();
    // A refused priority is reported, and the run goes on with the old one.
    if (plat_thread_set_priority(plat_thread_self(), mPriority) != 0)
        _tbox_printf_err(id, "%s", strerror(errno));
    int rc = refreshClockIdList();
    if (rc != 0)
        return rc;
    if (mTriggerMode)
    {
        // The first trigger only takes the base values, and each later one prints the loads since
        // the trigger before it. The third trigger therefore reports "triggered measure 2 done".
        // The thread list is not rebuilt in this mode.
        int wakeups = 0;
        while (!stopRequested())
        {
            if (sem_wait(&mWaitForTriggerSema) != 0)
            {
                if (errno == EINTR)
                    continue; // the stop's wake-up signal
                return 2;
            }
            // stop_tool posts the same semaphore, so a wake-up need not be a trigger.
            if (stopRequested())
                break;
            ++wakeups;
            if (wakeups == 1)
            {
                rc = startMeasurement();
                if (rc == 0)
                    _tbox_printf(id, "triggered measure start done");
            }
            else
            {
                rc = snapShot();
                if (rc == 0)
                    _tbox_printf(id, "triggered measure %d done", wakeups - 1);
            }
            if (rc != 0)
                return rc;
        }
        return 0;
    }
    rc = startMeasurement();
    if (rc != 0)
        return rc;
    for (int snapshots = 0;;)
    {
        // CPU times are totals and need no interval, so with -u the first output comes without a
        // delay. A nonzero result of the delay ends the run.
        if (!(mCpuTimeOnly && snapshots == 0) && _tbox_delay(unsigned(__atomic_load_n(&mCycleDelay, __ATOMIC_ACQUIRE))))
            return 0;
        if (stopRequested())
            return 0;
        rc = snapShot();
        if (rc != 0)
            return rc;
        // With the default of 10 the list is rebuilt after snapshots 10, 20 and so on. New entries
        // have a cpuTime of 0, so without a new start their whole CPU time since their creation
        // would count as load of the next interval.
        if (++snapshots % mThreadListRefreshRate == 0)
        {
            rc = refreshClockIdList();
            if (rc == 0)
                rc = startMeasurement();
            if (rc != 0)
                return rc;
        }
        if (!mCyclic)
            return 0;
    }
}

void CCPULoadMonitor::addIdleEntries()
{
    uint64_t idle[kMaxCpus];
    const int cpus = idleTimes(idle, kMaxCpus);
    for (int c = 0; c < cpus; ++c)
    {
        tFullThreadInfo e;
        memset(&e, 0, sizeof e);
        // A pid of 0 marks an idle entry for readCpu and snapShot. clockId is its index in the
        // array that idleTimes fills, and it stays right when the list is sorted.
        e.pid = 0;
        e.tid = c + 1;
        e.schedFirst = e.partitionId = -1;
        e.clockId = c;
        copy63(e.threadName, "IDLE");
        copy63(e.processName, "kernel");
        mThreads.push_back(e);
    }
}

int CCPULoadMonitor::refreshClockIdList()
{
    mThreads.clear();
    // refreshClockId sets it again as soon as a partition query succeeds.
    gPartitionsAvailable = 0;
    if (!gFilterActive)
    {
        addIdleEntries();
        DIR* d = opendir("/proc");
        // Without /proc the list holds just the idle entries, and that is not treated as an error.
        if (!d)
            return 0;
        int rc = 0;
        while (dirent* de = readdir(d))
        {
            if (stopRequested())
            {
                // Leaves the loop instead of returning, so that the directory is closed.
                rc = 1;
                break;
            }
            char* end;
            const long pid = strtol(de->d_name, &end, 10);
            // Only names that are numbers throughout are processes; "self" or "stat" stop strtol
            // at a letter.
            if (*end != '\0' || pid <= 0 || pid > INT_MAX)
                continue;
            _tbox_get_name_for_pid(int(pid), 0, gProcessName);
            const int r = refreshClockId(int(pid), gProcessName);
            // 1 is a stop and 2 an error, and both end the scan. A 4 concerns this process alone,
            // so the next one follows.
            if (r == 1 || r == 2)
            {
                rc = r;
                break;
            }
        }
        closedir(d);
        return rc;
    }
    for (int i = 0; i < int(gFilters.size()); ++i)
    {
        if (stopRequested())
            return 1;
        tFilter& f = gFilters[i];
        // The first attempt uses the process id known from the last refresh. If that process
        // cannot be listed (4), the second looks the name up again, which finds a restarted
        // process under its new id.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (f.pid == -1 || attempt > 0)
            {
                std::string name(f.name);
                if (_tbox_get_pid_for_name(&name[0], 0, &f.pid) != 0)
                {
                    _tbox_plugin_status(toolId(), TOOLHUB_STATUS_ERROR);
                    _tbox_plugin_status(toolId(), TOOLHUB_STATUS_STOPPED);
                    return 0;
                }
            }
            // No process has this name now. The filter stays and is looked up again at the next
            // refresh.
            if (f.pid == -1)
                break;
            const int r = refreshClockId(f.pid, f.name);
            if (r == 1 || r == 2)
                return r;
            if (r != 4)
                break;
        }
    }
    return 0;
}

// Appends one process's threads to mThreads. Returns 0 when done, 1 on a stop, 2 on an error, and
// 4 when the process is gone or cannot be listed.
int CCPULoadMonitor::refreshClockId(int pid, const char* processName)
{
    int highest = 0, count = 0;
    const int rc = _tbox_get_number_of_threads(pid, &highest, &count);
    if (rc == ENOENT || rc == ESRCH)
        return 4; // gone while we looked
    if (rc != 0)
    {
        plat_slogf(0xa04e22, PLAT_SLOG_ERROR,
                   "[cpuwatch refreshClockIdList] tbox_get_number_of_threads returned error");
        return 2;
    }
    if (count > kMaxThreads || highest <= 0)
    {
        if (count > kMaxThreads)
            plat_slogf(0xa04e22, PLAT_SLOG_ERROR,
                       "[cpuwatch refreshClockIdList] maxThreadID out of range (1-499) for pid %d top tid %d", pid,
                       count);
        return 4;
    }
    char dir[64];
    snprintf(dir, sizeof dir, "/proc/%d/task", pid);
    DIR* d = opendir(dir);
    if (!d)
        return 4;
    // Threads can start between the count above and this listing, so the loop checks the bound
    // itself.
    int tids[kMaxThreads + 1];
    int n = 0;
    while (dirent* de = readdir(d))
    {
        // "." and ".." give 0 and are skipped.
        const int tid = atoi(de->d_name);
        if (tid > 0 && n <= kMaxThreads)
            tids[n++] = tid;
    }
    closedir(d);
    // readdir promises no order, so the ids are sorted to add the threads in ascending order.
    std::sort(tids, tids + n);
    for (int i = 0; i < n; ++i)
    {
        if (stopRequested())
            return 1;
        const int tid = tids[i];
        tFullThreadInfo e;
        memset(&e, 0, sizeof e);
        uint64_t ns;
        // The thread may have ended since the listing; without a CPU time it gets no entry.
        if (!threadCpuNs(pid, tid, ns))
            continue; // no clock
        e.pid = pid;
        e.tid = tid;
        e.clockId = tid;
        // -1 means no partition known; updatePartitionLoads passes over such threads.
        e.schedFirst = e.partitionId = e.status = -1;
        if (mThreadNames)
        {
            char path[96], buf[80];
            snprintf(path, sizeof path, "/proc/%d/task/%d/comm", pid, tid);
            if (readSmall(path, buf, sizeof buf) > 0)
            {
                // The kernel ends the name with a newline, which would break the output line.
                buf[strcspn(buf, "\n")] = '\0';
                copy63(e.threadName, buf);
            }
            if (gShowPartitions)
            {
                plat_aps_thread_parms q = {pid, tid, -1, 0};
                if (plat_sched_ctl(PLAT_SCHED_APS_QUERY_THREAD, &q, sizeof q) == 0)
                {
                    e.schedFirst = q.critical;
                    e.partitionId = q.id;
                    e.status = threadState(pid, tid);
                    gPartitionsAvailable = 1;
                }
            }
        }
        copy63(e.processName, processName);
        // Stops at the empty node at the end of the list. If two watches name the same thread, the
        // first one counts.
        for (int w = 0; w < int(gWatches.size()) && gWatches[w].pid > 0; ++w)
            if (gWatches[w].pid == pid && gWatches[w].tid == tid)
            {
                e.blockState = gWatches[w].state;
                e.blockLimit = gWatches[w].limit;
                break;
            }
        mThreads.push_back(e);
    }
    return 0;
}

bool CCPULoadMonitor::readCpu(const tFullThreadInfo& e, const uint64_t* idleNs, int cpus, uint64_t& ns) const
{
    if (e.clockId < 0)
        return false;
    if (e.pid == 0)
    {
        // There can be fewer CPU times now than when the list was built; such an entry counts as
        // unreadable.
        if (e.clockId >= cpus)
            return false;
        ns = idleNs[e.clockId];
        return true;
    }
    return threadCpuNs(e.pid, e.tid, ns);
}

// Gives each thread the load of its partition. A partition is queried once per pass however many
// threads it has, so they show the same figure. An interval of 0 only stores the base values.
void CCPULoadMonitor::updatePartitionLoads(uint64_t intervalNs)
{
    TZyVector<float> loads;
    TZyVector<char> done;
    for (int i = 0; i < int(mThreads.size()); ++i)
    {
        tFullThreadInfo& e = mThreads[i];
        const int p = e.partitionId;
        if (p < 0)
            continue;
        // UINT64_MAX stands for "no base yet", so a partition first seen now shows 0 instead of
        // its whole run time.
        if (int(mPartitionBase.size()) <= p)
            mPartitionBase.resize(p + 1, UINT64_MAX);
        if (int(done.size()) <= p)
        {
            done.resize(p + 1, 0);
            loads.resize(p + 1, 0.0f);
        }
        if (!done[p])
        {
            done[p] = 1;
            plat_aps_partition_stats s = {p, 0, 0};
            if (plat_sched_ctl(PLAT_SCHED_APS_PARTITION_STATS, &s, sizeof s) == 0)
            {
                uint64_t& base = mPartitionBase[p];
                // With a base of 2,000,000,000 ns, a run time of 2,300,000,000 ns and an interval
                // of 1,000,000,000 ns the load is 30 percent. A run time below the base leaves it
                // at 0.
                if (intervalNs > 0 && base != UINT64_MAX && s.run_time_ns >= base)
                    loads[p] = float(double(s.run_time_ns - base) * 100.0 / double(intervalNs));
                base = s.run_time_ns;
            }
        }
        e.partitionLoad = loads[p];
    }
}

// Takes the base values that the next snapShot subtracts. It has to run after a refresh and before
// the first snapshot.
int CCPULoadMonitor::startMeasurement()
{
    timespec ts;
    // The monotonic clock does not jump when the system time is set, which would distort the
    // interval.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    mLastMeasurement = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    uint64_t idle[kMaxCpus];
    const int cpus = idleTimes(idle, kMaxCpus);
    for (int i = 0; i < int(mThreads.size()); ++i)
    {
        if (stopRequested())
            return 1;
        uint64_t ns;
        if (readCpu(mThreads[i], idle, cpus, ns))
            mThreads[i].cpuTime = ns;
    }
    mPartitionBase.clear();
    if (gShowPartitions && gPartitionsAvailable)
        updatePartitionLoads(0);
    return 0;
}

void CCPULoadMonitor::remark(const tFullThreadInfo& e, char* out, size_t size) const
{
    out[0] = '\0';
    // Leaves the note empty unless the thread is in the watched state right now; the caller takes
    // an empty note as "not blocking".
    if (e.blockState <= 0 || threadState(e.pid, e.tid) != e.blockState)
        return;
    char path[96];
    snprintf(path, sizeof path, "/proc/%d/task/%d/sched", e.pid, e.tid);
    double then, now;
    // "now" on the same clock: when this thread, which runs, last ran
    if (!lastRanMs(path, then) || !lastRanMs("/proc/thread-self/sched", now))
        return;
    // If the thread last ran at 1000 ms and the clock stands at 4500 ms, it has been blocked for
    // 3500 ms, which a limit of 3000 reports.
    const double blocked = now - then;
    if (blocked > double(e.blockLimit) && e.blockState < kStateCount)
        snprintf(out, size, " --> blocking in state '%s' for %d msec", kStateNames[e.blockState], int(blocked));
}

// Works in two passes: the first computes the loads for the whole list, then the list is sorted
// and the second prints it. Returns 1 when a stop comes in between.
int CCPULoadMonitor::snapShot()
{
    if (mThreads.empty())
        return 0;
    const int id = toolId();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t now = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    const uint64_t interval = now - mLastMeasurement;
    uint64_t idle[kMaxCpus];
    const int cpus = idleTimes(idle, kMaxCpus);
    float idleFigure = 0.0f;
    for (int i = 0; i < int(mThreads.size()); ++i)
    {
        if (stopRequested())
            return 1;
        tFullThreadInfo& e = mThreads[i];
        uint64_t ns;
        if (!readCpu(e, idle, cpus, ns))
        {
            // The thread has probably ended. Its entry stays until the next refresh but must not
            // keep showing the old load.
            e.load = 0.0f;
            e.totalCpuMs = 0;
            continue;
        }
        if (!mCpuTimeOnly)
        {
            if (ns < e.cpuTime || interval == 0)
                e.load = 0.0f; // another thread under a reused id
            else
            {
                // 500 ms of CPU time in an interval of 2000 ms gives 25 percent. One thread uses
                // one CPU at a time, hence the cap at 100.
                e.load = float(double(ns - e.cpuTime) * 100.0 / double(interval));
                // reading the clocks after the time stamp can add a little
                if (e.load > 100.0f)
                    e.load = 100.0f;
            }
        }
        e.totalCpuMs = ns / 1000000u;
        // This is the sum over the idle entries and not their mean, so it can exceed 100 on a
        // machine with several CPUs.
        if (e.pid == 0)
            idleFigure += e.load;
        // The base for the next snapshot.
        e.cpuTime = ns;
    }
    if (gShowPartitions && gPartitionsAvailable)
        updatePartitionLoads(interval);
    if (!gFilterActive)
        if (auto f = hook(&idle_observer_func))
            f(idleFigure);

    // The time of day fields come from the monotonic clock: 3,723,004 ms is shown as 1:02:03,004.
    const uint64_t t = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    const int h = int(t / 3600000u), m = int(t / 60000u % 60u), s = int(t / 1000u % 60u), ms = int(t % 1000u);
    const char* stamp = gLabels[0][0] ? "time (monotonic): " : "";
    if (gFilterActive)
        _tbox_printf(id, "%s%d:%02d:%02d,%03d idle: - accountingtime: %llu", stamp, h, m, s, ms,
                     (unsigned long long)(interval / 1000000u));
    else
        _tbox_printf(id, "%s%d:%02d:%02d,%03d idle: %.2f accountingtime: %llu", stamp, h, m, s, ms, double(idleFigure),
                     (unsigned long long)(interval / 1000000u));
    // Uses the stamp taken at the start, before the CPU times were read, so that successive
    // intervals join without a gap.
    mLastMeasurement = now;
    cpuwatchSortThreads(mThreads);

    for (int i = 0; i < int(mThreads.size()); ++i)
    {
        if (stopRequested())
            return 1;
        const tFullThreadInfo& e = mThreads[i];
        // With -u the limit is in seconds: 0.1 shows threads from 100 ms on.
        const bool shownByTime = mCpuTimeOnly && double(e.totalCpuMs) >= double(mLoadLimit) * 1000.0;
        // A thread with a watch is listed however small its load is, since a blocked thread uses
        // hardly any CPU and would be hidden otherwise.
        if (!shownByTime && (mCpuTimeOnly || e.load < mLoadLimit) && e.blockState == 0)
            continue;
        const char* proc = mProcessNames ? e.processName : "";
        const char* thread = mThreadNames ? (e.pid == 0 ? "IDLE" : e.threadName) : "";
        const char* sep = mProcessNames && mThreadNames ? " - " : "";
        // The separator goes too, so that no " - " is left behind the process name.
        if (strcmp(thread, "no name") == 0)
            thread = sep = "";
        // Called for the listed entries only, so a threadload monitor does not see a load that the
        // filter above has hidden.
        if (auto f = hook(&threadload_observer_func))
            f(e.load);
        char note[101];
        remark(e, note, sizeof note);
        const double cpuSeconds = double(e.totalCpuMs) / 1000.0;
        if (mCpuTimeOnly)
            _tbox_printf(id, "%s(%7.3f) %s%7d %s%3d %s%s%s%s", gLabels[1], cpuSeconds, gLabels[6], e.pid, gLabels[7],
                         e.tid, proc, sep, thread, note);
        else if (gShowPartitions && gPartitionsAvailable && mThreadNames)
            _tbox_printf(id, "%s%6.2f %s(%7.1f) %s%d %s%6.2f %s%7d %s%3d %s%s%s%s", gLabels[0], double(e.load),
                         gLabels[1], cpuSeconds, gLabels[3], e.partitionId, gLabels[5], double(e.partitionLoad),
                         gLabels[6], e.pid, gLabels[7], e.tid, proc, sep, thread, note);
        else
            _tbox_printf(id, "%s%6.2f %s(%7.1f) %s%7d %s%3d %s%s%s%s", gLabels[0], double(e.load), gLabels[1],
                         cpuSeconds, gLabels[6], e.pid, gLabels[7], e.tid, proc, sep, thread, note);
        // The observer gets the process name, which is empty unless process names are on. That is
        // why the usage asks for -z with -b.
        if (note[0])
            if (auto f = hook(&blockingthread_observer_func))
                f(proc);
    }
    return 0;
}

extern "C"
{
    const char* get_tool_usage(void)
    {
        return kUsage;
    }

    int plugin_cb_main(toolhub_plugin_args* args)
    {
        const int tid = toolhub_plugin_begin(args, "cpuwatch_main");
        // Must come before the callbacks are set, because it clears the hooks that a monitor
        // request installs.
        data_init();
        const int id = get_own_tool_id();
        __atomic_store_n(&gToolId, id, __ATOMIC_RELEASE);
        set_tool_callback_func(0, stop_tool);
        set_tool_callback_func(1, trigger_tool);
        set_tool_callback_func(2, monitor_activate_tool);
        set_wait_for_stop(0);
        // parsed and reachable by triggers before it says it runs: a client
        // that triggers once it sees "running" reaches the trigger mode
        auto* monitor = new CCPULoadMonitor;
        const int parsed = monitor->parseArgs(args->argc, args->argv);
        publishMonitor(monitor);
        // When only the help was shown, neither status is reported, and the run goes straight on
        // to STOPPED.
        if (parsed == 2)
            _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        else if (parsed == 0)
        {
            _tbox_plugin_status(id, TOOLHUB_STATUS_RUNNING);
            if (monitor->doMonitoring() == 2)
                _tbox_plugin_status(id, TOOLHUB_STATUS_ERROR);
        }
        // Taken back before the delete, so a trigger arriving now gets trigger_default instead of
        // a deleted object.
        publishMonitor(nullptr);
        delete monitor; // destroys the trigger semaphore
        gFilters.clear();
        // Has to run before data_init clears the hook and release_monitor_data drops the monitors
        // it evaluates. The value passed is 0 even after an error.
        if (auto f = hook(&toolexit_observer_func))
            f(0);
        data_init();
        release_monitor_data();
        // Reported after the cleanup, so that a client that sees it finds the shared state already
        // reset.
        _tbox_plugin_status(id, TOOLHUB_STATUS_STOPPED);
        instance_mapping_remove_entry(tid);
        return 0;
    }
}
