/*
 * Creates, locks and destroys pthread mutexes in storage that the caller provides. create() has to
 * come first, and destroy() last, once nobody holds the mutex. A mutex that cannot be created or
 * destroyed is logged and asserted, while lock() reports its outcome as a bool.
 */
#include <corekit/ZyMutexAccess.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZySyslog.hpp>

#include "ZyDeadline.hpp"

#include <plat/clockwait.h>

#include <cerrno>
#include <ctime>

namespace ZyMutexAccess
{
void create(pthread_mutex_t& mutex, bool unlocked, bool processShared, bool recursive)
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed tpthread_mutexattr_init: error=%d", rc);
    }
    rc = pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    if (rc != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed pthread_mutexattr_setrecursive: error=%d Recursive: %d", rc,
                         recursive ? 1 : 0);
    }
    rc = pthread_mutexattr_setpshared(&attr, processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    if (rc != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed pthread_mutexattr_setpshared: error=%d shareable: %d", rc,
                         processShared ? 1 : 0);
    }
    rc = pthread_mutex_init(&mutex, &attr);
    // The attributes are no longer needed once the mutex is initialised; rc still holds the result
    // of pthread_mutex_init().
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed to create mutex: error=%d", rc);
        doAssert(__LINE__, "ZyMutexAccess", "Failed to create mutex");
        return;
    }
    // The calling thread then owns the new mutex and has to unlock it.
    if (!unlocked)
    {
        pthread_mutex_lock(&mutex);
    }
}

// A timeout of -1 waits without limit, 0 tries once, and a positive value waits that many
// milliseconds. False covers a timeout and an error alike.
bool lock(pthread_mutex_t& mutex, int timeoutMs)
{
    if (timeoutMs == -1)
    {
        return pthread_mutex_lock(&mutex) == 0;
    }
    if (timeoutMs == 0)
    {
        return pthread_mutex_trylock(&mutex) == 0;
    }
    const int savedErrno = errno;
    // The deadline is absolute and on the monotonic clock, so setting the wall clock does not
    // change the wait.
    const timespec deadline = ZyPrivate::deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    const int rc = plat_mutex_lock_mono(&mutex, &deadline);
    // The timed path leaves the caller's errno as it was.
    errno = savedErrno;
    return rc == 0;
}

void destroy(pthread_mutex_t& mutex)
{
    const int rc = pthread_mutex_destroy(&mutex);
    if (rc != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed to destroy mutex: error=%d", rc);
        doAssert(__LINE__, "ZyMutexAccess", "Failed to destroy mutex");
    }
}
} // namespace ZyMutexAccess
