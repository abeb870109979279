#ifndef COREKIT_ZYCONDITIONVARIABLEACCESS_HPP
#define COREKIT_ZYCONDITIONVARIABLEACCESS_HPP

#include <pthread.h>

namespace ZyOSTypes
{
extern const pthread_cond_t sInvalidCondVarHandle;
}

namespace ZyConditionVariableAccess
{
// Bound to the monotonic clock. False with errno on failure.
bool create(pthread_cond_t& cond);
// -1 waits for ever; else until now + timeoutMs. errno is the result code.
// True when signalled and also when a non-zero time-out expired (errno
// ETIMEDOUT); false on other errors and when a zero time-out expired.
bool wait(pthread_cond_t& cond, pthread_mutex_t& mutex, int timeoutMs);
inline bool signal(pthread_cond_t& cond)
{
    return pthread_cond_signal(&cond) == 0;
}
inline bool broadcast(pthread_cond_t& cond)
{
    return pthread_cond_broadcast(&cond) == 0;
}
// 0 or the error number.
inline int destroy(pthread_cond_t& cond)
{
    return pthread_cond_destroy(&cond);
}
} // namespace ZyConditionVariableAccess

#endif
