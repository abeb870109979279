// Volume limiting per process group: configuration file, window and the
// thresholds per severity.
#include <tapserver/ZyConfigurableLoadLimiterStrategy.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
const unsigned long long kMs = 1000000ull;

std::string writeConfig(const std::string& text)
{
    char path[] = "/tmp/tapserver-limits-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0)
    {
        close(fd);
    }
    std::ofstream(path) << text;
    return path;
}

CZyTraceMessageData record(unsigned char level, unsigned bodyLength)
{
    CZyTraceMessageData m(17, level, static_cast<unsigned short>(bodyLength));
    for (unsigned i = 0; i < bodyLength; ++i)
    {
        m.writeUInt8(0);
    }
    m.finish();
    return m;
}

struct Burst
{
    unsigned long long atMs; // time of the first record
    unsigned char level;
    int count;
    unsigned bodyLength;
    int accepted;
};
} // namespace

TEST(VolumeLimiter, SurvivorsPerSeverity)
{
    struct Row
    {
        const char* name;
        const char* config;
        const char* executable; // of the traced process
        std::vector<Burst> bursts;
    };
    const Row rows[] = {
        {"one value sets all thresholds",
         "default:100:10000\n",
         "other",
         {{0, 0x40, 150, 10, 100}, {0, 0x02, 10, 10, 0}}},
        {"bytes cut off first", "default:100:1000\n", "other", {{0, 0x02, 150, 10, 71}}},
        {"messages, warnings, errors",
         "# limits\n  grp:100,200:unlimited:app,tool\n",
         "app",
         {{0, 0x40, 300, 10, 100}, {0, 0x20, 300, 10, 50}, {0, 0x02, 300, 10, 50}}},
        {"second listed name", "grp:100,200:unlimited:app,tool\n", "tool", {{0, 0x40, 300, 10, 100}}},
        {"other kinds count as errors", "default:4,8:unlimited\n", "x", {{0, 0x04, 20, 10, 8}}},
        {"unlisted without default is free", "grp:100:1000:app\n", "other", {{0, 0x02, 300, 10, 300}}},
        {"refused for bytes still counts", "default:10:104\n", "other", {{0, 0x02, 10, 46, 2}, {0, 0x02, 1, 0, 0}}},
        {"window slides",
         "default:5:unlimited\n",
         "other",
         {{0, 0x02, 10, 4, 5}, {500, 0x02, 1, 4, 0}, {1100, 0x02, 1, 4, 1}}},
        {"first line decides the group", "a:5:unlimited:app\nb:50:unlimited:app\n", "app", {{0, 0x02, 60, 4, 5}}},
        {"second default ignored", "default:5:unlimited\ndefault:50:unlimited\n", "other", {{0, 0x02, 60, 4, 5}}},
    };
    for (const Row& row : rows)
    {
        const std::string path = writeConfig(row.config);
        CZyConfigurableLoadLimiterStrategy strategy(0);
        ASSERT_TRUE(CZyVolumeLimiterConfigReader::load(path.c_str(), strategy)) << row.name;
        strategy.addProcess(42, row.executable);
        for (const Burst& b : row.bursts)
        {
            int accepted = 0;
            for (int i = 0; i < b.count; ++i)
            {
                if (strategy.acceptMessage(b.atMs * kMs + static_cast<unsigned long long>(i) * 1000ull, 42,
                                           record(b.level, b.bodyLength)))
                {
                    ++accepted;
                }
            }
            EXPECT_EQ(b.accepted, accepted) << row.name << " at " << b.atMs << " ms, level " << int(b.level);
        }
        unlink(path.c_str());
    }
}

TEST(VolumeLimiter, SteadyStreamRecovers)
{
    // 20 records per second allowed; one record every 10 ms for 3 s.
    const std::string path = writeConfig("default:20:unlimited\n");
    CZyConfigurableLoadLimiterStrategy strategy(0);
    ASSERT_TRUE(CZyVolumeLimiterConfigReader::load(path.c_str(), strategy));
    strategy.addProcess(7, "p");
    std::vector<int> perSecond(3, 0);
    for (int i = 0; i < 300; ++i)
    {
        if (strategy.acceptMessage(static_cast<unsigned long long>(i) * 10 * kMs, 7, record(0x02, 4)))
        {
            ++perSecond[static_cast<size_t>(i / 100)];
        }
    }
    for (int n : perSecond)
    {
        EXPECT_GE(n, 18);
        EXPECT_LE(n, 22);
    }
    unlink(path.c_str());
}

TEST(VolumeLimiter, MalformedFilesFailToLoad)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
        int groupsHanded;
    };
    const Case cases[] = {
        {"good", "default:1:2\ngrp:3:4:a b,c\n", true, 2},
        {"empty line", "default:1:2\n\ngrp:3:4:a\n", false, 1},
        {"default with a process list", "default:1:2:app\n", false, 0},
        {"one water mark", "grp:100\n", false, 0},
        {"comment only", "# nothing\n", true, 0},
    };
    struct Count : IZyVolumeLimiterConfigHandler
    {
        void addGroupEntry(const CZyVolumeLimiterConfigReader::GroupEntry&) override { ++n; }
        int n = 0;
    };
    for (const Case& c : cases)
    {
        const std::string path = writeConfig(c.text);
        Count count;
        EXPECT_EQ(c.ok, CZyVolumeLimiterConfigReader::load(path.c_str(), count)) << c.name;
        EXPECT_EQ(c.groupsHanded, count.n) << c.name;
        unlink(path.c_str());
    }
    Count count;
    EXPECT_FALSE(CZyVolumeLimiterConfigReader::load("/nonexistent/limits", count));
    EXPECT_FALSE(CZyVolumeLimiterConfigReader::load(nullptr, count));
}

TEST(VolumeLimiter, WaterMarksAndThresholds)
{
    struct Case
    {
        const char* field;
        int low, middle, high;
    };
    const Case cases[] = {
        {"100", 100, 100, 100},     {"100,200", 100, 150, 200}, {"unlimited", -1, -1, -1},
        {"5,unlimited", 5, -1, -1}, {"0,3", 0, 1, 3},
    };
    for (const Case& c : cases)
    {
        std::string line = std::string("grp:") + c.field + ":1\n";
        CZyVolumeLimiterConfigReader::GroupEntry e;
        ASSERT_TRUE(CZyVolumeLimiterConfigReader::parseLine(&line[0], e)) << c.field;
        TZyVolumeHistorizer<int, 10> h(e.messages.second, e.messages.first);
        EXPECT_EQ(c.low, h.threshold(CZyVolumeHistorizerBase::LOW)) << c.field;
        EXPECT_EQ(c.middle, h.threshold(CZyVolumeHistorizerBase::MIDDLE)) << c.field;
        EXPECT_EQ(c.high, h.threshold(CZyVolumeHistorizerBase::HIGH)) << c.field;
    }
}

TEST(VolumeLimiter, ProcessesResolveByTheirExecutable)
{
    EXPECT_EQ("tapserver_tests", CZyConfigurableLoadLimiterStrategy::executableName(getpid()));
    EXPECT_EQ("", CZyConfigurableLoadLimiterStrategy::executableName(999999999));
    const std::string path = writeConfig("grp:1:unlimited:tapserver_tests\n");
    CZyConfigurableLoadLimiterStrategy strategy(0);
    ASSERT_TRUE(CZyVolumeLimiterConfigReader::load(path.c_str(), strategy));
    strategy.addResolvePid(getpid());
    EXPECT_NE(0, strategy.resolveProcess(getpid()));
    EXPECT_TRUE(strategy.acceptMessage(0, getpid(), record(0x02, 4)));
    EXPECT_FALSE(strategy.acceptMessage(1, getpid(), record(0x02, 4)));
    strategy.removeResolvePid(getpid());
    EXPECT_EQ(0, strategy.resolveProcess(getpid()));
    EXPECT_TRUE(strategy.acceptMessage(2, getpid(), record(0x02, 4)));
    unlink(path.c_str());
}
