#include <someip/Logger.hpp>
#include <someip/Semaphore.hpp>

#include <cerrno>
#include <ctime>

// The thread sanitizer does not see sem_clockwait as a wait, so what a
// poster wrote before its post looks unordered to the waiter: tell it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define SOMEIP_SEM_ACQUIRE(p) __tsan_acquire(p)
#define SOMEIP_SEM_RELEASE(p) __tsan_release(p)
#else
#define SOMEIP_SEM_ACQUIRE(p) ((void)(p))
#define SOMEIP_SEM_RELEASE(p) ((void)(p))
#endif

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
    SOMEIP_SEM_RELEASE(&mSem);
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
    if (rc == 0)
        SOMEIP_SEM_ACQUIRE(&mSem);
    return rc;
}

} // namespace SomeIP
