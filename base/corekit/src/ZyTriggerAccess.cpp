/*
 * Builds triggers on unnamed POSIX semaphores that start at 0, so a wait blocks until the first
 * signal. A signal posts only when the count reads 0, and a successful wait takes one count away
 * again. Waits interrupted by a caught signal (EINTR) are started again. create must come before
 * the other calls and destroy after the last of them.
 */
#include <corekit/ZyTriggerAccess.hpp>

#include <corekit/ZyAssert.hpp>

#include "ZyDeadline.hpp"

#include <plat/clockwait.h>

#include <cerrno>
#include <ctime>

namespace ZyOSTypes
{
const TRIGGER_HANDLE sInvalidTriggerHandle = {};
}

namespace ZyTriggerAccess
{
bool create(ZyOSTypes::TRIGGER_HANDLE& trigger)
{
    return sem_init(&trigger, 0, 0) == 0;
}

bool destroy(ZyOSTypes::TRIGGER_HANDLE& trigger)
{
    return sem_destroy(&trigger) == 0;
}

bool signal(ZyOSTypes::TRIGGER_HANDLE& trigger)
{
    int value = 0;
    if (sem_getvalue(&trigger, &value) != 0)
    {
        return false;
    }
    if (value > 0)
    {
        return true; // one pending signal is all a trigger holds
    }
    return sem_post(&trigger) == 0;
}

bool wait(ZyOSTypes::TRIGGER_HANDLE& trigger)
{
    for (;;)
    {
        if (sem_wait(&trigger) == 0)
        {
            return true;
        }
        if (errno != EINTR)
        {
            return false;
        }
    }
}

// False stands for a time-out as well as a failure, but only the failure raises an assertion.
bool wait(ZyOSTypes::TRIGGER_HANDLE& trigger, int timeoutMs)
{
    const timespec deadline = ZyPrivate::deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
    int rc;
    // A caught signal must neither end the wait early nor move its deadline.
    while ((rc = plat_sem_wait_mono(&trigger, &deadline)) != 0 && errno == EINTR)
    {
    }
    if (rc == 0)
    {
        return true;
    }
    if (errno == ETIMEDOUT)
    {
        return false;
    }
    doAssert(__LINE__, "ZyTriggerAccess", "sem_clockwait failed");
    return false;
}

// Returns 1 if a signal was taken, 0 if none was pending and -1 on an error.
int tryWait(ZyOSTypes::TRIGGER_HANDLE& trigger)
{
    for (;;)
    {
        if (sem_trywait(&trigger) == 0)
        {
            return 1;
        }
        if (errno == EAGAIN)
        {
            return 0;
        }
        if (errno != EINTR)
        {
            return -1;
        }
    }
}
} // namespace ZyTriggerAccess
