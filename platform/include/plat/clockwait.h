/* Waits bounded by a CLOCK_MONOTONIC deadline: mutex lock, semaphore wait and
 * thread join. They are the glibc clock* calls; in a thread-sanitizer build,
 * whose run time does not intercept those, the same waits go through the
 * CLOCK_REALTIME forms it does know (deadline converted at the call), so that
 * it sees the lock, the semaphore hand-over and the join. Needs _GNU_SOURCE. */
#ifndef PLAT_CLOCKWAIT_H
#define PLAT_CLOCKWAIT_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>
#include <time.h>

#if defined(__SANITIZE_THREAD__)
#define PLAT_CLOCKWAIT_REALTIME 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLAT_CLOCKWAIT_REALTIME 1
#endif
#endif

#ifdef PLAT_CLOCKWAIT_REALTIME
/* The CLOCK_REALTIME instant that is as far from now as the monotonic deadline. */
static inline struct timespec plat_clockwait_realtime(const struct timespec* mono)
{
    struct timespec now_mono, rt;
    clock_gettime(CLOCK_MONOTONIC, &now_mono);
    clock_gettime(CLOCK_REALTIME, &rt);
    int64_t left = ((int64_t)mono->tv_sec - (int64_t)now_mono.tv_sec) * 1000000000 +
                   ((int64_t)mono->tv_nsec - (int64_t)now_mono.tv_nsec);
    if (left < 0)
        left = 0;
    int64_t ns = (int64_t)rt.tv_nsec + left % 1000000000;
    rt.tv_sec += (time_t)(left / 1000000000 + ns / 1000000000);
    rt.tv_nsec = (long)(ns % 1000000000);
    return rt;
}
#endif

/* pthread_mutex_clocklock(m, CLOCK_MONOTONIC, deadline): 0 or an error number. */
static inline int plat_mutex_lock_mono(pthread_mutex_t* m, const struct timespec* deadline)
{
#ifdef PLAT_CLOCKWAIT_REALTIME
    struct timespec rt = plat_clockwait_realtime(deadline);
    return pthread_mutex_timedlock(m, &rt);
#else
    return pthread_mutex_clocklock(m, CLOCK_MONOTONIC, deadline);
#endif
}

/* sem_clockwait(s, CLOCK_MONOTONIC, deadline): 0, or -1 with errno. */
static inline int plat_sem_wait_mono(sem_t* s, const struct timespec* deadline)
{
#ifdef PLAT_CLOCKWAIT_REALTIME
    struct timespec rt = plat_clockwait_realtime(deadline);
    return sem_timedwait(s, &rt);
#else
    return sem_clockwait(s, CLOCK_MONOTONIC, deadline);
#endif
}

/* pthread_clockjoin_np(t, value, CLOCK_MONOTONIC, deadline): 0 or an error number. */
static inline int plat_join_mono(pthread_t t, void** value, const struct timespec* deadline)
{
#ifdef PLAT_CLOCKWAIT_REALTIME
    struct timespec rt = plat_clockwait_realtime(deadline);
    return pthread_timedjoin_np(t, value, &rt);
#else
    return pthread_clockjoin_np(t, value, CLOCK_MONOTONIC, deadline);
#endif
}

#endif
