// Timers of event threads: expiries on the owner thread, stale expiries
// dropped, the service's alive poll.
#include "ItcFixture.hpp"

#include <hddmgr_safemode/HMTimer.hpp>

#include <plat/neutrino.h>

#include <semaphore.h>

#include <memory>

namespace
{

using namespace itc_test;
using Clock = std::chrono::steady_clock;

class CExpiries : public IHMTimerConsumer
{
public:
    void timerExpired(CHMTimer& timer) override
    {
        std::lock_guard<std::mutex> g(mutex);
        names.push_back(timer.name());
        tids.push_back(plat_thread_self());
        at.push_back(Clock::now());
        cond.notify_all();
    }
    bool waitFor(size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> l(mutex);
        return cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(ms)),
                             [&] { return names.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return names.size();
    }
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> names;
    std::vector<int> tids;
    std::vector<Clock::time_point> at;
};

class ItcTimer : public ItcTest
{
protected:
    void SetUp() override
    {
        ItcTest::SetUp();
        service.reset(new CHMTimerService);
        ASSERT_EQ(0, CHMTCBController::instance().registerService(service.get()));
        service->start();
        thread.reset(new CHMEventThread("Owner", nullptr));
        thread->start(true, -1);
        ASSERT_TRUE(runOn(*thread, [&] { ownerTid = plat_thread_self(); }));
    }
    void TearDown() override
    {
        if (thread)
        {
            runOn(*thread, [&] { timers.clear(); });
            thread->stop(true);
        }
        thread.reset();
        service.reset();
        ItcTest::TearDown();
    }
    // Makes a timer on the owner thread.
    CHMTimer* make(const char* name)
    {
        CHMTimer* t = nullptr;
        EXPECT_TRUE(runOn(*thread,
                          [&]
                          {
                              timers.emplace_back(new CHMTimer(&expiries, name));
                              t = timers.back().get();
                          }));
        return t;
    }
    // On the owner thread: starts the timer for 1 ms, waits until its expiry
    // is in the thread's queue, then runs then().
    void expireQueued(CHMTimer* t, const std::function<void()>& then)
    {
        bool queued = false;
        ASSERT_TRUE(runOn(*thread,
                          [&]
                          {
                              t->start(1);
                              queued = waitUntil([&] { return thread->queuedEvents() >= 1; });
                              then();
                          }));
        ASSERT_TRUE(queued);
    }

    std::unique_ptr<CHMTimerService> service;
    std::unique_ptr<CHMEventThread> thread;
    std::vector<std::unique_ptr<CHMTimer>> timers;
    CExpiries expiries;
    int ownerTid = 0;
};

TEST_F(ItcTimer, ExpiriesRunOnTheOwnerThreadAndAZeroStartKeepsItRunning)
{
    CHMTimer* a = make("a");
    CHMTimer* b = make("b");
    ASSERT_TRUE(runOn(*thread,
                      [&]
                      {
                          a->start(30);
                          a->start(0); // changes nothing
                          b->start(10);
                      }));
    ASSERT_TRUE(expiries.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), expiries.names);
    EXPECT_EQ(ownerTid, expiries.tids[0]);
    EXPECT_EQ(ownerTid, expiries.tids[1]);
    bool active = true;
    ASSERT_TRUE(runOn(*thread, [&] { active = a->isActive(); }));
    EXPECT_FALSE(active); // single shot
}

TEST_F(ItcTimer, AnExpiryQueuedBeforeStopIsDroppedWithTheWarning)
{
    CHMTimer* t = make("stopped");
    expireQueued(t, [&] { t->stop(); });
    ASSERT_TRUE(runOn(*thread, [] {})); // the queued expiry came before this
    EXPECT_EQ(0u, expiries.count());
    EXPECT_EQ(1, logCount("name=stopped] is inactive, ignore event!"));
}

TEST_F(ItcTimer, StopAndStartAgainCallsOnlyAfterTheNewPeriod)
{
    CHMTimer* t = make("restarted");
    Clock::time_point restarted;
    expireQueued(t,
                 [&]
                 {
                     t->stop();
                     // Before the start: the period runs from the arming on.
                     restarted = Clock::now();
                     t->start(200);
                 });
    ASSERT_TRUE(expiries.waitFor(1));
    EXPECT_GE(expiries.at[0] - restarted, std::chrono::milliseconds(200));
    EXPECT_EQ(1, logCount("name=restarted] got an expiry of an earlier start, ignore event!"));
}

TEST_F(ItcTimer, ANewTimerOnAReusedKeyGetsNoExpiryOfTheOldOne)
{
    CHMTimer* old = make("old");
    const uint8_t key = old->key();
    Clock::time_point started;
    uint8_t newKey = 255;
    expireQueued(old,
                 [&]
                 {
                     timers.clear();
                     timers.emplace_back(new CHMTimer(&expiries, "new"));
                     newKey = timers.back()->key();
                     started = Clock::now();
                     timers.back()->start(200);
                 });
    EXPECT_EQ(key, newKey);
    ASSERT_TRUE(expiries.waitFor(1));
    EXPECT_EQ("new", expiries.names[0]);
    EXPECT_GE(expiries.at[0] - started, std::chrono::milliseconds(200));
}

TEST_F(ItcTimer, ATimerOffItsOwnerThreadIsFatal)
{
    EXPECT_EXIT(CHMTimer(&expiries, "stray"), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            HMCommon::setDebugOutput(HMCommon::DBG_OUT_CONSOLE);
            CHMTimer t(&expiries, "stray");
        },
        ::testing::ExitedWithCode(255),
        "FATAL ERROR\\[file=HMTimer.cpp,line=[0-9]+\\]: Wrong thread context! No timer "
        "controller found!");
}

// A service thread that never serves.
class CDeafService : public CHMTimerService
{
protected:
    void serviceThreadStarting() override
    {
        sem_t never;
        sem_init(&never, 0, 0);
        sem_wait(&never);
    }
};

TEST(ItcTimerService, TheAlivePollEndsTheProcessWhenTheThreadDoesNotAnswer)
{
    // The child starts threads: a fresh process, not a fork of one whose
    // earlier tests left threads of the platform running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            HMCommon::setDebugOutput(HMCommon::DBG_OUT_CONSOLE);
            CHMTCBController::instance().resetForTests();
            CDeafService deaf;
            CHMTCBController::instance().registerService(&deaf);
            const auto t0 = Clock::now();
            deaf.start();
            (void)t0;
        },
        ::testing::ExitedWithCode(255),
        "FATAL ERROR\\[file=HMTimer.cpp,line=[0-9]+\\]: MsgSend\\(\\) failed with <110");
}

} // namespace
