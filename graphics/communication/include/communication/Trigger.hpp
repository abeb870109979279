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
    // Posts only when the count is 0. Called under the lock that guards the
    // waiters' condition, it keeps the count at most 1: a waiter re-checks
    // once after a stale post instead of draining many.
    void wake(const char* file, int line);
    // Blocks until the count is positive and takes one; a signal does not end it.
    void wait();
    void wait(const char* file, int line);

private:
    void post(const char* file, int line);
    void take(const char* file, int line);

    sem_t m_sem;
};

} // namespace communication
