// Tool monitors and screen messages of a configured toolhub.
#include "hub_config.hpp"

#include <dirent.h>

using namespace hubtest;

namespace
{
// Builds one MonitorSpec element around a fixed cpu threshold of 90. The mode text is inserted as
// it stands, so the caller passes a whole TriggerMode element or an empty string to leave it out.
// Action ids keep the order given: {2, 3} yields two ActionId elements, 2 before 3.
std::string monitor(int trigger, const std::string& op, const std::string& mode, std::initializer_list<int> actions)
{
    std::string s = "<MonitorSpec><ToolName>thmonitor</ToolName><TriggerId>" + std::to_string(trigger) +
                    "</TriggerId><TriggerItem>cpu</TriggerItem><TriggerOp>" + op +
                    "</TriggerOp><TriggerValue>90</TriggerValue>" + mode;
    for (int a : actions)
        s += "<ActionId>" + std::to_string(a) + "</ActionId>";
    return s + "</MonitorSpec>\n";
}

// Reports a hit of entry id in the name of a monitoring tool and returns the hub's answer. A
// devctl result of 0 says only that the message was handled; the verdict is in the reply.
int trigger(int fd, const std::string& name, int id)
{
    toolhub_trigger_t r;
    // Zeroing first keeps the name terminated, because strncpy copies at most size - 1 characters
    // and adds no terminator to a longer name.
    memset(&r, 0, sizeof r);
    strncpy(r.name, name.c_str(), sizeof r.name - 1);
    r.command_id = id;
    EXPECT_EQ(0, plat_devctl(fd, TOOL_TRIGGER, &r, sizeof r, nullptr));
    // The reply overwrites the request in the same buffer and its first four bytes hold the
    // answer. The copy reads them without a cast between unrelated types.
    int32_t v;
    memcpy(&v, &r, sizeof v);
    return v;
}

// Thread names of a process.
std::string threadNames(pid_t pid)
{
    std::string names;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    // A process that is gone gives an empty string, in which a search for any thread name fails.
    if (!d)
        return names;
    while (dirent* e = readdir(d))
    {
        // The entry ".." leads to the comm file of the process itself, so the main thread's name
        // comes up twice. That does not matter to a substring search, but the lines are no count
        // of threads.
        std::ifstream in(dir + "/" + e->d_name + "/comm");
        std::string n;
        if (std::getline(in, n))
            names += n + "\n";
    }
    closedir(d);
    return names;
}
} // namespace

TEST_F(Config, MonitorHitsRunTheirActions)
{
    // Monitor 7 mixes two actions that can run (2 and 3) with two that cannot: 1 is the monitoring
    // tool itself and 77 matches no tool here. Tool 5 starts thtest2, so the trigger of action 2
    // has a running receiver.
    const std::string text =
        cfg(tool(1, "thmonitor", "<SinkId>Console</SinkId>") +
            tool(2, "thtest2", "<ActionType>trigger</ActionType><Arg>id=3</Arg><Arg>type=1</Arg><Arg>data=abc</Arg>") +
            tool(3, "thtest3",
                 "<SinkId>Console</SinkId><SinkId>File</SinkId><SinkId>Slog</SinkId><Arg>-l</Arg><Arg>1</Arg>") +
            tool(5, "thtest2", "<SinkId>Console</SinkId><Arg>-t</Arg>") + monitor(7, "gt", "", {2, 3, 1, 77}) +
            monitor(8, "zz", "<TriggerMode>once</TriggerMode>", {}) + ids("StartupSpec", {5, 1}));
    auto hub = startCfg(text);
    // The records handed over: id, item, operator, value, mode, the two words.
    EXPECT_TRUE(console(*hub, "[thmonitor] monitor 7 cpu 2 90 -1 1 0"));
    // The operator "gt" is handed over as 2 and the unknown "zz" as -1. A missing mode becomes -1,
    // "once" becomes 0.
    EXPECT_TRUE(console(*hub, "[thmonitor] monitor 8 cpu -1 90 0 1 0"));
    // Expected before any hit is sent, so action 1 is turned down without one.
    EXPECT_TRUE(logged("[toolhub] monitor action of 'thmonitor' names the monitoring tool"));
    int cmd = openCmd();
    ASSERT_TRUE(waitStatus(cmd, "thtest2", "running"));
    // A hit without an entry does nothing.
    EXPECT_EQ(0, trigger(cmd, "thmonitor", 99));
    EXPECT_TRUE(console(*hub, "[thmonitor] hit 99 reported"));
    EXPECT_NE("running", status(cmd, "thtest3"));
    EXPECT_EQ(0, trigger(cmd, "thmonitor", 7));
    // The three Arg elements of tool 2, id=3, type=1 and data=abc, arrive as the fields of one
    // trigger.
    EXPECT_TRUE(console(*hub, "[thtest2] trigger 3 1 abc"));
    EXPECT_TRUE(console(*hub, "[thmonitor] hit 7 reported"));
    // Started on its first sink, the two others attached.
    EXPECT_TRUE(waitStatus(cmd, "thtest3", "running"));
    const std::string s = sinks(cmd, "thtest3");
    for (const char* want : {"console", "file", "slog"})
        EXPECT_NE(std::string::npos, s.find(want)) << s;
    EXPECT_TRUE(logged("[toolhub] monitor action 77 has no tool"));
    plat_close(cmd);
}

// Puts a recording shell script named dispmsg on the hub's PATH. A test that does not call
// installDispmsg runs the hub without that program.
class Screen : public Config
{
protected:
    std::string bin, record;

    void SetUp() override
    {
        Config::SetUp();
        bin = w.nodeDir("local") + "/bin";
        record = w.nodeDir("local") + "/dispmsg.txt";
        // The directory exists in each test, so only the script in it makes the difference.
        mkdir(bin.c_str(), 0755);
    }

    void installDispmsg()
    {
        // Each call appends one line, the program name without its directory and then the
        // arguments, each closed by a bar: dispmsg called with "a" and "b c" records dispmsg|a|b
        // c|. The temporary stream closes at the end of its statement, so the script is complete
        // before chmod makes it executable.
        const std::string script = bin + "/dispmsg";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"${0##*/}\" \"$@\"; do printf '%s|' \"$a\"; done >> '" << record
                              << "'\necho >> '" << record << "'\n";
        chmod(script.c_str(), 0755);
    }

    // Empty as long as the script has not run, because the record file is created by its first
    // call.
    std::string recorded() const
    {
        std::ifstream in(record);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::unique_ptr<Process> startScreen(std::vector<std::string> extra = {})
    {
        write(cfg("<BaseSpec><ActivateScreenMessage>1</ActivateScreenMessage></BaseSpec>" +
                  tool(1, "thtest", "<SinkId>1</SinkId>") + ids("StartupSpec", {1})));
        // The configuration directory goes in front of the options a test adds.
        extra.insert(extra.begin(), {"-c", dir});
        return start(extra, {"PATH=" + bin + ":/usr/bin:/bin"});
    }
};

TEST_F(Screen, ShownWithProgramAndDisplay)
{
    installDispmsg();
    auto display = w.spawn("local", {World::binary("toolhub_server_preload_host"), "/dev/DisplayManager:0"});
    // The display has to be there before the hub starts; TenRetriesWithoutTheDisplay covers the
    // other order.
    ASSERT_TRUE(display->expect("ready"));
    const std::string ext = w.nodeDir("local") + "/ext";
    mkdir(ext.c_str(), 0755);
    auto hub = startScreen({"-e", ext});
    EXPECT_TRUE(eventually([&] { return recorded().find("dispmsg|running:1 - errors:0|") != std::string::npos; }))
        << recorded();
    // An external configuration that asks to be written becomes the internal one.
    const std::string saved = cfg("<BaseSpec><ConfigAction>write</ConfigAction></BaseSpec>");
    std::ofstream(ext + "/toolhub.cfg") << saved;
    EXPECT_EQ(0, run({"-C", ext + "/toolhub.cfg"}));
    // The first bar closes the argument before. The text with its two outer blanks is one argument
    // and the target path the next.
    const std::string copied = "| toolhub.cfg copied to |" + dir + "/toolhub.cfg|";
    EXPECT_TRUE(eventually([&] { return recorded().find(copied) != std::string::npos; })) << recorded();
    EXPECT_TRUE(logged("[toolhub] master: CONFIG FILE COPIED FROM " + ext + "/toolhub.cfg TO " + dir + "/toolhub.cfg"));
    std::ifstream in(dir + "/toolhub.cfg");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(saved, ss.str());
}

TEST_F(Screen, NothingWithoutTheProgram)
{
    auto hub = startScreen();
    int cmd = openCmd();
    ASSERT_TRUE(waitStatus(cmd, "thtest", "running"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "stopped"));
    // Without the program there must be no thread for repeated attempts either. The stop above
    // took the running count from 1 to 0, and still nothing is recorded.
    EXPECT_EQ(std::string::npos, threadNames(hub->pid()).find("retrigger")) << threadNames(hub->pid());
    EXPECT_EQ("", recorded());
    plat_close(cmd);
}

TEST_F(Screen, TenRetriesWithoutTheDisplay)
{
    installDispmsg();
    auto hub = startScreen();
    ASSERT_TRUE(eventually([&] { return logged("[toolhub] display not available (10)"); }));
    EXPECT_FALSE(logged("[toolhub] display not available (11)"));
    // The display that comes later is never used.
    auto display = w.spawn("local", {World::binary("toolhub_server_preload_host"), "/dev/DisplayManager:0"});
    ASSERT_TRUE(display->expect("ready"));
    int cmd = openCmd();
    // The stop comes once the display is ready, so a message for this change would now have
    // somewhere to go.
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "stopped"));
    EXPECT_EQ("", recorded());
    plat_close(cmd);
}
