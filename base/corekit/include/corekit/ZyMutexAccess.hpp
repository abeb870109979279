#ifndef COREKIT_ZYMUTEXACCESS_HPP
#define COREKIT_ZYMUTEXACCESS_HPP

#include <pthread.h>

namespace ZyMutexAccess
{
// Every failing step is logged; the following steps are still tried.
void create(pthread_mutex_t& mutex, bool unlocked, bool processShared, bool recursive);
// -1: no time-out; 0: try once; else until now + timeoutMs (monotonic).
// True when locked; errno is left alone.
bool lock(pthread_mutex_t& mutex, int timeoutMs);
inline bool unlock(pthread_mutex_t& mutex)
{
    return pthread_mutex_unlock(&mutex) == 0;
}
void destroy(pthread_mutex_t& mutex);
} // namespace ZyMutexAccess

#endif
