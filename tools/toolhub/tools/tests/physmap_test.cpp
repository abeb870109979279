// physmap: the free-list reader on fixed texts, and the tool inside a real
// toolhub with the test process as its client.
#include "buddyinfo.h"
#include "hub_config.hpp"

#include <chrono>
#include <regex>

using namespace hubtest;

namespace
{
using Clock = std::chrono::steady_clock;

struct BuddyCase
{
    const char* text;
    int rc;
    uint64_t kb;
};

TEST(PhysmapBuddyinfo, LargestBlockBelowFourGigabytes)
{
    const BuddyCase cases[] = {
        // the DMA32 zone's order 10 wins; Normal lies above 4 GB and is ignored
        {"Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      0 \n"
         "Node 0, zone    DMA32   1744   1565      0      0      0      0      0      0      0      0      3 \n"
         "Node 0, zone   Normal      0      0      0      0      0      0      0      0      0      0      0 \n",
         0, 4096},
        {"Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      0      0 \n", 0,
         1024},
        {"Node 0, zone    DMA32      5      0      0 \n", 0, 4},
        // only Normal has free blocks: nothing below 4 GB
        {"Node 0, zone    DMA32      0      0      0 \nNode 0, zone   Normal      9      9      9 \n", 0, 0},
        // two nodes: the largest of both
        {"Node 0, zone    DMA32      1      0      0 \nNode 1, zone    DMA32      0      0      1 \n", 0, 16},
        // no zone below 4 GB at all
        {"Node 0, zone   Normal   1744   1565   1518 \n", -1, 0},
        {"", -1, 0},
        // a line without a newline at the end, and a line cut short
        {"Node 0, zone    DMA32      0      2", 0, 8},
        {"Node 0, zone    DMA32\n", 0, 0},
    };
    for (const BuddyCase& c : cases)
    {
        uint64_t bytes = 12345;
        EXPECT_EQ(c.rc, physmap_largest_block(c.text, 4096, &bytes)) << c.text;
        if (c.rc == 0)
        {
            EXPECT_EQ(c.kb, bytes / 1024) << c.text;
        }
    }
}

class Physmap : public Config
{
protected:
    // Reads the client sink until n report lines came; their arrival times.
    static std::vector<std::pair<std::string, Clock::time_point>> reports(int fd, size_t n, std::string* all)
    {
        std::vector<std::pair<std::string, Clock::time_point>> got;
        std::string pending;
        eventually(
            [&]
            {
                char buf[999];
                ssize_t r;
                while ((r = plat_read(fd, buf, sizeof buf)) > 0)
                {
                    pending.append(buf, size_t(r));
                    *all += std::string(buf, size_t(r));
                }
                for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                    if (pending.find("[KB] phys block") < nl)
                        got.emplace_back(pending.substr(0, nl), Clock::now());
                return got.size() >= n;
            },
            30000);
        return got;
    }

    int trigger(int fd, int command, int type, const std::string& data)
    {
        toolhub_trigger_t r;
        memset(&r, 0, sizeof r);
        strncpy(r.name, "physmap", sizeof r.name - 1);
        r.command_id = command;
        r.argument = type;
        strncpy(r.data, data.c_str(), sizeof r.data - 1);
        EXPECT_EQ(0, plat_devctl(fd, TOOL_TRIGGER, &r, sizeof r, nullptr));
        int32_t v;
        memcpy(&v, &r, sizeof v);
        return v;
    }
};
} // namespace

TEST_F(Physmap, CountedReportsOneIntervalApart)
{
    auto hub = start();
    int cmd = openCmd();
    startTool(cmd, "physmap", "-d 1000 -n 3", TOOLHUB_SINK_CLIENT);
    std::string all;
    const auto got = reports(cmd, 4, &all);
    ASSERT_EQ(4u, got.size()) << all;
    EXPECT_TRUE(waitStatus(cmd, "physmap", "stopped"));
    EXPECT_NE(std::string::npos, all.find("running on release: ")) << all;
    const std::regex line(R"(\[physmap\] +\d+ \[KB\] phys block - +\d+ \[KB\] free mem)");
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_TRUE(std::regex_match(got[i].first, line)) << got[i].first;
        if (i > 0)
        {
            EXPECT_GE(got[i].second - got[i - 1].second, std::chrono::milliseconds(900));
        }
    }
    plat_close(cmd);
}

TEST_F(Physmap, TimeStampedWithoutFreeMemory)
{
    auto hub = start();
    int cmd = openCmd();
    startTool(cmd, "physmap", "-f off -t -d 10 -n 1", TOOLHUB_SINK_CLIENT);
    std::string all;
    const auto got = reports(cmd, 2, &all);
    ASSERT_EQ(2u, got.size()) << all;
    const std::regex line(R"(\[physmap\] t= *-?\d+ \[msec\],  *\d+ \[KB\] phys block)");
    for (const auto& g : got)
        EXPECT_TRUE(std::regex_match(g.first, line)) << g.first;
    EXPECT_TRUE(waitStatus(cmd, "physmap", "stopped"));
    plat_close(cmd);
}

TEST_F(Physmap, TriggerSetsTheFollowingIntervals)
{
    auto hub = start();
    int cmd = openCmd();
    startTool(cmd, "physmap", "-d 2000 -n 4", TOOLHUB_SINK_CLIENT);
    std::string all;
    ASSERT_EQ(1u, reports(cmd, 1, &all).size()) << all;
    // within the first wait: the ones after it are 250 ms
    EXPECT_EQ(0, trigger(cmd, 1, 1, "250"));
    const auto got = reports(cmd, 4, &all);
    ASSERT_EQ(4u, got.size()) << all;
    EXPECT_LT(got[3].second - got[1].second, std::chrono::milliseconds(1900));
    EXPECT_TRUE(waitStatus(cmd, "physmap", "stopped"));
    plat_close(cmd);
}

TEST_F(Physmap, TriggerHelpAndRefusals)
{
    auto hub = start();
    int cmd = openCmd();
    startTool(cmd, "physmap", "-d 100000", TOOLHUB_SINK_CLIENT);
    ASSERT_TRUE(waitStatus(cmd, "physmap", "running"));
    EXPECT_EQ(0, trigger(cmd, 0, 0, ""));
    EXPECT_NE(std::string::npos, readUntil(cmd, "call 'physmap --h' to get trigger help").find("--h' to get"));
    struct Case
    {
        int command, type;
        const char* data;
        const char* logged;
    };
    const Case cases[] = {
        {1, 5, "250", "[physmap] trigger: invalid data type (5)"},
        {7, 1, "250", "[physmap] trigger: invalid command id (7), call 'physmap --h' to get trigger help"},
        {1, 1, "fast", "[physmap] trigger: invalid interval (fast)"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(1, trigger(cmd, c.command, c.type, c.data)) << c.logged;
        EXPECT_TRUE(eventually([&] { return logged(c.logged); })) << c.logged;
    }
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "physmap"));
    EXPECT_TRUE(waitStatus(cmd, "physmap", "stopped"));
    plat_close(cmd);
}

TEST_F(Physmap, OptionErrorsEndTheTool)
{
    auto hub = start();
    int cmd = openCmd();
    // -s is refused with the usage text
    startTool(cmd, "physmap", "-s", TOOLHUB_SINK_CLIENT);
    EXPECT_NE(std::string::npos, readUntil(cmd, "physmap - trace largest").find("physmap - trace largest"));
    EXPECT_TRUE(waitStatus(cmd, "physmap", "stopped"));
    // the normal policy has a single priority
    startTool(cmd, "physmap", "-p 99999", TOOLHUB_SINK_CLIENT);
    EXPECT_TRUE(eventually([&] { return logged("[physmap] priority out of range! value not used"); }));
    EXPECT_TRUE(waitStatus(cmd, "physmap", "stopped"));
    // -n 0: said so, and endless
    startTool(cmd, "physmap", "-n 0 -d 10", TOOLHUB_SINK_CLIENT);
    std::string all;
    EXPECT_LE(5u, reports(cmd, 5, &all).size()) << all; // one read may bring more
    EXPECT_TRUE(logged("[physmap] parseArgs illegal value for num of loops, will use default (endless)"));
    EXPECT_EQ("running", status(cmd, "physmap"));
    EXPECT_EQ(0, nameCommand(cmd, TOOL_STOP, "physmap"));
    EXPECT_TRUE(waitStatus(cmd, "physmap", "stopped"));
    plat_close(cmd);
}

TEST_F(Physmap, MaxmemMonitorFiresOnEveryReport)
{
    const std::string monitor = "<MonitorSpec><ToolName>physmap</ToolName><TriggerId>7</TriggerId>"
                                "<TriggerItem>maxmem</TriggerItem><TriggerOp>lt</TriggerOp>"
                                "<TriggerValue>999999999999</TriggerValue><TriggerMode>continued</TriggerMode>"
                                "</MonitorSpec>\n";
    auto hub = startCfg(cfg(tool(1, "physmap",
                                 "<SinkId>Console</SinkId><Arg>-d</Arg><Arg>10</Arg><Arg>-n</Arg>"
                                 "<Arg>2</Arg>") +
                            monitor + ids("StartupSpec", {1})),
                        {"-v"});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(console(*hub, "[toolhub] monitor success - physmap - id=7")) << i;
    int cmd = openCmd();
    EXPECT_TRUE(waitStatus(cmd, "physmap", "stopped"));
    plat_close(cmd);
}
