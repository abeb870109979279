#ifndef COREKIT_ZYWAITCONDITION_HPP
#define COREKIT_ZYWAITCONDITION_HPP

// A condition variable on the monotonic clock. Failing to create one ends
// the process.
#include <corekit/ZyConditionVariableAccess.hpp>

class CZyWaitCondition
{
public:
    CZyWaitCondition();
    ~CZyWaitCondition();

    CZyWaitCondition(const CZyWaitCondition&) = delete;
    CZyWaitCondition& operator=(const CZyWaitCondition&) = delete;

    // See ZyConditionVariableAccess::wait; the mutex is held by the caller.
    bool wait(pthread_mutex_t& mutex, int timeoutMs = -1)
    {
        return ZyConditionVariableAccess::wait(mCond, mutex, timeoutMs);
    }
    bool wakeOne() { return ZyConditionVariableAccess::signal(mCond); }
    bool wakeAll() { return ZyConditionVariableAccess::broadcast(mCond); }

private:
    pthread_cond_t mCond;
};

#endif
