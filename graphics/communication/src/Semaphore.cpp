#include <communication/Logging.h>
#include <communication/Semaphore.hpp>

#include <plat/clockwait.h>
#include <plat/shm.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace communication
{

Semaphore::Semaphore(const char* name) : m_name(name), m_sem(nullptr)
{
    sem_t* sem = plat_sem_open(name, O_CREAT, 0644, 1u);
    if (sem == SEM_FAILED)
    {
        const int err = errno;
        COMM_ERROR("[communication::Semaphore] ERROR %d:%s can't open semaphore", err, strerror(err));
        if (name)
        {
            plat_sem_unlink(name);
        }
        return;
    }
    m_sem = sem;
}

Semaphore::~Semaphore()
{
    release();
}

bool Semaphore::wait(uint32_t timeoutMs)
{
    if (!m_sem)
    {
        return true;
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    do
    {
        rc = plat_sem_wait_mono(m_sem, &deadline);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void Semaphore::post()
{
    if (!m_sem)
    {
        COMM_ERROR("[communication::Semaphore] semaphore not initialized");
        return;
    }
    if (sem_post(m_sem) != 0)
    {
        const int err = errno;
        COMM_ERROR("[communication::Semaphore] ERROR %d:%s can't post semaphore", err, strerror(err));
    }
}

void Semaphore::close()
{
    if (m_sem)
    {
        plat_sem_close(m_sem);
        m_sem = nullptr;
    }
}

int Semaphore::release()
{
    if (!m_sem)
    {
        return 0;
    }
    close();
    return plat_sem_unlink(m_name);
}

} // namespace communication
