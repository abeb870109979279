#include <corekit/ZyLogicalTimer.hpp>
#include <corekit/ZyTimer.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace
{
typedef std::chrono::steady_clock tClock;

long msSince(tClock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(tClock::now() - start).count());
}

class CLogical : public CLogicalTimer
{
public:
    CLogical(CLogicalTimerManager& m, std::function<void()> f) : CLogicalTimer(m), mOnTimeout(std::move(f)) {}
    int calls = 0;

protected:
    void onTimeout() override
    {
        ++calls;
        mOnTimeout();
    }

private:
    std::function<void()> mOnTimeout;
};

class CCounting : public CTimer
{
public:
    explicit CCounting(CTimerManager& m) : CTimer(m) {}
    int calls = 0;

protected:
    void onTimeout() override { ++calls; }
};

// Runs performWork until cond holds or the time is up.
template <class Manager, class Cond> void runUntil(Manager& m, Cond cond, int limitMs = 3000)
{
    const tClock::time_point start = tClock::now();
    while (!cond() && msSince(start) < limitMs)
    {
        m.performWork();
    }
}

class ZyTimer : public ::testing::Test
{
protected:
    void SetUp() override { mWorld.enter(); }
    plat::test::World mWorld;
};
} // namespace

TEST_F(ZyTimer, LogicalTimersFireInExpiryOrder)
{
    CLogicalTimerManager m(100, false);
    std::vector<std::string> order;
    CLogical t50(m, [&] { order.push_back("50"); });
    CLogical t10a(m, [&] { order.push_back("10a"); });
    CLogical t10b(m, [&] { order.push_back("10b"); });
    EXPECT_TRUE(t50.start(50, true));
    EXPECT_TRUE(t10a.start(10, true));
    EXPECT_TRUE(t10b.start(10, true));
    EXPECT_EQ(3u, m.getTimerCount());
    runUntil(m, [&] { return order.size() >= 3; });
    EXPECT_EQ((std::vector<std::string>{"10a", "10b", "50"}), order);
    EXPECT_EQ(0u, m.getTimerCount());
    EXPECT_FALSE(t10a.isStarted());
}

TEST_F(ZyTimer, LogicalTimersFireTogetherWhenLate)
{
    CLogicalTimerManager m(100, false);
    std::vector<int> order;
    CLogical a(m, [&] { order.push_back(30); });
    CLogical b(m, [&] { order.push_back(10); });
    CLogical c(m, [&] { order.push_back(20); });
    a.start(30, true);
    b.start(10, true);
    c.start(20, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    int called = 0;
    runUntil(m, [&] { return order.size() >= 3; });
    called = static_cast<int>(order.size());
    EXPECT_EQ(3, called);
    EXPECT_EQ((std::vector<int>{10, 20, 30}), order);
}

TEST_F(ZyTimer, PeriodicTimerDoesNotDriftAfterSlowHandler)
{
    // One run is a timing measurement: a loaded machine can hold the thread
    // back for longer than the tolerances. A drifting timer misses the grid
    // by 50 ms in every run, so a run that keeps to it proves the point.
    auto run = [](std::string& why)
    {
        CLogicalTimerManager m(200, false);
        const tClock::time_point start = tClock::now();
        std::vector<long> at;
        CLogical p(m,
                   [&]
                   {
                       at.push_back(msSince(start));
                       if (at.size() == 1)
                       {
                           std::this_thread::sleep_for(std::chrono::milliseconds(250));
                       }
                   });
        if (!p.start(100, false))
        {
            why = "start failed";
            return false;
        }
        bool onePerPass = true;
        while (at.size() < 6 && msSince(start) < 3000)
        {
            const int n = m.performWork();
            onePerPass = onePerPass && n <= 1;
        }
        p.stop();
        if (at.size() != 6u)
        {
            why = "expiries: " + std::to_string(at.size());
            return false;
        }
        if (!onePerPass)
        {
            why = "more than one expiry in a pass";
            return false;
        }
        // Expiries 100, 200 and 300 are served as soon as possible, one per
        // pass, and then the timer is back on its grid.
        const long want[] = {100, 350, 350, 400, 500, 600};
        const long slack[] = {40, 60, 60, 40, 40, 40};
        for (int i = 0; i < 6; ++i)
        {
            if (std::labs(at[i] - want[i]) > slack[i])
            {
                why = "expiry " + std::to_string(i) + " at " + std::to_string(at[i]) + " ms, want " +
                      std::to_string(want[i]);
                return false;
            }
        }
        return true;
    };
    std::string why;
    bool kept = false;
    for (int attempt = 0; attempt < 3 && !kept; ++attempt)
    {
        kept = run(why);
    }
    EXPECT_TRUE(kept) << why;
}

TEST_F(ZyTimer, OneShotRestartedFromItsHandler)
{
    CLogicalTimerManager m(100, false);
    const tClock::time_point start = tClock::now();
    std::vector<long> at;
    CLogical* self = nullptr;
    CLogical t(m,
               [&]
               {
                   at.push_back(msSince(start));
                   if (at.size() == 1)
                   {
                       EXPECT_TRUE(self->start(30, true));
                   }
               });
    self = &t;
    ASSERT_TRUE(t.start(20, true));
    runUntil(m, [&] { return !at.empty(); });
    EXPECT_EQ(1u, m.getTimerCount()); // in the list once
    runUntil(m, [&] { return at.size() >= 2; });
    ASSERT_EQ(2u, at.size());
    EXPECT_GE(at[1] - at[0], 28);
    EXPECT_EQ(0u, m.getTimerCount());
    m.performWork();
    EXPECT_EQ(2u, at.size());
    EXPECT_FALSE(t.start(0, true));
    EXPECT_EQ(0u, m.getTimerCount());
}

// A handler that starts a short timer puts it in front of timers already
// fired in the pass; a one-shot timer fired in that pass must not fire again.
TEST_F(ZyTimer, FiredOneShotNeverFiresTwice)
{
    CLogicalTimerManager m(200, false);
    CLogical shortOne(m, [] {});
    CLogical periodic(m,
                      [&]
                      {
                          if (periodic.calls == 1)
                          {
                              shortOne.start(5, true);
                          }
                      });
    CLogical once(m, [] {});
    periodic.start(100, false);
    once.start(100, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
    runUntil(
        m, [&] { return periodic.calls >= 3; }, 2000);
    periodic.stop();
    EXPECT_EQ(1, once.calls);
    EXPECT_EQ(1, shortOne.calls);
}

TEST_F(ZyTimer, ThreadSafeManagerAcceptsTimersFromOtherThreads)
{
    CLogicalTimerManager m(20, true);
    CLogical t(m, [] {});
    std::thread other([&] { t.start(30, true); });
    other.join();
    runUntil(m, [&] { return t.calls > 0; });
    EXPECT_EQ(1, t.calls);
    std::thread stopper(
        [&]
        {
            t.start(10000, true);
            t.stop();
        });
    stopper.join();
    EXPECT_EQ(0u, m.getTimerCount());
}

TEST_F(ZyTimer, WaitTimeoutZeroReturnsAfterAboutOneMs)
{
    CLogicalTimerManager lm(0, false);
    tClock::time_point start = tClock::now();
    EXPECT_EQ(0, lm.performWork());
    EXPECT_LT(msSince(start), 100);
    CTimerManager tm(0);
    start = tClock::now();
    EXPECT_FALSE(tm.performWork());
    EXPECT_LT(msSince(start), 100);
}

TEST_F(ZyTimer, KernelTimersOneShotAndPeriodic)
{
    CTimerManager m(200);
    CCounting once(m);
    CCounting periodic(m);
    once.start(20, true);
    periodic.start(15, false);
    runUntil(m, [&] { return once.calls >= 1 && periodic.calls >= 4; });
    EXPECT_EQ(1, once.calls);
    EXPECT_FALSE(once.isRunning());
    EXPECT_TRUE(periodic.isRunning());
    periodic.stop();
    const int before = periodic.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    runUntil(
        m, [] { return false; }, 100); // pulses queued before the stop are dropped
    EXPECT_EQ(before, periodic.calls);
}

TEST_F(ZyTimer, StalePulsesAreIgnored)
{
    CTimerManager m(50);
    {
        CCounting t(m);
        t.start(5, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(40)); // the pulse is queued
        t.stop();
        EXPECT_FALSE(m.performWork());
        EXPECT_EQ(0, t.calls);
    }
    // A new timer at the address of a destroyed one must not take its pulse.
    alignas(CCounting) unsigned char storage[sizeof(CCounting)];
    CCounting* first = new (storage) CCounting(m);
    first->start(5, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    first->~CCounting();
    CCounting* second = new (storage) CCounting(m);
    second->start(10000, true);
    EXPECT_FALSE(m.performWork());
    EXPECT_EQ(0, second->calls);
    second->~CCounting();
}

// Timers started and stopped from other threads while the owner thread
// serves the manager: every timer left started fires once.
TEST_F(ZyTimer, ThreadSafeManagerUnderConcurrentStartStop)
{
    CLogicalTimerManager m(5, true);
    std::atomic<int> fired(0);
    std::vector<std::unique_ptr<CLogical>> timers;
    for (int i = 0; i < 8; ++i)
    {
        timers.emplace_back(new CLogical(m, [&] { ++fired; }));
    }
    std::atomic<bool> done(false);
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w)
    {
        workers.emplace_back(
            [&, w]
            {
                for (int k = 0; k < 200; ++k)
                {
                    CLogical& t = *timers[static_cast<std::size_t>((w * 4) + k % 4)];
                    t.start(1 + k % 3, true);
                    if (k % 2)
                    {
                        t.stop();
                    }
                }
                // Leave every timer of this worker started once more.
                for (int j = 0; j < 4; ++j)
                {
                    timers[static_cast<std::size_t>(w * 4 + j)]->start(5, true);
                }
            });
    }
    std::thread server(
        [&]
        {
            while (!done)
            {
                m.performWork();
            }
        });
    for (std::thread& t : workers)
    {
        t.join();
    }
    const tClock::time_point start = tClock::now();
    while (m.getTimerCount() != 0 && msSince(start) < 3000)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    server.join();
    EXPECT_EQ(0u, m.getTimerCount());
    EXPECT_GE(fired.load(), 8);
}
