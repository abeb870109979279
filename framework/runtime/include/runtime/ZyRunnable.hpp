#ifndef RUNTIME_ZYRUNNABLE_HPP
#define RUNTIME_ZYRUNNABLE_HPP

// What a framework thread runs.
class CZyThread;
class CZyWDog;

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
    // Both do nothing while no watchdog is recorded.
    void resumeWatchdog();
    void suspendWatchdog();

protected:
    CZyWDog* mpWatchdog;

private:
    IZyRunnable(IZyRunnable const&) = delete;
    IZyRunnable& operator=(IZyRunnable const&) = delete;
};

#endif
