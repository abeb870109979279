// The safe-mode service: its life cycle, the options it reads, where the
// engine's outputs go, and the hand-over of its outputs to the DSI thread.
#include "DsiThread.hpp"
#include "ItcFixture.hpp"

#include <hddmgr_safemode/HMTimer.hpp>
#include <hddmgr_safemode/SMAdminServer.hpp>
#include <hddmgr_safemode/SMPowerClient.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>
#include <hddmgr_testkit/DsiRequest.hpp>

#include <memory>
#include <vector>

namespace
{

using namespace itc_test;
using E = CSMEngineLimited;

class CEnvRecorder : public ISMServiceEnvironment
{
public:
    void unlockDtcAccess() override { add("unlock"); }
    void reportEIDEWaitTimeoutExpired() override { add("wait timeout"); }
    void reportEIDEAccessOk() override { add("access ok"); }
    void reportTempSensorError() override { add("temp sensor"); }
    void enterNormalStartup() override { add("normal"); }
    int count(const std::string& what)
    {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (const auto& c : calls)
            n += c == what;
        return n;
    }

private:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(what);
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

class SMService : public ItcTest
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
        dsi.reset();
        service.reset();
        timers.reset();
        ItcTest::TearDown();
    }
    void make(std::vector<const char*> args = {"diskwardd"}, bool reduced = false)
    {
        CSMServiceImplLimited::SOptions o;
        o.reducedFunctionality = reduced;
        o.environment = &env;
        o.timing = &timing;
        service.reset(new CSMServiceImplLimited(int(args.size()), const_cast<char* const*>(args.data()), o));
    }

    E::SSettings timing;
    CEnvRecorder env;
    std::unique_ptr<CHMTimerService> timers;
    std::unique_ptr<CSMServiceImplLimited> service;
    std::unique_ptr<dsm_test::CDsiThread> dsi;
};

TEST_F(SMService, StartsOnceAndStopsOnlyWhileRunning)
{
    make();
    EXPECT_EQ(CSMServiceImplLimited::STATE_NOT_STARTED, service->state());
    service->stop();
    EXPECT_EQ(1, logCount("Ignore request! State=STATE_NOT_STARTED"));
    service->start();
    service->start();
    EXPECT_EQ(1, logCount("WARNING_INTERNAL: Ignore request! State=STATE_RUNNING"));
    EXPECT_TRUE(waitUntil([&] { return logCount("SME: IN<START>: run engine") == 1; }));
    service->stop();
    EXPECT_EQ(CSMServiceImplLimited::STATE_STOPPED, service->state());
    EXPECT_EQ(1, logCount("Stop SafeMode service ..."));
    service->start();
    EXPECT_EQ(1, logCount("WARNING_INTERNAL: Ignore request! State=STATE_STOPPED"));
    EXPECT_STREQ("!!UNKNOWN!!", CSMServiceImplLimited::serviceStateName(3));
}

TEST_F(SMService, TheConstructorReadsTheSwitchLimits)
{
    make({"diskwardd", "-f", "-q", "1:*"});
    EXPECT_EQ(1, service->settings().limitWhenEnabled);
    EXPECT_EQ(-1, service->settings().limitWhenDisabled);
}

void constructWithLimits(const char* limits)
{
    HMCommon::setDebugOutput(HMCommon::DBG_OUT_CONSOLE);
    const char* args[] = {"diskwardd", "-q", limits};
    CSMServiceImplLimited s(3, const_cast<char* const*>(args), CSMServiceImplLimited::SOptions());
}

// Outside the fixture: no threads run when the child is made.
TEST(SMServiceOptions, ABadSwitchLimitEndsTheProcessAtConstruction)
{
    for (const char* bad : {"0:1", "12:3"})
        EXPECT_EXIT(constructWithLimits(bad), ::testing::ExitedWithCode(255),
                    std::string("argument <") + bad + "> has invalid format!");
}

TEST_F(SMService, ReducedFunctionalityHasNoAdminServer)
{
    make({"diskwardd"}, true);
    EXPECT_EQ(nullptr, service->adminServer());
    EXPECT_TRUE(service->settings().reducedFunctionality);
    make();
    ASSERT_NE(nullptr, service->adminServer());
    EXPECT_FALSE(service->settings().reducedFunctionality);
}

TEST_F(SMService, OutputsReachTheManagerThroughItsEnvironment)
{
    timing.hddWaitTimeout = 20;
    make();
    service->start();
    // The drive runs and is not known to be warm: the wait for it times out.
    service->postPowerCtlConnected(true);
    service->postPowerState(E::HDD_POWER_ON);
    ASSERT_TRUE(waitUntil([&] { return env.count("unlock") == 1; })); // DISABLED by the running drive
    ASSERT_TRUE(waitUntil([&] { return env.count("wait timeout") == 1; }));
    service->postHddTempState(ISMHddInputs::TEMP_STATE_SENSOR_ERROR);
    ASSERT_TRUE(waitUntil([&] { return env.count("temp sensor") == 1; }));
    service->postHddAvailable();
    service->postHddTempState(ISMHddInputs::TEMP_STATE_NORMAL);
    ASSERT_TRUE(waitUntil([&] { return env.count("normal") == 1; }));
    EXPECT_EQ(1, env.count("access ok"));
    EXPECT_EQ(1, env.count("unlock"));
}

TEST_F(SMService, OutputsOnAnotherThreadWaitForTheDsiThread)
{
    make();
    CSMAdminServer& admin = *service->adminServer();
    // Without a DSI thread nothing is sent.
    admin.setCurrent(E::SAFEMODE_STATE_ENABLED);
    EXPECT_EQ(DSI::DataStateType(0), admin.getAttributeState(DSYSHDDSafeModeAdmin::UPD_ID_CurrentHddSafeMode));
    EXPECT_EQ(-1, service->powerClient().switchPower(true));

    dsi.reset(new dsm_test::CDsiThread(service->tcb()));
    ASSERT_TRUE(dsi->start());
    EXPECT_NE(HMTCB::OWN_THREAD, service->tcb().isOwnThread());
    dsm_test::CHold* hold = new dsm_test::CHold; // the connection deletes it after the call
    std::future<void> entered = hold->mEntered.get_future();
    std::promise<void>& release = hold->mRelease;
    ASSERT_TRUE(dsi->connection().enqueueGenericFunction(hold));
    entered.wait();
    std::atomic<bool> returned{false};
    std::thread caller(
        [&]
        {
            admin.setPlanned(E::SAFEMODE_STATE_DISABLED);
            returned = true;
        });
    // The DSI thread is held: the caller cannot be done, and no value is set.
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(DSI::DataStateType(0), admin.getAttributeState(DSYSHDDSafeModeAdmin::UPD_ID_PlannedHddSafeMode));
    release.set_value();
    caller.join();
    // Set on the DSI thread before the caller went on.
    EXPECT_EQ(DSI::DataStateType(2), admin.getAttributeState(DSYSHDDSafeModeAdmin::UPD_ID_PlannedHddSafeMode));
    // The client is not connected: the request is not sent, and says so.
    EXPECT_EQ(-1, service->powerClient().switchPower(true));
}

TEST_F(SMService, ARequestWhosePayloadDoesNotReadIsDropped)
{
    make();
    service->start();
    for (const std::vector<uint8_t>& payload : {std::vector<uint8_t>{}, std::vector<uint8_t>{1, 0}})
    {
        CDSIIStream s = hddmgr_test::receivedRequest(payload, DSYSHDDSafeModeAdmin::UPD_ID_requestControlHddSafeMode);
        service->adminServer()->processRequest(s);
    }
    service->postHddUnavailable();
    ASSERT_TRUE(waitUntil([&] { return logCount("Event processing: started [evCode=6]") == 1; }));
    EXPECT_EQ(0, logCount("requestControlHddSafeMode [cookie="));
    EXPECT_EQ(0, logCount("Event processing: started [evCode=0]"));
}

TEST(SMInterfaceValues, StatesResultsAndPowerPinMapping)
{
    const std::pair<int, uint32_t> states[] = {
        {E::SAFEMODE_STATE_ENABLED, 1}, {E::SAFEMODE_STATE_DISABLED, 2}, {E::SAFEMODE_STATE_UNKNOWN, 0}};
    for (const auto& s : states)
    {
        EXPECT_EQ(s.second, CSMAdminServer::wireState(s.first));
        EXPECT_EQ(s.first, CSMAdminServer::internalState(s.second));
    }
    EXPECT_EQ(E::SAFEMODE_STATE_UNKNOWN, CSMAdminServer::internalState(3));
    const std::pair<int, uint32_t> results[] = {
        {E::RESULT_SUCCESS, 0}, {E::RESULT_FAILED, 1}, {E::RESULT_FAILED_EINVAL, 2}, {0, 1}, {7, 1}};
    for (const auto& r : results)
        EXPECT_EQ(r.second, CSMAdminServer::wireResult(r.first)) << r.first;
    struct
    {
        bool value;
        int state;
        int power;
    } pins[] = {{true, 2, E::HDD_POWER_ON},
                {false, 2, E::HDD_POWER_OFF},
                {true, 1, E::HDD_POWER_STATE_UNKNOWN},
                {false, 0, E::HDD_POWER_STATE_UNKNOWN}};
    for (const auto& p : pins)
        EXPECT_EQ(p.power, CSMPowerClient::powerStateOf(p.value, DSI::DataStateType(p.state)));
}

} // namespace
