// The trace server sink and the remote commands of a trace viewer.
#include "hub_fixture.hpp"

#include <testkit/TraceTool.hpp>

using namespace hubtest;

namespace
{

TEST_F(Hub, TraceserverSinkAndRemoteCommands)
{
    fwtest::CTraceTool tool(w);
    // The trace tool runs before the hub, which is then awaited by its process id; text and calls
    // are addressed by that id.
    ASSERT_TRUE(tool.start());
    auto hub = start();
    const int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "-l 1", TOOLHUB_SINK_TRACESERVER));
    ASSERT_TRUE(tool.waitForProcess(hub->pid()));
    EXPECT_TRUE(tool.waitForText(hub->pid(), "[thtest] line 0"));

    // A start with a quoted argument text, on the trace server sink.
    auto r = tool.callWith(hub->pid(), "toolhub_start", "NAME=thtest2 VERSION=1.0 ARGS=\"-l 1\" SINK=4");
    // Without an answer the value below would mean nothing, so the test stops here.
    ASSERT_TRUE(r.answered);
    EXPECT_EQ(0, r.value);
    EXPECT_TRUE(waitStatus(cmd, "thtest2", "running"));
    EXPECT_TRUE(tool.waitForText(hub->pid(), "[thtest2] line 0"));
    r = tool.callWith(hub->pid(), "toolhub_status", "NAME=thtest2");
    EXPECT_EQ("running", r.text(0, 0));

    // One remote command with its arguments and the value it must return. The cases run in order
    // and build on the tools started above, so the stop of thtest2 comes last.
    struct Case
    {
        const char* command;
        const char* args;
        int value;
    };
    const Case cases[] = {
        {"toolhub_attach", "NAME=thtest SINK=6", 1},     // the client sink is not the viewer's
        {"toolhub_attach", "NAME=nosuchtool SINK=3", 1}, // neither built-in nor a library
        {"toolhub_start", "NAME=nosuchtool VERSION=1 ARGS=x SINK=4", 1},
        {"toolhub_attach", "NAME=thtest SINK=3", 0},
        {"toolhub_error_status", "NAME=thtest", 0},
        {"toolhub_stop", "NAME=thtest2", 0},
    };
    for (const Case& c : cases)
    {
        r = tool.callWith(hub->pid(), c.command, c.args);
        // A refused command is still answered; refusal shows in the value 1, not in silence.
        EXPECT_TRUE(r.answered) << c.command << " " << c.args;
        EXPECT_EQ(c.value, r.value) << c.command << " " << c.args;
    }
    // Left by the first case, which asked for sink 6.
    EXPECT_TRUE(logged("[toolhub] traceserver call for sink type 'client' is ignored"));
    r = tool.callWith(hub->pid(), "toolhub_version", "NAME=tagit");
    EXPECT_EQ("Tool Version: 4.5\nBuild Date  : 14.04.2015-09:05", r.text(0, 0));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    plat_close(cmd);
}

} // namespace
