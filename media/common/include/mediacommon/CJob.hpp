// A job of the framework's job executor with a time budget per run
// (40 % of the executing thread's watchdog limit): an unfinished run is
// restarted until its total operating time exceeds the allowed time.
#pragma once

#include <mediacommon/CTimeoutHandler.hpp>

#include <runtime/ZyJob.hpp>

#include <tapclient/ZyTraceScope.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <cstdint>
#include <string>

class CJob : public CZyJob
{
public:
    // allowedMs and lowestLimitMs non-zero; the lowest limit kept is
    // 1.5 times lowestLimitMs.
    CJob(char const* name, std::uint32_t allowedMs, std::uint32_t lowestLimitMs);
    ~CJob() override;

    bool execute(int& scratch) override;

    // The run budget for a watchdog limit (40 %).
    static std::uint32_t runBudgetMs(std::uint32_t watchdogLimitMs);

    std::uint32_t getRestartCount() const { return mRestarts; }
    std::uint32_t getOperatingTimeMs() const { return mOperatingMs; }
    char const* getName() const { return mName.c_str(); }

protected:
    // A job whose runs use the derived job's handler (kept by reference,
    // used from the first run on) and trace under scope.
    CJob(char const* name, std::uint32_t allowedMs, std::uint32_t lowestLimitMs, CTimeoutHandler& timeouts,
         CZyTraceScopeDef const& scope);

    // The executing thread's watchdog limit.
    virtual std::uint32_t watchdogLimitMs() const;
    // Checks the limit and traces the run's start; answers its budget (ms).
    virtual std::uint32_t beginRun(std::uint32_t limitMs, bool restart, CZyTraceScope const& trace);

    // When the allowed operating time is spent with the work unfinished.
    virtual void onTimeBudgetExceeded();
    // 0 when the job is finished, non-zero to run again.
    virtual int doExecute(CTimeoutHandler& timeouts) = 0;

private:
    std::string mName;
    std::uint32_t mRestarts;
    std::uint32_t mAllowedMs;
    std::uint32_t mOperatingMs;
    std::uint32_t mLowestLimitMs;
    bool mStarted;
    CTimeoutHandler mOwnTimeouts;
    CTimeoutHandler& mTimeouts;
    CZyTraceScopeDef const& mScope;
};
