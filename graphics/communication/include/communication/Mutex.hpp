// A mutex that counts its nesting and stops a run-away locker.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace communication
{

class Mutex
{
public:
    enum Kind
    {
        Plain,          // default attributes
        Recursive,      // recursive, process-private
        RecursiveShared // recursive and process-shared: for mutexes in shared memory
    };

    // A nesting deeper than this is a run-away locker: the process stops.
    static constexpr uint32_t kMaxNesting = 100;

    explicit Mutex(Kind kind = Plain, const char* name = "", bool trace = false);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // True when locked; a failure stops the process with SIGSEGV.
    bool lock();
    // The POSIX unlock result.
    int unlock();

    const char* name() const { return m_name; }
    uint32_t count() const { return m_count.load(std::memory_order_relaxed); }
    void setTrace(bool on) { m_trace = on ? 1 : 0; }
    pthread_mutex_t* native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
    uint8_t m_trace;
    const char* m_name;
    // Read before the lock is taken (to stop a run-away owner), so atomic.
    std::atomic<uint32_t> m_count;
};

// Holds a Mutex for one scope.
class MutexLocker
{
public:
    explicit MutexLocker(Mutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~MutexLocker() { m_mutex.unlock(); }
    MutexLocker(const MutexLocker&) = delete;
    MutexLocker& operator=(const MutexLocker&) = delete;

private:
    Mutex& m_mutex;
};

} // namespace communication
