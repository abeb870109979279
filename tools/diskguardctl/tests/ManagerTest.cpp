// -i and -s against the hard-disk manager itself, in the manager's own
// process-test world: the model, the periphery, the settings and the error
// memory, with diskwardd serving DSYSHDDSafeModeAdmin.
#include "TestSupport.hpp"

#include <Fixture.hpp>

namespace
{

using namespace program_test;

class DiskGuardManager : public ProgramTest
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(startWorld());
        ASSERT_NO_FATAL_FAILURE(startManager());
        // The safe mode is served once a client gets both its attributes.
        Process& p = probe({"connected DSYSHDDSafeModeAdmin"});
        p.writeLine("notify");
        ASSERT_TRUE(see(p, "PlannedHddSafeMode 2 "));
        ASSERT_TRUE(see(p, "CurrentHddSafeMode 2 "));
    }
    toolstest::ToolRun run(const std::vector<std::string>& args) { return dgctest::runTool(world, args, kWait); }
};

TEST_F(DiskGuardManager, StatusCompleteAndSafeModeRequest)
{
    toolstest::ToolRun r = run({"-v", "-i"});
    EXPECT_EQ(r.status, 0);
    // The report is complete without the key control's report, which races
    // the manager's attributes: its line may say either.
    const std::string head = "Status info [complete]:\n  HddSafeMode: \t\tCurrent=<SAFEMODE_STATE_DISABLED>, "
                             "Planned=<SAFEMODE_STATE_DISABLED> [if=DSYSHDDSafeModeAdmin,status=connected]\n"
                             "  HddSafeMode SS key: \t<SAFEMODE_STATE_DISABLED> [status=";
    const std::string tail = "]\n  HDD Power state: \t<HDD_POWER_ON> [if=DSYSEnvPeriphery,status=connected]\n";
    EXPECT_TRUE(r.out.find(head + "connected" + tail) != std::string::npos ||
                r.out.find(head + "not connected" + tail) != std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("execution timeout"), std::string::npos) << r.out;

    r = run({"-s", "on"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    r = run({"-i"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Planned=<SAFEMODE_STATE_ENABLED>"), std::string::npos) << r.out;
}

// The manager gone while -s waits for its answer: the tool is held in its
// report of the connection (its system-log line is written, the console
// line waits), which comes before the request, while diskwardd is killed.
TEST_F(DiskGuardManager, ManagerLostWhileTheRequestWaits)
{
    dgctest::CPipedTool tool(world, {"-v", "-s", "on"});
    ASSERT_GT(tool.pid(), 0);
    ASSERT_TRUE(toolstest::waitForText([&] { return tool.drain(); }, "jobTimeout=7000]: start\n"));
    ASSERT_TRUE(tool.fill());
    auto connected = [&]
    {
        for (const plat::test::SlogRecord& r : world.slog("local"))
            if (r.pid == tool.pid() &&
                r.text.find("CSafeModeCtlJob: connection status update: <AVAILABLE>") != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(plat::test::waitUntil(connected, plat::test::scaledTimeout(kWait)));
    manager->kill(SIGKILL);
    manager->wait(plat::test::scaledTimeout(kWait));
    EXPECT_EQ(tool.wait(kWait), 5);
    EXPECT_EQ(tool.err(), "Error: CSafeModeCtlJob: No response, DSYSHDDSafeModeAdmin not available!\n");
}

} // namespace
