#ifndef COREKIT_ZYSEMAPHOREACCESS_HPP
#define COREKIT_ZYSEMAPHOREACCESS_HPP

// A counting semaphore made of a mutex, a condition and a count, with a
// maximum above which posts are dropped. Works across processes when created
// process-shared inside shared memory.
#include <corekit/ZyTypes.hpp>

#include <pthread.h>

namespace ZyOSTypes
{
struct SEMHANDLE
{
    std::uint32_t valid; // 1 after create, 0 after destroy
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::uint32_t count;
    std::uint32_t maximum;
    std::uint32_t waiters;
};

extern const SEMHANDLE sInvalidSemHandle;
} // namespace ZyOSTypes

namespace ZySemaphoreAccess
{
// maximum must be above 0; initial is clamped to [0, maximum].
void create(ZyOSTypes::SEMHANDLE& sem, int initial, int maximum, bool processShared);
// -1: no time-out; 0 or other negative values: poll; > 0: at most that long.
// True when a count was taken; errno holds the reason (0 on success).
bool lock(ZyOSTypes::SEMHANDLE& sem, int timeoutMs);
// Post: 0 or the error number. A post at the maximum is dropped.
int unlock(ZyOSTypes::SEMHANDLE& sem);
void destroy(ZyOSTypes::SEMHANDLE& sem);
} // namespace ZySemaphoreAccess

#endif
