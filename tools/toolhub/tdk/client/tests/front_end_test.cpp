// The command front end as a process against a running toolhub.
#include "hub_fixture.hpp"

#include <csignal>

using namespace hubtest;

namespace
{
class FrontEnd : public Hub
{
protected:
    std::unique_ptr<Process> command(const std::string& program, const std::vector<std::string>& words)
    {
        std::vector<std::string> argv = {World::binary(program)};
        argv.insert(argv.end(), words.begin(), words.end());
        return w.spawn("local", argv);
    }

    // Runs a command line to its end: its output and exit code.
    int runToEnd(const std::string& program, const std::vector<std::string>& words, std::string* out)
    {
        auto p = command(program, words);
        std::string line;
        out->clear();
        while (p->readLine(line))
            *out += line + "\n";
        const int st = p->wait();
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};

const char kThcmd[] = "toolhub_client_thcmd";
} // namespace

// Command lines that end by themselves: the output and what toolhub got.
TEST_F(FrontEnd, CommandLines)
{
    auto hub = start({"-v"});
    const std::string dir = w.dir() + "/filesink";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
    const struct
    {
        std::vector<std::string> words;
        std::string output;   // a line of the output
        std::string received; // toolhub's start line, or "" for none
        std::string sinks;    // the tool's sinks afterwards (it ran before: "none")
    } cases[] = {
        {{"--s", "1,3", "-c"}, "", "TOOL_START received: (thtest) (-c) (3)", "console slog"},
        {{"--f", dir, "--s", "2", "-c"}, "", "TOOL_START received: (thtest) (-c) (2)", "file"},
        {{"--s", "1,9"}, "toolhub_plugin_exec: sink out of range: 9", "", "none"},
        {{"--s", "0"}, "toolhub_plugin_exec: sink out of range", "", "none"},
        {{"--iv"}, "Tool Version: 4.5", "", "none"},
        {{"--s", "sink=1,block,sink=3", "-c"}, "", "TOOL_START received: (thtest) (-c) (3)", "console slog"},
        {{"--is"}, "stopped", "", "none"},
        {{"--ie"}, "no error", "", "none"},
        {{"--ic"}, "no sinks attached", "", "none"},
        {{"--ix"}, " thtest (version: 4.5/14.04.2015-09:05) - TOOLHUB plugin controlling command tool", "", "none"},
        {{"--d", "1,6"}, "[thtest] ERROR: a client sink cannot be detached. ClientID not available!", "", "none"},
        {{"--e", "2,7"}, "toolhub_plugin_exec: sink out of range: 7", "", "none"},
    };
    int cmd = openCmd();
    for (const auto& c : cases)
    {
        std::string out;
        EXPECT_EQ(0, runToEnd(kThcmd, c.words, &out)) << c.words[0];
        if (!c.output.empty())
        {
            EXPECT_NE(std::string::npos, out.find(c.output + "\n")) << out;
        }
        // a start reaches toolhub before the command ends; a marker start
        // shows that nothing else was started
        if (c.received.empty())
        {
            EXPECT_EQ(0, startTool(cmd, "thtest2", "-x", TOOLHUB_SINK_CONSOLE));
        }
        std::string line;
        ASSERT_TRUE(hub->expect("TOOL_START received", &line));
        EXPECT_EQ(c.received.empty() ? "TOOL_START received: (thtest2) (-x) (1)" : c.received, line);
        EXPECT_EQ(c.sinks, sinks(cmd, "thtest"));
        if (!c.received.empty())
        {
            EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
            ASSERT_TRUE(waitStatus(cmd, "thtest", "stopped"));
        }
    }
    EXPECT_TRUE(logged("[thtest] toolhub_set_file_sink_path, sink_path = " + dir));
    plat_close(cmd);
}

TEST_F(FrontEnd, WithoutOptionsTheToolRunsOnTheClientSinkUntilItStops)
{
    auto hub = start({"-v"});
    auto p = command(kThcmd, {"-l", "2", "-c", "-d", "500"});
    ASSERT_TRUE(hub->expect("TOOL_START received: (thtest) (-l 2 -c -d 500) (6)"));
    ASSERT_TRUE(p->expect("[thtest] line 1"));
    int cmd = openCmd();
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    const int st = p->wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    plat_close(cmd);
}

TEST_F(FrontEnd, TriggerOptionSendsTheCommand)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "-t -l 1", TOOLHUB_SINK_CLIENT));
    readUntil(cmd, "line 0\n"); // its options are read: it echoes triggers
    std::string out;
    EXPECT_EQ(0, runToEnd(kThcmd, {"--tid=2"}, &out));
    EXPECT_NE(std::string::npos, readUntil(cmd, "trigger 2").find("[thtest] trigger 2 0 \n"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    plat_close(cmd);
}

TEST_F(FrontEnd, GenericFrontEndNeedsAToolName)
{
    auto hub = start();
    std::string out;
    EXPECT_EQ(0, runToEnd("toolhub_ctrl", {"--q"}, &out));
    EXPECT_EQ("no toolname specified, use --n option\n", out);
    EXPECT_EQ(0, runToEnd("toolhub_ctrl", {"--n", "thtest", "--iv"}, &out));
    EXPECT_NE(std::string::npos, out.find("Tool Version: 4.5")) << out;
}

TEST_F(FrontEnd, CtrlCStopsAToolOnlyTheClientSinkHolds)
{
    auto hub = start();
    int cmd = openCmd();
    for (const bool console : {false, true})
    {
        auto p = command(kThcmd, {"-l", "1"});
        ASSERT_TRUE(p->expect("[thtest] line 0"));
        if (console)
        {
            EXPECT_EQ(0, sinkCommand(cmd, TOOL_ATTACH, "thtest", TOOLHUB_SINK_CONSOLE));
        }
        ASSERT_TRUE(p->kill(SIGINT));
        std::string line;
        if (console)
        {
            ASSERT_TRUE(p->expect("thtest not stopped", &line));
            EXPECT_EQ("thtest not stopped, other sinks are connected: console", line);
        }
        else
            ASSERT_TRUE(p->expect("stopping thtest ..."));
        const int st = p->wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        if (console)
        {
            EXPECT_EQ("running", status(cmd, "thtest"));
            EXPECT_EQ("console", sinks(cmd, "thtest"));
            EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
        }
        EXPECT_TRUE(waitStatus(cmd, "thtest", "stopped"));
    }
    plat_close(cmd);
}

TEST_F(FrontEnd, WithoutToolhubItSaysSoAndEndsWithZero)
{
    for (const char* program : {kThcmd, "toolhub_ctrl"})
    {
        std::string out;
        EXPECT_EQ(0, runToEnd(program, {"--n", "thtest", "--q"}, &out));
        EXPECT_EQ("TOOLHUB is not running!\n", out);
    }
}

TEST_F(FrontEnd, HelpTexts)
{
    auto hub = start();
    std::string out;
    EXPECT_EQ(0, runToEnd(kThcmd, {"--h"}, &out));
    EXPECT_NE(std::string::npos,
              out.find("\n thtest (version: 4.5/14.04.2015-09:05) - TOOLHUB plugin controlling command tool\n\n"
                       "Control:\n"
                       "   thtest <thtest-options>                       start thtest, use client sink\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("\nthtest --t trigger command:\n\n\nInfo:\n")) << out;
    EXPECT_NE(std::string::npos, out.find(" as long as nothing else in the config file is specified\n")) << out;
    // with --n the generic front end's prefix
    EXPECT_EQ(0, runToEnd("toolhub_ctrl", {"--n", "thtest", "--h"}, &out));
    EXPECT_EQ(0u, out.find("toolhub_ctrl plugin controlling command tool\n")) << out;
    EXPECT_NE(std::string::npos, out.find("   toolhub_ctrl --nthtest --q          ")) << out;
    // the tool's own help
    EXPECT_EQ(0, runToEnd(kThcmd, {"-h"}, &out));
    EXPECT_EQ("thtest [-l N] [-e] [-x] [-t] [-m] [-f] [-i]\n", out);
}

TEST_F(FrontEnd, AttachingTheClientSinkReadsTheOutput)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "thtest", "-t -l 1", TOOLHUB_SINK_CONSOLE));
    ASSERT_TRUE(hub->expect("[thtest] line 0")); // its options are read
    auto p = command(kThcmd, {"--a", "3,6"});
    EXPECT_TRUE(eventually([&] { return sinks(cmd, "thtest") == "console slog client"; }));
    toolhub_trigger_t t;
    memset(&t, 0, sizeof t);
    strcpy(t.name, "thtest");
    t.command_id = 4;
    EXPECT_EQ(0, plat_devctl(cmd, TOOL_TRIGGER, &t, sizeof t, nullptr));
    ASSERT_TRUE(p->expect("[thtest] trigger 4 0 "));
    // the tool's end ends the command
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    const int st = p->wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    plat_close(cmd);
}

TEST_F(FrontEnd, PreloadCommandLines)
{
    auto hub = start();
    int cmd = openCmd();
    char name[TOOLHUB_NAME_SIZE] = "thlib";
    ASSERT_EQ(0, plat_devctl(cmd, PRELOAD_REGISTER, name, sizeof name, nullptr));
    std::string out;
    EXPECT_EQ(0, runToEnd("toolhub_client_thlibcmd", {"--t", "proc=nosuchproc,cmd=dump"}, &out));
    EXPECT_TRUE(eventually([&] { return logged("[toolhub] preload trigger - process 'nosuchproc' not found"); }));
    EXPECT_EQ(0, runToEnd("toolhub_client_thlibcmd", {"--t", "proc=nosuchproc"}, &out));
    EXPECT_TRUE(logged("[thlib] Argument line incomplete"));
    // the attach is applied again after each later option
    EXPECT_EQ(0, runToEnd("toolhub_client_thlibcmd", {"--a", "3", "--is"}, &out));
    EXPECT_EQ(0u, out.find("running\n")) << out;
    EXPECT_NE(std::string::npos, out.find("[thlib] ERROR: toolhub_tool_attach already attached to sinkid 3")) << out;
    EXPECT_EQ("slog", sinks(cmd, "thlib"));
    EXPECT_EQ(0, runToEnd("toolhub_client_thlibcmd", {"--h"}, &out));
    EXPECT_EQ(0u, out.find("\nthlib (version: 4.5/14.04.2015-09:05) - TOOLHUB preload lib controlling command tool\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find(" 1=CONSOLE, 2=FILE, 3=SLOG, 4=TRACESERVER, 5=KTRACE, 6=CLIENT\n")) << out;
    plat_close(cmd);
}
