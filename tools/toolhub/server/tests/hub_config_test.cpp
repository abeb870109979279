// Configuration files run by a live toolhub: parse errors, base settings,
// attach and start lists, sections per node, the environment block.
#include "hub_config.hpp"

using namespace hubtest;

TEST_F(Config, ParseErrorsAreLoggedWithTheirPlace)
{
    const std::string end = "</TOOLHUB-config>";
    struct Case
    {
        std::string text;
        std::string message;
    } cases[] = {
        {"<TOOLHUB-config>\n<StartupSpec></StartupSpec>\n",
         "[toolhub] error in sequence:45: eTagExpected </TOOLHUB-config> (line 3, column 0)"},
        {"<TOOLHUB-config>" + tool(1, "thtest", repeat(6, [](int) { return "<SinkId>1</SinkId>"; })) + end,
         "too many sinks specified"},
        {"<TOOLHUB-config>" + tool(1, "thtest", "<SinkId>9</SinkId>") + end, "value for sink out of range 9"},
        {"<TOOLHUB-config>" +
             repeat(3, [](int i) { return "<Node><NodeName>n" + std::to_string(i) + "</NodeName></Node>"; }) + end,
         "eTagExpected </TOOLHUB-config>"},
        {"<TOOLHUB-config><Node><NodeName>a</NodeName></Node><Node><NodeName>a</NodeName></Node>" + end,
         "eInvalidConfig node name already exists: a"},
        {"<TOOLHUB-config>" + repeat(41, [](int i) { return tool(i, "thtest"); }) + end, "unknown error ToolSpec"},
        {"<TOOLHUB-config>" + tool(1, "thtest", repeat(21, [](int) { return "<Arg>-x</Arg>"; })) + end,
         "unknown error Arg"},
        {"<TOOLHUB-config><EnvSpec>" +
             repeat(129, [](int) { return "<EnvSpecEntry><Process>p</Process></EnvSpecEntry>"; }) + "</EnvSpec>" + end,
         "unknown error EnvSpecEntry"},
        {"<TOOLHUB-config>" + ids("StartupSpec", {}) + end + "<x>", "eExtraTokenAfterEnd <x>"},
        {"<TOOLHUB-config><BaseSpec><VerboseLevel></VerboseLevel></BaseSpec>" + end,
         "eTagValueExpected (line 1, column 55)"},
        {"<TOOLHUB-config><BaseSpec><Verbose>1</Verbose></BaseSpec>" + end, "eTagExpected </BaseSpec>"},
        {"<TOOLHUB-config><ToolSpec><ActionId>1</ActionId><Name>" + std::string(2048, 'n'),
         "eTokenizerError token length exceeded"},
        {"<TOOLHUB-config\n", "eTokenizerError unexpected end of source (line 2, column 0)"},
    };
    for (const Case& c : cases)
    {
        const size_t from = w.slog("local").size();
        auto hub = startCfg(c.text, {"-t"});
        EXPECT_TRUE(loggedSince(from, c.message)) << c.message;
        hub.reset();
    }
    // Without -t a bad file ends toolhub.
    write("<TOOLHUB-config>");
    EXPECT_EQ(1, run({"-c", dir}));
}

TEST_F(Config, VersionIsCheckedAndTheFileStillRuns)
{
    auto hub = startCfg("<TOOLHUB-config><ConfigVersion>2.0</ConfigVersion>" +
                        tool(1, "thtest", "<SinkId>Console</SinkId><Arg>-l</Arg><Arg>1</Arg>") +
                        ids("StartupSpec", {1}) + "</TOOLHUB-config>");
    EXPECT_TRUE(logged("wrong config version, must be 2.10"));
    EXPECT_TRUE(console(*hub, "[thtest] line 0"));
}

TEST_F(Config, AttachPreparesAStoppedRecord)
{
    auto hub = startCfg(
        cfg(tool(4, "thtest", "<SinkId>Client</SinkId><SinkId>Slog</SinkId><Arg>-l</Arg><Arg>\"two words\"</Arg>") +
            ids("AttachSpec", {4})));
    int cmd = openCmd();
    EXPECT_EQ("stopped", status(cmd, "thtest"));
    // The Client sink is attached as Console.
    const std::string s = sinks(cmd, "thtest");
    EXPECT_NE(std::string::npos, s.find("console")) << s;
    EXPECT_NE(std::string::npos, s.find("slog")) << s;
    EXPECT_EQ(std::string::npos, s.find("client")) << s;
    const int id = nameCommand(cmd, PRELOAD_REGISTER, "thtest");
    char buf[PRELOAD_GET_ARGS_REPLY_SIZE] = {};
    memcpy(buf, &id, sizeof id);
    ASSERT_EQ(0, plat_devctl(cmd, PRELOAD_GET_ARGS, buf, sizeof buf, nullptr));
    EXPECT_STREQ("-l two words", buf);
    plat_close(cmd);
}

TEST_F(Config, StartupStartsToolsInDelayOrderOnTheirSinks)
{
    // thtest waits 500 ms, thtest2 starts at once: thtest2's line comes first.
    auto hub = startCfg(
        cfg(tool(1, "thtest", "<StartDelay>500</StartDelay><SinkId>Client</SinkId><Arg>-l</Arg><Arg>1</Arg>") +
            tool(2, "thtest2", "<SinkId>1</SinkId><Arg>-l</Arg><Arg>1</Arg>") +
            tool(3, "thtest3", "<ActionType>STOP</ActionType><SinkId>1</SinkId>") + ids("StartupSpec", {1, 2, 3})));
    EXPECT_TRUE(console(*hub, "[thtest2] line 0"));
    EXPECT_TRUE(console(*hub, "[thtest] line 0"));
    int cmd = openCmd();
    EXPECT_NE("running", status(cmd, "thtest3")); // a stop action starts nothing
    plat_close(cmd);
}

TEST_F(Config, ActionTypesAndSinkNames)
{
    struct Case
    {
        std::string type;
        std::string sink;
        bool started;
        const char* sink_text;
    } cases[] = {
        {"start", "File", true, "file"}, {"Start", "2", true, "file"},         {"1", "Slog", true, "slog"},
        {"0", "3", true, "slog"},        {"junk", "Console", true, "console"}, {"stop", "1", false, nullptr},
        {"attach", "1", false, nullptr}, {"TRIGGER", "1", false, nullptr},
    };
    for (const Case& c : cases)
    {
        auto hub =
            startCfg(cfg(tool(1, "thtest", "<ActionType>" + c.type + "</ActionType><SinkId>" + c.sink + "</SinkId>") +
                         ids("StartupSpec", {1})));
        int cmd = openCmd();
        if (c.started)
        {
            EXPECT_TRUE(waitStatus(cmd, "thtest", "running")) << c.type;
            EXPECT_NE(std::string::npos, sinks(cmd, "thtest").find(c.sink_text)) << c.sink;
        }
        else
            EXPECT_NE("running", status(cmd, "thtest")) << c.type;
        plat_close(cmd);
        hub.reset();
    }
    write(cfg(tool(1, "thtest", "<ActionType>7</ActionType>") + ids("StartupSpec", {1})));
    EXPECT_EQ(1, run({"-c", dir}));
    EXPECT_TRUE(logged("[toolhub] invalid action type: 7"));
}

TEST_F(Config, ShowmemRunsThroughTheCommandRunner)
{
    write(cfg(tool(1, "showmem", "<SinkId>Console</SinkId><Arg>-s</Arg>") + ids("StartupSpec", {1})));
    auto hub = start({"-c", dir}, {"LD_LIBRARY_PATH=" + libDir() + "/testhook:" + libDir()});
    int cmd = openCmd();
    EXPECT_TRUE(waitStatus(cmd, "runhook_showmem", "running"));
    EXPECT_TRUE(console(*hub, "[runhook_showmem] device 1"));
    EXPECT_TRUE(logged("showmem"));
    // The command runner was handed "showmem" before the configured argument.
    const int id = nameCommand(cmd, PRELOAD_REGISTER, "runhook_showmem");
    char buf[PRELOAD_GET_ARGS_REPLY_SIZE] = {};
    memcpy(buf, &id, sizeof id);
    ASSERT_EQ(0, plat_devctl(cmd, PRELOAD_GET_ARGS, buf, sizeof buf, nullptr));
    EXPECT_STREQ("showmem -s", buf);
    plat_close(cmd);
}

TEST_F(Config, UnresolvedActionIdEndsOrIsSkipped)
{
    const std::string text = cfg(tool(1, "thtest", "<SinkId>1</SinkId>") + ids("StartupSpec", {9, 1}));
    write(text);
    std::string out;
    EXPECT_EQ(1, run({"-c", dir}, &out));
    EXPECT_NE(std::string::npos, out.find("[toolhub] can not resolve action_id: 9")) << out;
    auto hub = startCfg(text, {"-t"});
    int cmd = openCmd();
    EXPECT_TRUE(waitStatus(cmd, "thtest", "running"));
    plat_close(cmd);
}

TEST_F(Config, MissingFileEndsOrOpensTheGate)
{
    std::string out;
    EXPECT_EQ(1, run({"-c", dir}, &out));
    EXPECT_NE(std::string::npos, out.find("[toolhub] toolhub terminating: '" + dir + "/toolhub.cfg' - No such file"))
        << out;
    auto hub = start({"-t", "-c", dir});
    EXPECT_TRUE(logged("[toolhub] '" + dir + "/toolhub.cfg' - No such file or directory"));
}

TEST_F(Config, BaseSettingsApply)
{
    const std::string sinkDir = w.nodeDir("local") + "/shm/cfgsink";
    mkdir(sinkDir.c_str(), 0755);
    auto hub =
        startCfg(cfg("<BaseSpec><FileSinkPath>/dev/shmem/cfgsink</FileSinkPath><VerboseLevel>0</VerboseLevel>"
                     "<KeepPluginsLoaded>1</KeepPluginsLoaded></BaseSpec>" +
                     tool(1, "thtest", "<SinkId>File</SinkId><Arg>-l</Arg><Arg>2</Arg>") + ids("StartupSpec", {1})));
    ASSERT_TRUE(eventually([&] { return shmFile("cfgsink/sinkfile_thtest.txt").find("line 1") != std::string::npos; }));
    // VerboseLevel 0: no state lines in the sink.
    EXPECT_EQ(std::string::npos, shmFile("cfgsink/sinkfile_thtest.txt").find("switch state"))
        << shmFile("cfgsink/sinkfile_thtest.txt");
    int cmd = openCmd();
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
    ASSERT_TRUE(waitStatus(cmd, "thtest", "stopped"));
    // KeepPluginsLoaded: the library stays mapped after the stop.
    std::ifstream maps("/proc/" + std::to_string(hub->pid()) + "/maps");
    std::stringstream ss;
    ss << maps.rdbuf();
    EXPECT_NE(std::string::npos, ss.str().find("libthtest.so"));
    plat_close(cmd);
}

TEST_F(Config, StateMessagesStayOnByDefault)
{
    auto hub =
        startCfg(cfg(tool(1, "thtest", "<SinkId>File</SinkId><Arg>-l</Arg><Arg>1</Arg>") + ids("StartupSpec", {1})));
    EXPECT_TRUE(eventually(
        [&] { return shmFile("toolhub/filelog/sinkfile_thtest.txt").find("switch state") != std::string::npos; }));
}

TEST_F(Config, ConfigStartRunsInTheRunningInstance)
{
    auto hub = start({"-t", "-c", dir});
    write(cfg(tool(1, "thtest2", "<SinkId>1</SinkId><Arg>-l</Arg><Arg>1</Arg>") + ids("StartupSpec", {1})),
          "other.cfg");
    std::string out;
    EXPECT_EQ(0, run({"-C", dir + "/other.cfg"}, &out));
    EXPECT_TRUE(console(*hub, "[thtest2] line 0"));
    int cmd = openCmd();
    char buf[TOOLHUB_NAME_SIZE] = {};
    strncpy(buf, (dir + "/other.cfg").c_str(), sizeof buf - 1);
    ASSERT_EQ(0, plat_devctl(cmd, CONFIG_EXEC_START, buf, sizeof buf, nullptr));
    int32_t res;
    memcpy(&res, buf, sizeof res);
    EXPECT_EQ(TOOLHUB_CONFIG_STARTED, res);
    plat_close(cmd);
}

TEST_F(Config, SectionsByNode)
{
    const std::string t1 = tool(1, "thtest", "<SinkId>1</SinkId>") + ids("StartupSpec", {1});
    const std::string t2 = tool(1, "thtest2", "<SinkId>1</SinkId>") + ids("StartupSpec", {1});
    struct Case
    {
        std::string text;
        std::vector<std::string> args;
        bool runs1, runs2;
    } cases[] = {
        {cfg(t1), {}, true, false},
        {cfg("<Node><NodeName>local</NodeName>" + t1 + "</Node><Node><NodeName>far</NodeName>" + t2 + "</Node>"),
         {},
         true,
         false},
        {cfg("<Node><NodeName>boss</NodeName>" + t1 + "</Node><Node><NodeName>far</NodeName>" + t2 + "</Node>"),
         {"-m", "boss"},
         false,
         true},
        {cfg(t1), {"-m", "boss"}, true, false},
    };
    for (const Case& c : cases)
    {
        auto hub = startCfg(c.text, c.args);
        int cmd = openCmd();
        // A section is executed before the start gate opens: its tools are
        // in init or running at the first request.
        EXPECT_EQ(c.runs1, status(cmd, "thtest") != "stopped" && status(cmd, "thtest") != "unknown");
        EXPECT_EQ(c.runs2, status(cmd, "thtest2") != "stopped" && status(cmd, "thtest2") != "unknown");
        plat_close(cmd);
        hub.reset();
    }
    EXPECT_TRUE(logged("[toolhub] slave stopping all tools"));
}

TEST_F(Config, EnvSpecPublishesTheBlock)
{
    auto hub =
        startCfg(cfg("<EnvSpec><EnvSpecEntry><Process>p1</Process><Key>k1</Key><Value>v1</Value></EnvSpecEntry>"
                     "<EnvSpecEntry><Process>px</Process><Key>kx</Key></EnvSpecEntry>"
                     "<EnvSpecEntry><Process>p2</Process><Key>k2</Key><Value>v2</Value></EnvSpecEntry></EnvSpec>"));
    const std::string got = shmFile("toolhub_" + std::to_string(hub->pid()) + ".env");
    const std::string want = std::string("ENYD\2\0\0\0k1_p1\tv1\0k2_p2\tv2\0DYNE", 30);
    EXPECT_EQ(want, got);
}

TEST_F(Config, ExternalMediumIsRemountedOrTheFailureLogged)
{
    // /fs/usb0 is not in the node's mount table: the remount fails, the file runs.
    const std::string ext = w.fsRoot("local") + "/fs/usb0/cfg";
    ASSERT_EQ(0, system(("mkdir -p '" + ext + "'").c_str()));
    std::ofstream(ext + "/toolhub.cfg") << cfg(tool(1, "thtest", "<SinkId>1</SinkId>") + ids("StartupSpec", {1}));
    auto hub = start({"-t", "-c", dir, "-e", "/fs/usb0/cfg"});
    EXPECT_EQ(0, run({"-C", "/fs/usb0/cfg/toolhub.cfg"}));
    int cmd = openCmd();
    EXPECT_TRUE(waitStatus(cmd, "thtest", "running"));
    EXPECT_TRUE(logged("Remount '/fs/usb0' failed! (Invalid argument)"));
    plat_close(cmd);
}

TEST_F(Config, SlaveRemembersItsConfigurationId)
{
    const std::string idFile = w.fsRoot("local") + "/var/toolhub_config_id";
    ASSERT_EQ(0, system(("mkdir -p '" + w.fsRoot("local") + "/var'").c_str()));
    write(cfg(tool(1, "thtest", "<SinkId>1</SinkId>") + ids("StartupSpec", {1})), "toolhub3.cfg");
    auto hub =
        startCfg(cfg("<BaseSpec><ConfigAction>write</ConfigAction><ConfigId>3</ConfigId></BaseSpec>"), {"-m", "boss"});
    std::ifstream in(idFile, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string("3\0", 2), text);
    hub.reset();
    // The next start runs toolhub3.cfg.
    hub = start({"-m", "boss", "-c", dir});
    int cmd = openCmd();
    EXPECT_NE("unknown", status(cmd, "thtest"));
    plat_close(cmd);
    hub.reset();
    // ConfigId 0 removes the file again.
    write(cfg("<BaseSpec><ConfigAction>write</ConfigAction><ConfigId>0</ConfigId></BaseSpec>"), "toolhub3.cfg");
    hub = start({"-m", "boss", "-c", dir});
    EXPECT_NE(0, access(idFile.c_str(), F_OK));
    hub.reset();
    // An executed section with a ConfigId runs that numbered file.
    write(cfg(tool(1, "thtest2", "<SinkId>1</SinkId>") + ids("StartupSpec", {1})), "toolhub3.cfg");
    hub = startCfg(cfg("<BaseSpec><ConfigId>3</ConfigId></BaseSpec>"), {"-m", "boss"});
    cmd = openCmd();
    EXPECT_NE("unknown", status(cmd, "thtest2"));
    plat_close(cmd);
}
