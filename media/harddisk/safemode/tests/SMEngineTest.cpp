// The engine as input sequences against its recorded actions; long timers
// are inputs here, not waits.
#include <hddmgr_safemode/SMEngineLimited.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

using E = CSMEngineLimited;

class CRecorder : public E::CActionAccess
{
public:
    std::vector<std::string> log;
    void setCurrentHddSafeMode(int s) override { log.push_back("current " + std::to_string(s)); }
    void setPendingHddSafeMode(int s) override { log.push_back("planned " + std::to_string(s)); }
    void setKeyValueHddSafeMode(int s) override { log.push_back("key " + std::to_string(s)); }
    void responseControlHddSafeMode(int c, int r) override
    {
        log.push_back("response " + std::to_string(c) + " " + std::to_string(r));
    }
    void setHddPowerState(int p) override { log.push_back("power " + std::to_string(p)); }
    void reportError(int c, int s) override { log.push_back("error " + std::to_string(c) + " " + std::to_string(s)); }
    void enterNormalStartup() override { log.push_back("normal"); }
    void startTimer(int id, unsigned ms) override
    {
        log.push_back("start " + std::to_string(id) + " " + std::to_string(ms));
    }
    void stopTimer(int id) override { log.push_back("stop " + std::to_string(id)); }
    bool has(const std::string& s) const
    {
        for (const auto& l : log)
            if (l == s)
                return true;
        return false;
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
};

class SMEngine : public ::testing::Test
{
protected:
    void make(E::SSettings s = E::SSettings())
    {
        engine.reset(new E(s, rec));
        engine->start();
    }
    void ev(uint32_t code, uint32_t v1 = 0, uint32_t v2 = 0)
    {
        engine->processInputEvent(E::SInputEvent{code, v1, v2});
    }
    void timer(int id) { engine->processInputTimer(id); }
    // Store and power control up, the key and the pin as given.
    void world(int key, int power)
    {
        ev(E::EV_SYSETKEYCTL_CONNSTATUS, 1);
        ev(E::EV_SYSETKEYCTL_SAFEMODEKEY, static_cast<uint32_t>(key));
        ev(E::EV_POWERCTL_CONNSTATUS, 1);
        ev(E::EV_POWERCTL_POWERSTATE, static_cast<uint32_t>(power));
    }
    CRecorder rec;
    std::unique_ptr<E> engine;
};

TEST_F(SMEngine, EnabledKeyWithPowerOffKeepsTheDriveOff)
{
    make();
    EXPECT_EQ((std::vector<std::string>{"current 0", "planned 0", "start 0 8000"}), rec.take());
    world(E::SAFEMODE_STATE_ENABLED, E::HDD_POWER_OFF);
    EXPECT_EQ(E::STATE_WACTIVATION, engine->bpState());
    EXPECT_EQ(E::SAFEMODE_STATE_ENABLED, engine->currentState());
    EXPECT_TRUE(rec.has("current 2"));
    EXPECT_TRUE(rec.has("planned 2"));
    EXPECT_TRUE(rec.has("stop 0")); // the watch ended
    EXPECT_FALSE(rec.has("power 2"));
    EXPECT_FALSE(engine->watchActive());
}

TEST_F(SMEngine, DisabledKeyPowersOnAndDisablesOnThePin)
{
    make();
    world(E::SAFEMODE_STATE_DISABLED, E::HDD_POWER_OFF);
    EXPECT_EQ(E::STATE_INIT_POWER_ON, engine->bpState());
    EXPECT_TRUE(rec.has("power 2"));
    EXPECT_TRUE(rec.has("start 2 10000"));
    rec.take();
    ev(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_ON);
    EXPECT_EQ(E::SAFEMODE_STATE_DISABLED, engine->currentState());
    EXPECT_EQ(E::STATE_BP_WAIT_INFO, engine->bpState());
    EXPECT_TRUE(rec.has("stop 2"));
    EXPECT_TRUE(rec.has("start 0 32000"));
    EXPECT_TRUE(rec.has("start 2 60000"));
    ev(E::EV_HDDMGR_HDD_AVAILABLE);
    ev(E::EV_HDDMGR_HDD_TEMPSTATE, E::TEMP_STATE_NORMAL);
    EXPECT_EQ(E::STATE_INACTIVE, engine->bpState());
    EXPECT_TRUE(rec.has("normal"));
}

TEST_F(SMEngine, PowerSwitchTimeoutInInitPowerOnRaisesAndClearsError2)
{
    make();
    world(E::SAFEMODE_STATE_DISABLED, E::HDD_POWER_OFF);
    timer(E::TIMER_STEP);
    EXPECT_EQ(E::ERROR_ACTIVE, engine->errorStatus(E::ERRCODE_POWERSWITCH));
    EXPECT_EQ(E::STATE_INIT_POWER_ON, engine->bpState());
    ev(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_ON);
    EXPECT_EQ(E::ERROR_CLEAR, engine->errorStatus(E::ERRCODE_POWERSWITCH));
}

TEST_F(SMEngine, EnableRequestStoresTheKeyAndPlannedFollowsThePage)
{
    make();
    world(E::SAFEMODE_STATE_DISABLED, E::HDD_POWER_ON);
    rec.take();
    ev(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, 7, E::SAFEMODE_STATE_ENABLED);
    EXPECT_EQ((std::vector<std::string>{"key 2", "start 1 6000"}), rec.take());
    ev(E::EV_SYSETKEYCTL_SAFEMODEKEY, E::SAFEMODE_STATE_ENABLED);
    auto out = rec.take();
    EXPECT_EQ((std::vector<std::string>{"planned 2", "stop 1", "response 7 1"}), out);
    EXPECT_EQ(E::SAFEMODE_STATE_DISABLED, engine->currentState());
}

TEST_F(SMEngine, RequestsBeforeTheStoreAreAnsweredInOrder)
{
    make();
    ev(E::EV_SYSETKEYCTL_SAFEMODEKEY, E::SAFEMODE_STATE_DISABLED);
    ev(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, 1, E::SAFEMODE_STATE_DISABLED);
    ev(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, 2, 3);
    ev(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, 3, E::SAFEMODE_STATE_ENABLED);
    EXPECT_EQ(3u, engine->smh().queued());
    rec.take();
    ev(E::EV_SYSETKEYCTL_CONNSTATUS, 1);
    EXPECT_EQ((std::vector<std::string>{"response 1 1", "response 2 3", "key 2", "start 1 6000"}), rec.take());
    ev(E::EV_SYSETKEYCTL_SAFEMODEKEY, E::SAFEMODE_STATE_ENABLED);
    EXPECT_TRUE(rec.has("response 3 1"));
    EXPECT_EQ(0u, engine->smh().queued());
}

TEST_F(SMEngine, SwitchLimitOfTheKeysStateAnswersEinval)
{
    E::SSettings s;
    ASSERT_TRUE(E::parseSwitchLimits("1:*", s.limitWhenEnabled, s.limitWhenDisabled));
    make(s);
    world(E::SAFEMODE_STATE_ENABLED, E::HDD_POWER_OFF);
    EXPECT_EQ(1, engine->smh().activeLimit());
    ev(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, 1, E::SAFEMODE_STATE_DISABLED);
    ev(E::EV_SYSETKEYCTL_SAFEMODEKEY, E::SAFEMODE_STATE_DISABLED);
    EXPECT_TRUE(rec.has("response 1 1"));
    rec.take();
    ev(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, 2, E::SAFEMODE_STATE_ENABLED);
    EXPECT_EQ((std::vector<std::string>{"response 2 3"}), rec.take());
}

TEST(SMEngineOptions, SwitchLimitArguments)
{
    struct
    {
        const char* arg;
        bool ok;
        int e, d;
    } cases[] = {{"1:*", true, 1, -1}, {"*:9", true, -1, 9},  {"3:4", true, 3, 4},
                 {"0:1", false, 0, 0}, {"12:3", false, 0, 0}, {"1:", false, 0, 0},
                 {"a:1", false, 0, 0}, {"", false, 0, 0},     {"1-2", false, 0, 0}};
    for (const auto& c : cases)
    {
        int e = 0, d = 0;
        EXPECT_EQ(c.ok, E::parseSwitchLimits(c.arg, e, d)) << c.arg;
        if (c.ok)
        {
            EXPECT_EQ(c.e, e) << c.arg;
            EXPECT_EQ(c.d, d) << c.arg;
        }
    }
}

TEST_F(SMEngine, EleventhBootPowerCycleRaisesTheLimitError)
{
    make();
    world(E::SAFEMODE_STATE_DISABLED, E::HDD_POWER_ON);
    ASSERT_EQ(E::STATE_BP_WAIT_INFO, engine->bpState());
    for (int i = 0; i < 10; ++i)
    {
        timer(E::TIMER_STEP);
        ASSERT_EQ(E::STATE_BP_PC, engine->bpState()) << i;
        ev(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_OFF);
        timer(E::TIMER_STEP); // the delay
        ev(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_ON);
        ASSERT_EQ(E::STATE_BP_WAIT_INFO, engine->bpState()) << i;
    }
    rec.take();
    timer(E::TIMER_STEP);
    EXPECT_EQ(E::STATE_BP_WAIT_INFO, engine->bpState());
    EXPECT_EQ((std::vector<std::string>{"error 6 1"}), rec.take());
}

TEST_F(SMEngine, UnconfirmedPowerOffEndsInError)
{
    make();
    world(E::SAFEMODE_STATE_DISABLED, E::HDD_POWER_ON);
    timer(E::TIMER_STEP);
    ASSERT_EQ(E::JOB_STATE_POWER_OFF, engine->jobState());
    EXPECT_TRUE(rec.has("power 1"));
    timer(E::TIMER_STEP);
    EXPECT_EQ(E::eJOB_RESULT_TIMEOUT, engine->bp().job().result());
    EXPECT_EQ(E::STATE_ERROR, engine->bpState());
    EXPECT_EQ(E::ERROR_ACTIVE, engine->errorStatus(E::ERRCODE_POWERSWITCH));
}

TEST_F(SMEngine, ColdDriveWaitsAndWarmsUp)
{
    make();
    world(E::SAFEMODE_STATE_DISABLED, E::HDD_POWER_ON);
    ev(E::EV_HDDMGR_HDD_AVAILABLE);
    ev(E::EV_HDDMGR_HDD_TEMPSTATE, E::TEMP_STATE_TOO_LOW);
    ASSERT_EQ(E::STATE_ENV_WAIT_NORMAL, engine->bpState());
    EXPECT_TRUE(rec.has("start 2 900000"));
    ev(E::EV_HDDMGR_HDD_TEMPSTATE, E::TEMP_STATE_NORMAL);
    ASSERT_EQ(E::STATE_ENV_PC, engine->bpState());
    ev(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_OFF);
    ev(E::EV_HDDMGR_HDD_UNAVAILABLE);
    timer(E::TIMER_STEP);
    ev(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_ON);
    ASSERT_EQ(E::STATE_ENV_WAIT_HDD, engine->bpState());
    EXPECT_FALSE(rec.has("normal"));
    ev(E::EV_HDDMGR_HDD_AVAILABLE);
    EXPECT_EQ(E::STATE_INACTIVE, engine->bpState());
    EXPECT_TRUE(rec.has("normal"));
}

TEST_F(SMEngine, DriveStayingColdReportsError1)
{
    make();
    world(E::SAFEMODE_STATE_DISABLED, E::HDD_POWER_ON);
    ev(E::EV_HDDMGR_HDD_TEMPSTATE, E::TEMP_STATE_TOO_LOW);
    timer(E::TIMER_STEP);
    EXPECT_EQ(E::ERROR_ACTIVE, engine->errorStatus(E::ERRCODE_TEMP_RAISE_TIMEOUT));
    EXPECT_EQ(E::STATE_ENV_WAIT_NORMAL, engine->bpState());
}

TEST_F(SMEngine, UnconfirmedKeyChangeFails)
{
    make();
    world(E::SAFEMODE_STATE_DISABLED, E::HDD_POWER_ON);
    ev(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, 4, E::SAFEMODE_STATE_ENABLED);
    rec.take();
    timer(E::TIMER_KEY);
    EXPECT_EQ((std::vector<std::string>{"error 5 1", "response 4 2"}), rec.take());
    EXPECT_FALSE(engine->smh().switchInProgress());
}

TEST_F(SMEngine, StartupWatchReportsMissingServices)
{
    make();
    ev(E::EV_POWERCTL_CONNSTATUS, 1);
    timer(E::TIMER_WATCH);
    EXPECT_EQ(E::ERROR_ACTIVE, engine->errorStatus(E::ERRCODE_SERVICE_UNAVAILABLE));
    EXPECT_TRUE(engine->watchActive());
    ev(E::EV_SYSETKEYCTL_CONNSTATUS, 1);
    ev(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_OFF);
    EXPECT_EQ(E::ERROR_CLEAR, engine->errorStatus(E::ERRCODE_SERVICE_UNAVAILABLE));
    EXPECT_FALSE(engine->watchActive());
}

TEST_F(SMEngine, ReducedFunctionalityPublishesNothing)
{
    E::SSettings s;
    s.reducedFunctionality = true;
    make(s);
    ev(E::EV_POWERCTL_CONNSTATUS, 1);
    ev(E::EV_SYSETKEYCTL_SAFEMODEKEY, E::SAFEMODE_STATE_ENABLED);
    ev(E::EV_ADMIN_REQCONTROLHDDSAFEMODE, 1, E::SAFEMODE_STATE_DISABLED);
    ev(E::EV_POWERCTL_POWERSTATE, E::HDD_POWER_OFF);
    for (const auto& l : rec.log)
        EXPECT_TRUE(l.rfind("current", 0) != 0 && l.rfind("planned", 0) != 0 && l.rfind("response", 0) != 0) << l;
    EXPECT_EQ(E::SAFEMODE_STATE_UNKNOWN, engine->currentState());
    EXPECT_FALSE(engine->watchActive()); // no store needed
    EXPECT_EQ(E::STATE_INIT_POWER_ON, engine->bpState());
}

} // namespace
