/*
 * Runs a job in slices, each with a budget taken from the thread's watchdog limit. execute starts
 * the timeout handler, lets doExecute work against it and adds the elapsed time to a total kept
 * across runs. Its result tells the executor whether the job is over (true) or must run again
 * (false).
 */
#include <mediacommon/CJob.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_media_mountables_CJob", "execute");
}

CJob::CJob(char const* name, std::uint32_t allowedMs, std::uint32_t lowestLimitMs)
    : mName(name != nullptr ? name : ""), mRestarts(0), mAllowedMs(allowedMs), mOperatingMs(0),
      mLowestLimitMs(lowestLimitMs * 15 / 10), mStarted(false), mTimeouts(mOwnTimeouts), mScope(sTrace)
{
    // The initializers run first, so a null name has already become "" here.
    ZY_ASSERT_MSG(name != nullptr && allowedMs != 0 && lowestLimitMs != 0, "JobControlUtils");
}

// Only binds the handler: one that is a member of the derived job is not constructed yet.
CJob::CJob(char const* name, std::uint32_t allowedMs, std::uint32_t lowestLimitMs, CTimeoutHandler& timeouts,
           CZyTraceScopeDef const& scope)
    : mName(name != nullptr ? name : ""), mRestarts(0), mAllowedMs(allowedMs), mOperatingMs(0),
      mLowestLimitMs(lowestLimitMs * 15 / 10), mStarted(false), mTimeouts(timeouts), mScope(scope)
{
    ZY_ASSERT_MSG(name != nullptr && allowedMs != 0 && lowestLimitMs != 0, "JobControlUtils");
}

CJob::~CJob() {}

std::uint32_t CJob::runBudgetMs(std::uint32_t watchdogLimitMs)
{
    // Widened so that the product cannot overflow; 3000 ms gives 1200.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(watchdogLimitMs) * 4 / 10);
}

void CJob::onTimeBudgetExceeded() {}

std::uint32_t CJob::watchdogLimitMs() const
{
    return CZyThread::getWatchdogLimit();
}

std::uint32_t CJob::beginRun(std::uint32_t limit, bool restart, CZyTraceScope const& trace)
{
    // A low limit is only traced, the run still takes place.
    if (limit < mLowestLimitMs)
    {
        trace.sendFormattedError("[%s] job : Watchdog limit '%i' is too low! (expect at least '%i' ms)", mName.c_str(),
                                 static_cast<int>(limit), static_cast<int>(mLowestLimitMs));
    }
    trace.sendFormattedMessage(restart ? "[%s] job : restart ..." : "[%s] job : execute ...", mName.c_str());
    return runBudgetMs(limit);
}

bool CJob::execute(int&)
{
    CZyTraceScope const trace(mScope);
    std::uint32_t const budget = beginRun(watchdogLimitMs(), mStarted, trace);
    mStarted = true;
    mTimeouts.start(budget);
    int const result = doExecute(mTimeouts);
    // The extra 1 makes even a run of 0 ms count, so endless restarts reach the limit. elapsedMs
    // must be read before reset drops the budget.
    std::uint64_t const total = static_cast<std::uint64_t>(mOperatingMs) + mTimeouts.elapsedMs() + 1;
    mOperatingMs = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(total);
    mTimeouts.reset();
    if (result == 0)
    {
        trace.sendFormattedMessage("[%s] job : done (operating time = %i ms, restarted <%u> times)", mName.c_str(),
                                   static_cast<int>(mOperatingMs), mRestarts);
        return true;
    }
    ++mRestarts;
    // Exactly the allowed time still permits a restart. Beyond it the job ends unfinished, with
    // true.
    if (mOperatingMs > mAllowedMs)
    {
        trace.sendFormattedWarning(
            "[%s] job : time budget exceeded (allowed %i ms, consumed %i ms, restarted <%u> times)", mName.c_str(),
            static_cast<int>(mAllowedMs), static_cast<int>(mOperatingMs), mRestarts);
        onTimeBudgetExceeded();
        return true;
    }
    trace.sendFormattedMessage("[%s] job : restart job for <%u> time (operating time = %i ms)", mName.c_str(),
                               mRestarts, static_cast<int>(mOperatingMs));
    return false;
}
