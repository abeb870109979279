// A wake-up count between threads, or between processes when it lies in
// shared memory.
#pragma once

#include <semaphore.h>

namespace communication
{

class Trigger
{
public:
    struct ProcessShared
    {
    };

    // Process-private, count 0: the first wait blocks until a trigger.
    explicit Trigger(const char* name);
    // Process-private, count 1: the first wait passes.
    Trigger();
    // Process-shared, count 1: for a trigger placed in shared memory.
    explicit Trigger(ProcessShared);
    ~Trigger();
    Trigger(const Trigger&) = delete;
    Trigger& operator=(const Trigger&) = delete;

    void trigger();
    void trigger(const char* file, int line);
    // Blocks until the count is positive and takes one; a signal does not end it.
    void wait();
    void wait(const char* file, int line);

private:
    void post(const char* file, int line);
    void take(const char* file, int line);

    sem_t m_sem;
};

} // namespace communication
