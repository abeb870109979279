// The budgeted job and the time budget, run in the test's thread (no
// watchdog there: the largest limit).
#include <mediacommon/CJob.hpp>
#include <mediacommon/CTimeoutHandler.hpp>

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
// Asks for a restart on every run.
class CRestartingJob : public CJob
{
public:
    CRestartingJob() : CJob("Restarting", 20, 1000) {}
    int mRuns = 0;
    int mExceeded = 0;

protected:
    int doExecute(CTimeoutHandler&) override
    {
        ++mRuns;
        return 1;
    }
    void onTimeBudgetExceeded() override { ++mExceeded; }
};

class CDoneJob : public CJob
{
public:
    CDoneJob() : CJob("Done", 20, 1000) {}
    bool mAllowed = false;

protected:
    int doExecute(CTimeoutHandler& timeouts) override
    {
        mAllowed = timeouts.isAllowed(10);
        timeouts.clearTimeout();
        return 0;
    }
};
} // namespace

TEST(Job, RestartsUntilItsAllowedTimeIsSpentThenGivesUpOnce)
{
    CRestartingJob job;
    int scratch = 0;
    int executions = 0;
    // Each run adds at least 1 ms, so 20 ms are spent after at most 21 runs.
    while (!job.execute(scratch))
    {
        ++executions;
        ASSERT_LT(executions, 21);
    }
    EXPECT_EQ(1, job.mExceeded);
    EXPECT_EQ(executions + 1, job.mRuns);
    EXPECT_EQ(static_cast<std::uint32_t>(job.mRuns), job.getRestartCount());
    EXPECT_GT(job.getOperatingTimeMs(), 20u);
}

TEST(Job, AFinishedRunEndsTheJobWithABudgetStarted)
{
    CDoneJob job;
    int scratch = 0;
    EXPECT_TRUE(job.execute(scratch));
    EXPECT_TRUE(job.mAllowed);
    EXPECT_EQ(0u, job.getRestartCount());
}

TEST(Job, RunBudgetIsFortyPercentOfTheLimit)
{
    struct
    {
        std::uint32_t limit, budget;
    } const cases[] = {{0, 0}, {10000, 4000}, {120000, 48000}, {0xFFFFFFFFu, 1717986918u}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.budget, CJob::runBudgetMs(c.limit)) << c.limit;
    }
}

TEST(TimeoutHandler, BudgetRules)
{
    CTimeoutHandler never;
    EXPECT_FALSE(never.isAllowed(1)) << "no budget started";
    EXPECT_EQ(0u, never.remainingMs());

    CTimeoutHandler h;
    h.start(60000);
    EXPECT_TRUE(h.isAllowed(500));
    h.clearTimeout();
    EXPECT_FALSE(h.isAllowed(60000)) << "elapsed + request must stay below the budget";
    EXPECT_LE(h.remainingMs(), 60000u);
    EXPECT_GT(h.remainingMs(), 50000u);
    h.reset();
    EXPECT_FALSE(h.isAllowed(1)) << "reset forgets the budget";
}
