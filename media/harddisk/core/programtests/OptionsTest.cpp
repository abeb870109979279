// The command line: the APM level, dummy mode, bad options and the usage.
#include "Fixture.hpp"

namespace
{

using namespace program_test;

TEST_F(ProgramTest, BadApmLevelsEndTheProcessBeforeAnythingIsCreated)
{
    // 0 and 255 lie just outside the range 1 to 254, -5 is negative, a1 has no leading digit and
    // the last argument is empty.
    for (const char* arg : {"0", "255", "-5", "a1", ""})
    {
        manager = diskwardd({"-b", arg});
        EXPECT_EQ(exitCode(), 255) << arg;
        EXPECT_EQ(logged(std::string("Invalid parameter <") + arg + ">: expect (1 - 254) integer value"), 1) << arg;
        // A count of zero counts as proof only because exitCode() was taken first and the process
        // can log nothing more.
        EXPECT_EQ(logged("Collect data on"), 0) << arg;
    }
}

TEST_F(ProgramTest, AnUnknownOptionReturnsOneAndHelpPrintsTheUsage)
{
    manager = diskwardd({"-k"});
    EXPECT_EQ(exitCode(), 1);
    EXPECT_EQ(logged("Unknown command line option."), 1);
    EXPECT_EQ(logged("Options parsing failed"), 1);
    EXPECT_EQ(logged("Collect data on"), 0);
    manager = diskwardd({"--help"});
    std::string line;
    EXPECT_TRUE(manager->expect("usage: diskwardd", &line, kWait));
    EXPECT_EQ(exitCode(), 0);
}

TEST_F(ProgramTest, TheApmLevelOptionSetsIgnoresOrStopsAtTheFirstOtherCharacter)
{
    startWorld();
    const struct
    {
        // The argument 0xFE is read as hexadecimal and gives 254, while 12a is read up to the
        // letter and gives 12.
        const char* arg;
        const char* logLine;
        const char* modelLine; // null: no APM write
    } cases[] = {
        {"ignore", "apm_level: ignore", nullptr},
        {"0xFE", "apm_level: set by CL to <254>", "value=254"},
        {"12a", "apm_level: set by CL to <12>", "value=12"},
    };
    for (const auto& c : cases)
    {
        // Earlier cases leave their writes in the model's log, so a new write shows only as growth
        // over this size.
        const size_t before = modelLog("selector=0").size();
        startManager({"-x", "-b", c.arg});
        EXPECT_TRUE(waitLogged(c.logLine)) << c.arg;
        ASSERT_TRUE(waitLogged("apm_level: ")) << c.arg;
        // The second wait separates the outcomes: a level in angle brackets for a write, the word
        // ignore for none. Reading the model's log before it could miss the write.
        ASSERT_TRUE(waitLogged(c.modelLine ? "apm_level: <" : "apm_level: ignore")) << c.arg;
        const std::vector<std::string> writes = modelLog("selector=0");
        if (c.modelLine)
        {
            // Besides proving a new write, this keeps back() from being called on an empty vector.
            ASSERT_GT(writes.size(), before) << c.arg;
            EXPECT_NE(writes.back().find(c.modelLine), std::string::npos) << writes.back();
        }
        else
            EXPECT_EQ(writes.size(), before) << c.arg;
        manager->kill(SIGTERM);
        EXPECT_EQ(exitCode(), 0) << c.arg;
    }
}

TEST_F(ProgramTest, DummyModeOfAnyNonZeroValueAnswersWithoutADrive)
{
    // Neither the drive model nor the periphery is started, so the answers below cannot come from
    // a drive.
    startErrorMemory();
    startManager({"-d", "2"});
    Process& p = probe();
    p.writeLine("notify");
    EXPECT_TRUE(see(p, "DummyMode 2 1"));
    EXPECT_EQ(versions(), (std::vector<std::string>{"HDDModel=@$NOTPRESENT:0", "result 512"}));
    EXPECT_EQ(logged("Response with '@$NOTPRESENT' version info in dummy mode"), 1);
}

} // namespace
