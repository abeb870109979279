// The command line and the single-instance rule of toolhub.
#include "hub_fixture.hpp"

using namespace hubtest;

TEST_F(Hub, OptionsThatEndAtOnce)
{
    struct Case
    {
        std::vector<std::string> args;
        int code;
        const char* output;
    } cases[] = {
        {{"-i"}, 0, "Tool Version: 4.5\nBuild Date  : 14.04.2015-09:05"},
        {{"-h"}, 0, "toolhub usage: toolhub [options]"},
        {{"--help"}, 0, "toolhub usage: toolhub [options]"},
        {{"-x"}, 1, "toolhub usage: toolhub [options]"},
        {{"--nosuch"}, 1, "toolhub usage: toolhub [options]"},
        {{"-t"}, 1, "[toolhub] configuration file is mandatory with option '-t'!"},
        {{"-e", "/tmp"}, 1, "config file must be specified with -c parameter"},
        {{"-c", "/tmp", "-m", "node", "-e", "/tmp"}, 1, "[toolhub] slave: -e option cannot be specified"},
    };
    for (const Case& c : cases)
    {
        std::string out;
        EXPECT_EQ(c.code, run(c.args, &out)) << c.args[0];
        EXPECT_NE(std::string::npos, out.find(c.output)) << out;
    }
    EXPECT_TRUE(logged("unknown option: pos=1"));
}

TEST_F(Hub, EnvironmentOverridesAreLogged)
{
    auto hub = start({}, {"TOOLHUB_INTERNAL_DIR=/nonexistent/dir/toolhub.cfg", "TOOLHUB_EXTERNAL_DIR=/ext",
                          "TOOLHUB_CONT_ON_CONF_ERR=1"});
    EXPECT_TRUE(logged("[toolhub] overwritten from env: internal_config_dir=/nonexistent/dir"));
    EXPECT_TRUE(logged("[toolhub] overwritten from env: external_config_dir=/ext"));
    EXPECT_TRUE(logged("[toolhub] overwritten from env: toolhub_internal_properties.configuration_file_try=1"));
}

TEST_F(Hub, SecondInstanceIsRefusedWhileInfoStillWorks)
{
    auto hub = start();
    std::string out;
    EXPECT_EQ(1, run({}, &out));
    EXPECT_NE(std::string::npos, out.find("toolhub instance already running"));
    EXPECT_EQ(0, run({"-i"}, &out));
    EXPECT_NE(std::string::npos, out.find("Tool Version: 4.5"));
    EXPECT_TRUE(logged("[toolhub] instance already running"));
    // -C hands a configuration to the running instance.
    EXPECT_EQ(0, run({"-C", "/some/toolhub.cfg"}, &out));
    EXPECT_TRUE(logged("/some/toolhub.cfg"));
    EXPECT_EQ(0, run({"-C", "/tmp"}, &out));
    EXPECT_NE(std::string::npos, out.find("[toolhub] error starting config /tmp:/dev/toolhub/cmd is a directory"));
}

// Started first in a new world, toolhub makes the node's shared-memory
// folders its clients' buffers live in; one it cannot make stops it.
TEST_F(Hub, StartMakesItsFoldersOrRefusesToStart)
{
    const std::string shm = w.nodeDir("local") + "/shm";
    ASSERT_EQ(0, system(("rm -rf '" + shm + "'").c_str()));
    {
        auto hub = start();
        int cmd = openCmd();
        EXPECT_EQ(0, startTool(cmd, "thtest", "-l 2", TOOLHUB_SINK_CLIENT));
        EXPECT_NE(std::string::npos, readUntil(cmd, "[thtest] line 1\n").find("[thtest] line 0\n[thtest] line 1\n"));
        EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "thtest"));
        plat_close(cmd);
    }
    ASSERT_EQ(0, system(("rm -rf '" + shm + "/toolhub' && touch '" + shm + "/toolhub'").c_str()));
    std::string out;
    EXPECT_EQ(1, run({}, &out));
    EXPECT_TRUE(logged("[toolhub] cannot make folder /dev/shmem/toolhub/buffer: Not a directory"));
}
