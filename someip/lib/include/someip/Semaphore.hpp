// An unnamed, process-private POSIX semaphore with initial count 0.
#pragma once

#include <semaphore.h>

namespace SomeIP
{

class CSemaphore
{
public:
    CSemaphore();
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    void post();
    // Waits until the count is positive or timeoutMs passed on the monotonic
    // clock: 0 when taken, else -1 with errno (ETIMEDOUT on the time-out).
    int waitFor(unsigned int timeoutMs);

private:
    sem_t mSem;
};

} // namespace SomeIP
