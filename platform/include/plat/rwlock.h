/* A robust read/write lock for shared memory between processes.
 *
 * Exactly 48 bytes; all-zero bytes are an unlocked lock, so a freshly sized
 * shared-memory object needs no initialisation. The uncontended paths make no
 * system call; waiters sleep on process-shared futexes.
 *
 * A waiting writer holds back new readers. Holders are recorded by process id
 * (the writer, and one slot per reader; a reader without a free slot waits).
 * Waiters look at the recorded holders at least every 50 ms: the hold of a
 * process that no longer exists is released, a reader's silently, a writer's
 * so that acquisitions return EOWNERDEAD with the lock held (the data under
 * the lock may be half written): every read acquisition until a writer has
 * taken the lock again, and that writer's acquisition.
 *
 * Results are as pthread's: 0 or an error number. */
#ifndef PLAT_RWLOCK_H
#define PLAT_RWLOCK_H

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define PLAT_RWLOCK_READER_SLOTS 8

    typedef struct plat_rwlock
    {
        /* Inner layout private to plat_rwlock_*; every user shares that code. */
        uint32_t writer;                            /* pid, with the held bit once readers drained */
        uint32_t seq;                               /* futex word: moves on every release */
        uint32_t sleepers;                          /* hint: waiters that may sleep on seq */
        uint32_t ownerDied;                         /* 1 from a dead writer's hold to the next writer */
        uint32_t readers[PLAT_RWLOCK_READER_SLOTS]; /* reader pids, 0 = free */
    } plat_rwlock_t;

#ifdef __cplusplus
    static_assert(sizeof(plat_rwlock_t) == 48, "plat_rwlock_t is 48 bytes");
#else
_Static_assert(sizeof(plat_rwlock_t) == 48, "plat_rwlock_t is 48 bytes");
#endif

#define PLAT_RWLOCK_INITIALIZER                                                                                        \
    {                                                                                                                  \
        0, 0, 0, 0,                                                                                                    \
        {                                                                                                              \
            0, 0, 0, 0, 0, 0, 0, 0                                                                                     \
        }                                                                                                              \
    }

    int plat_rwlock_init(plat_rwlock_t* lock);
    /* EBUSY while held. */
    int plat_rwlock_destroy(plat_rwlock_t* lock);
    /* EOWNERDEAD: acquired, but a writer died holding the lock and no writer
     * has taken it since. */
    int plat_rwlock_rdlock(plat_rwlock_t* lock);
    int plat_rwlock_wrlock(plat_rwlock_t* lock);
    /* abstime: absolute CLOCK_REALTIME deadline; ETIMEDOUT once it passed,
     * EINVAL for a malformed deadline. */
    int plat_rwlock_timedrdlock(plat_rwlock_t* lock, const struct timespec* abstime);
    int plat_rwlock_timedwrlock(plat_rwlock_t* lock, const struct timespec* abstime);
    /* Releases this process's write hold or one of its read holds; EPERM when it
     * holds neither. */
    int plat_rwlock_unlock(plat_rwlock_t* lock);

#ifdef __cplusplus
}
#endif
#endif
