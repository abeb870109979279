// Thread handles, the measurement log, the utilities and the logging functions.
#include "CommTest.hpp"

#include <communication/Logging.h>
#include <communication/StaticThread.hpp>
#include <communication/TimeMeasurement.hpp>
#include <communication/Util.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

using communication::StaticThread;
using communication::TimeMeasurement;
using communication::Util;

namespace
{

class ThreadUtilTest : public commtest::CommTest
{
};

void* sleeper(void* arg)
{
    static_cast<std::atomic<bool>*>(arg)->store(true);
    for (;;)
    {
        Util::sleepMs(1000); // ends by cancellation
    }
    return nullptr;
}

TEST_F(ThreadUtilTest, CreateNameAndJoinLogTheirLines)
{
    std::atomic<bool> running{false};
    StaticThread thread;
    ASSERT_TRUE(thread.create(sleeper, &running));
    for (int i = 0; i < 10000 && !running; ++i)
    {
        Util::sleepMs(1);
    }
    ASSERT_TRUE(running);
    thread.setName("commworker");
    EXPECT_TRUE(thread.join());
    EXPECT_FALSE(thread.join()) << "nothing is left to join";
    const std::string who = "thread pid=" + std::to_string(getpid()) + ", tid=" + std::to_string(thread.tid());
    EXPECT_EQ(1u, lines("[communication::Thread] " + who + " created").size());
    EXPECT_EQ(1u, lines("[communication::Thread] " + who + " commworker name set").size());
    EXPECT_EQ(1u, lines("[communication::Thread] " + who + " commworker joining...").size());
    EXPECT_NE(getpid(), thread.tid());
}

void* logger(void* arg)
{
    static_cast<std::atomic<bool>*>(arg)->store(true);
    for (;;)
    {
        COMM_LOG("busy logger");
        pthread_testcancel();
    }
    return nullptr;
}

TEST_F(ThreadUtilTest, JoinOfAThreadThatLogsLeavesTheLogUsable)
{
    // Cancelled while it writes the log: the log lock must not go with it.
    for (int round = 0; round < 20; ++round)
    {
        std::atomic<bool> running{false};
        StaticThread thread;
        ASSERT_TRUE(thread.create(logger, &running));
        for (int i = 0; i < 10000 && !running; ++i)
        {
            Util::sleepMs(1);
        }
        ASSERT_TRUE(thread.join());
    }
    auto last = std::async(std::launch::async, [] { COMM_LOG("after the loggers"); });
    ASSERT_EQ(std::future_status::ready, last.wait_for(std::chrono::seconds(10))) << "the log lock was lost";
    EXPECT_EQ(1u, lines("after the loggers").size());
}

TEST_F(ThreadUtilTest, OwningThreadJoinsWhenDestroyed)
{
    std::atomic<bool> running{false};
    {
        communication::Thread thread;
        ASSERT_TRUE(thread.create(sleeper, &running));
    }
    EXPECT_EQ(1u, lines(" joining...").size());
}

TEST_F(ThreadUtilTest, CommitWithTwentyEntriesDropsTheLast)
{
    static const char* const kLabels[] = {"e0",  "e1",  "e2",  "e3",  "e4",  "e5",  "e6",  "e7",  "e8",  "e9",
                                          "e10", "e11", "e12", "e13", "e14", "e15", "e16", "e17", "e18", "e19"};
    TimeMeasurement log("full");
    for (const char* label : kLabels)
    {
        ASSERT_TRUE(log.add(label));
        Util::sleepMs(1);
    }
    EXPECT_FALSE(log.add("e20"));
    log.commit();
    ASSERT_EQ(19u, log.count());
    for (uint32_t i = 0; i < 19; ++i)
    {
        EXPECT_STREQ(kLabels[i], log.entry(i).label);
        const uint32_t next = i + 1 < 19 ? log.entry(i + 1).timeMs : log.entry(i).timeMs + log.entry(i).deltaMs;
        EXPECT_EQ(next - log.entry(i).timeMs, log.entry(i).deltaMs) << i;
        EXPECT_GE(log.entry(i).deltaMs, 1u) << i;
    }
}

TEST_F(ThreadUtilTest, CommitGivesTheLastEntryTheTimeUntilTheCommit)
{
    TimeMeasurement log("steps");
    log.commit(); // nothing held: nothing happens
    EXPECT_EQ(0u, log.count());
    ASSERT_TRUE(log.add("open"));
    Util::sleepMs(5);
    ASSERT_TRUE(log.add("read"));
    Util::sleepMs(5);
    log.commit();
    ASSERT_EQ(2u, log.count());
    EXPECT_GE(log.entry(0).deltaMs, 5u);
    EXPECT_GE(log.entry(1).deltaMs, 5u);
    log.dump();
    const auto logged = lines("[steps] @");
    ASSERT_EQ(2u, logged.size());
    for (uint32_t i = 0; i < 2; ++i)
    {
        char expected[128];
        snprintf(expected, sizeof expected, "[steps] @%10lu: %6lu: %s", (unsigned long)log.entry(i).timeMs,
                 (unsigned long)log.entry(i).deltaMs, i == 0 ? "open" : "read");
        EXPECT_EQ(expected, logged[i]);
    }
}

TEST_F(ThreadUtilTest, IsReadyLooksOnlyAtShortNames)
{
    const std::string longest(58, 'r');
    const std::string tooLong(59, 'q');
    auto server = world.spawn("local", {plat::test::World::binary("communication_peer"), "serve", "/dev/" + longest,
                                        "/dev/" + tooLong, "/dev/comm_served"});
    ASSERT_TRUE(server->expect("ready"));
    struct Case
    {
        const char* name;
        bool ready;
    } const cases[] = {
        {"comm_served", true},   {longest.c_str(), true}, {tooLong.c_str(), false},
        {"comm_missing", false}, {nullptr, false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.ready, Util::isReady(c.name)) << (c.name ? c.name : "(null)");
    }
}

TEST_F(ThreadUtilTest, WaitForReturnsOnceThePathIsServed)
{
    std::atomic<bool> returned{false};
    std::thread waiter(
        [&]
        {
            Util::waitFor("/dev/comm_late");
            returned = true;
        });
    EXPECT_FALSE(returned);
    auto server = world.spawn("local", {plat::test::World::binary("communication_peer"), "serve", "/dev/comm_late"});
    ASSERT_TRUE(server->expect("ready"));
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST_F(ThreadUtilTest, DumpMemWritesSixteenBytesALine)
{
    const unsigned char bytes[20] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x70, 0x81, 0x92, 0xA3,
                                     0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09, 0x1A, 0x2B, 0x3C, 0x4D};
    Util::dumpMem("mem: ", bytes, 0);
    EXPECT_TRUE(lines("mem: ").empty());
    Util::dumpMem("mem: ", bytes, sizeof bytes);
    const auto logged = lines("mem: ");
    ASSERT_EQ(2u, logged.size());
    EXPECT_EQ("mem: 0A1B2C3D 4E5F7081 92A3B4C5 D6E7F809 ", logged[0]);
    EXPECT_EQ("mem: 1A2B3C4D ", logged[1]);
}

TEST_F(ThreadUtilTest, DumpLinesAreTextNotFormats)
{
    const unsigned char bytes[5] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    Util::dumpMem("%s%n%d ", bytes, sizeof bytes);
    const auto logged = lines("%s%n%d ");
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ("%s%n%d DEADBEEF 01", logged[0]);
}

TEST_F(ThreadUtilTest, LoggingFunctionsWriteTheirSeverityAndCode)
{
    COMM_LOG("note %d", 1);
    COMM_ERROR("error %s", "two");
    COMM_WARNING("warning %u", 3u);
    COMM_KERNEL_LOG("kernel %d", 4);
    struct Case
    {
        const char* text;
        int severity;
    } const cases[] = {{"note 1", 4}, {"error two", 2}, {"warning 3", 2}};
    const auto all = records();
    for (const Case& c : cases)
    {
        int found = 0;
        for (const auto& r : all)
        {
            if (r.text == c.text)
            {
                ++found;
                EXPECT_EQ(0x204E24, r.code) << c.text;
                EXPECT_EQ(c.severity, r.severity) << c.text;
            }
        }
        EXPECT_EQ(1, found) << c.text;
    }
    const auto events = world.ktrace("local");
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ('T', events[0].kind);
    EXPECT_EQ(100, events[0].event);
    EXPECT_EQ("kernel 4", events[0].payload);
}

TEST_F(ThreadUtilTest, KernelLogIsCutToItsBuffer)
{
    const std::string longText(5000, 'k');
    COMM_KERNEL_LOG("%s", longText.c_str());
    const auto events = world.ktrace("local");
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(std::string(4095, 'k'), events[0].payload);
}

} // namespace
