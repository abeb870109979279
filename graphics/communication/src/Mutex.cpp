#include <communication/Logging.h>
#include <communication/Mutex.hpp>

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace communication
{

Mutex::Mutex(Kind kind, const char* name, bool trace) : m_trace(trace ? 1 : 0), m_name(name ? name : ""), m_count(0)
{
    if (kind == Plain)
    {
        pthread_mutex_init(&m_mutex, nullptr);
        return;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (kind == RecursiveShared)
    {
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    }
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex()
{
    pthread_mutex_destroy(&m_mutex);
}

bool Mutex::lock()
{
    const uint32_t count = m_count.load(std::memory_order_relaxed);
    if (m_trace || count > kMaxNesting)
    {
        COMM_LOG("[communication::Mutex]   lock mutex pid=%llu, tid=%llu %s@%p", (unsigned long long)getpid(),
                 (unsigned long long)gettid(), m_name, static_cast<void*>(this));
        if (count > kMaxNesting)
        {
            raise(SIGSEGV);
        }
    }
    const int err = pthread_mutex_lock(&m_mutex);
    if (err == 0)
    {
        m_count.store(m_count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }
    COMM_ERROR("[communication::Mutex] pid=%llu, tid=%llu ERROR: %d:%s can't lock mutex %s@%p",
               (unsigned long long)getpid(), (unsigned long long)gettid(), err, strerror(err), m_name,
               static_cast<void*>(this));
    raise(SIGSEGV);
    return false;
}

int Mutex::unlock()
{
    const uint32_t count = m_count.load(std::memory_order_relaxed) - 1;
    m_count.store(count, std::memory_order_relaxed);
    if (m_trace || count > kMaxNesting)
    {
        COMM_LOG("[communication::Mutex] unlock mutex pid=%llu, tid=%llu %s@%p", (unsigned long long)getpid(),
                 (unsigned long long)gettid(), m_name, static_cast<void*>(this));
    }
    return pthread_mutex_unlock(&m_mutex);
}

} // namespace communication
