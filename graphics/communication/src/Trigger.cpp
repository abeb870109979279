#include <communication/Logging.h>
#include <communication/Trigger.hpp>

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace communication
{

Trigger::Trigger(const char*)
{
    sem_init(&m_sem, 0, 0);
}

Trigger::Trigger()
{
    sem_init(&m_sem, 0, 1);
}

Trigger::Trigger(ProcessShared)
{
    sem_init(&m_sem, 1, 1);
}

Trigger::~Trigger()
{
    sem_destroy(&m_sem);
}

void Trigger::trigger()
{
    post(nullptr, 0);
}

void Trigger::trigger(const char* file, int line)
{
    post(file ? file : "", line);
}

void Trigger::wake(const char* file, int line)
{
    int value = 0;
    if (sem_getvalue(&m_sem, &value) == 0 && value > 0)
    {
        return;
    }
    post(file ? file : "", line);
}

void Trigger::wait()
{
    take(nullptr, 0);
}

void Trigger::wait(const char* file, int line)
{
    take(file ? file : "", line);
}

void Trigger::post(const char* file, int line)
{
    if (sem_post(&m_sem) == 0)
    {
        return;
    }
    const int err = errno;
    if (file)
    {
        COMM_ERROR("[communication::Trigger::trigger] ERROR: %d: %s can't trigger, pid = %d from [%s:%d]", err,
                   strerror(err), (int)getpid(), file, line);
    }
    else
    {
        COMM_ERROR("[communication::Trigger::trigger] ERROR: %d: %s can't trigger, pid = %d", err, strerror(err),
                   (int)getpid());
    }
}

void Trigger::take(const char* file, int line)
{
    while (sem_wait(&m_sem) != 0)
    {
        const int err = errno;
        if (err == EINTR)
        {
            continue;
        }
        if (file)
        {
            COMM_ERROR("[communication::Trigger::wait] pid=%llu, tid=%llu, ERROR: %d: %s can't wait, pid = %d from "
                       "[%s:%d]",
                       (unsigned long long)getpid(), (unsigned long long)gettid(), err, strerror(err), (int)getpid(),
                       file, line);
        }
        else
        {
            COMM_ERROR("[communication::Trigger::wait] pid=%llu, tid=%llu, ERROR: %d: %s can't wait, pid = %d",
                       (unsigned long long)getpid(), (unsigned long long)gettid(), err, strerror(err), (int)getpid());
        }
        return;
    }
}

} // namespace communication
