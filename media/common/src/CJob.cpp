#include <mediacommon/CJob.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_media_mountables_CJob", "execute");
}

CJob::CJob(char const* name, std::uint32_t allowedMs, std::uint32_t lowestLimitMs)
    : mName(name != nullptr ? name : ""), mRestarts(0), mAllowedMs(allowedMs), mOperatingMs(0),
      mLowestLimitMs(lowestLimitMs * 15 / 10), mStarted(false)
{
    ZY_ASSERT_MSG(name != nullptr && allowedMs != 0 && lowestLimitMs != 0, "JobControlUtils");
}

CJob::~CJob() {}

std::uint32_t CJob::runBudgetMs(std::uint32_t watchdogLimitMs)
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(watchdogLimitMs) * 4 / 10);
}

void CJob::onTimeBudgetExceeded() {}

bool CJob::execute(int&)
{
    CZyTraceScope const trace(sTrace);
    std::uint32_t const limit = CZyThread::getWatchdogLimit();
    if (limit < mLowestLimitMs)
    {
        trace.sendFormattedError("[%s] job : Watchdog limit '%i' is too low! (expect at least '%i' ms)", mName.c_str(),
                                 static_cast<int>(limit), static_cast<int>(mLowestLimitMs));
    }
    trace.sendFormattedMessage(mStarted ? "[%s] job : restart ..." : "[%s] job : execute ...", mName.c_str());
    mStarted = true;
    mTimeouts.start(runBudgetMs(limit));
    int const result = doExecute(mTimeouts);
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
