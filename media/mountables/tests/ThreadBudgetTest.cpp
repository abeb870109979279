// The worker thread's step budget.
#include <mountables/CThread.hpp>

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
// Exists only to give the limits a concrete thread class. It is never started, so doExecute is not
// run.
class CIdle : public CThread
{
public:
    CIdle(std::uint32_t a, std::uint32_t b) : CThread("Idle", a, b) {}

protected:
    int doExecute(CTimeoutHandler&) override { return -1; }
};
} // namespace

TEST(ThreadBudget, StepBudgetsByWatchdogLimit)
{
    // The launcher worker's values: lowest 10 500 ms, base 15 000 ms.
    CIdle const launcher(7000, 10000);
    // Both limits are one and a half times the constructor's values: 7000 gives 10 500 and 10 000
    // gives 15 000.
    ASSERT_EQ(10500u, launcher.getLowestLimitMs());
    ASSERT_EQ(15000u, launcher.getBudgetBaseMs());
    // The power watcher's: both 6000 ms.
    CIdle const power(4000, 4000);
    // Above the lowest limit the budget is the smaller of 40 % of the limit and five times the
    // base. 240 000 would give 96 000 and is cut to 75 000. The budget therefore drops from 10 500
    // to 4200 just above the lowest limit.
    struct
    {
        char const* what;
        CIdle const& thread;
        std::uint32_t limit, budget;
    } const cases[] = {
        {"no watchdog", launcher, 0, 75000},
        {"40 % of the limit", launcher, 60000, 24000},
        {"capped at 5 x base", launcher, 240000, 75000},
        {"40 % below the cap, not 5 x base", launcher, 80000, 32000},
        {"just above the lowest limit", launcher, 10501, 4200},
        {"at the lowest limit", launcher, 10500, 10500},
        {"below the lowest limit", launcher, 5000, 10500},
        {"the power watcher", power, 120000, 30000},
    };
    for (auto const& c : cases)
    {
        EXPECT_EQ(c.budget, CThread::stepBudgetMs(c.limit, c.thread.getLowestLimitMs(), c.thread.getBudgetBaseMs()))
            << c.what;
    }
}
