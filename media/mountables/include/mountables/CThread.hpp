// A worker thread whose steps each get a time budget derived from the
// thread's watchdog limit, so that a hanging driver call fails before the
// watchdog trips.
#pragma once

#include <mediacommon/CTimeoutHandler.hpp>

#include <runtime/ZyWorkerThread.hpp>

#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <string>

class CThread : public CZyWorkerThread
{
public:
    // The lowest watchdog limit is 1.5 times lowestLimitMs, the budget base
    // 1.5 times budgetBaseMs.
    CThread(char const* name, std::uint32_t lowestLimitMs, std::uint32_t budgetBaseMs);
    ~CThread() override;

    int execute() override;
    // Also ends a blocking call of a running step (a driver call or poll
    // answers EINTR), so a stop never waits out the step's time-out.
    void stop() override;

    // The step budget for a watchdog limit (0: none): above the lowest
    // limit 40 % of it, at most 5 x base; at or below, the lowest limit;
    // without a watchdog 5 x base.
    static std::uint32_t stepBudgetMs(std::uint32_t limitMs, std::uint32_t lowestMs, std::uint32_t baseMs);

    std::uint32_t getStepBudgetMs() const { return mBudgetMs; }
    std::uint32_t getLowestLimitMs() const { return mLowestMs; }
    std::uint32_t getBudgetBaseMs() const { return mBaseMs; }

protected:
    // The sleep in ms before the next step: 0 at once, -1 until woken.
    virtual int doExecute(CTimeoutHandler& timeouts) = 0;

private:
    std::string mName;
    std::uint32_t mLowestMs;
    std::uint32_t mBaseMs;
    bool mStarted;
    std::uint32_t mLimitMs;
    std::uint32_t mBudgetMs;
    CTimeoutHandler mTimeouts;
    std::mutex mStepLock;
    bool mInStep;
    pthread_t mStepThread;
};
