// The end of the process: a termination that hangs is bounded, -p parks
// nothing, and the signals the loop does not serve.
#include "Fixture.hpp"

#include <GFactory.hpp>
#include <Termination.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/ConfigData.hpp>

#include <cerrno>

namespace
{

using namespace program_test;

TEST_F(ProgramTest, AHangingParkIsGivenUpAfterItsRoundsWithTheWatchdogLines)
{
    // Only the model is a separate process here; the factory and the termination run inside the
    // test itself, so the return value can be checked directly.
    startModel();
    HMCommon::setVerbosity(2);
    char arg0[] = "diskwardd";
    char* argv[] = {arg0, nullptr};
    CGFactory::create(CGFactory::Config(), false, 1, argv);
    CGFactory& f = CGFactory::checkValid();
    // The connection has to be up before the model is told to hold, or the failure would come from
    // connecting and not from the park.
    ASSERT_EQ(f.drive().initConnection(), 0);
    // The park's FLUSH CACHE is held by the model.
    cmd("hold");
    // One second per round and two rounds: a warning follows each round, then the call gives up
    // with ETIMEDOUT. The watchdog section is therefore expected twice below, each numbered
    // warning once.
    EXPECT_EQ(prepareForTermination(1, 2, FG_TERM_PARK_HEADS), ETIMEDOUT);
    const std::pair<const char*, int> lines[] = {
        {"[TH] : park HDD heads...", 1},
        {"[TH] : termination warning timeout(1 seconds) expired for the 1 time. WDog info :", 1},
        {"[TH] : termination warning timeout(1 seconds) expired for the 2 time. WDog info :", 1},
        {"Section 5 : watchdog info :", 2},
        {"[TH] : termination timeout expired!", 1},
    };
    for (const auto& l : lines)
        EXPECT_EQ(hddmgr_test::logCount(world, l.first), l.second) << l.first;
    // Let the terminator thread end before the factory goes.
    cmd("release");
    EXPECT_TRUE(plat::test::waitUntil([&] { return hddmgr_test::logCount(world, "[TH] : HDD heads parked") == 1; },
                                      plat::test::scaledTimeout(kWait)));
    CGFactory::destroy();
    // The verbosity was raised in the test's own process, so it is set back for the tests that run
    // after this one.
    HMCommon::setVerbosity(1);
}

TEST_F(ProgramTest, WithoutParkingTheShutdownLeavesThePowerModeAlone)
{
    startWorld();
    startManager({"-v", "2", "-x", "-p"});
    Process& p = probe();
    p.writeLine("notify");
    ASSERT_TRUE(see(p, "currentOperatingState 2 FullyOperable"));
    EXPECT_EQ(answer(p, "onoff Shutdown", "responseTriggerNewState"), "responseTriggerNewState 0x80000000 1");
    EXPECT_EQ(exitCode(), 0);
    // The process has ended by now, so a count of zero is final.
    EXPECT_EQ(logged("[TH] : park HDD heads..."), 0);
    EXPECT_TRUE(modelLog("selector=2 value=5").empty());
}

TEST_F(ProgramTest, SignalsOutsideTheLoopsTableAreLoggedOthersEndTheProcess)
{
    startWorld();
    // A SIGSEGV sent by kill is no fault of the process: it ends with 22.
    const struct
    {
        int signal;
        int code;
    } cases[] = {{SIGSEGV, 22}, {SIGALRM, 1}};
    // Each signal ends its manager, so every case starts a new one with a new probe.
    for (const auto& c : cases)
    {
        startManager({"-v", "2", "-x"});
        Process& p = probe();
        // SIGHUP comes first because it must not end the process: it is logged with its number, 1,
        // and the answer that follows shows the loop still serving.
        manager->kill(SIGHUP);
        ASSERT_TRUE(waitLogged("Got unservicable signal <1>"));
        EXPECT_EQ(answer(p, "onoff fullyoperable", "responseTriggerNewState"), "responseTriggerNewState 0x80000000 0");
        manager->kill(c.signal);
        EXPECT_EQ(exitCode(), c.code) << c.signal;
        EXPECT_EQ(logged("terminate HddMgr (exit code " + std::to_string(c.code) +
                         ", ver 1.1.11, build 'DMBUILDID:DISKWARDD:4')..."),
                  1);
        EXPECT_EQ(logged("Got SIGSEGV ..."), c.signal == SIGSEGV ? 1 : 0);
        // The probe is told to quit while the reference is valid; clear() destroys the object
        // behind it.
        p.writeLine("quit");
        probes.clear();
    }
}

} // namespace
