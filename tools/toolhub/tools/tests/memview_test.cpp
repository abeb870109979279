// memview as a process against a running toolhub and the command runner.
#include "hub_fixture.hpp"

using namespace hubtest;

namespace
{
class Memview : public Hub
{
protected:
    std::unique_ptr<Process> startHub()
    {
        const char* path = getenv("PATH");
        return start({"-v"}, {"PATH=" + World::binary("") + ":" + (path ? path : "/usr/bin:/bin")});
    }

    int runToEnd(const std::vector<std::string>& words, std::string* out)
    {
        std::vector<std::string> argv = {World::binary("memview")};
        argv.insert(argv.end(), words.begin(), words.end());
        auto p = w.spawn("local", argv);
        std::string line;
        out->clear();
        while (p->readLine(line))
            *out += line + "\n";
        const int st = p->wait();
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};
} // namespace

TEST_F(Memview, HelpGoesToTheUtility)
{
    auto hub = startHub();
    std::string out;
    EXPECT_EQ(0, runToEnd({"-h"}, &out));
    EXPECT_TRUE(hub->expect("TOOL_START received: (runhook) (showmem ?) (6)"));
    EXPECT_NE(std::string::npos, out.find("memview [options] - display memory information")) << out;
    EXPECT_NE(std::string::npos, out.find("[runhook] [showmem] usage: showmem [?] [<pid>|<name>...]")) << out;
    // the front end's help names memview's trigger options
    EXPECT_EQ(0, runToEnd({"--h"}, &out));
    EXPECT_NE(std::string::npos, out.find("\nrunhook --t trigger command:\n     no trigger options defined\n\nInfo:"))
        << out;
}

TEST_F(Memview, ShowsTheSystemMemoryAndAProcess)
{
    auto hub = startHub();
    std::string out;
    EXPECT_EQ(0, runToEnd({std::to_string(getpid())}, &out));
    EXPECT_NE(std::string::npos, out.find("[runhook] [showmem] System memory: total ")) << out;
    EXPECT_NE(std::string::npos, out.find("[runhook] [showmem] " + std::to_string(getpid()) + " ")) << out;
    EXPECT_NE(std::string::npos, out.find(" kB, virtual ")) << out;
}

TEST_F(Memview, QuitSendsTheExecStop)
{
    auto hub = startHub();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "runhook", "sleep 1000", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(waitStatus(cmd, "runhook", "running"));
    std::string out;
    EXPECT_EQ(0, runToEnd({"--q"}, &out));
    // The stop is sent, not awaited: runhook reports it when its program ended.
    EXPECT_TRUE(waitStatus(cmd, "runhook", "stopped"));
    EXPECT_FALSE(logged("toolhub_exec_tool_stop params.o.status error"));
    plat_close(cmd);
}

TEST_F(Memview, AWordAfterAnOptionStaysBehindTheUtility)
{
    auto hub = startHub();
    std::string out;
    EXPECT_EQ(0, runToEnd({"--s", "1,3"}, &out));
    // "showmem" became the argument of --s, "1,3" the program
    EXPECT_TRUE(hub->expect("TOOL_START received: (runhook) (1,3) (6)"));
    EXPECT_TRUE(eventually([&] { return logged("[runhook] spawn error: No such file or directory"); }));
}

TEST_F(Memview, WithoutToolhubItSaysSoAndEndsWithZero)
{
    std::string out;
    EXPECT_EQ(0, runToEnd({}, &out));
    EXPECT_EQ("TOOLHUB is not running!\n", out);
}
