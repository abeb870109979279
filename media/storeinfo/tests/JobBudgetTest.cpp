// A media information job's run budget and its time-out handler on a
// settable clock, in the test's thread; and the back end's answer to a job
// its executor refuses.
#include <storeinfo/CMediaInfoImpl.hpp>
#include <storeinfo/CMediaInfoJob.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{
using tHandler = storeinfo::CTimeoutHandler;

// Nanoseconds in a millisecond; the clock counts in nanoseconds, the budgets in milliseconds.
std::uint64_t const kMs = 1000000ull;
// Far from 0, which stands for "not started".
std::uint64_t gNow = 1000000000000ull;

// Time moves only when a test adds to gNow. The value carries over from test to test, so only
// differences count.
std::uint64_t testClock()
{
    return gNow;
}

// A job whose work is the function in mStep, which must be set before execute() because calling an
// empty std::function throws. It records what beginRun() was given and returned, and how often the
// job ran out of time.
class CTestJob : public CMediaInfoJob
{
public:
    // limitMs stands in for the process's watchdog limit, and budgetMs is the time for the job's
    // runs together. The 10000 appears in the traces as the recommended limit.
    CTestJob(std::uint32_t limitMs, std::uint32_t budgetMs = 20000)
        : CMediaInfoJob("TEST_JOB", budgetMs, 10000, &testClock), mLimitMs(limitMs)
    {
    }
    std::function<int(tHandler&)> mStep;
    std::vector<bool> mRestarts;
    std::vector<std::uint32_t> mBudgets;
    int mExceeded = 0;

protected:
    std::uint32_t watchdogLimitMs() const override { return mLimitMs; }
    std::uint32_t beginRun(std::uint32_t limitMs, bool restart, CZyTraceScope const& trace) override
    {
        mRestarts.push_back(restart);
        // The base class still computes the budget; the override just notes it, so the run goes on
        // as it would without the test.
        mBudgets.push_back(CMediaInfoJob::beginRun(limitMs, restart, trace));
        return mBudgets.back();
    }
    // A step's 0 finishes the job; 1 leaves it unfinished, to be executed again.
    int doExecute(tHandler& timeouts) override { return mStep(timeouts); }
    void onTimeBudgetExceeded() override { ++mExceeded; }

private:
    std::uint32_t mLimitMs;
};

// Whether a call is allowed at ms into a run of budgetMs.
bool allowedAt(std::uint32_t budgetMs, std::uint64_t atNs)
{
    tHandler h(&testClock);
    h.start(budgetMs);
    // Moves the clock instead of sleeping, so the limit can be tested to the nanosecond.
    gNow += atNs;
    bool const allowed = h.isAllowed(storeinfo::OP_OPEN);
    h.stop();
    EXPECT_FALSE(h.isAllowed(storeinfo::OP_OPEN)) << "stopped";
    return allowed;
}
} // namespace

TEST(MediaInfoBudget, CallsAreRefusedWithinFiveSecondsOfTheEnd)
{
    // With 12000 ms the last allowed moment is 1 ns before 7000 ms, which is 12000 less the 5000
    // ms margin. A budget of 5001 leaves 1 ms for calls, 5000 leaves none.
    struct
    {
        std::uint32_t budgetMs;
        std::uint64_t atNs;
        bool allowed;
    } const cases[] = {
        {12000, 0, true},
        {12000, 7000 * kMs - 1, true},
        {12000, 7000 * kMs, false},
        {12000, 11000 * kMs, false},
        {5001, 0, true},
        {5000, 0, false},
        {0, 0, false},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.allowed, allowedAt(c.budgetMs, c.atNs)) << c.budgetMs << " at " << c.atNs;
    }
    tHandler never(&testClock);
    EXPECT_FALSE(never.isAllowed(storeinfo::OP_STATVFS)) << "not started";
}

TEST(MediaInfoBudget, RunsUseFortyPercentOfTheLimit)
{
    struct
    {
        // The used time is 40 percent of the limit less the reserved part: (30000 - 10000) * 0.4 =
        // 8000. Reserving the whole limit leaves 0.
        std::uint32_t limit, reserved, used;
    } const cases[] = {{30000, 0, 12000}, {10000, 0, 4000}, {0, 0, 0}, {30000, 30000, 0}, {30000, 10000, 8000}};
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.used, CMediaInfoJob::usedMs(c.limit, c.reserved)) << c.limit << " " << c.reserved;
    }
}

TEST(MediaInfoJob, ARefusedCallEndsTheRunAndTheJobRestarts)
{
    CTestJob job(30000);
    // First run: 7 s pass, then the call is refused; the second finishes.
    int runs = 0;
    job.mStep = [&runs](tHandler& t)
    {
        ++runs;
        if (runs == 1)
        {
            // The run has 12000 ms, so after 7000 ms exactly the 5 s margin is left and the call
            // is refused.
            gNow += 7000 * kMs;
            return t.isAllowed(storeinfo::OP_DEVCTL_DEVINFO) ? 0 : 1;
        }
        return t.isAllowed(storeinfo::OP_DEVCTL_DEVINFO) ? 0 : 1;
    };
    int scratch = 0;
    EXPECT_FALSE(job.execute(scratch));
    EXPECT_EQ(1u, job.getRestartCount());
    // One more than the 7000 ms by which the clock moved.
    EXPECT_EQ(7001u, job.getOperatingTimeMs());
    EXPECT_TRUE(job.execute(scratch));
    // The second run is marked as a restart and gets the full 12000 ms again, not what the first
    // one left over.
    EXPECT_EQ((std::vector<bool>{false, true}), job.mRestarts);
    EXPECT_EQ((std::vector<std::uint32_t>{12000, 12000}), job.mBudgets);
    EXPECT_EQ(0, job.mExceeded);
}

TEST(MediaInfoJob, AJobOutOfTimeEndsThroughItsBudgetOnce)
{
    // The job's traces go to the world's system log.
    plat::test::World world;
    world.enableSlog("local");
    world.enter();
    ASSERT_GT(fwtest::setTraceLevels("sys_media_storeinfo_CMediaInfoJob", 0xFF), 0);
    // The runs add up until 20000 ms are reached: two of 12000 make 24000; three of 6000 make
    // 18000, so a fourth is needed.
    struct
    {
        std::uint32_t limitMs;
        std::uint64_t stepNs; // clock time each run takes
        int runs;             // until the 20 s budget is spent
    } const cases[] = {
        {30000, 12000 * kMs, 2},
        // A limit of 0 is too low: runs of 0 ms refuse every call.
        {0, 6000 * kMs, 4},
    };
    for (auto const& c : cases)
    {
        CTestJob job(c.limitMs);
        int allowed = 0;
        job.mStep = [&](tHandler& t)
        {
            // Asked at the very start of the run, so the answer depends on the budget alone:
            // allowed with 12000 ms, refused with 0.
            allowed += t.isAllowed(storeinfo::OP_OPEN) ? 1 : 0;
            // isAllowed() may have armed a kernel time-out for this thread; it is removed here so
            // that it cannot end a later call.
            t.clearTimeout();
            gNow += c.stepNs;
            return 1;
        };
        int scratch = 0;
        int runs = 1;
        // execute() gives true once the budget is spent, although the step still returned 1. The
        // assertion below ends the test if that does not happen within ten runs.
        while (!job.execute(scratch))
        {
            ++runs;
            ASSERT_LT(runs, 10);
        }
        EXPECT_EQ(c.runs, runs) << c.limitMs;
        EXPECT_EQ(1, job.mExceeded) << c.limitMs;
        // The last run counts as well, because it too ended unfinished.
        EXPECT_EQ(static_cast<std::uint32_t>(c.runs), job.getRestartCount());
        EXPECT_EQ(c.limitMs == 0 ? 0 : c.runs, allowed) << c.limitMs;
    }
    // Traces reach the log with a delay, so the test waits for them. Four lines are expected, one
    // for each run of the job with limit 0.
    EXPECT_TRUE(fwtest::waitUntil(
        [&]
        {
            return fwtest::countSlog(world, "[TEST_JOB] job : Watchdog limit '0' is too low! (expect at least '10000' "
                                            "ms)") == 4;
        }));
    EXPECT_EQ(0, fwtest::countSlog(world, "Watchdog limit '30000' is too low"));
    // Expected once although this job runs twice.
    EXPECT_EQ(1, fwtest::countSlog(world, "[TEST_JOB] job : start ...[wdog_timings : total=30000,used=12000,"
                                          "recommended=10000,reserved=0"));
    // One line for each of the two cases, matching mExceeded.
    EXPECT_EQ(2, fwtest::countSlog(world, "[TEST_JOB] job : time budget exceeded (allowed 20000 ms"));
    // Back to 0, so that later tests in this process do not trace.
    fwtest::setTraceLevels("sys_media_storeinfo_CMediaInfoJob", 0);
}

namespace
{
// A back end whose executor cannot start its thread (no such thread in
// this process's table): every job is refused; the answers are kept.
class CRefusingImpl : public CMediaInfoImpl
{
public:
    CRefusingImpl() : CMediaInfoImpl("NoSuchWorkerThread") {}
    std::vector<std::unique_ptr<CMediaInfoEvent>> mPosted;

protected:
    // Takes ownership of the event and keeps it for the test.
    void post(CMediaInfoEvent* event) override { mPosted.emplace_back(event); }
};
} // namespace

TEST(MediaInfoImpl, ARefusedJobIsAnsweredAsFailed)
{
    CRefusingImpl impl;
    // The refusal is reported twice: by the null return and by a posted event that carries the
    // token 11.
    EXPECT_EQ(nullptr, impl.getNandInfo(11));
    impl.getPartitionInfos(12, "/fs/sys");
    ASSERT_EQ(2u, impl.mPosted.size());
    CMediaInfoEvent const& nand = *impl.mPosted[0];
    EXPECT_EQ(CMediaInfoEvent::REQUEST_NAND_INFO, nand.getRequestId());
    EXPECT_EQ(11, nand.getToken());
    ASSERT_NE(nullptr, nand.getNandResult());
    EXPECT_EQ(DSYSMediaInfo::RESULT_FAILED, nand.getNandResult()->result);
    // A refused request carries a default NandInfo, so a client reads no stale size or serial
    // number.
    EXPECT_EQ(DSYSMediaInfo::NandInfo(), nand.getNandResult()->info);
    CMediaInfoEvent const& parts = *impl.mPosted[1];
    EXPECT_EQ(CMediaInfoEvent::REQUEST_PARTITION_INFOS, parts.getRequestId());
    EXPECT_EQ(12, parts.getToken());
    ASSERT_NE(nullptr, parts.getPartitionResult());
    EXPECT_EQ(DSYSMediaInfo::RESULT_FAILED, parts.getPartitionResult()->result);
    // The error code stays 0 although the result is a failure: the job did not run, so there is no
    // system error to report.
    EXPECT_EQ(0, parts.getPartitionResult()->errorCode);
    EXPECT_TRUE(parts.getPartitionResult()->infos.empty());
}
