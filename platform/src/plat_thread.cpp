// Thread table (small ids, long names, virtual priorities), kernel time-outs
// armed per thread, and the waits that honour them.
#include "plat_kern.hpp"

#include <plat/clockwait.h>
#include <plat/neutrino.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace plat_k
{

// Gives each thread a small id in a shared table and keeps that id, with any armed time-out, in
// thread-local storage. Threads made here get their entry before they start; others are entered
// the first time they ask for their id. A cached id counts only while its generation equals this
// counter. Arming a time-out stores a monotonic deadline that the same thread's next wait takes
// and clears, whether or not it applies to that kind of wait. The table's mutex guards the
// entries, and self_tid may lock it, so ids are resolved before locking.
std::atomic<unsigned> g_generation{1};

namespace
{
// 0 means not read yet. Threads racing to fill it store the same value, so relaxed order is
// enough.
std::atomic<pid_t> g_pid{0};
}

pid_t self_pid()
{
    pid_t p = g_pid.load(std::memory_order_relaxed);
    if (p == 0)
    {
        p = getpid();
        g_pid.store(p, std::memory_order_relaxed);
    }
    return p;
}

// The child inherits the parent's cached pid, so it has to be replaced there.
void pid_after_fork()
{
    g_pid.store(getpid(), std::memory_order_relaxed);
}

int64_t now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ts_ns(t);
}

namespace
{

// One slot of the table. A joinable thread started here keeps its slot after exit until the join;
// other slots are cleared as their thread ends.
struct ThreadEnt
{
    bool used = false;
    bool created = false; // started by plat_thread_create: kept until joined
    bool exited = false;
    pthread_t handle{};
    pid_t ktid = 0; // the kernel's id, once the thread runs
    char name[PLAT_THREAD_NAME_MAX + 1] = {0};
    // Within 0 to 255; it reaches the kernel only under real-time scheduling.
    int priority = 10;
};

// Never destroyed: threads may still look themselves up at process exit.
std::mutex& g_tmu = *new std::mutex();
// Two entries from the start, so slot 1 is there for the main thread.
std::vector<ThreadEnt>& g_threads = *new std::vector<ThreadEnt>(2); // index = small tid; 0 unused
std::condition_variable& g_tcv = *new std::condition_variable();    // a thread got its kernel id

// A pending time-out: flags holds the wait states it covers, 0 for none, and deadline is in
// CLOCK_MONOTONIC nanoseconds.
struct Armed
{
    unsigned flags = 0;
    int64_t deadline = 0;
};

// The calling thread's own view of its id. gen starts at 0 while g_generation starts at 1, so a
// new thread is not taken for a registered one. The destructor runs at thread exit and gives up
// the slot.
struct ThreadLocal
{
    unsigned gen = 0;
    int tid = 0;
    Armed armed;
    ~ThreadLocal();
};
thread_local ThreadLocal t_self;

bool rt_sched()
{
    // Read once, so later changes to the environment have no effect.
    static const bool rt = []
    {
        const char* s = getenv("PLAT_SCHED");
        return s && strcmp(s, "rt") == 0;
    }();
    return rt;
}

// Needs g_tmu held. Returns the lowest free id from 2 up without marking it, so the caller must
// set used before unlocking. Growing the vector can move the entries, so references to them must
// not be kept across this call.
int alloc_tid_locked()
{
    for (size_t i = 2; i < g_threads.size(); ++i)
        if (!g_threads[i].used)
            return int(i);
    g_threads.emplace_back();
    return int(g_threads.size() - 1);
}

ThreadLocal::~ThreadLocal()
{
    // With an old generation the id may no longer refer to this thread's slot, so the table is
    // left alone.
    if (gen != g_generation.load() || tid <= 0)
        return;
    std::lock_guard<std::mutex> l(g_tmu);
    if (size_t(tid) < g_threads.size())
    {
        ThreadEnt& e = g_threads[tid];
        if (e.created)
            e.exited = true; // the joiner frees it
        else
            e = ThreadEnt();
    }
}

// Set while this thread enters itself in the table, which may allocate: an
// allocator's hook that asks for the thread's id meanwhile (a preload
// library's trace event) gets 0 instead of waiting for the lock it holds.
thread_local bool t_entering = false;

// Returns the cached id without locking when it is current; otherwise enters the thread in the
// table. Must not be called with g_tmu held.
int self_tid()
{
    ThreadLocal& t = t_self;
    if (t.tid > 0 && t.gen == g_generation.load())
        return t.tid;
    if (t_entering)
        return 0;
    t_entering = true;
    std::lock_guard<std::mutex> l(g_tmu);
    int id;
    // On Linux the main thread's kernel id equals the process id; it gets slot 1.
    if (syscall(SYS_gettid) == self_pid())
        id = 1;
    else
        id = alloc_tid_locked();
    ThreadEnt& e = g_threads[id];
    e = ThreadEnt();
    e.used = true;
    e.handle = pthread_self();
    e.ktid = pid_t(syscall(SYS_gettid));
    t.tid = id;
    t.gen = g_generation.load();
    // Registering drops any armed time-out, so arming has to come after it.
    t.armed = Armed();
    t_entering = false;
    return id;
}

// 0 stands for the calling thread. Call it before taking g_tmu, since self_tid may lock that
// mutex.
int resolve(int tid)
{
    return tid == 0 ? self_tid() : tid;
}

// Threads started without a stack size (std::thread, a bare pthread_create)
// get the process's default, which follows RLIMIT_STACK: raise it to the floor
// when a small limit would put it below.
struct DefaultStackFloor
{
    DefaultStackFloor()
    {
        pthread_attr_t a;
        if (pthread_getattr_default_np(&a) != 0)
            return;
        size_t size = 0;
        // A default already at the floor or above is kept.
        if (pthread_attr_getstacksize(&a, &size) == 0 && size < PLAT_THREAD_STACK_FLOOR &&
            pthread_attr_setstacksize(&a, plat_thread_stack_size(size)) == 0)
            pthread_setattr_default_np(&a);
        pthread_attr_destroy(&a);
    }
};
const DefaultStackFloor g_default_stack_floor;

// A copy of the caller's attributes with the stack raised to the floor; false
// when the caller's size is already at it (or cannot be read).
bool raise_stack(const pthread_attr_t* from, pthread_attr_t* to)
{
    // When this returns true, the caller must destroy the copy.
    size_t size = 0;
    if (pthread_attr_getstacksize(from, &size) != 0 || size >= PLAT_THREAD_STACK_FLOOR)
        return false;
    if (pthread_attr_init(to) != 0)
        return false;
    int v = 0;
    if (pthread_attr_getdetachstate(from, &v) == 0)
        pthread_attr_setdetachstate(to, v);
    if (pthread_attr_getinheritsched(from, &v) == 0)
        pthread_attr_setinheritsched(to, v);
    if (pthread_attr_getschedpolicy(from, &v) == 0)
        pthread_attr_setschedpolicy(to, v);
    sched_param sp{};
    if (pthread_attr_getschedparam(from, &sp) == 0)
        pthread_attr_setschedparam(to, &sp);
    if (pthread_attr_getscope(from, &v) == 0)
        pthread_attr_setscope(to, v);
    size_t guard = 0;
    if (pthread_attr_getguardsize(from, &guard) == 0)
        pthread_attr_setguardsize(to, guard);
    sigset_t mask;
    if (pthread_attr_getsigmask_np(from, &mask) == 0)
        pthread_attr_setsigmask_np(to, &mask);
    // Set from the size read above, raised to the floor.
    pthread_attr_setstacksize(to, plat_thread_stack_size(size));
    return true;
}

// Allocated by plat_thread_create and freed by the new thread; if the thread cannot be started,
// the creator frees it.
struct StartArgs
{
    int tid;
    void* (*fn)(void*);
    void* arg;
};

void* thread_start(void* p)
{
    StartArgs a = *static_cast<StartArgs*>(p);
    delete static_cast<StartArgs*>(p);
    // Set before the caller's function runs, otherwise self_tid would give this thread a second
    // slot.
    t_self.tid = a.tid;
    t_self.gen = g_generation.load();
    {
        std::lock_guard<std::mutex> l(g_tmu);
        // Also stored by the creator: either side may get here first, and both write the same
        // handle.
        g_threads[a.tid].handle = pthread_self();
        g_threads[a.tid].ktid = pid_t(syscall(SYS_gettid));
        g_tcv.notify_all();
        // The creator may have named the thread before it began to run. The kernel takes at most
        // 15 characters plus the zero.
        if (g_threads[a.tid].name[0])
        {
            char k[16];
            memcpy(k, g_threads[a.tid].name, 15);
            k[15] = 0;
            pthread_setname_np(pthread_self(), k);
        }
    }
    return a.fn(a.arg);
}

// Does nothing and reports success unless real-time scheduling is on. The priority is clamped to
// the SCHED_RR range, 1 to 99 on Linux, so 0 becomes 1 and 200 becomes 99.
int apply_rt(pthread_t h, int prio)
{
    if (!rt_sched())
        return 0;
    int lo = sched_get_priority_min(SCHED_RR), hi = sched_get_priority_max(SCHED_RR);
    sched_param sp{};
    sp.sched_priority = prio < lo ? lo : (prio > hi ? hi : prio);
    return pthread_setschedparam(h, SCHED_RR, &sp);
}

} // namespace

// Hands over the armed time-out and clears it, so it serves one call. For an unregistered thread
// it returns 0 and leaves deadline_ns unwritten, so callers must test the flags before using the
// deadline.
unsigned take_timeout(int64_t* deadline_ns)
{
    ThreadLocal& t = t_self;
    if (t.gen != g_generation.load())
    {
        self_tid();
        return 0;
    }
    unsigned f = t.armed.flags;
    if (deadline_ns)
        *deadline_ns = t.armed.deadline;
    t.armed = Armed();
    return f;
}

int thread_priority_self()
{
    int id = self_tid();
    std::lock_guard<std::mutex> l(g_tmu);
    return g_threads[id].priority;
}

// Lets the fork handling hold the table still: threads_after_fork unlocks this mutex, so it must
// be locked by the forking thread beforehand.
std::mutex& threads_mutex()
{
    return g_tmu;
}

void threads_after_fork()
{
    // Only the forking thread lives on; it becomes thread 1 of the child.
    g_tmu.unlock(); // taken by the forking thread, which lives on
    // The parent's other threads do not exist in the child, so their entries are dropped.
    g_threads.assign(2, ThreadEnt());
    // Forces self_tid to register anew. The cached pid must already be the child's, or the
    // comparison there fails and this thread gets id 2 instead of 1.
    t_self.gen = 0;
    self_tid();
}

} // namespace plat_k

using namespace plat_k;

extern "C"
{

    int plat__take_timeout(unsigned state, struct timespec* deadline)
    {
        int64_t dl = 0;
        // The time-out is used up even when it does not cover the state asked for.
        unsigned f = take_timeout(&dl);
        if (!(f & state))
            return 0;
        if (deadline)
            *deadline = ns_ts(dl);
        return 1;
    }

    int plat_timer_timeout(clockid_t clock, unsigned flags, const struct plat_sigevent* notify, const uint64_t* ntime,
                           uint64_t* otime)
    {
        (void)notify; // expiry always unblocks the call (SIGEV_UNBLOCK)
        if (clock != CLOCK_MONOTONIC && clock != CLOCK_REALTIME)
        {
            errno = EINVAL;
            return -1;
        }
        // Must come before arming: registration clears the armed time-out, and take_timeout
        // ignores one in an unregistered thread.
        self_tid();
        Armed& a = t_self.armed;
        if (otime)
        {
            // Reports what was left of the previous time-out, 0 if none was armed or its deadline
            // has passed.
            int64_t left = a.flags ? a.deadline - now_ns() : 0;
            *otime = left > 0 ? uint64_t(left) : 0;
        }
        unsigned states = flags & ~PLAT_TIMER_ABSTIME;
        // Either case disarms the pending time-out.
        if (!ntime || states == 0)
        {
            a = Armed();
            return 0;
        }
        int64_t dl;
        if (flags & PLAT_TIMER_ABSTIME)
        {
            dl = int64_t(*ntime);
            if (clock == CLOCK_REALTIME)
            {
                timespec rt;
                clock_gettime(CLOCK_REALTIME, &rt);
                // Moves the deadline to the monotonic clock: at real time 1000 s and monotonic 50
                // s, a deadline of 1005 s becomes 55 s. Later changes to the real-time clock do
                // not shift it.
                dl = dl - ts_ns(rt) + now_ns();
            }
        }
        else
        {
            // Capped at half the range so that adding the current time cannot overflow.
            uint64_t rel = *ntime > uint64_t(INT64_MAX / 2) ? uint64_t(INT64_MAX / 2) : *ntime;
            dl = now_ns() + int64_t(rel);
        }
        a.flags = states;
        a.deadline = dl;
        return 0;
    }

    int plat_mutex_lock(pthread_mutex_t* mutex)
    {
        int64_t dl;
        // A time-out armed for another kind of wait is dropped here, and the lock then waits
        // without limit.
        if (take_timeout(&dl) & PLAT_NTO_TIMEOUT_MUTEX)
        {
            timespec ts = ns_ts(dl);
            return plat_mutex_lock_mono(mutex, &ts);
        }
        return pthread_mutex_lock(mutex);
    }

    int plat_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex)
    {
        int64_t dl;
        if (take_timeout(&dl) & PLAT_NTO_TIMEOUT_CONDVAR)
        {
            timespec ts = ns_ts(dl);
            // Waits on the monotonic clock because armed deadlines are kept in it; the condition
            // variable's own clock does not matter.
            return pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &ts);
        }
        return pthread_cond_wait(cond, mutex);
    }

    int plat_sem_wait(sem_t* sem)
    {
        int64_t dl;
        if (take_timeout(&dl) & PLAT_NTO_TIMEOUT_SEM)
        {
            timespec ts = ns_ts(dl);
            return plat_sem_wait_mono(sem, &ts);
        }
        return sem_wait(sem);
    }

    int plat_thread_create(int* tid, const pthread_attr_t* attr, void* (*fn)(void*), void* arg)
    {
        if (!fn)
            return EINVAL;
        self_tid();
        int detach = PTHREAD_CREATE_JOINABLE;
        if (attr)
            pthread_attr_getdetachstate(attr, &detach);
        int id;
        {
            std::lock_guard<std::mutex> l(g_tmu);
            // The slot is reserved before the thread exists, because thread_start writes to it by
            // this id.
            id = alloc_tid_locked();
            g_threads[id] = ThreadEnt();
            g_threads[id].used = true;
            // A detached thread has no joiner, so its slot is freed when it ends.
            g_threads[id].created = detach == PTHREAD_CREATE_JOINABLE;
        }
        pthread_attr_t raised;
        // Without attributes no copy is needed: the process default was raised to the floor at
        // start-up.
        const bool own_attr = attr && raise_stack(attr, &raised);
        auto* a = new StartArgs{id, fn, arg};
        pthread_t h;
        int rc = pthread_create(&h, own_attr ? &raised : attr, thread_start, a);
        if (own_attr)
            pthread_attr_destroy(&raised);
        if (rc != 0)
        {
            // The thread never started, so its arguments still belong to this call.
            delete a;
            std::lock_guard<std::mutex> l(g_tmu);
            g_threads[id] = ThreadEnt();
            // Wakes anyone waiting for this id's kernel id, which will now not come.
            g_tcv.notify_all();
            return rc;
        }
        {
            std::lock_guard<std::mutex> l(g_tmu);
            // The new thread may not have run yet, and the returned id must already lead to a
            // handle.
            g_threads[id].handle = h;
        }
        if (tid)
            *tid = id;
        return 0;
    }

    size_t plat_thread_stack_size(size_t requested)
    {
        return requested < PLAT_THREAD_STACK_FLOOR ? PLAT_THREAD_STACK_FLOOR : requested;
    }

    int plat_thread_self(void)
    {
        return self_tid();
    }

    pid_t plat__thread_kernel_id(int tid)
    {
        tid = resolve(tid);
        std::unique_lock<std::mutex> l(g_tmu);
        // Checked again after every wake-up, since the slot may be freed and the table may grow
        // during the wait.
        auto known = [&] { return tid > 0 && size_t(tid) < g_threads.size() && g_threads[tid].used; };
        // a thread just created gets its kernel id as it starts
        g_tcv.wait(l, [&] { return !known() || g_threads[tid].ktid != 0 || g_threads[tid].exited; });
        return known() ? g_threads[tid].ktid : 0;
    }

    int plat__thread_detach_self(void)
    {
        const int tid = self_tid();
        {
            std::lock_guard<std::mutex> l(g_tmu);
            // Threads not started by plat_thread_create, and those already detached, get ESRCH.
            if (tid <= 0 || size_t(tid) >= g_threads.size() || !g_threads[tid].used || !g_threads[tid].created)
                return ESRCH;
            // From here the slot is freed at thread exit instead of waiting for a join.
            g_threads[tid].created = false;
        }
        return pthread_detach(pthread_self());
    }

    pthread_t plat_thread_handle(int tid)
    {
        tid = resolve(tid);
        std::lock_guard<std::mutex> l(g_tmu);
        if (tid <= 0 || size_t(tid) >= g_threads.size() || !g_threads[tid].used)
            return pthread_t{};
        return g_threads[tid].handle;
    }

    int plat_thread_set_name(int tid, const char* name)
    {
        if (!name)
            return EINVAL;
        // Too long a name is refused, not cut; the table keeps it whole even where the kernel's
        // copy is shortened.
        if (strlen(name) > PLAT_THREAD_NAME_MAX)
            return E2BIG;
        tid = resolve(tid);
        pthread_t h;
        {
            std::lock_guard<std::mutex> l(g_tmu);
            if (tid <= 0 || size_t(tid) >= g_threads.size() || !g_threads[tid].used || g_threads[tid].exited)
                return ESRCH;
            snprintf(g_threads[tid].name, sizeof g_threads[tid].name, "%s", name);
            h = g_threads[tid].handle;
        }
        // The main thread's kernel name is the process's own (ps, top,
        // /proc/PID/comm): it keeps the program's name.
        if (tid == 1)
            return 0;
        char k[16];
        snprintf(k, sizeof k, "%s", name); // the kernel keeps 15 characters
        pthread_setname_np(h, k);
        return 0;
    }

    int plat_thread_get_name(int tid, char* buf, size_t size)
    {
        if (!buf || size == 0)
            return EINVAL;
        tid = resolve(tid);
        std::lock_guard<std::mutex> l(g_tmu);
        if (tid <= 0 || size_t(tid) >= g_threads.size() || !g_threads[tid].used)
            return ESRCH;
        const char* n = g_threads[tid].name;
        // The zero needs room too: a name of 5 characters needs a buffer of 6.
        if (strlen(n) >= size)
            return ERANGE;
        memcpy(buf, n, strlen(n) + 1);
        return 0;
    }

    int plat_thread_set_priority(int tid, int priority)
    {
        if (priority < 0 || priority > 255)
            return EINVAL;
        tid = resolve(tid);
        pthread_t h;
        {
            std::lock_guard<std::mutex> l(g_tmu);
            if (tid <= 0 || size_t(tid) >= g_threads.size() || !g_threads[tid].used || g_threads[tid].exited)
                return ESRCH;
            // The stored value is the one asked for, not the clamped one, and it stays even if the
            // kernel refuses the change.
            g_threads[tid].priority = priority;
            h = g_threads[tid].handle;
        }
        return apply_rt(h, priority);
    }

    int plat_thread_get_priority(int tid, int* priority)
    {
        if (!priority)
            return EINVAL;
        tid = resolve(tid);
        std::lock_guard<std::mutex> l(g_tmu);
        if (tid <= 0 || size_t(tid) >= g_threads.size() || !g_threads[tid].used)
            return ESRCH;
        *priority = g_threads[tid].priority;
        return 0;
    }

    int plat_thread_join(int tid, void** value)
    {
        int64_t dl;
        // Taken before the checks, so a join that fails early also uses up the time-out.
        unsigned f = take_timeout(&dl);
        pthread_t h;
        {
            std::lock_guard<std::mutex> l(g_tmu);
            // The id is not resolved here, so 0 does not mean the caller and gives ESRCH.
            if (tid <= 0 || size_t(tid) >= g_threads.size() || !g_threads[tid].used || !g_threads[tid].created)
                return ESRCH;
            h = g_threads[tid].handle;
        }
        if (tid == self_tid())
            return EDEADLK;
        int rc;
        if (f & PLAT_NTO_TIMEOUT_JOIN)
        {
            timespec ts = ns_ts(dl);
            rc = plat_join_mono(h, value, &ts);
        }
        else
            rc = pthread_join(h, value);
        // After a time-out or another error the slot stays, so the thread can be joined later.
        if (rc == 0)
        {
            std::lock_guard<std::mutex> l(g_tmu);
            g_threads[tid] = ThreadEnt();
        }
        return rc;
    }

    int plat_thread_destroy(int tid)
    {
        tid = resolve(tid);
        // For the caller itself this does not return; its slot is handled by the thread-local
        // destructor.
        if (tid == self_tid())
            pthread_exit(nullptr);
        pthread_t h;
        {
            std::lock_guard<std::mutex> l(g_tmu);
            if (tid <= 0 || size_t(tid) >= g_threads.size() || !g_threads[tid].used || g_threads[tid].exited)
                return ESRCH;
            h = g_threads[tid].handle;
        }
        // Only requests cancellation. The slot stays until the thread has ended and, if joinable,
        // has been joined.
        return pthread_cancel(h);
    }

} // extern "C"
