#ifndef RUNTIME_ZYJOBEXECUTOR_HPP
#define RUNTIME_ZYJOBEXECUTOR_HPP

// Runs queued jobs one after another, by priority, on a framework thread of
// its own (started on demand). Any thread may hand in and cancel jobs.
#include <runtime/ZyEventSchedulerThread.hpp>
#include <runtime/ZyJob.hpp>
#include <runtime/ZySpinSeat.hpp>

#include <corekit/ZyBinarySemaphore.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyString.hpp>

#include <plat/neutrino.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

class CZyJobExecutor : public CZyGuardedJobQueue
{
public:
    enum EStartState
    {
        NOT_STARTED = 0,
        STARTED = 1,
        START_FAILED = 2
    };

    // The runnable of the executor thread.
    class CZyJobRunner : public CZyInheritedDispatcherThread
    {
    public:
        explicit CZyJobRunner(CZyJobExecutor& executor);
        void run() override;
        void stop() override;
        int wakeup() override;
        // ms already scaled; false once the runner is stopped.
        bool pause(unsigned ms);

    private:
        // Waits for the next wakeup, spinning first as the event loops do.
        void waitForWakeup();

        CZyBinarySemaphore mWakeup;
        CZyJobExecutor* mpExecutor;
        std::atomic<bool> mStop;
        std::atomic<unsigned> mPosts; // wakeups so far: what a spin watches
        plat_spinner_t mSpin;
        std::mutex mPauseLock; // a job's pause, which stop ends
        std::condition_variable mPauseEnd;
    };

    // name: also the thread's configured name.
    CZyJobExecutor(char const* name, bool deferStart = false);
    ~CZyJobExecutor();

    bool start();
    // Runs every queued job first; a later execute starts a new thread.
    bool stop();
    // The executor owns every job it accepted; one it cannot run is
    // destroyed and the invalid id returned.
    CZyJobID execute(CZyJob* job, unsigned char priority);

    // A pause of a job's step of ms (on the time scale). On an executor's
    // thread it ends early when the executor is stopped (the process ends):
    // false then, at once for every later pause; elsewhere a plain sleep.
    static bool pause(unsigned ms);

    // In the executor thread.
    bool assignNextJob();
    bool execute();

    int getStartState() const { return mStartState.load(std::memory_order_acquire); }
    unsigned short getThreadContextID() const { return mContextId.load(std::memory_order_acquire); }

private:
    CZyString mName;
    std::atomic<int> mStartState;
    std::atomic<unsigned short> mContextId;
    std::mutex mStartLock;   // start and stop from several threads
    CZySpinSeat mRunnerSeat; // where the executor thread spins for its wakeup
    int mScratch;
};

#endif
