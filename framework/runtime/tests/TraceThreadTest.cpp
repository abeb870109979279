// The trace thread of a real framework process with the real trace server:
// registration with and without cached records, events dispatched while it
// registers and while it serves, and a command served in the thread.
#include <testkit/TraceTool.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using fwtest::CTraceTool;
using plat::test::Process;
using plat::test::World;

namespace
{
// "ready trace=<id> ..." of fw_model_traceapp.
std::unique_ptr<Process> startTraceApp(World& world, std::vector<std::string> args, std::string& ready)
{
    args.insert(args.begin(), World::binary("fw_model_traceapp"));
    std::unique_ptr<Process> app = world.spawn("local", args);
    if (!app->expect("ready ", &ready))
    {
        return nullptr;
    }
    return app;
}
} // namespace

TEST(TraceThreadTest, CachedRecordsWaitForTheServerWhileEventsAreDispatched)
{
    World world;
    std::string ready;
    std::unique_ptr<Process> app = startTraceApp(world, {"--trccachesize=64"}, ready);
    ASSERT_TRUE(app != nullptr);
    std::string const trace = CTraceTool::field(ready, "trace");
    EXPECT_EQ("0", CTraceTool::field(ready, "connected"));
    ASSERT_TRUE(app->writeLine("err before the server"));

    // No server: the thread retries its registration and still runs the
    // events sent to it, several times over.
    std::string line;
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(app->writeLine("post"));
        ASSERT_TRUE(app->expect("dispatched ", &line));
        EXPECT_EQ("dispatched " + trace, line);
    }
    ASSERT_TRUE(app->writeLine("status"));
    ASSERT_TRUE(app->expect("status ", &line));
    EXPECT_EQ("status connected=0", line);

    // The server comes: the next retry registers, and the record cached
    // before arrives.
    CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    auto const up = std::chrono::steady_clock::now();
    ASSERT_TRUE(tool.waitForProcess(app->pid()));
    // One retry interval of 500 ms, loosely on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - up, std::chrono::seconds(5));
    EXPECT_TRUE(tool.waitForText(app->pid(), "before the server"));

    // Serving commands, it still dispatches its events.
    ASSERT_TRUE(app->writeLine("post"));
    ASSERT_TRUE(app->expect("dispatched ", &line));
    EXPECT_EQ("dispatched " + trace, line);
    ASSERT_TRUE(app->writeLine("quit"));
    EXPECT_TRUE(app->expect("exit 0"));
}

TEST(TraceThreadTest, WithoutCacheItRegistersInItsConstructorAndServesCommands)
{
    World world;
    CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    std::string ready;
    std::unique_ptr<Process> app = startTraceApp(world, {}, ready);
    ASSERT_TRUE(app != nullptr);
    // Connected as soon as the constructor returned.
    EXPECT_EQ("1", CTraceTool::field(ready, "connected")) << ready;
    ASSERT_TRUE(tool.waitForProcess(app->pid()));

    // A command from the tool runs in the trace thread.
    CTraceTool::SResult const result = tool.call(app->pid(), "fwtrace_where", 42);
    ASSERT_TRUE(result.answered);
    EXPECT_EQ(42, result.value);
    EXPECT_EQ(std::stoi(CTraceTool::field(ready, "trace")), result.integer(0, 0));

    ASSERT_TRUE(app->writeLine("post"));
    std::string line;
    ASSERT_TRUE(app->expect("dispatched ", &line));
    ASSERT_TRUE(app->writeLine("quit"));
    EXPECT_TRUE(app->expect("exit 0"));
}
