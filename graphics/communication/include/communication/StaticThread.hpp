// A handle of one thread; Thread owns one and joins it when destroyed.
#pragma once

#include <pthread.h>
#include <sys/types.h>

namespace communication
{

class StaticThread
{
public:
    typedef void* (*Function)(void*);

    StaticThread() = default;
    // The calling thread.
    static StaticThread self();

    // Starts a thread with default attributes running function(argument).
    bool create(Function function, void* argument);
    void setName(const char* name);
    // Cancels the thread and joins it; false when there is no thread.
    bool join();

    bool isValid() const { return m_valid; }
    pthread_t id() const { return m_thread; }
    // The kernel's id of the thread.
    pid_t tid() const { return m_tid; }

private:
    pthread_t m_thread{};
    pid_t m_tid = 0;
    bool m_valid = false;
};

class Thread
{
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool create(StaticThread::Function function, void* argument) { return m_thread.create(function, argument); }
    void setName(const char* name) { m_thread.setName(name); }
    bool join() { return m_thread.join(); }
    StaticThread& handle() { return m_thread; }

private:
    StaticThread m_thread;
};

} // namespace communication
