// A thread that reports an armed operation that takes longer than its time-out,
// once a period until it is released or re-armed.
#pragma once

#include <communication/Mutex.hpp>
#include <communication/StaticThread.hpp>
#include <communication/TimeDelta.hpp>

#include <sys/types.h>

#include <cstdint>

namespace communication
{

class Watchdog
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        // Called from the watchdog's thread.
        virtual void timeoutOccured(Watchdog& watchdog) = 0;
    };

    // Not running, no thread.
    Watchdog();
    // Starts the watchdog thread, named name.
    Watchdog(uint32_t timeoutMs, const char* name, Listener* listener);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void arm();
    void release();
    // The thread ends after its current period.
    void stop();
    // Stops and joins the thread; at once when not running.
    void terminate();

    const char* name() const { return m_name; }
    uint32_t timeoutMs() const { return m_timeoutMs; }

private:
    static void* run(void* self);
    void loop();

    Mutex m_mutex;
    uint8_t m_running;
    uint8_t m_armed;
    TimeDelta m_armTime;
    StaticThread m_thread;
    uint32_t m_timeoutMs;
    const char* m_name;
    pid_t m_creator;
    Listener* m_listener;
};

} // namespace communication
