#ifndef RUNTIME_ZYRUNNABLE_HPP
#define RUNTIME_ZYRUNNABLE_HPP

// What a framework thread runs.
#include <runtime/ZyWDog.hpp>

class CZyThread;

class IZyRunnable
{
public:
    IZyRunnable() : mpWatchdog(nullptr) {}
    virtual ~IZyRunnable() {}
    virtual void run() = 0;
    virtual void stop() = 0;
    // -1: not supported.
    virtual int wakeup() { return -1; }

    // Records the thread's watchdog for the time run() runs.
    void runFromThread(CZyThread* thread);
    // Both do nothing while no watchdog is recorded. Inline: the event loop
    // calls them around every piece of work.
    void resumeWatchdog()
    {
        if (mpWatchdog != nullptr)
        {
            mpWatchdog->resume();
        }
    }
    void suspendWatchdog()
    {
        if (mpWatchdog != nullptr)
        {
            mpWatchdog->suspend();
        }
    }

protected:
    CZyWDog* mpWatchdog;

private:
    IZyRunnable(IZyRunnable const&) = delete;
    IZyRunnable& operator=(IZyRunnable const&) = delete;
};

#endif
