#include <corekit/ZyConditionVariableAccess.hpp>

#include "ZyDeadline.hpp"

#include <cerrno>
#include <ctime>

namespace ZyOSTypes
{
const pthread_cond_t sInvalidCondVarHandle = {};
}

namespace ZyConditionVariableAccess
{
bool create(pthread_cond_t& cond)
{
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc == 0)
    {
        rc = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (rc == 0)
        {
            rc = pthread_cond_init(&cond, &attr);
        }
        pthread_condattr_destroy(&attr);
    }
    errno = rc;
    return rc == 0;
}

bool wait(pthread_cond_t& cond, pthread_mutex_t& mutex, int timeoutMs)
{
    int rc;
    if (timeoutMs == -1)
    {
        rc = pthread_cond_wait(&cond, &mutex);
    }
    else
    {
        const timespec deadline = ZyPrivate::deadlineAfter(CLOCK_MONOTONIC, timeoutMs);
        rc = pthread_cond_timedwait(&cond, &mutex, &deadline);
    }
    errno = rc;
    if (rc == 0)
    {
        return true;
    }
    return rc == ETIMEDOUT && timeoutMs != 0;
}
} // namespace ZyConditionVariableAccess
