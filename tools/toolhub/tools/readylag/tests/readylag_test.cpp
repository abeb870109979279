// The latency checker: its figures in-process, the tool inside a real
// toolhub.
#include "hub_config.hpp"

extern "C"
{
#include "../src/ReadyLagMath.h"
}

#include <chrono>
#include <dirent.h>

using namespace hubtest;

namespace
{
// Threads of a process with that name.
int threadsNamed(pid_t pid, const std::string& name)
{
    int n = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (dirent* e = readdir(d))
    {
        std::ifstream in(dir + "/" + e->d_name + "/comm");
        std::string comm;
        if (std::getline(in, comm) && comm == name)
            ++n;
    }
    closedir(d);
    return n;
}

int errorStatus(int fd, const std::string& name)
{
    toolhub_error_status_t r;
    memset(&r, 0, sizeof r);
    strncpy(r.name, name.c_str(), sizeof r.name - 1);
    EXPECT_EQ(0, plat_devctl(fd, TOOL_ERROR_STATUS, &r, sizeof r, nullptr));
    return r.result;
}

size_t count(const std::string& text, const std::string& word)
{
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}
} // namespace

TEST(ReadyLagMath, LatencyAndWarningLine)
{
    const timespec t1 = {5, 990000000};
    const timespec t2 = {6, 11000000}; // 21 ms later
    EXPECT_EQ(11, readylag_latency(&t1, &t2, 10));
    EXPECT_EQ(0, readylag_latency(&t1, &t2, 21));
    const struct
    {
        int latency;
        const char* line; // nullptr: none
    } cases[] = {
        {11, "READYLAG: t(0000012345) - pri(10) - latency(11) -> over warn limit(10)"},
        {10, "READYLAG: t(0000012345) - pri(10) - latency(10) -> over warn limit(10)"},
        {9, nullptr},
    };
    const timespec now = {12, 345678901};
    for (const auto& c : cases)
    {
        readylag_entry e = {10, 10, 10, c.latency, -1};
        char buf[160] = "";
        EXPECT_EQ(c.line ? 1 : 0, readylag_warning(buf, sizeof buf, &now, &e)) << c.latency;
        if (c.line)
        {
            EXPECT_STREQ(c.line, buf);
        }
    }
    EXPECT_EQ(2, readylag_min_delay(1000000));
    EXPECT_EQ(20, readylag_min_delay(10000000));
}

class ReadyLag : public Config
{
protected:
    std::string dumpLog()
    {
        std::string s;
        for (const auto& r : w.slog("local"))
            s += r.text + "\n";
        return s;
    }
};

TEST_F(ReadyLag, SixCheckThreadsAndAStopThatPrintsThePulse)
{
    auto hub = start();
    int cmd = openCmd();
    EXPECT_EQ(0, startTool(cmd, "readylag", "-t dly=5,pri=2,cnt=2 -t dly=10,pri=5,cnt=4", TOOLHUB_SINK_CLIENT));
    ASSERT_TRUE(waitStatus(cmd, "readylag", "running"));
    EXPECT_TRUE(eventually([&] { return threadsNamed(hub->pid(), "readylag_check") == 6; }));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "readylag"));
    EXPECT_TRUE(waitStatus(cmd, "readylag", "stopped"));
    EXPECT_TRUE(eventually([&] { return logged("[readylag] [readylag parseArgs] - received PULSE 0 with value0"); }));
    EXPECT_EQ(0, errorStatus(cmd, "readylag"));
    EXPECT_EQ(0, threadsNamed(hub->pid(), "readylag_check"));
    plat_close(cmd);
}

TEST_F(ReadyLag, Limits)
{
    auto hub = start();
    const struct
    {
        const char* options;
        const char* error; // nullptr: accepted
    } cases[] = {
        {"-t dly=1", "bad value for delay time '1' (slice is 1)"},
        {"-t dly=10,wrn=2", "bad value for warning threshold time 2 (min:3)"},
        {"-t dly=10,cnt=51", "bad value for num of threads 51 (max:50)"},
        {"-t dly=10,part=8", "bad value for partitionid 8 (max:7)"},
        {"-t wrn=5", "no delay time given"},
        {"-t dly=10,pri=300", "bad value for prio- '300'"},
        {"-t dly=10,cnt", "Missing value for 'cnt'"},
        {"-p 0 -t dly=10", "illegal value for output priority"},
        {"-t dly=0x0a,part=3", nullptr},   // no partitions here: ignored
        {"-p 20 -t dly=4,wrn=3", nullptr}, // a fixed-priority channel
    };
    for (const auto& c : cases)
    {
        int cmd = openCmd();
        EXPECT_EQ(0, startTool(cmd, "readylag", c.options, TOOLHUB_SINK_CLIENT));
        if (c.error)
        {
            EXPECT_TRUE(waitStatus(cmd, "readylag", "stopped")) << c.options;
            EXPECT_EQ(1, errorStatus(cmd, "readylag")) << c.options;
            EXPECT_TRUE(eventually([&] { return logged(c.error); })) << c.error;
        }
        else
        {
            EXPECT_TRUE(waitStatus(cmd, "readylag", "running")) << c.options;
            EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "readylag"));
            EXPECT_TRUE(waitStatus(cmd, "readylag", "stopped")) << c.options;
            EXPECT_EQ(0, errorStatus(cmd, "readylag")) << c.options;
        }
        plat_close(cmd);
    }
}

TEST_F(ReadyLag, PartitionsOfTheNode)
{
    std::ofstream(w.nodeDir("local") + "/aps.conf") << "System\nMedia 20\n";
    auto hub = start();
    const struct
    {
        const char* options;
        const char* text; // logged, or on the tool's output
        int error;
    } cases[] = {
        {"-t dly=10,part=3", "Illegal partitionId(3)", 1},
        {"-t dly=10,part=1", nullptr, 0},
        {"-t dly=10", "Partition id is not configured. Using default partition 'System'", 0},
    };
    for (const auto& c : cases)
    {
        int cmd = openCmd();
        EXPECT_EQ(0, startTool(cmd, "readylag", c.options, TOOLHUB_SINK_CLIENT));
        std::string out;
        if (c.error)
        {
            EXPECT_TRUE(waitStatus(cmd, "readylag", "stopped")) << c.options;
            EXPECT_TRUE(eventually([&] { return logged(c.text); })) << c.text;
        }
        else
        {
            EXPECT_TRUE(waitStatus(cmd, "readylag", "running")) << c.options;
            if (c.text)
            {
                EXPECT_NE(std::string::npos, readUntil(cmd, c.text).find(c.text)) << c.options;
            }
            EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "readylag"));
            EXPECT_TRUE(waitStatus(cmd, "readylag", "stopped")) << c.options;
        }
        EXPECT_EQ(c.error, errorStatus(cmd, "readylag")) << c.options << dumpLog();
        plat_close(cmd);
    }
}

TEST_F(ReadyLag, LatencyMonitorFiresContinuedAndOnce)
{
    auto spec = [](int id, const char* mode)
    {
        return "<MonitorSpec><ToolName>readylag</ToolName><TriggerId>" + std::to_string(id) +
               "</TriggerId><TriggerItem>latency</TriggerItem><TriggerOp>ge</TriggerOp><TriggerValue>0</TriggerValue>"
               "<TriggerMode>" +
               std::string(mode) + "</TriggerMode></MonitorSpec>\n";
    };
    write(cfg(tool(1, "readylag", "<SinkId>Console</SinkId><Arg>-t</Arg><Arg>dly=2</Arg>") + spec(7, "continued") +
              spec(8, "once") + ids("StartupSpec", {1})));
    auto hub = start({"-v", "-c", dir});
    std::string all, line;
    while (count(all, "monitor success - readylag - id=7") < 3 && hub->readLine(line))
        all += line + "\n";
    EXPECT_EQ(3u, count(all, "monitor success - readylag - id=7")) << all;
    EXPECT_EQ(1u, count(all, "monitor success - readylag - id=8")) << all;
    int cmd = openCmd();
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "readylag"));
    EXPECT_TRUE(waitStatus(cmd, "readylag", "stopped"));
    plat_close(cmd);
}
