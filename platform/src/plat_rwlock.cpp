// Robust process-shared read/write lock on futexes (see plat/rwlock.h).
//
// The writer word holds the writer's pid while it waits for the readers to
// drain (new readers already stay out: writer preference) and pid|kHeld once
// it holds the lock. A reader holds the lock by owning a slot: it claims a
// free slot first and then checks the writer word, while a writer claims the
// writer word first and then checks the slots; with sequentially consistent
// operations on both sides at least one of them sees the other. Every hold
// is thus one atomic word naming a process, so a process that dies at any
// point leaves nothing that a waiter cannot take back.
#include "plat_kern.hpp"

#include <plat/rwlock.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <linux/futex.h>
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

uint32_t self()
{
    return static_cast<uint32_t>(plat_k::self_pid());
}

bool gone(uint32_t pid)
{
    if (pid == 0 || pid == self())
        return false;
    const int saved = errno;
    const bool dead = ::kill(static_cast<pid_t>(pid & ~kHeld), 0) == -1 && errno == ESRCH;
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
bool releaseReaderSlot(plat_rwlock_t* l, uint32_t pid)
{
    for (uint32_t& slot : l->readers)
    {
        if (ld(&slot) == pid && cas(&slot, pid, 0u))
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
    const uint32_t pid = self();
    Waiter waiter{abstime};
    for (;;)
    {
        const uint32_t seen = ld(&l->seq);
        if (ld(&l->writer) == 0)
        {
            for (uint32_t& slot : l->readers)
            {
                if (ld(&slot) != 0 || !cas(&slot, 0u, pid))
                    continue;
                if (ld(&l->writer) == 0)
                    return acquired(l, false);
                // A writer came in meanwhile: step back so that it can drain.
                releaseReaderSlot(l, pid);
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
    const uint32_t pid = self();
    Waiter waiter{abstime};
    for (;;)
    {
        const uint32_t seen = ld(&l->seq);
        if (cas(&l->writer, 0u, pid))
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
            st(&l->writer, pid | kHeld);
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
        const uint32_t pid = self();
        if (ld(&lock->writer) == (pid | kHeld) && cas(&lock->writer, pid | kHeld, 0u))
        {
            wake(lock);
            return 0;
        }
        if (releaseReaderSlot(lock, pid))
        {
            wake(lock);
            return 0;
        }
        return EPERM;
    }

} // extern "C"
