// Robust process-shared read/write lock on futexes (see plat/rwlock.h).
//
// The writer word holds the writer's id while it waits for the readers to
// drain (new readers already stay out: writer preference) and id|kHeld once
// it holds the lock. A process's id is its pid with a tag of its start time
// above: a pid alone names whatever process got it next, and a dead process
// left unreaped still answers kill(pid, 0). A reader holds the lock by owning a slot: it claims a
// free slot first and then checks the writer word, while a writer claims the
// writer word first and then checks the slots; with sequentially consistent
// operations on both sides at least one of them sees the other. Every hold
// is thus one atomic word naming a process, so a process that dies at any
// point leaves nothing that a waiter cannot take back.
#include "plat_kern.hpp"

#include <plat/rwlock.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

constexpr uint32_t kHeld = 0x80000000u;
// Marks a dead writer's hold while one waiter takes it back; above every pid,
// so a waiter that dies in between leaves a word the next one recovers too.
constexpr uint32_t kRecovering = 0xFFFFFFFFu;
constexpr long kSliceNs = 50L * 1000L * 1000L;
constexpr long kNsPerS = 1000L * 1000L * 1000L;

uint32_t ld(const uint32_t* p)
{
    return __atomic_load_n(p, __ATOMIC_SEQ_CST);
}
void st(uint32_t* p, uint32_t v)
{
    __atomic_store_n(p, v, __ATOMIC_SEQ_CST);
}
bool cas(uint32_t* p, uint32_t expected, uint32_t desired)
{
    return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Pids stay below 2^22 (the kernel's limit); bits 22-29 hold the tag. Bit 30
// marks an id without a tag (the start time could not be read), whose
// process is then judged by the pidfd alone; it never goes with tag bits, so
// no id equals kRecovering.
constexpr uint32_t kPidMask = 0x003FFFFFu;
constexpr unsigned kTagShift = 22;
constexpr uint32_t kTagMask = 0xFFu;
constexpr uint32_t kUntagged = 0x40000000u;

// Low bits of the start time of process `pid` in clock ticks since boot, or
// -1 when it cannot be read.
int startTag(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    buf[n] = '\0';
    // The command name may hold spaces and parentheses: fields count from
    // the last ')'; the start time is field 22, the 20th after it.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr)
        return -1;
    for (int field = 0; field < 20; ++field)
    {
        p = std::strchr(p + 1, ' ');
        if (p == nullptr)
            return -1;
    }
    return static_cast<int>(std::strtoull(p + 1, nullptr, 10) & kTagMask);
}

// This process's id; computed again in a forked child. It stays the same for
// the process's life, so that its holds match on release.
uint32_t self()
{
    static uint64_t cached = 0; // pid << 32 | id
    const uint32_t pid = static_cast<uint32_t>(plat_k::self_pid());
    const uint64_t c = __atomic_load_n(&cached, __ATOMIC_RELAXED);
    if (c >> 32 == pid)
        return static_cast<uint32_t>(c);
    const int tag = startTag(static_cast<pid_t>(pid));
    const uint32_t id = (pid & kPidMask) | (tag < 0 ? kUntagged : static_cast<uint32_t>(tag) << kTagShift);
    __atomic_store_n(&cached, static_cast<uint64_t>(pid) << 32 | id, __ATOMIC_RELAXED);
    return id;
}

bool exited(int pidfd)
{
    struct pollfd p = {pidfd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// Whether the process that wrote hold word `w` has ended: a pidfd tells a
// dead process from a live one even before its parent reaps it, and the tag
// tells the writer from a later process that got its pid.
bool gone(uint32_t w)
{
    const uint32_t id = w & ~kHeld;
    if (id == 0 || (id & kPidMask) == (self() & kPidMask))
        return false;
    const int saved = errno;
    bool dead = false;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id & kPidMask), 0u));
    if (fd < 0 && errno == ENOSYS) // a kernel without pidfds: the pid alone
        dead = ::kill(static_cast<pid_t>(id & kPidMask), 0) == -1 && errno == ESRCH;
    else if (fd < 0)
        dead = errno == ESRCH;
    else
    {
        // The tag is read between two looks at the pidfd: the process it
        // names was there throughout, so the tag is its own.
        const int tag = exited(fd) ? -1 : startTag(static_cast<pid_t>(id & kPidMask));
        const bool tagged = (id & kUntagged) == 0;
        dead = exited(fd) || (tagged && tag >= 0 && static_cast<uint32_t>(tag) != (id >> kTagShift & kTagMask));
        ::close(fd);
    }
    errno = saved;
    return dead;
}

long futex(uint32_t* word, int op, uint32_t val, const struct timespec* rel)
{
    return ::syscall(SYS_futex, word, op, val, rel, nullptr, 0);
}

void wake(plat_rwlock_t* l)
{
    __atomic_add_fetch(&l->seq, 1u, __ATOMIC_SEQ_CST);
    if (ld(&l->sleepers) != 0)
        futex(&l->seq, FUTEX_WAKE, INT_MAX, nullptr);
}

int64_t nowNs(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerS + ts.tv_nsec;
}

// Takes back the holds of processes that no longer exist.
void recover(plat_rwlock_t* l)
{
    const uint32_t w = ld(&l->writer);
    if (w != 0 && gone(w) && cas(&l->writer, w, kRecovering))
    {
        if (w & kHeld)
            st(&l->ownerDied, 1u);
        st(&l->writer, 0u);
        wake(l);
    }
    for (uint32_t& slot : l->readers)
    {
        const uint32_t r = ld(&slot);
        if (r != 0 && gone(r) && cas(&slot, r, 0u))
            wake(l);
    }
}

// One wait step of an acquisition that saw seq at `seen` and could not
// proceed. Looks at the holders every 50 ms and sleeps at most that long.
struct Waiter
{
    const struct timespec* abstime;
    int64_t nextCheck = 0;

    // 0 to try again, ETIMEDOUT once the deadline passed.
    int step(plat_rwlock_t* l, uint32_t seen)
    {
        const int64_t mono = nowNs(CLOCK_MONOTONIC);
        if (mono >= nextCheck)
        {
            nextCheck = mono + kSliceNs;
            recover(l);
            if (ld(&l->seq) != seen)
                return 0;
        }
        int64_t slice = kSliceNs;
        if (abstime != nullptr)
        {
            const int64_t left =
                static_cast<int64_t>(abstime->tv_sec) * kNsPerS + abstime->tv_nsec - nowNs(CLOCK_REALTIME);
            if (left <= 0)
                return ETIMEDOUT;
            if (left < slice)
                slice = left;
        }
        const int64_t untilCheck = nextCheck - mono;
        if (untilCheck > 0 && untilCheck < slice)
            slice = untilCheck;
        struct timespec rel = {static_cast<time_t>(slice / kNsPerS), static_cast<long>(slice % kNsPerS)};
        __atomic_add_fetch(&l->sleepers, 1u, __ATOMIC_SEQ_CST);
        futex(&l->seq, FUTEX_WAIT, seen, &rel);
        __atomic_sub_fetch(&l->sleepers, 1u, __ATOMIC_SEQ_CST);
        return 0;
    }
};

// A dead writer's data stays suspect for every reader until the next writer
// has taken the lock: only a writer clears the mark.
int acquired(plat_rwlock_t* l, bool writer)
{
    if (ld(&l->ownerDied) == 0)
        return 0;
    if (!writer)
        return EOWNERDEAD;
    return __atomic_exchange_n(&l->ownerDied, 0u, __ATOMIC_SEQ_CST) != 0 ? EOWNERDEAD : 0;
}

// The threads of one process share its pid, so its slots are
// interchangeable: a release frees any one of them. A reader stepping back
// must free one this way too, since another thread's unlock may already
// have freed the very slot it had claimed.
bool releaseReaderSlot(plat_rwlock_t* l, uint32_t me)
{
    for (uint32_t& slot : l->readers)
    {
        if (ld(&slot) == me && cas(&slot, me, 0u))
            return true;
    }
    return false;
}

bool badTime(const struct timespec* t)
{
    return t == nullptr || t->tv_nsec < 0 || t->tv_nsec >= kNsPerS;
}

int rdlock(plat_rwlock_t* l, const struct timespec* abstime)
{
    const uint32_t me = self();
    Waiter waiter{abstime};
    for (;;)
    {
        const uint32_t seen = ld(&l->seq);
        if (ld(&l->writer) == 0)
        {
            for (uint32_t& slot : l->readers)
            {
                if (ld(&slot) != 0 || !cas(&slot, 0u, me))
                    continue;
                if (ld(&l->writer) == 0)
                    return acquired(l, false);
                // A writer came in meanwhile: step back so that it can drain.
                releaseReaderSlot(l, me);
                wake(l);
                break;
            }
        }
        if (waiter.step(l, seen) == ETIMEDOUT)
            return ETIMEDOUT;
    }
}

int wrlock(plat_rwlock_t* l, const struct timespec* abstime)
{
    const uint32_t me = self();
    Waiter waiter{abstime};
    for (;;)
    {
        const uint32_t seen = ld(&l->seq);
        if (cas(&l->writer, 0u, me))
            break;
        if (waiter.step(l, seen) == ETIMEDOUT)
            return ETIMEDOUT;
    }
    for (;;)
    {
        const uint32_t seen = ld(&l->seq);
        bool readers = false;
        for (const uint32_t& slot : l->readers)
            readers = readers || ld(&slot) != 0;
        if (!readers)
        {
            st(&l->writer, me | kHeld);
            return acquired(l, true);
        }
        if (waiter.step(l, seen) == ETIMEDOUT)
        {
            st(&l->writer, 0u);
            wake(l);
            return ETIMEDOUT;
        }
    }
}

} // namespace

extern "C"
{

    int plat_rwlock_init(plat_rwlock_t* lock)
    {
        if (lock == nullptr)
            return EINVAL;
        st(&lock->writer, 0u);
        st(&lock->seq, 0u);
        st(&lock->sleepers, 0u);
        st(&lock->ownerDied, 0u);
        for (uint32_t& slot : lock->readers)
            st(&slot, 0u);
        return 0;
    }

    int plat_rwlock_destroy(plat_rwlock_t* lock)
    {
        if (lock == nullptr)
            return EINVAL;
        if (ld(&lock->writer) != 0)
            return EBUSY;
        for (const uint32_t& slot : lock->readers)
            if (ld(&slot) != 0)
                return EBUSY;
        return 0;
    }

    int plat_rwlock_rdlock(plat_rwlock_t* lock)
    {
        return lock ? rdlock(lock, nullptr) : EINVAL;
    }

    int plat_rwlock_wrlock(plat_rwlock_t* lock)
    {
        return lock ? wrlock(lock, nullptr) : EINVAL;
    }

    int plat_rwlock_timedrdlock(plat_rwlock_t* lock, const struct timespec* abstime)
    {
        if (lock == nullptr || badTime(abstime))
            return EINVAL;
        return rdlock(lock, abstime);
    }

    int plat_rwlock_timedwrlock(plat_rwlock_t* lock, const struct timespec* abstime)
    {
        if (lock == nullptr || badTime(abstime))
            return EINVAL;
        return wrlock(lock, abstime);
    }

    int plat_rwlock_unlock(plat_rwlock_t* lock)
    {
        if (lock == nullptr)
            return EINVAL;
        const uint32_t me = self();
        if (ld(&lock->writer) == (me | kHeld) && cas(&lock->writer, me | kHeld, 0u))
        {
            wake(lock);
            return 0;
        }
        if (releaseReaderSlot(lock, me))
        {
            wake(lock);
            return 0;
        }
        return EPERM;
    }

} // extern "C"
