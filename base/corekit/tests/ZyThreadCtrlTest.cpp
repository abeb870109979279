#include <corekit/ZyOperatingSystem.hpp>
#include <corekit/ZyThreadCtrl.hpp>

#include <gtest/gtest.h>

#include <plat/neutrino.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
class CSleeper : public CZyThreadCtrl::IRunnable
{
public:
    explicit CSleeper(unsigned ms) : mMs(ms) {}
    void run() override
    {
        mTid = CZyThreadCtrl::getCurrentThreadId();
        ZyOperatingSystem::sleepMs(mMs);
        mDone = true;
    }
    unsigned mMs;
    std::atomic<int> mTid{0};
    std::atomic<bool> mDone{false};
};

long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

TEST(ZyThreadCtrl, StartedThreadRunsAndJoinsWithExitValueZero)
{
    CSleeper sleeper(10);
    const int tid = CZyThreadCtrl::startThread(sleeper, false, CZyThreadCtrl::INHERITPRIORITY, 64 * 1024);
    ASSERT_GT(tid, 0);
    EXPECT_EQ(CZyThreadCtrl::join(tid, 0), 0);
    EXPECT_TRUE(sleeper.mDone);
    EXPECT_EQ(sleeper.mTid, tid);
    EXPECT_NE(tid, CZyThreadCtrl::getCurrentThreadId());
    EXPECT_EQ(CZyThreadCtrl::getCurrentThreadId(), ZyOperatingSystem::getCurrentTID());
}

TEST(ZyThreadCtrl, JoinTimesOutAfterTheGivenTime)
{
    CSleeper sleeper(1500);
    const int tid = CZyThreadCtrl::startThread(sleeper, false, CZyThreadCtrl::INHERITPRIORITY, 0);
    ASSERT_GT(tid, 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CZyThreadCtrl::join(tid, 50), -2);
    const long long waited = msSince(start);
    EXPECT_GE(waited, 45);
    EXPECT_LT(waited, 1000);
    EXPECT_FALSE(sleeper.mDone);
    // A time-out of 0 waits for ever.
    EXPECT_EQ(CZyThreadCtrl::join(tid, 0), 0);
    EXPECT_TRUE(sleeper.mDone);
}

TEST(ZyThreadCtrl, PriorityAndName)
{
    CSleeper sleeper(100);
    const int tid = CZyThreadCtrl::startThread(sleeper, false, CZyThreadCtrl::PRIORITY_ABOVE_NORMAL, 0);
    ASSERT_GT(tid, 0);
    EXPECT_EQ(CZyThreadCtrl::getPriority(tid), CZyThreadCtrl::PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(CZyThreadCtrl::setPriority(tid, CZyThreadCtrl::PRIORITY_LOWEST), CZyThreadCtrl::PRIORITY_ABOVE_NORMAL);
    EXPECT_EQ(CZyThreadCtrl::getPriority(tid), CZyThreadCtrl::PRIORITY_LOWEST);
    EXPECT_TRUE(CZyThreadCtrl::setThreadName(tid, "a_rather_long_thread_name_of_ours"));
    char name[64] = {0};
    ASSERT_EQ(plat_thread_get_name(tid, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "a_rather_long_thread_name_of_ours");
    EXPECT_FALSE(CZyThreadCtrl::setThreadName(tid, nullptr));
    EXPECT_EQ(CZyThreadCtrl::join(tid, 0), 0);
    EXPECT_EQ(CZyThreadCtrl::getPriority(999999), -1);
    EXPECT_EQ(CZyThreadCtrl::join(999999, 10), -1);
}
