#include <storeinfo/CMediaInfoJob.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
CZyTraceScopeDef sTrace("sys_media_storeinfo_CMediaInfoJob", "common");
}

CMediaInfoJob::CMediaInfoJob(char const* name, std::uint32_t timeBudgetMs, std::uint32_t recommendedLimitMs,
                             ::CTimeoutHandler::tClock clock)
    : storeinfo::SJobTimeouts(clock), CJob(name, timeBudgetMs, recommendedLimitMs, mJobTimeouts, sTrace),
      mRecommendedMs(recommendedLimitMs), mReservedMs(0)
{
}

CMediaInfoJob::~CMediaInfoJob() {}

std::uint32_t CMediaInfoJob::usedMs(std::uint32_t limitMs, std::uint32_t reservedMs)
{
    return limitMs > reservedMs
               ? static_cast<std::uint32_t>((static_cast<std::uint64_t>(limitMs) - reservedMs) * 4 / 10)
               : 0u;
}

std::uint32_t CMediaInfoJob::beginRun(std::uint32_t limitMs, bool restart, CZyTraceScope const& trace)
{
    if (limitMs < mRecommendedMs || limitMs <= mReservedMs)
    {
        trace.sendFormattedError("[%s] job : Watchdog limit '%i' is too low! (expect at least '%i' ms)", getName(),
                                 static_cast<int>(limitMs), static_cast<int>(mRecommendedMs));
    }
    std::uint32_t const used = usedMs(limitMs, mReservedMs);
    trace.sendFormattedMessage("[%s] job : %s ...[wdog_timings : total=%i,used=%i,recommended=%u,reserved=%u",
                               getName(), restart ? "restart" : "start", static_cast<int>(limitMs),
                               static_cast<int>(used), mRecommendedMs, mReservedMs);
    return used;
}
