// The IPC device functions against the platform's IPC daemon: two linked
// nodes, the test process on A; "/net/B/dev/ipc/ipcN" makes it an opener of
// channel N on B, the peer of A's channel N.
#include <svclink/DSIIPC.hpp>

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>

namespace
{
using plat::test::IpcDaemon;
using plat::test::Process;
using plat::test::World;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class IpcDevice : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter("A");
        daemon.reset(new IpcDaemon(world, {"A", "B"}));
        ASSERT_TRUE(daemon->ready());
    }

    // Channel N as opened by a process on B.
    static int openOnB(int channel, int flags)
    {
        return plat_open(("/net/B/dev/ipc/ipc" + std::to_string(channel)).c_str(), flags);
    }

    World world{"node A 1\nnode B 2\nlink A B 0-31\n"};
    std::unique_ptr<IpcDaemon> daemon;
};

TEST_F(IpcDevice, EveryReadIsOneWholeMessage)
{
    int const rd = dsi_ipc_open(9, DSI_IPC_O_READ);
    int const wr = openOnB(9, O_WRONLY);
    ASSERT_GE(rd, 0) << std::strerror(errno);
    ASSERT_GE(wr, 0) << std::strerror(errno);
    std::string const sizes[] = {std::string(1, 'a'), std::string(4096, 'b'), std::string(40, 'c')};
    for (std::string const& m : sizes)
        ASSERT_EQ(static_cast<ssize_t>(m.size()), plat_write(wr, m.data(), m.size()));
    for (std::string const& m : sizes)
    {
        char buf[8192];
        int const n = dsi_ipc_read(rd, buf, static_cast<int>(sizeof buf), 2000);
        ASSERT_EQ(static_cast<int>(m.size()), n) << std::strerror(errno);
        EXPECT_EQ(m, std::string(buf, static_cast<std::size_t>(n)));
    }
    // A gathered write is one message; a scattered read fills its parts in order.
    int const back = dsi_ipc_open(10, DSI_IPC_O_WRITE);
    int const peer = openOnB(10, O_RDONLY);
    ASSERT_GE(back, 0);
    ASSERT_GE(peer, 0);
    char head[] = "0123";
    char tail[] = "456789";
    iovec out[2] = {{head, 4}, {tail, 6}};
    ASSERT_EQ(10, dsi_ipc_writev(back, out, 2, -1));
    dsi_ipc_close(rd);
    char a[3];
    char b[16];
    iovec in[2] = {{a, sizeof a}, {b, sizeof b}};
    // The reader on B is a plain descriptor too: the device functions serve it.
    ASSERT_EQ(10, dsi_ipc_readv(peer, in, 2, 2000));
    EXPECT_EQ("012", std::string(a, 3));
    EXPECT_EQ("3456789", std::string(b, 7));
    dsi_ipc_close(back);
    plat_close(peer);
    plat_close(wr);
}

TEST_F(IpcDevice, ReadEndsWithTimeoutWhenNothingCame)
{
    int const rd = dsi_ipc_open(8, DSI_IPC_O_READ);
    ASSERT_GE(rd, 0);
    char buf[64];
    Clock::time_point const start = Clock::now();
    EXPECT_EQ(-1, dsi_ipc_read(rd, buf, static_cast<int>(sizeof buf), 200));
    EXPECT_EQ(ETIMEDOUT, errno);
    long const ms = msSince(start);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 1000);
    dsi_ipc_close(rd);
}

TEST_F(IpcDevice, BusyChannelIsRetriedWithinTheTimeout)
{
    // Nobody on B reads channel 7: every write is refused as busy.
    struct Case
    {
        int timeoutMs;
        long minMs;
        long maxMs;
    } const cases[] = {{-1, 0, 150}, {0, 0, 150}, {200, 200, 700}};
    int const wr = dsi_ipc_open(7, DSI_IPC_O_WRITE);
    ASSERT_GE(wr, 0) << std::strerror(errno);
    for (Case const& c : cases)
    {
        Clock::time_point const start = Clock::now();
        EXPECT_EQ(-1, dsi_ipc_write(wr, "x", 1, c.timeoutMs)) << c.timeoutMs;
        EXPECT_EQ(ETIMEDOUT, errno) << c.timeoutMs;
        long const ms = msSince(start);
        EXPECT_GE(ms, c.minMs) << c.timeoutMs;
        EXPECT_LT(ms, c.maxMs) << c.timeoutMs;
    }
    // Once a reader is there the same descriptor gets through.
    int const rd = openOnB(7, O_RDONLY);
    ASSERT_GE(rd, 0);
    EXPECT_EQ(1, dsi_ipc_write(wr, "x", 1, 200));
    plat_close(rd);
    dsi_ipc_close(wr);
}

TEST_F(IpcDevice, OpenFailures)
{
    struct Case
    {
        int channel;
        int flags;
        int error;
    } const cases[] = {
        {-1, DSI_IPC_O_READ, EINVAL},  // the refusal's channel
        {3, 2, EINVAL},                // neither read nor write
        {40, DSI_IPC_O_WRITE, ENOENT}, // outside the link's channels
    };
    for (Case const& c : cases)
    {
        errno = 0;
        EXPECT_EQ(-1, dsi_ipc_open(c.channel, c.flags)) << c.channel;
        EXPECT_EQ(c.error, errno) << c.channel;
    }
}

TEST_F(IpcDevice, PathTemplateNeedsExactlyOneNumber)
{
    // Written by a process of its own on A; the path decides which node's
    // opener of channel 5 gets it.
    struct Case
    {
        char const* pathTemplate; // null: unset
        char const* reader;       // "A", "B" or null (nothing written)
        char const* answer;
    } const cases[] = {
        {nullptr, "B", "ok 5"},
        {"/net/B/dev/ipc/ipc%d", "A", "ok 5"},
        {"/net/B/dev/ipc/ipc%s", "B", "ok 5"},
        {"/net/B/dev/ipc/ipc%d%d", "B", "ok 5"},
        {"/net/B/dev/ipc/ipc%x", "B", "ok 5"},
        {"/net/B/dev/ipc/ipc", "B", "ok 5"},
        {"/net/B/dev/ipc/channel-number-x%d", nullptr, "error 36"}, // 32 characters
    };
    int const onA = dsi_ipc_open(5, DSI_IPC_O_READ);
    int const onB = openOnB(5, O_RDONLY);
    ASSERT_GE(onA, 0);
    ASSERT_GE(onB, 0);
    for (Case const& c : cases)
    {
        std::string const name = c.pathTemplate ? c.pathTemplate : "(unset)";
        std::vector<std::string> env;
        if (c.pathTemplate != nullptr)
            env.push_back(std::string("DSI_IPC_PATH_TEMPLATE=") + c.pathTemplate);
        std::unique_ptr<Process> p = world.spawn("A", {"svclink_ipcdev", "write", "5", "hello"}, env);
        std::string line;
        ASSERT_TRUE(p->readLine(line)) << name;
        EXPECT_EQ(c.answer, line) << name;
        p->wait();
        for (char const* node : {"A", "B"})
        {
            char buf[16];
            bool const expected = c.reader != nullptr && std::strcmp(c.reader, node) == 0;
            int const n = dsi_ipc_read(std::strcmp(node, "A") == 0 ? onA : onB, buf, 16, expected ? 2000 : 50);
            EXPECT_EQ(expected ? 5 : -1, n) << name << " on " << node;
        }
    }
    dsi_ipc_close(onA);
    plat_close(onB);
}
} // namespace
