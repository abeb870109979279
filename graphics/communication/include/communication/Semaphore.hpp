// A named semaphore of the world: processes that open the same name share it.
#pragma once

#include <semaphore.h>

#include <cstdint>

namespace communication
{

class Semaphore
{
public:
    static constexpr uint32_t kWaitTimeoutMs = 10000;

    // Opens or creates the semaphore (mode 0644, initial value 1); name has a
    // leading '/'. On failure the handle stays null.
    explicit Semaphore(const char* name);
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // True when taken within timeoutMs; a semaphore that is not open counts as taken.
    bool wait(uint32_t timeoutMs = kWaitTimeoutMs);
    void post();
    // Closes and unlinks: the unlink result, 0 when nothing was open.
    int release();
    // Closes and keeps the name, for other users that still hold it.
    void close();

    bool isOpen() const { return m_sem != nullptr; }
    const char* name() const { return m_name; }

private:
    const char* m_name;
    sem_t* m_sem;
};

} // namespace communication
