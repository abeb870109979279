// Other processes as clients: a preload library's host and two clients
// that start and stop one tool at once.
#include "hub_fixture.hpp"

using namespace hubtest;

TEST_F(Hub, PreloadTriggerReachesTheLibrarysDevice)
{
    auto hub = start();
    int cmd = openCmd();
    toolhub_preload_trigger_t t;
    memset(&t, 0, sizeof t);
    strcpy(t.library, "libpre");
    strcpy(t.process, "1");
    strcpy(t.command, "dump now");
    auto trigger = [&]
    {
        toolhub_preload_trigger_t c = t;
        EXPECT_EQ(0, plat_devctl(cmd, PRELOAD_TRIGGER, &c, sizeof c, nullptr));
        return *reinterpret_cast<int32_t*>(&c);
    };
    EXPECT_EQ(0, trigger()); // unknown library: nothing done
    // A program of the same name in another world comes first in /proc.
    std::unique_ptr<World> other(new World);
    auto stranger = other->spawn("local", {World::binary("toolhub_server_preload_host"), "libpre"});
    ASSERT_TRUE(stranger->expect("ready "));
    w.enter("local");
    auto host = w.spawn("local", {World::binary("toolhub_server_preload_host"), "libpre"});
    std::string ready;
    ASSERT_TRUE(host->expect("ready ", &ready));
    const std::string pid = ready.substr(6);
    strcpy(t.process, pid.c_str());
    EXPECT_EQ(0, trigger());
    EXPECT_TRUE(host->expect("command dump now"));
    strcpy(t.process, "toolhub_server_preload_host");
    strcpy(t.command, "by name");
    EXPECT_EQ(0, trigger());
    EXPECT_TRUE(host->expect("command by name"));
    strcpy(t.process, "no-such-process");
    EXPECT_EQ(1, trigger());
    strcpy(t.library, "../libpre");
    EXPECT_EQ(1, trigger());
    // Its registration ends with it.
    host.reset();
    strcpy(t.library, "libpre");
    strcpy(t.process, pid.c_str());
    EXPECT_TRUE(waitStatus(cmd, "libpre", "stopped"));
    EXPECT_EQ(-1, trigger());
    plat_close(cmd);
    stranger.reset();
    other.reset();
    w.enter("local");
}

TEST_F(Hub, TwoClientsStartAndStopOneTool)
{
    auto hub = start();
    auto a = w.spawn("local", {World::binary("toolhub_server_cycler"), "thtest", "40"});
    auto b = w.spawn("local", {World::binary("toolhub_server_cycler"), "thtest", "40"});
    EXPECT_TRUE(a->expect("done 0", nullptr, 60000));
    EXPECT_TRUE(b->expect("done 0", nullptr, 60000));
    int cmd = openCmd();
    EXPECT_TRUE(eventually(
        [&]
        {
            int r = nameCommand(cmd, TOOL_STOP, "thtest");
            return r == 1 || r == 2;
        }));
    EXPECT_TRUE(waitStatus(cmd, "thtest", "stopped"));
    EXPECT_EQ(0, startTool(cmd, "thtest", "", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    plat_close(cmd);
}
