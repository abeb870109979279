// The command runner inside a real toolhub; the test process is the client.
#include "hub_fixture.hpp"

#include <chrono>
#include <csignal>

using namespace hubtest;

namespace
{
class Runhook : public Hub
{
protected:
    std::unique_ptr<Process> startHub(std::vector<std::string> args = {})
    {
        const char* path = getenv("PATH");
        return start(std::move(args), {"PATH=" + World::binary("") + ":" + (path ? path : "/usr/bin:/bin")});
    }

    static pid_t pidAfter(const std::string& text, const std::string& word)
    {
        size_t at = text.find(word + " ");
        return at == std::string::npos ? -1 : pid_t(atoi(text.c_str() + at + word.size() + 1));
    }

    static bool alive(pid_t pid)
    {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string all;
        std::getline(in, all);
        size_t close = all.rfind(')');
        return close != std::string::npos && all.size() > close + 2 && all[close + 2] != 'Z';
    }

    int errorStatus(int fd, const std::string& name)
    {
        toolhub_error_status_t r;
        memset(&r, 0, sizeof r);
        strncpy(r.name, name.c_str(), sizeof r.name - 1);
        EXPECT_EQ(0, plat_devctl(fd, TOOL_ERROR_STATUS, &r, sizeof r, nullptr));
        return r.result;
    }
};
} // namespace

TEST_F(Runhook, ProgramLinesReachTheFileSinkAndItsEndStopsTheTool)
{
    auto hub = startHub();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "runhook", "printf a\\nb\\n", TOOLHUB_SINK_FILE));
    // no stop: the program's end ends the tool
    EXPECT_TRUE(waitStatus(cmd, "runhook", "stopped"));
    const std::string file = shmFile("toolhub/filelog/sinkfile_runhook.txt");
    EXPECT_NE(std::string::npos, file.find("[printf] a\n")) << file;
    EXPECT_NE(std::string::npos, file.find("[printf] b\n")) << file;
    EXPECT_EQ(0, errorStatus(cmd, "runhook"));
    plat_close(cmd);
}

TEST_F(Runhook, AProgramIgnoringTermIsKilledASecondAfterTheStop)
{
    auto hub = startHub();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "runhook", World::binary("toolhub_tools_ignoreterm"), TOOLHUB_SINK_CLIENT));
    const pid_t pid = pidAfter(readUntil(cmd, "ready "), "ready");
    ASSERT_GT(pid, 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "runhook"));
    EXPECT_TRUE(waitStatus(cmd, "runhook", "stopped"));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, 0.9);
    EXPECT_LT(s, 1.0 + plat::test::scaledTimeout(3000) / 1000.0);
    EXPECT_FALSE(alive(pid));
    plat_close(cmd);
}

TEST_F(Runhook, UsageAndBadArguments)
{
    auto hub = startHub();
    int cmd = openCmd();
    const struct
    {
        std::string options;
        std::string error; // "" for none
    } cases[] = {
        {"-h", ""},
        {"-x", "[runhook] illegal/unknown arguments"},
        {"", "[runhook] illegal arguments"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(0, startTool(cmd, "runhook", c.options, TOOLHUB_SINK_CLIENT)) << c.options;
        if (c.options != "")
        {
            EXPECT_NE(std::string::npos, readUntil(cmd, "execute").find("runhook - execute an external command"));
        }
        EXPECT_TRUE(waitStatus(cmd, "runhook", "stopped")) << c.options;
        EXPECT_EQ(c.error.empty() ? 0 : 1, errorStatus(cmd, "runhook")) << c.options;
        if (!c.error.empty())
        {
            EXPECT_TRUE(logged(c.error)) << c.error;
        }
    }
    plat_close(cmd);
}

TEST_F(Runhook, AStopAfterTheProgramEndedSignalsNothing)
{
    auto hub = startHub();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "runhook", World::binary("toolhub_tools_leaver"), TOOLHUB_SINK_CLIENT));
    const pid_t sentinel = pidAfter(readUntil(cmd, "sentinel "), "sentinel");
    ASSERT_GT(sentinel, 0);
    // the program ended; the process it left holds the output and runs on
    EXPECT_TRUE(waitStatus(cmd, "runhook", "stopped"));
    EXPECT_EQ(TOOLHUB_STOP_ALREADY, nameCommand(cmd, TOOL_STOP, "runhook"));
    EXPECT_TRUE(alive(sentinel));
    kill(sentinel, SIGKILL);
    plat_close(cmd);
}
