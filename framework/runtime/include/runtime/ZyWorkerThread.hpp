#ifndef RUNTIME_ZYWORKERTHREAD_HPP
#define RUNTIME_ZYWORKERTHREAD_HPP

// A thread that runs repeated work steps instead of an event loop. It posts
// through the dispatcher of the thread that started it and sleeps on its own
// semaphore between steps; its watchdog runs only while a step runs.
#include <runtime/ZyEventSchedulerThread.hpp>

#include <corekit/ZySemaphoreAccess.hpp>

#include <atomic>

class CZyWorkerThread : public CZyInheritedDispatcherThread
{
public:
    // Results of waitForSemaphore.
    enum EWaitResult
    {
        WAIT_FAILED = 0,
        WAIT_STOPPED = 1,
        WAIT_TAKEN = 2
    };

    CZyWorkerThread();
    ~CZyWorkerThread() override;

    void run() override;
    // Both from any thread.
    void stop() override;
    int wakeup() override;
    // One work step; the sleep in ms before the next: -1 until woken, 0 or
    // another negative value none.
    virtual int execute() = 0;

    // Waits on another semaphore (-1: without time-out) with the watchdog
    // suspended; stop ends the wait.
    unsigned int waitForSemaphore(ZyOSTypes::SEMHANDLE& semaphore, int timeoutMs);
    // For a step known to run long: its watchdog time starts anew.
    void triggerWatchdog();
    bool isRunning() const { return mRunning.load(std::memory_order_acquire); }

    static CZyWorkerThread* getCurrent();

private:
    ZyOSTypes::SEMHANDLE mSemaphore;
    std::atomic<bool> mRunning;
    std::atomic<ZyOSTypes::SEMHANDLE*> mpAwaited;
};

#endif
