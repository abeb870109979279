#ifndef COREKIT_ZYTRIGGERACCESS_HPP
#define COREKIT_ZYTRIGGERACCESS_HPP

// A one-slot event on an unnamed, process-local POSIX semaphore: at most one
// signal is pending.
#include <semaphore.h>

namespace ZyOSTypes
{
typedef sem_t TRIGGER_HANDLE;
extern const TRIGGER_HANDLE sInvalidTriggerHandle;
} // namespace ZyOSTypes

namespace ZyTriggerAccess
{
bool create(ZyOSTypes::TRIGGER_HANDLE& trigger);
bool destroy(ZyOSTypes::TRIGGER_HANDLE& trigger);
bool signal(ZyOSTypes::TRIGGER_HANDLE& trigger);
// Without time-out; resumed after EINTR.
bool wait(ZyOSTypes::TRIGGER_HANDLE& trigger);
// One timed wait until now + timeoutMs on the monotonic clock.
bool wait(ZyOSTypes::TRIGGER_HANDLE& trigger, int timeoutMs);
// 1 taken, 0 not signalled, -1 error.
int tryWait(ZyOSTypes::TRIGGER_HANDLE& trigger);
} // namespace ZyTriggerAccess

#endif
