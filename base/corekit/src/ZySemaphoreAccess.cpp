/*
 * Builds a counting semaphore from a mutex, a condition variable and three counters kept in the
 * caller's SEMHANDLE. create() prepares the handle and marks it valid as its last step; lock()
 * picks one of three waits by its time-out, and unlock() raises the count and wakes a waiter if
 * one is registered. Between create() and destroy() the counters are read and changed under the
 * handle's mutex. The waits return a bool with the reason in errno, while unlock() returns the
 * error number itself.
 */
#include <corekit/ZySemaphoreAccess.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZySyslog.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstring>

namespace ZyOSTypes
{
const SEMHANDLE sInvalidSemHandle = {};
}

namespace
{
const char kFile[] = "ZySemaphoreAccess";

void clearCounts(ZyOSTypes::SEMHANDLE& sem)
{
    sem.count = 0;
    sem.maximum = 0;
    sem.waiters = 0;
}

// The count is tested again after each wake-up: a wake-up can be spurious, or another thread can
// take the post before this one has the mutex back. With count 1 and two threads awake, the first
// leaves with count 0 and the second waits again.
bool lockForever(ZyOSTypes::SEMHANDLE& sem)
{
    int rc = pthread_mutex_lock(&sem.mutex);
    if (rc != 0)
    {
        errno = rc;
        return false;
    }
    for (;;)
    {
        if (sem.count > 0)
        {
            --sem.count;
            rc = pthread_mutex_unlock(&sem.mutex);
            errno = rc;
            return rc == 0;
        }
        // Raised while the mutex is held, and pthread_cond_wait releases the mutex only as it
        // starts to wait, so unlock() can't see zero waiters while this thread is about to sleep.
        ++sem.waiters;
        rc = pthread_cond_wait(&sem.cond, &sem.mutex);
        --sem.waiters;
        if (rc != 0)
        {
            pthread_mutex_unlock(&sem.mutex);
            errno = rc;
            return false;
        }
    }
}

// Doesn't block, not even for the mutex: errno is EBUSY if another thread holds the mutex,
// whatever the count is, and EAGAIN if the count was 0.
bool poll(ZyOSTypes::SEMHANDLE& sem)
{
    int rc = pthread_mutex_trylock(&sem.mutex);
    if (rc != 0)
    {
        errno = rc;
        return false;
    }
    bool taken = false;
    int error = 0;
    if (sem.count > 0)
    {
        --sem.count;
        taken = true;
    }
    else
    {
        error = EAGAIN;
    }
    rc = pthread_mutex_unlock(&sem.mutex);
    if (rc != 0)
    {
        taken = false;
        error = rc;
    }
    errno = error;
    return taken;
}

// Waits through the kernel time-out armed for each blocking call, so
// that spurious wake-ups never extend the one deadline.
bool lockTimed(ZyOSTypes::SEMHANDLE& sem, int timeoutMs)
{
    const std::uint64_t deadline = ZyOperatingSystem::calculateKernelTimeout(timeoutMs);
    errno = 0;
    if (deadline == 0 || !ZyOperatingSystem::setKernelTimeout(deadline, ZyOperatingSystem::sTimeoutMutex))
    {
        if (errno != 0)
        {
            return false;
        }
    }
    int rc = plat_mutex_lock(&sem.mutex);
    while (rc == EINTR)
    {
        // Interrupted: the same deadline again.
        ZyOperatingSystem::setKernelTimeout(deadline, ZyOperatingSystem::sTimeoutMutex);
        rc = plat_mutex_lock(&sem.mutex);
    }
    if (rc != 0)
    {
        errno = rc;
        if (rc == EINVAL)
        {
            ZyOperatingSystem::resetKernelTimeout();
        }
        return false;
    }
    bool taken = false;
    bool timedOut = false;
    int error = 0;
    for (;;)
    {
        if (sem.count > 0)
        {
            --sem.count;
            taken = true;
            break;
        }
        ++sem.waiters;
        errno = 0;
        if (!ZyOperatingSystem::setKernelTimeout(deadline, ZyOperatingSystem::sTimeoutMutexCondVar) && errno != 0)
        {
            --sem.waiters;
            error = errno;
            break;
        }
        rc = plat_cond_wait(&sem.cond, &sem.mutex);
        --sem.waiters;
        if (rc == EINTR)
        {
            continue; // re-armed with the same deadline above
        }
        if (rc != 0)
        {
            error = rc;
            timedOut = rc == ETIMEDOUT;
            break;
        }
    }
    // Every armed time-out was consumed by the blocking call right after it.
    rc = pthread_mutex_unlock(&sem.mutex);
    if (rc != 0)
    {
        // A failed unlock replaces success or a time-out as the reported error, but an earlier
        // wait error stays. If the wait failed with EINVAL and the unlock with EPERM, errno ends
        // as EINVAL.
        if (taken || timedOut)
        {
            error = rc;
        }
        taken = false;
    }
    if (error == EINVAL)
    {
        ZyOperatingSystem::resetKernelTimeout();
    }
    errno = taken ? 0 : error;
    return taken;
}
} // namespace

namespace ZySemaphoreAccess
{
// Leaves valid at 0 on each early return, so destroy() on such a handle skips the pthread calls.
// The handle must not be in use, since the pthread objects are initialised in place.
void create(ZyOSTypes::SEMHANDLE& sem, int initial, int maximum, bool processShared)
{
    sem.valid = 0;
    clearCounts(sem);
    if (maximum <= 0)
    {
        doAssert(__LINE__, kFile, "maximum > 0");
        return;
    }
    pthread_mutexattr_t mutexAttr;
    pthread_condattr_t condAttr;
    const int shared = processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE;
    if (pthread_mutexattr_init(&mutexAttr) != 0)
    {
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed initializing mutex/condition attributes.");
        doAssert(__LINE__, kFile, "Failed initializing mutex/condition attributes.");
        return;
    }
    if (pthread_condattr_init(&condAttr) != 0)
    {
        pthread_mutexattr_destroy(&mutexAttr);
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed initializing mutex/condition attributes.");
        doAssert(__LINE__, kFile, "Failed initializing mutex/condition attributes.");
        return;
    }
    if (pthread_mutexattr_setpshared(&mutexAttr, shared) != 0 || pthread_condattr_setpshared(&condAttr, shared) != 0)
    {
        pthread_mutexattr_destroy(&mutexAttr);
        pthread_condattr_destroy(&condAttr);
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed initializing mutex/condition attributes.");
        doAssert(__LINE__, kFile, "Failed initializing mutex/condition attributes.");
        return;
    }
    int rc = pthread_mutex_init(&sem.mutex, &mutexAttr);
    pthread_mutexattr_destroy(&mutexAttr);
    if (rc != 0)
    {
        pthread_condattr_destroy(&condAttr);
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed to create mutex: error=%d", rc);
        doAssert(__LINE__, kFile, "Failed to create mutex");
        return;
    }
    rc = pthread_cond_init(&sem.cond, &condAttr);
    pthread_condattr_destroy(&condAttr);
    if (rc != 0)
    {
        pthread_mutex_destroy(&sem.mutex);
        ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed to create condition variable: error=%d", rc);
        doAssert(__LINE__, kFile, "Failed to create condition variable");
        return;
    }
    // Clamps the start value to 0..maximum: with maximum 3, an initial of 5 becomes 3 and -2
    // becomes 0.
    if (initial < 0)
    {
        initial = 0;
    }
    if (initial > maximum)
    {
        initial = maximum;
    }
    sem.count = static_cast<std::uint32_t>(initial);
    sem.maximum = static_cast<std::uint32_t>(maximum);
    sem.valid = 1;
}

bool lock(ZyOSTypes::SEMHANDLE& sem, int timeoutMs)
{
    if (timeoutMs == -1)
    {
        return lockForever(sem);
    }
    // -1 has been handled, so 0 and the other negative values poll; 250 goes on to the timed wait.
    if (timeoutMs <= 0)
    {
        return poll(sem);
    }
    return lockTimed(sem, timeoutMs);
}

int unlock(ZyOSTypes::SEMHANDLE& sem)
{
    int rc = pthread_mutex_lock(&sem.mutex);
    if (rc != 0)
    {
        return rc;
    }
    if (sem.count >= sem.maximum)
    {
        // Dropped post; the mutex is released all the same.
        return pthread_mutex_unlock(&sem.mutex);
    }
    ++sem.count;
    // Signalled under the mutex: a waiter returns only once it has the mutex
    // again, so the post is done with the semaphore by then and the waiter
    // may destroy it at once (one on its stack goes when its function
    // returns). A signal after the unlock could still write into it.
    const int signalled = sem.waiters > 0 ? pthread_cond_signal(&sem.cond) : 0;
    rc = pthread_mutex_unlock(&sem.mutex);
    return rc != 0 ? rc : signalled;
}

// A second call finds valid at 0 and only clears the counters. Both pthread objects are destroyed
// even if the first fails, and the condition's error is logged in preference to the mutex's. No
// thread may still be in lock() or unlock() on the handle.
void destroy(ZyOSTypes::SEMHANDLE& sem)
{
    if (sem.valid != 0)
    {
        const int condRc = pthread_cond_destroy(&sem.cond);
        const int mutexRc = pthread_mutex_destroy(&sem.mutex);
        const int rc = condRc != 0 ? condRc : mutexRc;
        if (rc != 0)
        {
            ZySyslog::logMsg(0, ZySyslog::CRITICAL, "Failed to destroy semaphore: error=%d", rc);
        }
    }
    sem.valid = 0;
    clearCounts(sem);
}
} // namespace ZySemaphoreAccess
