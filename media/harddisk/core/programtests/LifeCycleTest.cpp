// DSYSOnOff: the published operating states, unknown names, the shutdown
// with and without persistent mode, and the strict model.
#include "Fixture.hpp"

namespace
{

using namespace program_test;

TEST_F(ProgramTest, OperableThenFullyOperableAndAShutdownEndsWithTheHeadsParked)
{
    startWorld();
    startManager({"-v", "2", "-x"});
    Process& p = probe();
    p.writeLine("notify");
    EXPECT_TRUE(see(p, "currentOperatingState 2 FullyOperable"));
    EXPECT_TRUE(waitLogged("OnOff handler : post <Operable> state"));
    // Only records of the current manager's pid that start with the prefix are kept, in log order,
    // so index 0 is the first state this process posted.
    const std::vector<std::string> states = [&]
    {
        std::vector<std::string> out;
        for (const plat::test::SlogRecord& r : world.slog("local"))
            if (r.pid == manager->pid() && r.text.rfind("OnOff handler : post <", 0) == 0)
                out.push_back(r.text);
        return out;
    }();
    // Indexing below needs two entries, hence an assertion that ends the test rather than an
    // expectation.
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0], "OnOff handler : post <Operable> state");
    EXPECT_EQ(states[1], "OnOff handler : post <FullyOperable> state");
    // Names are exact.
    EXPECT_EQ(answer(p, "onoff fullyoperable", "responseTriggerNewState"), "responseTriggerNewState 0x80000000 0");
    EXPECT_EQ(logged("requestTriggerNewState : unknown state <fullyoperable>"), 1);
    EXPECT_EQ(answer(p, "onoff Shutdown", "responseTriggerNewState"), "responseTriggerNewState 0x80000000 1");
    // With -x the shutdown alone ends the process; no signal is sent here.
    EXPECT_EQ(exitCode(), 0);
    EXPECT_EQ(logged("[TH] : HDD heads parked ... "), 1);
    const std::vector<std::string> eide = modelLog("eide");
    // FLUSH CACHE (EXT), then the power mode SLEEP.
    const std::vector<std::string> ata = ataCommands();
    ASSERT_FALSE(ata.empty());
    // Either flush opcode is accepted, E7 or its EXT form EA, but it must be the last ATA command:
    // a later write could leave data in the drive's cache when the heads park.
    EXPECT_TRUE(ata.back() == "E7" || ata.back() == "EA") << ata.back();
    ASSERT_FALSE(eide.empty());
    EXPECT_NE(eide.back().find("selector=2 value=5"), std::string::npos) << eide.back();
}

TEST_F(ProgramTest, WithoutExitAShutdownRestsAnsweringUntilASignal)
{
    startWorld();
    startManager();
    Process& p = probe();
    p.writeLine("notify");
    ASSERT_TRUE(see(p, "currentOperatingState 2 FullyOperable"));
    EXPECT_EQ(answer(p, "onoff Shutdown", "responseTriggerNewState"), "responseTriggerNewState 0x80000000 1");
    // The answer to the request does not show that the termination is done, so both lines are
    // awaited before the resting process is questioned.
    ASSERT_TRUE(waitLogged("Default: Entering state <Terminating>"));
    ASSERT_TRUE(waitLogged("[TH] : HDD heads parked ... "));
    // Resting: the interfaces still answer.
    EXPECT_EQ(answer(p, "onoff fullyoperable", "responseTriggerNewState"), "responseTriggerNewState 0x80000000 0");
    EXPECT_TRUE(manager->running());
    // After the shutdown the process is still running, so the test has to end it with a signal,
    // and the log line shows which path was taken.
    manager->kill(SIGTERM);
    EXPECT_EQ(exitCode(), 0);
    EXPECT_EQ(logged("terminate HddMgr from SIGTERM signal handler (ignore persistent mode)..."), 1);
}

TEST_F(ProgramTest, TheStrictModelMountsOnlyOnceFullyOperableIsRequested)
{
    startWorld();
    startManager({"-v", "2", "-z"});
    Process& p = probe();
    p.writeLine("notify");
    ASSERT_TRUE(see(p, "DriveState 2 5"));
    ASSERT_TRUE(see(p, "PartitionTableState 2 1"));
    // The drive and its partition table are already published at this point, so a missing mount
    // means that the manager holds it back, not that the drive is still starting.
    EXPECT_EQ(mounts().find("/mnt/data"), std::string::npos) << mounts();
    EXPECT_EQ(answer(p, "onoff FullyOperable", "responseTriggerNewState"), "responseTriggerNewState 0x80000000 1");
    // The mount may complete after the answer, so the mount table is polled up to the scaled
    // timeout.
    EXPECT_TRUE(plat::test::waitUntil([&] { return mounts().find("/mnt/data") != std::string::npos; },
                                      plat::test::scaledTimeout(kWait)))
        << mounts();
}

} // namespace
