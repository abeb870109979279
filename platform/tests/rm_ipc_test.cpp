// The IPC device between two linked nodes, served by plat-ipcd.
#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace plat::test;
using Clock = std::chrono::steady_clock;

// Limits the calling thread's next blocking call, so it is armed again right before each read.
// Milliseconds become nanoseconds: 200 gives 200000000. The function is void because ASSERT_EQ
// returns from it; a failure here is recorded but doesn't stop the calling test.
void armReadTimeout(uint64_t ms)
{
    uint64_t ns = ms * 1000000ull;
    ASSERT_EQ(
        0, plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr));
}

// The test process lives on node A and one daemon serves A and B, so a single process can hold
// both ends of a channel. SetUp enters the node and waits for the daemon before a test opens
// anything.
class RmIpc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter("A");
        daemon.reset(new IpcDaemon(world, {"A", "B"}));
        ASSERT_TRUE(daemon->ready());
    }

    // The test process is on A; "/net/B/..." opens make it an opener on B.
    int open(const std::string& node, int chan, int flags)
    {
        // Channel 5 is "/dev/ipc/ipc5" on A itself and "/net/B/dev/ipc/ipc5" on B.
        std::string path = (node == "A" ? std::string() : "/net/" + node) + "/dev/ipc/ipc" + std::to_string(chan);
        return plat_open(path.c_str(), flags);
    }

    // Only A and B are linked, on channels 0 to 15. C has no link, which the tests for missing
    // devices and links rely on.
    World world{"node A 1\nnode B 2\nnode C 3\nlink A B 0-15\n"};
    // Declared after world and so destroyed before it, since the daemon is built on that world.
    std::unique_ptr<IpcDaemon> daemon;
};

TEST_F(RmIpc, MessagesKeepTheirBoundariesInBothDirections)
{
    for (auto dir : {std::make_pair("B", "A"), std::make_pair("A", "B")})
    {
        int rd = open(dir.first, 5, O_RDONLY);
        int wr = open(dir.second, 5, O_WRONLY);
        ASSERT_GE(rd, 0) << strerror(errno);
        ASSERT_GE(wr, 0) << strerror(errno);
        int type = 0;
        socklen_t len = sizeof type;
        ASSERT_EQ(0, getsockopt(rd, SOL_SOCKET, SO_TYPE, &type, &len)); // a native socket
        EXPECT_EQ(SOCK_SEQPACKET, type);
        const size_t sizes[] = {1, 40, 4096, 65536};
        for (size_t n : sizes)
        {
            std::string m(n, 'a');
            // The byte depends on both position and length, so a shifted or swapped message shows.
            // At position 0 a message of 40 bytes has 40 % 26 = 14, an 'o', and one of 1 byte has
            // a 'b'.
            for (size_t i = 0; i < n; ++i)
                m[i] = char('a' + (i * 7 + n) % 26);
            ASSERT_EQ((ssize_t)n, plat_write(wr, m.data(), n)) << n << " " << strerror(errno);
        }
        struct pollfd p = {rd, POLLIN, 0};
        EXPECT_EQ(1, poll(&p, 1, 2000)); // native poll
        // Larger than all four messages together (69673 bytes), so messages run together would
        // show as a count that is too big instead of being cut to the right size.
        std::vector<char> buf(70000);
        for (size_t n : sizes)
        {
            armReadTimeout(2000);
            ssize_t got = plat_read(rd, buf.data(), buf.size());
            ASSERT_EQ((ssize_t)n, got) << strerror(errno);
            for (size_t i = 0; i < n; ++i)
                ASSERT_EQ(char('a' + (i * 7 + n) % 26), buf[i]) << n << "@" << i;
        }
        plat_close(rd);
        plat_close(wr);
    }
}

TEST_F(RmIpc, InterleavedWritersArriveWholeAndInOrder)
{
    // The reader is opened before the writers start, because a write to a channel without a reader
    // is refused with EBUSY.
    int rd = open("B", 3, O_RDONLY);
    ASSERT_GE(rd, 0);
    const int kCount = 200;
    auto w1 = world.spawn("A", {"plat_rmclient", "ipcwrite", "/dev/ipc/ipc3", "one", std::to_string(kCount)});
    auto w2 = world.spawn("A", {"plat_rmclient", "ipcwrite", "/dev/ipc/ipc3", "two", std::to_string(kCount)});
    std::map<std::string, int> next;
    char buf[256];
    for (int i = 0; i < 2 * kCount; ++i)
    {
        armReadTimeout(5000);
        ssize_t n = plat_read(rd, buf, sizeof buf);
        ASSERT_GT(n, 0) << i << " " << strerror(errno);
        std::string m(buf, (size_t)n);
        size_t colon = m.find(':');
        ASSERT_NE(std::string::npos, colon) << m;
        std::string tag = m.substr(0, colon);
        // Each tag has its own counter, which the map starts at 0. The writers may mix freely, but
        // a lost, repeated or swapped message of one writer breaks its count: after "one:0" the
        // next "one" must be 1, however many "two" came between.
        EXPECT_EQ(next[tag]++, std::stoi(m.substr(colon + 1))) << m;
    }
    EXPECT_EQ(kCount, next["one"]);
    EXPECT_EQ(kCount, next["two"]);
    EXPECT_TRUE(w1->expect("done"));
    EXPECT_TRUE(w2->expect("done"));
    plat_close(rd);
}

TEST_F(RmIpc, NoReaderOrFullQueueGivesEbusy)
{
    int wr = open("A", 6, O_WRONLY);
    ASSERT_GE(wr, 0);
    // Nobody has the channel open on B yet, so even the first write is refused.
    EXPECT_EQ(-1, plat_write(wr, "x", 1));
    EXPECT_EQ(EBUSY, errno);
    int rd = open("B", 6, O_RDONLY);
    ASSERT_GE(rd, 0);
    std::string m(1000, 'm');
    int accepted = 0;
    // Writes until one is refused. The cap ends the test if the queue doesn't fill, and errno is
    // checked right after the loop while it still comes from the refused write.
    while (accepted < 10000 && plat_write(wr, m.data(), m.size()) == (ssize_t)m.size())
        ++accepted;
    EXPECT_EQ(EBUSY, errno);
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 10000);
    // Reading makes room again; nothing accepted was lost.
    char buf[2000];
    for (int i = 0; i < accepted; ++i)
    {
        armReadTimeout(2000);
        ASSERT_EQ(1000, plat_read(rd, buf, sizeof buf)) << i;
    }
    EXPECT_EQ(1000, plat_write(wr, m.data(), m.size()));
    plat_close(rd);
    plat_close(wr);
}

// A refused writer sees POLLOUT (and the output condition) only once the
// channel can take again; a wait on a channel that stays full ends at its
// time-out.
TEST_F(RmIpc, ARefusedWriterIsWokenWhenTheChannelCanTakeAgain)
{
    // One way for a refused writer's wait to end. Each case has a channel of its own, so a full
    // queue or an open reader doesn't carry over to the next.
    struct SCase
    {
        const char* name;
        int chan;
        bool reader; // a reader on B that fills up, else none at all
        // Makes room (or ends the wait otherwise).
        std::function<void(int& rd)> free;
        int written; // errno of the write after the wake, 0 when it goes
        bool pulse;  // waits for an armed notification's pulse, else in a poll
    };
    const SCase cases[] = {
        {"the reader drains", 10, true,
         [](int& rd)
         {
             char buf[2000];
             // Empties the queue without blocking: the loop ends when recv finds nothing more. The
             // device's descriptor is a native socket, so recv works on it directly.
             while (recv(rd, buf, sizeof buf, MSG_DONTWAIT) > 0)
             {
             }
         },
         0, false},
        {"a reader opens", 11, false, [this](int& rd) { rd = open("B", 11, O_RDONLY); }, 0, true},
        {"the link goes down", 12, true, [](int&) { ASSERT_EQ(0, ipcLinkDown("A", "B")); }, EPIPE, false},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        int wr = open("A", c.chan, O_WRONLY);
        ASSERT_GE(wr, 0);
        struct pollfd p = {wr, POLLOUT, 0};
        // The channel polls as writable even without a reader. It is a refused write that takes
        // POLLOUT away, which is why this comes before the filling loop.
        EXPECT_EQ(1, plat_poll(&p, 1, 0)) << "nothing refused yet";
        int rd = c.reader ? open("B", c.chan, O_RDONLY) : -1;
        std::string m(1000, 'm');
        int accepted = 0;
        // Without a reader the first write is already refused and accepted stays 0, so there is no
        // check that anything went in.
        while (accepted < 10000 && plat_write(wr, m.data(), m.size()) == (ssize_t)m.size())
            ++accepted;
        ASSERT_EQ(EBUSY, errno);
        EXPECT_EQ(0, plat_poll(&p, 1, 0)) << "full";
        EXPECT_EQ(0, plat_ionotify(wr, PLAT_NOTIFY_ACTION_POLL, PLAT_NOTIFY_COND_OUTPUT, nullptr));
        if (std::string(c.name) == "the reader drains")
        {
            // A wait that nobody ends runs to its time-out.
            auto t0 = Clock::now();
            EXPECT_EQ(0, plat_poll(&p, 1, 200));
            EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(190));
        }
        // A poll that is already waiting, or an armed notification, gets it.
        int chid = plat_channel_create(0);
        int coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
        if (c.pulse)
        {
            struct plat_sigevent ev;
            PLAT_SIGEV_PULSE_INIT(&ev, coid, 10, 4, 43);
            // Armed before room is made. The result 0 says that the condition doesn't hold yet, so
            // the pulse has to come from what c.free does.
            EXPECT_EQ(0, plat_ionotify(wr, PLAT_NOTIFY_ACTION_CONDARM, PLAT_NOTIFY_COND_OUTPUT, &ev));
            c.free(rd);
            struct plat_pulse pulse;
            // A limit of 60 seconds, so a missing pulse fails the test instead of hanging it.
            uint64_t ns = 60000000000ull;
            plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
            ASSERT_EQ(0, plat_msg_receive_pulse(chid, &pulse, sizeof pulse, nullptr)) << strerror(errno);
            EXPECT_EQ(4, pulse.code);
        }
        else
        {
            int got = -1;
            short revents = 0;
            // The room may be made before this thread reaches its poll. The result is the same, as
            // the condition then holds when the poll begins.
            std::thread waiter(
                [&]
                {
                    struct pollfd q = {wr, POLLOUT, 0};
                    got = plat_poll(&q, 1, 60000);
                    revents = q.revents;
                });
            c.free(rd);
            // got and revents are plain variables, so they are read only after the join.
            waiter.join();
            EXPECT_EQ(1, got);
            EXPECT_EQ(POLLOUT, revents);
        }
        // The condition is a state and not a single event: it still reads as set after the pulse
        // or the poll has reported it.
        EXPECT_EQ(PLAT_NOTIFY_COND_OUTPUT,
                  plat_ionotify(wr, PLAT_NOTIFY_ACTION_POLL, PLAT_NOTIFY_COND_OUTPUT, nullptr));
        ssize_t n = plat_write(wr, m.data(), m.size());
        // With the link down, POLLOUT means that a write will no longer be refused as busy, not
        // that it works: it fails with EPIPE. The link is then brought up again.
        if (c.written)
        {
            EXPECT_EQ(-1, n);
            EXPECT_EQ(c.written, errno);
            ASSERT_EQ(0, ipcLinkUp("A", "B"));
        }
        else
            EXPECT_EQ((ssize_t)m.size(), n) << strerror(errno);
        plat_connect_detach(coid);
        plat_channel_destroy(chid);
        for (int fd : {rd, wr})
            if (fd >= 0)
                plat_close(fd);
    }
}

TEST_F(RmIpc, ReadTimesOut)
{
    int rd = open("A", 9, O_RDONLY);
    ASSERT_GE(rd, 0);
    char buf[64];
    armReadTimeout(200);
    auto t0 = Clock::now();
    EXPECT_EQ(-1, plat_read(rd, buf, sizeof buf));
    EXPECT_EQ(ETIMEDOUT, errno);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    // The lower bound has 10 ms of slack for the clock; the upper one only rules out a read that
    // ran on far past its 200 ms.
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2000);
    plat_close(rd);
}

TEST_F(RmIpc, UnlinkedNodeOrChannelIsNotThere)
{
    // A node without a link, the first channel after 15, a name that is no number, a negative
    // number and a channel far out of range on the linked node all look the same to the opener:
    // ENOENT.
    const char* paths[] = {"/net/C/dev/ipc/ipc5", "/dev/ipc/ipc16", "/dev/ipc/ipcx", "/dev/ipc/ipc-1",
                           "/net/B/dev/ipc/ipc99"};
    for (const char* p : paths)
    {
        EXPECT_EQ(-1, plat_open(p, O_RDONLY)) << p;
        EXPECT_EQ(ENOENT, errno) << p;
    }
}

TEST_F(RmIpc, LinkDownAndUp)
{
    int rd = open("B", 2, O_RDONLY);
    int wr = open("A", 2, O_WRONLY);
    ASSERT_GE(rd, 0);
    ASSERT_GE(wr, 0);
    ASSERT_EQ(0, ipcLinkDown("A", "B"));
    // The list names the asking node first, so the same link reads "B A" here and "A B" when A is
    // asked below.
    EXPECT_NE(std::string::npos, ipcLinks("B").find("link B A 0-15 down")) << ipcLinks("B");
    EXPECT_EQ(-1, plat_write(wr, "lost", 4));
    EXPECT_EQ(EPIPE, errno);
    char buf[16];
    armReadTimeout(100);
    // The write refused with EPIPE was not queued either, so the reader gets nothing and times
    // out.
    EXPECT_EQ(-1, plat_read(rd, buf, sizeof buf));
    EXPECT_EQ(ETIMEDOUT, errno);
    // Taken down as A-B and brought up as B-A: the order of the names doesn't matter. Both
    // descriptors stay open all the while and work again below.
    ASSERT_EQ(0, ipcLinkUp("B", "A"));
    EXPECT_NE(std::string::npos, ipcLinks("A").find("link A B 0-15 up")) << ipcLinks("A");
    EXPECT_EQ(4, plat_write(wr, "back", 4));
    armReadTimeout(2000);
    ASSERT_EQ(4, plat_read(rd, buf, sizeof buf));
    EXPECT_EQ("back", std::string(buf, 4));
    // Without a link between the nodes the helper returns the error number itself, not -1 with
    // errno.
    EXPECT_EQ(ENOENT, ipcLinkDown("A", "C"));
    plat_close(rd);
    plat_close(wr);
}

TEST_F(RmIpc, OutOfBandWhileTheOtherNodeHoldsTheChannelOpen)
{
    // POLLPRI on this end depends on whether B has the same channel open, not on data. The test
    // goes from nobody, to another channel, to this one.
    int local = open("A", 7, O_RDWR);
    ASSERT_GE(local, 0);
    struct pollfd p = {local, POLLPRI, 0};
    EXPECT_EQ(0, plat_poll(&p, 1, 0)) << "nobody on B yet";
    EXPECT_EQ(0, plat_ionotify(local, PLAT_NOTIFY_ACTION_POLL, PLAT_NOTIFY_COND_OBAND, nullptr));
    int other = open("B", 8, O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(0, plat_poll(&p, 1, 0)) << "another channel does not count";
    // An armed notify gets its pulse when B opens the channel.
    int chid = plat_channel_create(0);
    int coid = plat_connect_attach(0, 0, chid, PLAT_NTO_SIDE_CHANNEL, 0);
    struct plat_sigevent ev;
    PLAT_SIGEV_PULSE_INIT(&ev, coid, 10, 3, 42);
    // The 0 says that the condition doesn't hold yet, so the pulse can come only from the open
    // that follows.
    EXPECT_EQ(0, plat_ionotify(local, PLAT_NOTIFY_ACTION_CONDARM, PLAT_NOTIFY_COND_OBAND, &ev));
    int peer = open("B", 7, O_RDONLY);
    ASSERT_GE(peer, 0);
    struct plat_pulse pulse;
    uint64_t ns = 5000000000ull;
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_RECEIVE, nullptr, &ns, nullptr);
    ASSERT_EQ(0, plat_msg_receive_pulse(chid, &pulse, sizeof pulse, nullptr)) << strerror(errno);
    EXPECT_EQ(3, pulse.code);
    EXPECT_EQ(PLAT_NOTIFY_COND_OBAND, plat_ionotify(local, PLAT_NOTIFY_ACTION_POLL, PLAT_NOTIFY_COND_OBAND, nullptr));
    // Input still comes natively beside it.
    int wr = open("B", 7, O_WRONLY);
    EXPECT_EQ(1, plat_write(wr, "i", 1));
    p.events = POLLIN | POLLPRI;
    // One descriptor counts once, though two conditions are reported on it.
    EXPECT_EQ(1, plat_poll(&p, 1, 5000));
    EXPECT_EQ(POLLIN | POLLPRI, p.revents);
    // A poll that is already waiting sees the open.
    int second = open("A", 9, O_RDWR);
    ASSERT_GE(second, 0);
    int got = -1;
    short revents = 0;
    std::thread waiter(
        [&]
        {
            struct pollfd q = {second, POLLPRI | POLLIN, 0};
            got = plat_poll(&q, 1, 5000);
            revents = q.revents;
        });
    // Opening is enough: nothing is written, so the waiting poll gets POLLPRI without POLLIN. A
    // write-only open counts just as the read-only one did above.
    int peer2 = open("B", 9, O_WRONLY);
    ASSERT_GE(peer2, 0);
    waiter.join();
    EXPECT_EQ(1, got);
    EXPECT_EQ(POLLPRI, revents);
    for (int fd : {peer2, second, wr, peer, other, local})
        plat_close(fd);
    plat_connect_detach(coid);
    plat_channel_destroy(chid);
}

} // namespace
