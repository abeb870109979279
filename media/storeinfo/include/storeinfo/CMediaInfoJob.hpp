// A media information job: one run uses 40 % of the executing thread's
// watchdog limit (less the reserved time) and every blocking call of it
// asks the run's time-out handler first; an unfinished run is restarted
// until the job is done or its total time budget is used up.
#pragma once

#include <storeinfo/CTimeoutHandler.hpp>

#include <mediacommon/CJob.hpp>

#include <cstdint>

namespace storeinfo
{
// Built before the job base, which keeps a reference to it.
struct SJobTimeouts
{
    explicit SJobTimeouts(::CTimeoutHandler::tClock clock) : mJobTimeouts(clock) {}
    CTimeoutHandler mJobTimeouts;
};
} // namespace storeinfo

class CMediaInfoJob : private storeinfo::SJobTimeouts, public CJob
{
public:
    // name not null, budget and recommended limit not 0.
    CMediaInfoJob(char const* name, std::uint32_t timeBudgetMs, std::uint32_t recommendedLimitMs,
                  ::CTimeoutHandler::tClock clock = &::CTimeoutHandler::monotonicNs);
    ~CMediaInfoJob() override;

    // The run's budget for a watchdog limit: (limit - reserved) * 40 %.
    static std::uint32_t usedMs(std::uint32_t limitMs, std::uint32_t reservedMs);

protected:
    void onTimeBudgetExceeded() override = 0;
    // 0 when done, non-zero when the run ends unfinished.
    virtual int doExecute(storeinfo::CTimeoutHandler& timeouts) = 0;

    std::uint32_t beginRun(std::uint32_t limitMs, bool restart, CZyTraceScope const& trace) override;

private:
    int doExecute(::CTimeoutHandler&) final { return doExecute(mJobTimeouts); }

    std::uint32_t mRecommendedMs;
    std::uint32_t mReservedMs;
};
