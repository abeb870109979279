// The safe-mode service on the manager's DSI thread in this process, with
// real processes around it: the name registry, the settings server's
// stand-in with PageMirror, the periphery stand-in over hdd-model's power
// pin, and hddmgr-probe as the administrator.
#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/DSIJob.hpp>
#include <hddmgr_core/DSIThread.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>
#include <hddmgr_safemode/HMTCBController.hpp>
#include <hddmgr_safemode/HMTimer.hpp>
#include <hddmgr_safemode/SMAdminServer.hpp>
#include <hddmgr_safemode/SMServiceImplLimited.hpp>
#include <hddmgr_syset/HMSysetKeyAccess.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <devsim/test/Host.hpp>
#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

using plat::test::Process;
using plat::test::waitUntil;
using plat::test::World;
using E = CSMEngineLimited;
// Milliseconds, an upper bound: the waits end as soon as their line or condition is there.
const int kWait = 30000;

World* gWorld = nullptr;
// Hook for the process's termination. The log goes to stderr first, because _exit skips
// destructors and atexit handlers and leaves no later chance to print it.
void dumpAndExit(int code)
{
    if (gWorld)
        for (const auto& r : gWorld->slog("local"))
            std::fprintf(stderr, "slog: %s\n", r.text.c_str());
    _exit(code);
}

// Each test has its own world. SetUp brings up the timers, the registry and an unpowered drive
// model; a test then calls startSettings and startPeriphery, startService after that, and
// startProbe last, because the probe waits for the service's interface to connect.
class SafeModeWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gWorld = &world;
        HMCommon::setTerminateHook(&dumpAndExit);
        world.enter("local");
        world.enableSlog("local");
        HMCommon::setVerbosity(4);
        // These four are process-wide, so whatever an earlier test left in them has to go before
        // the timer service registers.
        CHMTCBController::instance().resetForTests();
        CHMSysetPageAccess::resetForTests();
        NHDDMgrDSI::CHDDMgrDSIManager::resetForTests();
        NHDDMgrDSI::CDSIJobManager::resetForTests();
        timers.reset(new CHMTimerService);
        ASSERT_EQ(0, CHMTCBController::instance().registerService(timers.get()));
        timers->start();
        registry = fwtest::startNameregistry(world);
        ASSERT_NE(registry, nullptr);
        const std::string disk = world.dir() + "/test.disk";
        // The temporary stream closes at the end of the statement, so the description is complete
        // on disk before hdd-model is started with it.
        std::ofstream(disk) << "model TEST DISK\nserial S1\nfirmware F1\ncapacity 65536\n";
        hdd.reset(new devsim::test::HostProcess(world, "local", {"hdd-model", "--disk", disk}));
        ASSERT_TRUE(hdd->ready());
        world.enter("local");
        // With the pin off at the start, a drive that can be opened later shows that it was
        // switched on during the test.
        ASSERT_EQ("ok", hdd->command("pin off"));
    }
    void TearDown() override
    {
        if (HasFailure())
            for (const auto& r : world.slog("local"))
                if (r.pid == getpid() || (store && r.pid == store->pid()))
                    std::printf("slog: %s\n", r.text.c_str());
        if (probe)
        {
            probe->writeLine("quit");
            EXPECT_TRUE(probe->expect("exit 0", nullptr, kWait));
        }
        // The service stops first, then the DSI thread. The service object goes after the
        // manager's reset because the manager was configured with a pointer to the service's tcb.
        if (service)
            service->stop();
        if (dsiStarted)
            NHDDMgrDSI::stopDSIThread();
        NHDDMgrDSI::CHDDMgrDSIManager::resetForTests();
        NHDDMgrDSI::CDSIJobManager::resetForTests();
        service.reset();
        for (auto* p : {&periphery, &mirror, &store})
            if (*p && (*p)->running())
            {
                (*p)->kill(SIGKILL);
                (*p)->wait();
            }
        timers.reset();
        CHMSysetPageAccess::resetForTests();
        HMCommon::setVerbosity(1);
        HMCommon::setTerminateHook(nullptr);
        gWorld = nullptr;
    }

    // The settings server's stand-in with the key, and PageMirror; returns
    // once the page holds the key.
    void startSettings(int key)
    {
        // The key is appended behind a leading zero, so startSettings(1) ends the line with
        // F0003042=01; a key is expected to be one digit.
        world.writeFile("local", "settings.kv", "1 0 4 2 1566 65535 F0003042=0" + std::to_string(key) + "\n");
        store = world.spawn(
            "local", {World::binary("sysetsrv-standin"), "--kv-file=" + world.nodeDir("local") + "/settings.kv"});
        ASSERT_TRUE(store->expect("boot", nullptr, kWait));
        mirror = world.spawn("local", {World::binary("PageMirror")});
        ASSERT_TRUE(store->expect("register", nullptr, kWait));
        // Seeing the registration does not yet mean that the value is in the page, so the page
        // itself is polled.
        ASSERT_TRUE(waitUntil([&] { return pageKey() == key; }, kWait));
    }
    // The key as the page reader sees it, -1 while it cannot be read.
    int pageKey()
    {
        // The page is refreshed before each read, so repeated calls can follow a change. A failed
        // read gives -1, which no byte value can equal, so key 0 stays distinct from an unreadable
        // page.
        CHMSysetPageAccess::updatePage();
        uint8_t value = 0xFF;
        uint32_t size = 0;
        if (CHMSysetPageAccess::getKey(CHMSysetPageAccess::SKeyDesc{CHMSysetKeySafeMode::ITEM_ID, &value, 1}, size) !=
            CHMSysetPageAccess::RESULT_OK)
            return -1;
        return value;
    }
    void startPeriphery()
    {
        periphery = world.spawn("local", {World::binary("envperiphery-standin"), "--hdd-model=/dev/devsim/hdd-model"});
        ASSERT_TRUE(periphery->expect("boot", nullptr, kWait));
    }
    // The service on the manager's DSI thread.
    void startService(const E::SSettings& timing = E::SSettings())
    {
        // The options hold a pointer, and the argument may be a temporary that ends with the
        // caller's statement. The copy in the fixture lives on; it is declared before service and
        // so is destroyed after it.
        this->timing = timing;
        const char* args[] = {"diskwardd"};
        CSMServiceImplLimited::SOptions o;
        o.timing = &this->timing;
        service.reset(new CSMServiceImplLimited(1, const_cast<char* const*>(args), o));
        NHDDMgrDSI::SDSIManagerConfig c;
        c.hddMgrRole = c.hddMgrDebugRole = c.hddMgrDiagRole = c.onOffRole = c.versionInfoClientRole =
            c.errorMemoryAppClientRole = "HDDMgr";
        c.usedErrorMemoryRole = "ErrorMemory";
        c.hddMgrValues = &values;
        c.hddMgrDebugValues = &debugValues;
        // The manager needs the service's tcb in its configuration, so the service is constructed
        // before init but started only after startDSI has succeeded.
        c.safeModeTcb = &service->tcb();
        ASSERT_EQ(0, NHDDMgrDSI::CHDDMgrDSIManager::init(c));
        ASSERT_EQ(0, NHDDMgrDSI::CHDDMgrDSIManager::startDSI());
        dsiStarted = true;
        service->start();
    }
    Process& startProbe()
    {
        probe = world.spawn("local", {World::binary("hddmgr-probe")});
        EXPECT_TRUE(probe->expect("ready", nullptr, kWait));
        EXPECT_TRUE(probe->expect("connected DSYSHDDSafeModeAdmin", nullptr, kWait));
        probe->writeLine("notify");
        EXPECT_TRUE(probe->expect("sent notify", nullptr, kWait));
        return *probe;
    }
    // The next line of the probe that starts with prefix.
    std::string next(const std::string& prefix)
    {
        // Lines before the match are used up, so calls have to follow the order in which the probe
        // prints.
        std::string line;
        EXPECT_TRUE(probe->expect(prefix, &line, kWait)) << prefix;
        return line;
    }
    bool driveServed()
    {
        const int fd = plat_open("/dev/hd0", O_RDONLY);
        if (fd < 0)
            return false;
        plat_close(fd);
        return true;
    }
    // Counts over the whole log of this test's world, so an expected 1 means exactly once since
    // SetUp, not since the last call.
    int logged(const std::string& part) { return hddmgr_test::logCount(world, part); }
    bool waitLogged(const std::string& part, int ms = kWait)
    {
        return waitUntil([&] { return logged(part) > 0; }, ms);
    }

    // Declared first and therefore destroyed last, after the processes that run in it.
    World world;
    E::SSettings timing;
    NHDDMgrDSI::SHDDMgrInitialValues values;
    NHDDMgrDSI::SHDDMgrDebugInitialValues debugValues;
    std::unique_ptr<CHMTimerService> timers;
    std::unique_ptr<Process> registry, store, mirror, periphery, probe;
    std::unique_ptr<devsim::test::HostProcess> hdd;
    std::unique_ptr<CSMServiceImplLimited> service;
    bool dsiStarted = false;
};

TEST_F(SafeModeWorld, ADisabledKeySwitchesTheDriveOnAndAnEnableTakesEffectLater)
{
    startSettings(0);
    startPeriphery();
    EXPECT_FALSE(driveServed());
    startService();
    ASSERT_TRUE(periphery->expect("power on", nullptr, kWait));
    ASSERT_TRUE(periphery->expect("pin on", nullptr, kWait));
    ASSERT_TRUE(waitUntil([&] { return driveServed(); }, kWait));
    ASSERT_TRUE(waitLogged("SME: CHDDTH[STATE_INIT_POWER_ON -> STATE_BP_WAIT_INFO]"));

    startProbe();
    // The first number is the attribute's validity, 2 for valid, the second the state; here both
    // states are still 2, disabled.
    EXPECT_EQ("PlannedHddSafeMode 2 2", next("PlannedHddSafeMode"));
    EXPECT_EQ("CurrentHddSafeMode 2 2", next("CurrentHddSafeMode"));
    // Through the store, PageMirror and the change id into the page.
    probe->writeLine("safemode 1");
    ASSERT_TRUE(store->expect("store 1", nullptr, kWait));
    // The planned state follows the page before the request is answered.
    EXPECT_EQ("PlannedHddSafeMode 2 1", next("PlannedHddSafeMode"));
    EXPECT_EQ("responseControlHddSafeMode 0x80000000 0", next("responseControlHddSafeMode"));
    EXPECT_EQ(1, pageKey());
    EXPECT_EQ(1, logged("SAFEMODE_STATE_DISABLED -> SAFEMODE_STATE_ENABLED, listener 0x"));
    // The running drive keeps the current state; state 3 is no state.
    probe->writeLine("safemode 3");
    EXPECT_EQ("responseControlHddSafeMode 0x80000000 2", next("responseControlHddSafeMode"));
    probe->writeLine("safemode 1");
    EXPECT_EQ("responseControlHddSafeMode 0x80000000 0", next("responseControlHddSafeMode"));
    // Two equal updates of an attribute give one notification.
    service->adminServer()->setCurrent(E::SAFEMODE_STATE_DISABLED);
    service->adminServer()->setCurrent(E::SAFEMODE_STATE_ENABLED);
    service->adminServer()->setCurrent(E::SAFEMODE_STATE_ENABLED);
    service->adminServer()->setCurrent(E::SAFEMODE_STATE_UNKNOWN);
    // The four calls give two lines: DISABLED equals the 2 already published, the first ENABLED
    // sends 1, its repeat sends nothing, and UNKNOWN sends 0.
    EXPECT_EQ("CurrentHddSafeMode 2 1", next("CurrentHddSafeMode"));
    EXPECT_EQ("CurrentHddSafeMode 2 0", next("CurrentHddSafeMode"));
}

TEST_F(SafeModeWorld, AStuckPinFailsThePowerCycle)
{
    startSettings(0);
    startPeriphery();
    E::SSettings t;
    // The error is expected when the switch timeout runs out, so the timing is given here rather
    // than left to the defaults.
    t.powerSwitchTimeout = 1000;
    t.powerCycleDelay = 10;
    startService(t);
    ASSERT_TRUE(periphery->expect("pin on", nullptr, kWait));
    ASSERT_TRUE(waitLogged("SME: CHDDTH[STATE_INIT_POWER_ON -> STATE_BP_WAIT_INFO]"));
    // Too cold, then warm: the warmed-up drive is power-cycled.
    service->postHddTempState(ISMHddInputs::TEMP_STATE_TOO_LOW);
    ASSERT_TRUE(waitLogged("SME: CHDDTH[STATE_BP_WAIT_INFO -> STATE_ENV_WAIT_NORMAL]"));
    periphery->writeLine("stuck");
    ASSERT_TRUE(periphery->expect("stuck", nullptr, kWait));
    service->postHddTempState(ISMHddInputs::TEMP_STATE_NORMAL);
    ASSERT_TRUE(periphery->expect("power off", nullptr, kWait));
    ASSERT_TRUE(waitLogged("SME: CHDDTH[STATE_ENV_PC -> STATE_ERROR]"));
    EXPECT_EQ(1, logged("SME: OUT<ERROR>: code=ERRCODE_POWERSWITCH status=ACTIVE"));
    EXPECT_TRUE(driveServed()); // the pin stayed on
    // A pin state that is not known.
    periphery->writeLine("invalid");
    ASSERT_TRUE(periphery->expect("invalid", nullptr, kWait));
    ASSERT_TRUE(waitLogged("-> HDD_POWER_STATE_UNKNOWN"));
}

TEST_F(SafeModeWorld, WithoutTheStoreTheStartupWatchReportsAfterItsTime)
{
    // The page holds ENABLED; the store is gone before the service starts.
    startSettings(1);
    store->kill(SIGKILL);
    // Reaping the process makes sure it is gone before the service looks for it. TearDown then
    // finds it no longer running and passes over it.
    store->wait();
    startPeriphery();
    startService();
    ASSERT_TRUE(waitLogged("SME: OUT<ERROR>: code=ERRCODE_SERVICE_UNAVAILABLE status=ACTIVE"));
    EXPECT_EQ(1, logged("WARNING: SME: SysetCtl/PowerCtl/PowerStateInfo did not become available [0/1/1]"));
    // Safe mode: the drive stays off.
    EXPECT_EQ(0, logged("SME: OUT<ACTION>: SetHddPowerState"));
    EXPECT_FALSE(driveServed());
}

} // namespace
