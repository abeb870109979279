// The engine on its service thread with real timers: expiries reach it by
// id, and an expiry of a stopped arming never does.
#include "ItcFixture.hpp"

#include <hddmgr_safemode/HMTimer.hpp>
#include <hddmgr_safemode/SMServiceThread.hpp>

#include <memory>
#include <vector>

namespace
{

using namespace itc_test;
using E = CSMEngineLimited;
using Clock = std::chrono::steady_clock;

class CSyncRecorder : public E::CActionAccess
{
public:
    void setCurrentHddSafeMode(int s) override { add("current", s); }
    void setPendingHddSafeMode(int s) override { add("planned", s); }
    void setKeyValueHddSafeMode(int s) override { add("key", s); }
    void responseControlHddSafeMode(int, int r) override { add("response", r); }
    void setHddPowerState(int p) override { add("power", p); }
    void reportError(int c, int s) override { add("error" + std::to_string(c), s); }
    void enterNormalStartup() override { add("normal", 0); }
    void startTimer(int, unsigned) override {}
    void stopTimer(int) override {}
    int count(const std::string& what, int value)
    {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (const auto& e : log)
            n += e.first == what && e.second == value;
        return n;
    }
    Clock::time_point lastAt()
    {
        std::lock_guard<std::mutex> g(mutex);
        return at;
    }

private:
    void add(const std::string& what, int v)
    {
        std::lock_guard<std::mutex> g(mutex);
        log.emplace_back(what, v);
        at = Clock::now();
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, int>> log;
    Clock::time_point at;
};

class SMServiceThread : public ItcTest
{
protected:
    void SetUp() override
    {
        ItcTest::SetUp();
        timers.reset(new CHMTimerService);
        ASSERT_EQ(0, CHMTCBController::instance().registerService(timers.get()));
        timers->start();
    }
    void TearDown() override
    {
        if (service)
            service->stop();
        service.reset();
        timers.reset();
        ItcTest::TearDown();
    }
    void make(const E::SSettings& s)
    {
        service.reset(new CSMServiceThread(s, rec));
        service->start();
    }
    // Store and power control up, key DISABLED, the pin on.
    void poweredWorld()
    {
        ASSERT_TRUE(service->post(E::EV_SYSETKEYCTL_CONNSTATUS, 1));
        ASSERT_TRUE(service->post(E::EV_SYSETKEYCTL_SAFEMODEKEY, E::SAFEMODE_STATE_DISABLED));
        ASSERT_TRUE(service->post(E::EV_POWERCTL_CONNSTATUS, 1));
        ASSERT_TRUE(service->post(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_ON));
    }
    int jobState()
    {
        int s = -1;
        EXPECT_TRUE(runOn(service->thread(), [&] { s = service->engine()->jobState(); }));
        return s;
    }

    std::unique_ptr<CHMTimerService> timers;
    std::unique_ptr<CSMServiceThread> service;
    CSyncRecorder rec;
};

TEST_F(SMServiceThread, TimerExpiriesDriveTheBootPowerCycle)
{
    E::SSettings s;
    s.hddWaitTimeout = 20;
    s.bootPowerCycleExtra = 20;
    s.powerCycleDelay = 20;
    s.powerSwitchTimeout = 100;
    make(s);
    poweredWorld();
    // The 40-ms boot timer powers the drive off; the pin follows.
    ASSERT_TRUE(waitUntil([&] { return rec.count("power", E::HDD_POWER_OFF) == 1; }));
    ASSERT_TRUE(service->post(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_OFF));
    ASSERT_TRUE(waitUntil([&] { return rec.count("power", E::HDD_POWER_ON) == 1; }));
    ASSERT_TRUE(service->post(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_ON));
    // Back in the wait; the next power-off is not confirmed and times out.
    ASSERT_TRUE(waitUntil([&] { return rec.count("power", E::HDD_POWER_OFF) == 2; }));
    ASSERT_TRUE(waitUntil([&] { return rec.count("error2", E::ERROR_ACTIVE) == 1; }));
    int bp = -1;
    ASSERT_TRUE(runOn(service->thread(), [&] { bp = service->engine()->bpState(); }));
    EXPECT_EQ(E::STATE_ERROR, bp);
}

TEST_F(SMServiceThread, AnExpiryOfTheStoppedPowerOffStepIsDropped)
{
    E::SSettings s;
    s.powerSwitchTimeout = 1;
    s.powerCycleDelay = 200;
    make(s);
    poweredWorld();
    Clock::time_point delayed;
    bool queued = false;
    ASSERT_TRUE(runOn(service->thread(),
                      [&]
                      {
                          E& e = *service->engine();
                          ASSERT_EQ(E::STATE_BP_WAIT_INFO, e.bpState());
                          e.processInputTimer(E::TIMER_STEP); // power-off step, timer 2 for 1 ms
                          ASSERT_EQ(E::JOB_STATE_POWER_OFF, e.jobState());
                          queued = waitUntil([&] { return service->thread().queuedEvents() >= 1; });
                          // The pin confirms while that expiry waits: timer 2 is stopped
                          // and armed again for the delay.
                          delayed = Clock::now();
                          e.processInputEvent(E::SInputEvent{E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_OFF, 0});
                      }));
    ASSERT_TRUE(queued);
    EXPECT_EQ(E::JOB_STATE_DELAY, jobState()); // the queued expiry came before this and was dropped
    EXPECT_EQ(0, rec.count("error2", E::ERROR_ACTIVE));
    EXPECT_EQ(1, logCount("got an expiry of an earlier start, ignore event!"));
    ASSERT_TRUE(waitUntil([&] { return rec.count("power", E::HDD_POWER_ON) == 1; }));
    EXPECT_GE(rec.lastAt() - delayed, std::chrono::milliseconds(200));
}

TEST(SMServiceOptions, SwitchLimitsFromTheCommandLine)
{
    struct
    {
        std::vector<const char*> args;
        int e, d;
    } good[] = {{{"diskwardd"}, -1, -1}, {{"diskwardd", "-q", "1:*"}, 1, -1}, {{"diskwardd", "-f", "-q2:3"}, 2, 3}};
    for (auto& c : good)
    {
        E::SSettings s;
        CSMServiceThread::doSetupSMSwitchLimits(int(c.args.size()), const_cast<char* const*>(c.args.data()), s);
        EXPECT_EQ(c.e, s.limitWhenEnabled);
        EXPECT_EQ(c.d, s.limitWhenDisabled);
    }
    struct
    {
        std::vector<const char*> args;
        const char* line;
    } bad[] = {{{"diskwardd", "-q", "0:1"}, "'-q' option: argument <0:1> has invalid format!"},
               {{"diskwardd", "-q", "12:3"}, "'-q' option: argument <12:3> has invalid format!"},
               {{"diskwardd", "-q"}, "'-q' option requires an argument!"}};
    for (auto& c : bad)
        EXPECT_EXIT(
            {
                HMCommon::setDebugOutput(HMCommon::DBG_OUT_CONSOLE);
                E::SSettings s;
                CSMServiceThread::doSetupSMSwitchLimits(int(c.args.size()), const_cast<char* const*>(c.args.data()), s);
            },
            ::testing::ExitedWithCode(255), c.line);
}

} // namespace
