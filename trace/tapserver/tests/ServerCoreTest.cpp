// The server core: the PC tool's messages, the commands they become and the
// replies and records it adds of its own.
#include "CaptureStream.hpp"

#include <tapserver/ZyTraceCommandSend.hpp>
#include <tapserver/ZyTraceConfig.hpp>
#include <tapserver/ZyTraceServer.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

namespace
{
struct Sent
{
    int pid;
    unsigned code;
    unsigned value;
    std::vector<uint8_t> data;
};
std::mutex gSentMutex;
std::vector<Sent> gSent;

void capture(int pid, const CZyTraceCommand& c)
{
    std::lock_guard<std::mutex> g(gSentMutex);
    Sent s{pid, c.getCode(), c.getValue(), {}};
    s.data.assign(c.getData().getData(), c.getData().getData() + c.getData().getLength());
    gSent.push_back(s);
}

std::vector<uint8_t> le(uint32_t v, int width)
{
    std::vector<uint8_t> b;
    for (int i = 0; i < width; ++i)
    {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return b;
}

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (auto& p : parts)
    {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

class ServerCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gSent.clear();
        ts_set_command_sink(capture);
    }
    void TearDown() override
    {
        server.reset();
        ts_set_command_sink(nullptr);
    }
    void start(bool wait = true, bool callbacks = true)
    {
        config.setDoWaitForTraceClient(wait);
        config.setDisableCallbacks(!callbacks);
        server.reset(new CZyTraceServer(config, false));
        server->getPackager().setInputStream(out);
    }
    std::vector<Frame> frames(size_t atLeast)
    {
        for (int i = 0; i < 300; ++i)
        {
            std::vector<Frame> f = splitFrames(out.written());
            if (f.size() >= atLeast)
            {
                return f;
            }
            out.waitWritten(out.written().size() + 1, 10);
        }
        return splitFrames(out.written());
    }
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> g(gSentMutex);
        return gSent;
    }
    void hello(uint8_t code = 0) { server->deliverMessage(record(0, 0, {code})); }

    CZyTraceConfig config;
    CaptureStream out;
    std::unique_ptr<CZyTraceServer> server;
};
} // namespace

TEST_F(ServerCore, HelloRepliesAndStartsForwarding)
{
    start();
    EXPECT_FALSE(server->isForwarding());
    hello(0);
    EXPECT_TRUE(server->isForwarding());
    std::vector<Frame> f = frames(1);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(0, f[0].kind);
    EXPECT_EQ(0, f[0].value);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}), f[0].body);
}

TEST_F(ServerCore, HelloWithAnotherCodeForwardsWithoutReply)
{
    start();
    server->registerProcess(11);
    hello(5);
    EXPECT_TRUE(server->isForwarding());
    EXPECT_FALSE(out.waitWritten(1, 150));
    // A second hello makes every process forget what it announced.
    hello(5);
    std::vector<Sent> s = sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(11, s[0].pid);
    EXPECT_EQ(18u, s[0].code);
}

TEST_F(ServerCore, RegistrationBeforeTheHelloIsNotAnnounced)
{
    start(true);
    server->registerProcess(21);
    EXPECT_TRUE(sent().empty());
    hello(5);
    EXPECT_FALSE(out.waitWritten(1, 150));
    server->registerProcess(22);
    std::vector<Frame> f = frames(1);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(22, f[0].kind);
    EXPECT_EQ(0, f[0].value);
    EXPECT_EQ(cat({le(22, 4), le(0, 2)}), f[0].body);
    std::vector<Sent> s = sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(22, s[0].pid);
    EXPECT_EQ(1u, s[0].code);
    server->unregisterProcess(21);
    f = frames(2);
    ASSERT_EQ(2u, f.size());
    EXPECT_EQ(1, f[1].value);
    EXPECT_EQ(cat({le(21, 4), le(0, 2)}), f[1].body);
    EXPECT_EQ(std::vector<int>{22}, server->processes());
}

TEST_F(ServerCore, ServerCommandReplies)
{
    start(false);
    server->registerProcess(5);
    server->registerProcess(6);
    server->getWriter().start();
    struct Case
    {
        unsigned command;
        std::vector<uint8_t> body;
    };
    const Case cases[] = {
        {7, {0x10, 0x03, 0x00, 0x00, 9, 1, 0, 2}},
        {1, cat({le(2, 4), le(0, 4)})},
    };
    size_t n = frames(2).size(); // the two registrations
    ASSERT_EQ(2u, n);
    for (const Case& c : cases)
    {
        server->deliverMessage(record(19, static_cast<uint8_t>(c.command), le(0, 4)));
        std::vector<Frame> f = frames(n + 1);
        ASSERT_EQ(n + 1, f.size()) << c.command;
        EXPECT_EQ(20, f[n].kind) << c.command;
        EXPECT_EQ(c.body, f[n].body) << c.command;
        n = f.size();
    }
}

TEST_F(ServerCore, ToolMessagesBecomeCommands)
{
    start(false);
    for (int pid : {5, 6})
    {
        server->registerProcess(pid);
    }
    gSent.clear();
    struct Case
    {
        const char* name;
        uint8_t kind;
        uint8_t value;
        std::vector<uint8_t> body;
        std::vector<Sent> want;
    };
    const Case cases[] = {
        {"scope level", 25, 0, cat({le(5, 4), le(7, 2), le(0x3f, 1)}), {{5, 3, 7 | 0x3f << 16, {}}}},
        {"scope media", 43, 0, cat({le(6, 4), le(2, 2), le(4, 1)}), {{6, 14, 2 | 4 << 16, {}}}},
        {"level range 0..600",
         35,
         0,
         cat({le(5, 4), le(0, 2), le(600, 2), le(9, 1)}),
         {{5, 11, 0 | 9 << 16 | 255u << 24, {}},
          {5, 11, 255 | 9 << 16 | 255u << 24, {}},
          {5, 11, 510 | 9 << 16 | 91u << 24, {}}}},
        {"media range", 44, 0, cat({le(6, 4), le(3, 2), le(4, 2), le(1, 1)}), {{6, 15, 3 | 1 << 16 | 2u << 24, {}}}},
        {"empty range", 35, 0, cat({le(5, 4), le(10, 2), le(9, 2), le(1, 1)}), {}},
        {"negative first",
         35,
         0,
         cat({le(5, 4), le(0xFFFF, 2), le(0, 2), le(1, 1)}),
         {{5, 11, 0xFFFF | 1 << 16 | 2u << 24, {}}}},
        {"persistence", 37, 1, le(6, 4), {{6, 13, 1, {}}}},
        {"scope list", 19, 3, le(6, 4), {{6, 2, 0, {}}}},
        {"silent on", 19, 5, le(5, 4), {{5, 4, 1, {}}}},
        {"silent off", 19, 6, le(5, 4), {{5, 4, 0, {}}}},
        {"output list", 19, 12, le(5, 4), {{5, 16, 0, {}}}},
        {"all: process info", 19, 2, le(0, 4), {{5, 1, 0, {}}, {6, 1, 0, {}}}},
        {"all: callback list", 19, 9, le(0, 4), {{5, 8, 0, {}}, {6, 8, 0, {}}}},
        {"all: reload", 19, 255, le(0, 4), {{5, 17, 0, {}}, {6, 17, 0, {}}}},
        {"unknown server command", 19, 99, le(0, 4), {}},
        {"unknown kind", 45, 0, le(5, 4), {}},
        {"short body", 25, 0, le(5, 4), {}},
        {"callback call without values",
         29,
         0,
         cat({le(5, 4), le(2, 2), le(77, 2), le(0xabcdef01, 4), le(0, 2), le(0, 1)}),
         {{5, 9, 8, cat({le(2, 2), le(77, 2), le(0xabcdef01, 4)})}}},
    };
    for (const Case& c : cases)
    {
        gSent.clear();
        server->deliverMessage(record(c.kind, c.value, c.body));
        std::vector<Sent> got = sent();
        ASSERT_EQ(c.want.size(), got.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(c.want[i].pid, got[i].pid) << c.name;
            EXPECT_EQ(c.want[i].code, got[i].code) << c.name;
            EXPECT_EQ(c.want[i].value, got[i].value) << c.name << " #" << i;
            EXPECT_EQ(c.want[i].data, got[i].data) << c.name;
        }
    }
}

TEST_F(ServerCore, CallbackWaitsForAllItsValues)
{
    start(false);
    server->registerProcess(5);
    gSent.clear();
    // Call token 9 of callback 3, two values of the types 1 (int) and 2 (text).
    server->deliverMessage(record(29, 0, cat({le(5, 4), le(3, 2), le(9, 2), le(100, 4), le(2, 2), le(2, 1)})));
    server->deliverMessage(record(32, 1, le(9, 2)));
    server->deliverMessage(record(32, 2, le(9, 2)));
    server->deliverMessage(record(31, 0, cat({le(1, 2), le(9, 2), le(42, 4)})));
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(1u, server->pendingCallbacks());
    // A value for a token that is not pending changes nothing.
    server->deliverMessage(record(31, 0, cat({le(1, 2), le(8, 2), le(1, 4)})));
    server->deliverMessage(record(31, 1, cat({le(1, 2), le(9, 2), {'h', 'i', 0}})));
    std::vector<Sent> s = sent();
    ASSERT_EQ(1u, s.size());
    EXPECT_EQ(5, s[0].pid);
    EXPECT_EQ(9u, s[0].code);
    const std::vector<uint8_t> data = cat({le(3, 2),
                                           le(9, 2),
                                           le(100, 4), // call
                                           {0},
                                           le(1, 2),
                                           le(42, 4), // value 0: int
                                           {1},
                                           le(1, 2),
                                           le(3, 2),
                                           {'h', 'i', 0}}); // value 1: text
    EXPECT_EQ(data, s[0].data);
    EXPECT_EQ(data.size(), s[0].value);
    EXPECT_EQ(0u, server->pendingCallbacks());
}

TEST_F(ServerCore, CallbacksCanBeDisabled)
{
    start(false, false);
    server->registerProcess(5);
    gSent.clear();
    server->deliverMessage(record(29, 0, cat({le(5, 4), le(3, 2), le(9, 2), le(100, 4), le(0, 2), le(0, 1)})));
    EXPECT_TRUE(sent().empty());
}

TEST_F(ServerCore, PingIsAnsweredWithItsToken)
{
    start(false);
    server->getWriter().start();
    server->deliverMessage(record(3, 1, le(5, 4))); // not a request
    server->deliverMessage(record(3, 0, le(0x01020304, 4)));
    std::vector<Frame> f = frames(1);
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(3, f[0].kind);
    EXPECT_EQ(1, f[0].value);
    EXPECT_EQ(le(0x01020304, 4), f[0].body);
}

#include <plat/test/World.hpp>

TEST(ServerCoreLog, MissingDevicesAndFilesAreReportedNotFatal)
{
    plat::test::World world;
    world.enableSlog("local");
    CZyTraceConfig config;
    config.setDoWaitForTraceClient(false);
    config.setTimeSyncSendInterval(60000); // the second attempt is a minute away
    config.setLimiterConfigFile("/nonexistent/limits");
    CaptureStream out;
    {
        CZyTraceServer server(config, false);
        server.getPackager().setInputStream(out);
        server.getWriter().start();
        // Records for 300 ms or more: one attempt at the time-sync device, no limit.
        for (int i = 0; i < 30; ++i)
        {
            server.processTraceMessage(77, record(17, 0x40, le(static_cast<uint32_t>(i), 4)));
            usleep(10 * 1000);
        }
        for (int i = 0; i < 300 && splitFrames(out.written()).size() < 30; ++i)
        {
            out.waitWritten(out.written().size() + 1, 10);
        }
        EXPECT_EQ(30u, splitFrames(out.written()).size());
    }
    int timesync = 0;
    int limiter = 0;
    for (const plat::test::SlogRecord& r : world.slog("local"))
    {
        timesync += r.text.find("Unable to open '/dev/timesync'") != std::string::npos;
        limiter +=
            r.text.find("Cannot load limiter configuration file '/nonexistent/limits'. Disabling the feature.") !=
            std::string::npos;
    }
    EXPECT_EQ(1, timesync);
    EXPECT_EQ(1, limiter);
}

TEST_F(ServerCore, PendingCallbacksAreCappedAndDroppedForANewTool)
{
    start(false);
    server->registerProcess(5);
    for (uint32_t token = 0; token < 1000; ++token)
    {
        server->deliverMessage(record(29, 0, cat({le(5, 4), le(3, 2), le(token, 2), le(100, 4), le(2, 2), le(2, 1)})));
    }
    EXPECT_EQ(CZyTraceServer::kMaxPendingCallbacks, server->pendingCallbacks());
    // Values past the command's bound drop the call instead of growing it.
    std::vector<uint8_t> big(4000, 'x');
    for (int i = 0; i < 8; ++i)
    {
        server->deliverMessage(record(31, 0, cat({le(1, 2), le(0, 2), big})));
    }
    EXPECT_EQ(CZyTraceServer::kMaxPendingCallbacks - 1, server->pendingCallbacks());
    bool dropped = false;
    server->toolConnected([&dropped]() { dropped = true; });
    EXPECT_TRUE(dropped);
    EXPECT_EQ(0u, server->pendingCallbacks());
}
