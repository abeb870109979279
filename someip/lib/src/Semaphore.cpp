#include <someip/Logger.hpp>
#include <someip/Semaphore.hpp>

#include <cerrno>
#include <ctime>

namespace SomeIP
{

CSemaphore::CSemaphore()
{
    sem_init(&mSem, 0, 0);
}

CSemaphore::~CSemaphore()
{
    sem_destroy(&mSem);
}

void CSemaphore::post()
{
    if (sem_post(&mSem) != 0)
        logError() << "CSemaphore::Sem post failed :  " << errno << CLogger::_ENDLOG;
}

int CSemaphore::waitFor(unsigned int timeoutMs)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec > 999999999L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    while ((rc = sem_clockwait(&mSem, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR)
    {
    }
    return rc;
}

} // namespace SomeIP
