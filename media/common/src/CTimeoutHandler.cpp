#include <mediacommon/CTimeoutHandler.hpp>

#include <plat/neutrino.h>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace
{
CZyTraceScopeDef sIsAllowed("sys_media_mountables_CTimeoutHandler", "isAllowed");
CZyTraceScopeDef sClear("sys_media_mountables_CTimeoutHandler", "clearTimeout");

int arm(std::uint32_t ms)
{
    return CTimeoutHandler::armKernelTimeout(static_cast<std::uint64_t>(ms) * 1000000ull);
}
} // namespace

std::uint64_t CTimeoutHandler::monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

// The next send or reply of the thread (the message of a devctl, read,
// write or open of a served path).
int CTimeoutHandler::armKernelTimeout(std::uint64_t ns)
{
    return plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr);
}

CTimeoutHandler::CTimeoutHandler() : CTimeoutHandler(&monotonicNs) {}

CTimeoutHandler::CTimeoutHandler(tClock clock) : mClock(clock), mBudgetNs(0), mStartNs(0) {}

CTimeoutHandler::~CTimeoutHandler()
{
    clearTimeout();
}

void CTimeoutHandler::start(std::uint32_t ms)
{
    mBudgetNs = static_cast<std::uint64_t>(ms) * 1000000ull;
    // 0 stands for "not started"
    std::uint64_t const now = nowNs();
    mStartNs = now != 0 ? now : 1;
}

std::uint32_t CTimeoutHandler::elapsedMs() const
{
    if (mStartNs == 0)
    {
        return 0;
    }
    std::uint64_t const ms = (nowNs() - mStartNs) / 1000000ull;
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

std::uint32_t CTimeoutHandler::remainingMs() const
{
    std::uint64_t const budgetMs = mBudgetNs / 1000000ull;
    std::uint64_t const elapsed = elapsedMs();
    return elapsed >= budgetMs ? 0u : static_cast<std::uint32_t>(budgetMs - elapsed);
}

bool CTimeoutHandler::isAllowed(std::uint32_t ms)
{
    CZyTraceScope const trace(sIsAllowed);
    if (mStartNs != 0 && static_cast<std::uint64_t>(elapsedMs()) + ms < mBudgetNs / 1000000ull)
    {
        if (arm(ms) == -1)
        {
            trace.sendFormattedWarning("TimerTimeout() failed with <%s>", std::strerror(errno));
        }
        return true;
    }
    trace.sendFormattedWarning("unknown operation, %i ms timeout : not allowed to avoid wdog activation",
                               static_cast<int>(ms));
    return false;
}

void CTimeoutHandler::armTimeout(std::uint32_t ms)
{
    if (arm(ms) == -1)
    {
        CZyTraceScope(sIsAllowed).sendFormattedWarning("Raw : TimerTimeout() failed with <%s>", std::strerror(errno));
    }
}

void CTimeoutHandler::clearTimeout()
{
    int const saved = errno;
    if (plat_timer_timeout(CLOCK_MONOTONIC, 0, nullptr, nullptr, nullptr) == -1)
    {
        CZyTraceScope(sClear).sendFormattedWarning("kernel timeout reset failed with <%s>", std::strerror(errno));
    }
    errno = saved;
}

void CTimeoutHandler::reset()
{
    mStartNs = 0;
    mBudgetNs = 0;
    clearTimeout();
}
