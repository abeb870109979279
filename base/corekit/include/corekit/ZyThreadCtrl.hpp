#ifndef COREKIT_ZYTHREADCTRL_HPP
#define COREKIT_ZYTHREADCTRL_HPP

// Start, join, name and prioritise threads. Thread ids are the platform's
// small ids.
class CZyThreadCtrl
{
public:
    class IRunnable
    {
    public:
        virtual ~IRunnable() {}
        virtual void run() = 0;
    };

    enum
    {
        PRIORITY_LOWEST = 1,
        PRIORITY_BELOW_NORMAL = 6,
        PRIORITY_NORMAL = 10,
        DEFAULTPRIORITY = 10,
        PRIORITY_ABOVE_NORMAL = 30,
        PRIORITY_HIGHEST = 63,
        INHERITPRIORITY = -1
    };
    enum
    {
        DEFAULTSTACKSIZE = 32768
    };

    // Returns the new thread's id, 0 on failure. stackSize 0: system default.
    static int startThread(IRunnable& runnable, bool detached, int priority, int stackSize);
    // The thread's exit value; -2 on time-out, -1 on failure. timeoutMs <= 0 waits for ever.
    static int join(int threadId, int timeoutMs);
    static int getPriority(int threadId);
    static int setPriority(int threadId, int priority);
    static bool setThreadName(int threadId, const char* name);
    static int getCurrentThreadId();
    static int terminate(int threadId);
    [[noreturn]] static void terminate();
};

#endif
