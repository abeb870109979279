#ifndef RUNTIME_ZYWDOG_HPP
#define RUNTIME_ZYWDOG_HPP

// The software watchdog of a framework thread: measures how long the thread
// works without returning to its wait. A check timer on the thread's own slot
// at the timer server looks at the measurement and reports a warning, then an
// error, once per measurement to the handler (in the timer-server thread).
#include <corekit/ZyCriticalSection.hpp>

#include <atomic>
#include <cstdint>

namespace ZyTimer
{
struct SZyTimerServer;
}

class CZyWDog;

class IZyWatchdogHandler
{
public:
    virtual void timeoutError(CZyWDog const& watchdog) = 0;
    virtual void timeoutWarning(CZyWDog const& watchdog) = 0;
    virtual ~IZyWatchdogHandler() {}
};

class CZyWDog
{
public:
    enum EState
    {
        STATE_OK = 0,
        STATE_WARNED = 1,
        STATE_ERROR = 2
    };

    // limitMs 0 switches the watchdog off; a warning percentage outside
    // 1..100 puts the warning time at the limit.
    CZyWDog(ZyTimer::SZyTimerServer& server, unsigned int timerHandle, IZyWatchdogHandler& handler,
            unsigned int limitMs, int warningPercentage);
    ~CZyWDog();

    // Starts a measurement; in the owning thread.
    void resume()
    {
        if (mLimit != 0)
        {
            startMeasurement();
        }
    }
    // Marks the thread as waiting; in the owning thread.
    void suspend() { mSuspended.store(true, std::memory_order_release); }
    bool isSuspended() const { return mSuspended.load(std::memory_order_acquire); }

    static int timeOutFunc(void* watchdog);
    // The delay in ms until the next check, -1 for none.
    int onTimeout();

    static bool setUp(unsigned int threadCount);
    static bool tearDown();

    std::uint32_t getLimit() const { return mLimit; }
    std::uint32_t getWarningTime() const { return mWarningTime; }
    std::uint32_t getState() const { return mState.load(std::memory_order_acquire); }
    // Number of the current measurement.
    std::uint32_t getSequence() const { return mSequence.load(std::memory_order_acquire); }

private:
    CZyWDog(CZyWDog const&) = delete;
    CZyWDog& operator=(CZyWDog const&) = delete;

    void startMeasurement();
    std::uint64_t currentStamp() const;
    // Under the lock, for a check that found the thread waiting.
    int continueOrRearm();

    ZyTimer::SZyTimerServer* mpServer;
    std::uint32_t mTimerHandle;
    CZyCriticalSection mLock;
    std::uint32_t mLimit;
    std::uint32_t mWarningTime;
    std::atomic<std::uint32_t> mState;
    std::atomic<std::uint32_t> mSequence;
    std::atomic<bool> mSuspended;
    std::atomic<bool> mRearm;
    IZyWatchdogHandler* mpHandler;
    std::atomic<std::uint64_t> mStamps[2];
};

#endif
