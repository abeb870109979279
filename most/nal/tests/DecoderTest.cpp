// The IPC decoder in its own process on node local, across plat-ipcd; the
// test plays the other processor on node slave with fixed bytes on the
// control channel (ipc23) and fixed frames on the message channel (ipc24).
#include <plat/fd.h>
#include <plat/neutrino.h>
#include <plat/test/IpcLinks.hpp>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <vector>

using namespace plat::test;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

namespace
{

class Decoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter("slave");
        daemon.reset(new IpcDaemon(world, {"local", "slave"}));
        ASSERT_TRUE(daemon->ready());
    }
    void TearDown() override
    {
        for (int fd : {control, messages})
            if (fd >= 0)
                plat_close(fd);
    }
    // Starts the decoder and attaches the other side; true once it is up.
    bool start(const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv = {"most_nal_decoderprobe", "/dev/ipc/ipc2"};
        argv.insert(argv.end(), args.begin(), args.end());
        probe = world.spawn("local", argv);
        control = plat_open("/dev/ipc/ipc23", O_RDWR);
        messages = plat_open("/dev/ipc/ipc24", O_RDWR);
        std::string l;
        return control >= 0 && messages >= 0 && probe->expect("init ", &l) && l == "init 0";
    }
    // Writes one event or frame, again once the channel can take it while
    // the decoder's reader is not there yet.
    void put(int fd, const Bytes& b)
    {
        while (plat_write(fd, b.data(), b.size()) != ssize_t(b.size()))
        {
            ASSERT_EQ(EBUSY, errno);
            struct pollfd p = {fd, POLLOUT, 0};
            ASSERT_EQ(1, plat_poll(&p, 1, scaledTimeout(5000))) << "the decoder does not read its channel";
        }
    }
    void event(const Bytes& b) { put(control, b); }
    void frame(const Bytes& b) { put(messages, b); }
    std::string next()
    {
        std::string l;
        return probe->readLine(l) ? l : "(nothing)";
    }
    Bytes readRequest()
    {
        uint8_t buf[300];
        uint64_t ns = 5000000000ull;
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &ns, nullptr);
        struct pollfd p = {control, POLLIN, 0};
        if (plat_poll(&p, 1, 5000) != 1)
            return {};
        ssize_t n = plat_read(control, buf, sizeof buf);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    int slogCount(const std::string& text)
    {
        int n = 0;
        for (const auto& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    bool logged(const std::string& text) { return slogCount(text) > 0; }

    World world{"node local 1\nnode slave 2\nlink local slave 0-63\n"};
    std::unique_ptr<IpcDaemon> daemon;
    std::unique_ptr<Process> probe;
    int control = -1;
    int messages = -1;
};

TEST_F(Decoder, InitFailsAfterFiveSecondsWithoutTheOtherSide)
{
    auto t0 = Clock::now();
    probe = world.spawn("local", {"most_nal_decoderprobe", "/dev/ipc/ipc2"});
    std::string l;
    ASSERT_TRUE(probe->expect("init ", &l, 15000));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ("init 3", l);
    EXPECT_GE(ms, 4900);
    EXPECT_TRUE(logged("error waiting for external clients"));
}

TEST_F(Decoder, NetworkEventsBecomeNalEvents)
{
    ASSERT_TRUE(start());
    struct
    {
        Bytes in;
        std::vector<std::string> out;
    } cases[] = {
        {{1, 0x00, 0x02, 0, 2, 1, 0x3C}, {"event 4 02013C"}},
        {{1, 0x00, 0x02, 1}, {"event 5 "}},
        {{1, 0x00, 0x02, 3}, {"event 6 "}},
        {{1, 0x00, 0x04, 1}, {"event 14 "}},
        {{1, 0x00, 0x04, 2}, {"event 13 "}},
        {{1, 0x00, 0x08, 0x01, 0x05}, {"event 46 0105"}},
        {{1, 0x00, 0x20, 2, 1}, {"event 16 0200", "event 21 01"}},
        {{1, 0x00, 0x20, 3, 2}, {"event 16 0302", "event 21 02"}},
        {{1, 0x00, 0x15, 7, 2, 0xAA, 0xBB}, {"event 42 0702AABB"}},
        {{1, 0x00, 0x11, 'R', '1', 0, 0}, {"event2 33 52310000"}},
        {{1, 0x00, 0x12, 'R', '1', 0, 0}, {"event2 34 52310000"}},
        {{0, 0, 0x22, 1, 0x31, 2}, {"event 43 2201", "event 43 3102"}},
        {{0, 4, 0x22, 1, 3}, {"event 44 0FF0220103"}},
        {{0, 3, 0x22, 1}, {"event 45 2201"}},
        // Fragments 5, 6, 7: one event from the assembled bytes.
        {{2, 1, 5, 0x00, 0x20}, {}},
        {{2, 2, 6, 0xEE, 0xEE, 4}, {}},
        {{2, 3, 7, 0xEE, 0xEE, 3}, {"event 16 0403", "event 21 03"}},
    };
    for (const auto& c : cases)
    {
        event(c.in);
        for (const std::string& want : c.out)
            EXPECT_EQ(want, next());
    }
    // 5, 7: the out-of-order warning, and the assembly is gone.
    event({2, 1, 5, 0x00, 0x04});
    event({2, 3, 7, 0xEE, 0xEE, 1});
    event({1, 0x00, 0x04, 2}); // a marker: nothing came before it
    EXPECT_EQ("event 13 ", next());
    EXPECT_TRUE(logged("out of order frame (received: 7, expected: 6)"));
}

TEST_F(Decoder, EventsShorterThanTheirFieldsAreDropped)
{
    ASSERT_TRUE(start());
    for (const Bytes& b : {Bytes{1, 0x00, 0x02}, Bytes{1, 0x00, 0x02, 0, 2}, Bytes{1, 0x00, 0x20, 5},
                           Bytes{1, 0x00, 0x08, 1}, Bytes{1, 0x00, 0x15, 7, 9, 1, 2}})
        event(b);
    event({1, 0x00, 0x04, 1});
    EXPECT_EQ("event 14 ", next()) << "the decoder keeps serving";
    EXPECT_TRUE(logged("too short"));
}

TEST_F(Decoder, MessagesFromFramesAndTransmitStatuses)
{
    ASSERT_TRUE(start());
    // Version 1 frames; header: source 0x0101, FBlock 0x22, instance 1,
    // function 0x200, operation 0xC, length.
    frame({0, 1, 11, 0x01, 0x01, 0x22, 0x01, 0x02, 0x00, 0xC, 0x00, 0x02, 0xAB, 0xCD, 0xFA, 0xDE});
    EXPECT_EQ("message src=0101 fb=22 inst=01 func=0200 op=C info=0 payload=ABCD", next());
    // In two pieces: the first part ends its frame, the rest opens the next.
    frame({1, 0x80, 10, 0x01, 0x02, 0x22, 0x01, 0x02, 0x01, 0x0C, 0x00, 0x03, 0x11});
    frame({2, 1, 2, 0x22, 0x33, 0xFA, 0xDE});
    EXPECT_EQ("message src=0102 fb=22 inst=01 func=0201 op=C info=0 payload=112233", next());
    // A header announcing 10 bytes with 8 received is dropped.
    frame({3, 1, 17, 0x01, 0x01, 0x22, 0x01, 0x02, 0x00, 0xC, 0x00, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 0xFA, 0xDE});
    // Transmission statuses (function 0xFFFF): 0x00 wrong target, 0x20 busy,
    // 0x33 unknown.
    uint8_t counter = 4;
    for (uint8_t st : {0x00, 0x20, 0x33})
    {
        frame({counter++, 1, 12, 0x01, 0x01, 0x22, 0x01, 0xFF, 0xFF, 0xC, 0x00, 0x03, st, 0x02, 0x00, 0xFA, 0xDE});
    }
    EXPECT_EQ("message src=0101 fb=22 inst=01 func=0200 op=C info=7 payload=000200", next());
    EXPECT_EQ("message src=0101 fb=22 inst=01 func=0200 op=C info=6 payload=200200", next());
    EXPECT_EQ("message src=0101 fb=22 inst=01 func=FFFF op=C info=0 payload=330200", next());
    // A status without its status byte is no success.
    frame({counter++, 1, 9, 0x01, 0x01, 0x22, 0x01, 0xFF, 0xFF, 0xC, 0x00, 0x00, 0xFA, 0xDE});
    EXPECT_EQ("message src=0101 fb=22 inst=01 func=FFFF op=C info=6 payload=", next());
    EXPECT_TRUE(logged("incomplete message received"));
}

TEST_F(Decoder, RequestsAndOutgoingMessages)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(probe->writeLine("addfb 22 1"));
    EXPECT_EQ("done 0", next());
    EXPECT_EQ((Bytes{0, 0, 0x22, 1}), readRequest());
    ASSERT_TRUE(probe->writeLine("res SRC1"));
    EXPECT_EQ("done 0", next());
    EXPECT_EQ((Bytes{1, 0x0B, 'S', 'R', 'C', '1', 0, 2, 0x10, 0x20, 0x30}), readRequest());
    ASSERT_TRUE(probe->writeLine("unres SRC1"));
    EXPECT_EQ("done 0", next());
    EXPECT_EQ((Bytes{1, 0x0C, 'S', 'R', 'C', '1', 0}), readRequest());
    // A message goes out in a version-1 frame.
    ASSERT_TRUE(probe->writeLine("send 0102 22 1 200 C ABCD"));
    EXPECT_EQ("done 0", next());
    uint8_t buf[300];
    struct pollfd p = {messages, POLLIN, 0};
    ASSERT_EQ(1, plat_poll(&p, 1, 5000));
    ssize_t n = plat_read(messages, buf, sizeof buf);
    EXPECT_EQ((Bytes{0, 1, 11, 0x01, 0x02, 0x22, 0x01, 0x02, 0x00, 0xC, 0x00, 0x02, 0xAB, 0xCD, 0xFA, 0xDE}),
              Bytes(buf, buf + (n > 0 ? n : 0)));
}

// A request to a full control channel waits for room, blocking the
// decoder's thread: one that stays full fails after the bound, one whose
// reader drains goes as soon as it does.
TEST_F(Decoder, ARequestWaitsForRoomOnAFullControlChannelUpToItsBound)
{
    ASSERT_TRUE(start());
    // Another writer on local fills the other side's queue.
    int filler = plat_open("/net/local/dev/ipc/ipc23", O_WRONLY);
    ASSERT_GE(filler, 0);
    const std::string m(1000, 'f');
    int queued = 0;
    while (queued < 10000 && plat_write(filler, m.data(), m.size()) == ssize_t(m.size()))
        ++queued;
    ASSERT_EQ(EBUSY, errno);
    const char* const waiting = "CGIpcDecoder::write - IPC channel full, waiting up to ";

    // Stays full: refused after the 100 ms, and the thread is free again.
    auto t0 = Clock::now();
    ASSERT_TRUE(probe->writeLine("addfb 22 1"));
    EXPECT_EQ("done 3", next());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_GE(ms, 100);
    EXPECT_LT(ms, 100 + scaledTimeout(1000));
    EXPECT_EQ(1, slogCount(waiting));
    EXPECT_TRUE(logged("CGIpcDecoder::write - error writting to IPC driver (Device or resource busy)"));

    // Drains while the request waits for a minute: it goes at once.
    ASSERT_TRUE(probe->writeLine("fullwait 60000"));
    EXPECT_EQ("done 0", next());
    ASSERT_TRUE(probe->writeLine("addfb 22 2"));
    ASSERT_TRUE(waitUntil([&] { return slogCount(waiting) == 2; }));
    auto t1 = Clock::now();
    char buf[2000];
    for (int i = 0; i < queued; ++i)
        ASSERT_EQ(ssize_t(m.size()), plat_read(control, buf, sizeof buf)) << i;
    EXPECT_EQ("done 0", next());
    EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(scaledTimeout(5000)));
    EXPECT_EQ((Bytes{0, 0, 0x22, 2}), readRequest()) << "after what the other writer queued";
    plat_close(filler);
}

} // namespace
