#include <statistics/DSIStatisticsPrivate.hpp>
#include <svclink_tap/ZyDebugDSI.hpp>

#include <corekit/ZyOTextStream.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
SPartyID party(tZyUInt32 high, tZyUInt32 low)
{
    SPartyID p;
    p.low = low;
    p.high = high;
    return p;
}

// Servers by low word: 1 a.b 2.1, 2 stat_1.DSIStatistics 1.1, others unknown.
SDSIInterfaceInformation lookup(SPartyID const& server)
{
    switch (server.low)
    {
    case 1:
        return SDSIInterfaceInformation("a.b", 2, 1);
    case 2:
        return SDSIInterfaceInformation("stat_1.DSIStatistics", 1, 1);
    default:
        return SDSIInterfaceInformation("_._", 0, 0);
    }
}

struct SRecorded
{
    std::string text;
    tZyUInt64 start = 0;
    tZyUInt64 now = 0;
};

class CRecordingDumper : public CDSIStatisticsDumper, public CDSIInterfaceDumper
{
public:
    explicit CRecordingDumper(SRecorded& out) : mOut(out) {}
    CDSIInterfaceDumper& dumpInterface(SPartyID const& client, SDSIInterfaceInformation const& info) override
    {
        mOut.text +=
            "<" + std::to_string(client.high) + "." + std::to_string(client.low) + "> " + info.name.getBuffer() + ";";
        return *this;
    }
    void dumpTimeFrame(tZyUInt64 start, tZyUInt64 now) override
    {
        mOut.start = start;
        mOut.now = now;
    }
    void dumpEntry(tZyUInt32 updateId, tZyUInt32 count, tZyUInt32 bytes) override
    {
        mOut.text += std::to_string(updateId) + ":" + std::to_string(count) + ":" + std::to_string(bytes) + ";";
    }

private:
    SRecorded& mOut;
};

// Counting in this process is switched on once, without DSI_FORCE_STATISTICS,
// so the statistics filter decides what is counted. Every test starts from an
// empty filter table.
class StatisticsCounterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ZyDebug::removeDSIFilter(CZyString(), 0);
        unsetenv("DSI_FORCE_STATISTICS");
        unsetenv("DSI_ENABLE_SELF_STATISTICS");
        mCounter = CDSIStatisticsCounter::getInstance();
        mCounter->activate(lookup);
        mCounter->reset();
    }
    void TearDown() override { ZyDebug::removeDSIFilter(CZyString(), 0); }

    void count(SPartyID client, SPartyID server, tZyUInt32 updateId, tZyUInt32 bytes)
    {
        ASSERT_NE(nullptr, CDSIStatisticsCounter::sInstance);
        ASSERT_NE(nullptr, mCounter->mDelegate);
        mCounter->mDelegate(mCounter->mPrivate, client, server, updateId, bytes, nullptr);
    }

    std::string textDump()
    {
        CZyOTextStream text;
        mCounter->dump(text);
        return std::string(text.data(), text.length());
    }

    SRecorded dumpWith(char const* filter)
    {
        SRecorded out;
        CRecordingDumper dumper(out);
        mCounter->dump(filter, dumper);
        return out;
    }

    CDSIStatisticsCounter* mCounter = nullptr;
};
} // namespace

TEST_F(StatisticsCounterTest, CountsPerClientAndUpdateId)
{
    ZyDebug::addDSIFilter("*.*", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_STATISTICS);
    count(party(0, 7), party(0, 1), 0x80000000u, 10);
    count(party(0, 7), party(0, 1), 0x80000000u, 20);
    count(party(1, 3), party(0, 1), 0, 12);
    count(party(1, 3), party(0, 1), 0x80000000u, 40);
    count(party(0, 9), party(0, 99), 0xFFFFFFFEu, 0);
    EXPECT_EQ("DSI statistics dump:\n\n"
              "ClientId: <0.7> (a.b:2.1):\n"
              "   0x80000000          2         30\n"
              "\n"
              "ClientId: <0.9> (_._:0.0):\n"
              "   0xFFFFFFFE          1          0\n"
              "\n"
              "ClientId: <1.3> (a.b:2.1):\n"
              "          0x0          1         12\n"
              "   0x80000000          1         40\n"
              "\n",
              textDump());
}

TEST_F(StatisticsCounterTest, StatisticsFilterDecidesWithoutForce)
{
    ZyDebug::addDSIFilter("a.b", ZyDebug::DSI_UPDATE_RESPONSES, ZyDebug::DSI_FLAG_STATISTICS);
    ZyDebug::addDSIFilter("a.b", ZyDebug::DSI_UPDATE_REQUESTS, ZyDebug::DSI_FLAG_INPUT | ZyDebug::DSI_FLAG_OUTPUT);
    count(party(0, 7), party(0, 1), 3, 12);
    count(party(0, 7), party(0, 1), 0x80000003u, 40);
    EXPECT_EQ("DSI statistics dump:\n\n"
              "ClientId: <0.7> (a.b:2.1):\n"
              "   0x80000003          1         40\n"
              "\n",
              textDump());
}

TEST_F(StatisticsCounterTest, OwnAnswersStayOut)
{
    ZyDebug::addDSIFilter("*.*", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_STATISTICS);
    count(party(0, 7), party(0, 2), 0x80000000u, 100);
    EXPECT_EQ("DSI statistics dump:\n\n", textDump());
}

TEST_F(StatisticsCounterTest, EntryCountsWrapAround)
{
    ZyDebug::addDSIFilter("*.*", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_STATISTICS);
    count(party(0, 7), party(0, 1), 1, 0xFFFFFFF0u);
    count(party(0, 7), party(0, 1), 1, 0x20u);
    SRecorded const out = dumpWith("*");
    EXPECT_EQ("<0.7> a.b;1:2:16;", out.text);
}

TEST_F(StatisticsCounterTest, DumperNameFilters)
{
    ZyDebug::addDSIFilter("*.*", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_STATISTICS);
    setenv("DSI_ENABLE_SELF_STATISTICS", "1", 1); // read at activation only: no effect now
    count(party(0, 1), party(0, 1), 0, 1);
    count(party(0, 2), party(0, 3), 0, 2);
    struct
    {
        char const* filter;
        char const* text;
    } const cases[] = {
        {"", "<0.1> a.b;0:1:1;<0.2> _._;0:1:2;"},
        {"*", "<0.1> a.b;0:1:1;<0.2> _._;0:1:2;"},
        {nullptr, "<0.1> a.b;0:1:1;<0.2> _._;0:1:2;"},
        {"a*", "<0.1> a.b;0:1:1;"},
        {"*.b", "<0.1> a.b;0:1:1;"},
        {"*_", "<0.2> _._;0:1:2;"},
        {"a.b", "<0.1> a.b;0:1:1;"},
        {"a", ""},
        {"b*", ""},
    };
    for (auto const& c : cases)
    {
        SRecorded const out = dumpWith(c.filter);
        EXPECT_EQ(c.text, out.text) << (c.filter != nullptr ? c.filter : "null");
        EXPECT_LE(out.start, out.now);
    }
    unsetenv("DSI_ENABLE_SELF_STATISTICS");
}

TEST_F(StatisticsCounterTest, ResetEmptiesAndRestarts)
{
    ZyDebug::addDSIFilter("*.*", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_STATISTICS);
    count(party(0, 7), party(0, 1), 0, 4);
    tZyUInt64 const before = mCounter->getStartTime();
    mCounter->reset();
    EXPECT_GT(mCounter->getStartTime(), before);
    EXPECT_EQ("DSI statistics dump:\n\n", textDump());
    EXPECT_FALSE(mCounter->activate(lookup)); // installed once per process
}

TEST_F(StatisticsCounterTest, InterfacesAreSharedAndOrdered)
{
    CDSIStatisticsCounter::CDSIPrivate& p = *mCounter->mPrivate;
    SDSIInterfaceInformation const b("a.b", 1, 2);
    CDSIStatisticsCounter::CDSIPrivate::tInfoPtr const first = p.findOrAddInfo(b);
    EXPECT_EQ(first.get(), p.findOrAddInfo(SDSIInterfaceInformation("a.b", 1, 2)).get());
    EXPECT_NE(first.get(), p.findOrAddInfo(SDSIInterfaceInformation("a.b", 1, 3)).get());
    EXPECT_TRUE(SDSIInterfaceInformation("b", 0, 0) > SDSIInterfaceInformation("a", 9, 9));
    EXPECT_TRUE(SDSIInterfaceInformation("a", 1, 0) > SDSIInterfaceInformation("a", -1, 5));
    EXPECT_TRUE(SDSIInterfaceInformation("a", 1, 2) > SDSIInterfaceInformation("a", 1, 1));
    EXPECT_FALSE(SDSIInterfaceInformation("a", 1, 1) > SDSIInterfaceInformation("a", 1, 1));
}

TEST(StatisticsCounterProcess, InactiveCounterGivesNothing)
{
    plat::test::World world;
    auto p = world.spawn("local", {"svclink_statistics_counter", "inactive"});
    std::string line;
    ASSERT_TRUE(p->readLine(line));
    EXPECT_EQ("start ffffffffffffffff dump 0", line);
    EXPECT_EQ(0, p->wait());
}

TEST(StatisticsCounterProcess, SelfStatisticsOnlyWhenEnabled)
{
    struct
    {
        std::vector<std::string> env;
        bool self;
    } const cases[] = {
        {{"DSI_FORCE_STATISTICS="}, false},
        {{"DSI_FORCE_STATISTICS=1", "DSI_ENABLE_SELF_STATISTICS=1"}, true},
    };
    for (auto const& c : cases)
    {
        plat::test::World world;
        auto p = world.spawn("local", {"svclink_statistics_counter", "self"}, c.env);
        std::string all;
        std::string line;
        while (p->readLine(line) && line != "done")
        {
            all += line + "\n";
        }
        EXPECT_EQ(0, p->wait());
        std::string const self = c.self ? "ClientId: <0.5> (stat_1.DSIStatistics:1.1):\n"
                                          "   0x80000000          1          8\n\n"
                                        : "";
        EXPECT_EQ("DSI statistics dump:\n\n" + self +
                      "ClientId: <0.6> (a.b:2.0):\n"
                      "   0x80000000          1          4\n\n",
                  all);
    }
}

TEST_F(StatisticsCounterTest, ConcurrentCountsAreAllKept)
{
    ZyDebug::addDSIFilter("*.*", ZyDebug::DSI_UPDATE_ALL, ZyDebug::DSI_FLAG_STATISTICS);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [this, t]
            {
                for (int i = 0; i < 500; ++i)
                {
                    count(party(0, 1 + (i & 3)), party(0, 1), static_cast<tZyUInt32>(t), 2);
                }
            });
    }
    for (auto& th : threads)
    {
        th.join();
    }
    SRecorded const out = dumpWith("*");
    EXPECT_EQ("<0.1> a.b;0:125:250;1:125:250;2:125:250;3:125:250;"
              "<0.2> a.b;0:125:250;1:125:250;2:125:250;3:125:250;"
              "<0.3> a.b;0:125:250;1:125:250;2:125:250;3:125:250;"
              "<0.4> a.b;0:125:250;1:125:250;2:125:250;3:125:250;",
              out.text);
}
