#include <mountables/CThread.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <algorithm>
#include <csignal>

namespace
{
CZyTraceScopeDef sTrace("sys_media_mountables_CThread", "execute");

// The framework keeps SIGRTMIN+3 to +9.
int unblockSignal()
{
    return SIGRTMIN + 10;
}

void onUnblock(int) {}

// A handler without SA_RESTART, so the blocking call returns EINTR; the
// signal unmasked in the calling thread.
void acceptUnblock()
{
    static std::once_flag sInstalled;
    std::call_once(sInstalled,
                   []
                   {
                       struct sigaction sa = {};
                       sa.sa_handler = &onUnblock;
                       sigemptyset(&sa.sa_mask);
                       sigaction(unblockSignal(), &sa, nullptr);
                   });
    thread_local bool unmasked = false;
    if (!unmasked)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, unblockSignal());
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        unmasked = true;
    }
}
} // namespace

CThread::CThread(char const* name, std::uint32_t lowestLimitMs, std::uint32_t budgetBaseMs)
    : mName(name != nullptr ? name : ""), mLowestMs(lowestLimitMs * 15 / 10), mBaseMs(budgetBaseMs * 15 / 10),
      mStarted(false), mLimitMs(0), mBudgetMs(0), mInStep(false), mStepThread()
{
    ZY_ASSERT_MSG(name != nullptr, "JobControlUtils");
}

CThread::~CThread() {}

std::uint32_t CThread::stepBudgetMs(std::uint32_t limitMs, std::uint32_t lowestMs, std::uint32_t baseMs)
{
    std::uint64_t const cap = 5ull * baseMs;
    if (limitMs > lowestMs)
    {
        // Never more than the 40 % share, which keeps a hanging call clear
        // of the watchdog: 5 x base is only a cap.
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(limitMs) * 4 / 10, cap));
    }
    return limitMs != 0 ? lowestMs : static_cast<std::uint32_t>(cap);
}

int CThread::execute()
{
    CZyTraceScope const trace(sTrace);
    if (!mStarted)
    {
        mStarted = true;
        mLimitMs = CZyThread::getWatchdogLimit();
        mBudgetMs = stepBudgetMs(mLimitMs, mLowestMs, mBaseMs);
        if (mLimitMs > mLowestMs && mLimitMs < mBaseMs)
        {
            trace.sendFormattedWarning("Configured watchdog limit is not optimal (%i < %i)", static_cast<int>(mLimitMs),
                                       static_cast<int>(mBaseMs));
        }
    }
    if (mLimitMs != 0 && mLimitMs < mLowestMs)
    {
        trace.sendFormattedError("<thread %s> watchdog timeout (%i ms) is too small! Should be at least '%i' ms",
                                 mName.c_str(), static_cast<int>(mLimitMs), static_cast<int>(mLowestMs));
    }
    mTimeouts.start(mBudgetMs);
    trace.sendFormattedMessage("<thread %s> : start (timeout=%u ms)", mName.c_str(), mBudgetMs);
    acceptUnblock();
    {
        std::lock_guard<std::mutex> const lock(mStepLock);
        mInStep = true;
        mStepThread = pthread_self();
    }
    int const wait = isRunning() ? doExecute(mTimeouts) : 0;
    {
        std::lock_guard<std::mutex> const lock(mStepLock);
        mInStep = false;
    }
    mTimeouts.reset();
    if (wait == 0)
    {
        trace.sendFormattedMessage("<thread %s> : restart immediately", mName.c_str());
    }
    else if (wait == -1)
    {
        trace.sendFormattedMessage("<thread %s> : wait forever", mName.c_str());
    }
    else
    {
        trace.sendFormattedMessage("<thread %s> : wait %i ms and restart", mName.c_str(), wait);
    }
    return wait;
}

void CThread::stop()
{
    CZyWorkerThread::stop();
    std::lock_guard<std::mutex> const lock(mStepLock);
    if (mInStep)
    {
        pthread_kill(mStepThread, unblockSignal());
    }
}
