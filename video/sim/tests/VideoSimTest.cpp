// The video model host: its options, its commands, and the frames its
// sources render into the node's shared memory.
#include <vidsim/FrameSource.hpp>
#include <vidsim/Render.hpp>

#include <devsim/test/Host.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace
{

// Runs the real host program in a test world and checks it from outside: commands go in as text,
// results are read back from the shared memory.
class VideoSimTest : public ::testing::Test
{
protected:
    VideoSimTest() { world.enter(); }

    struct Frame
    {
        // A counter of -1 stands until a frame has been read.
        uint32_t seq = 0;
        int64_t counter = -1;
        uint32_t field = 0;
        uint32_t height = 0;
    };
    // The next frame the source renders after the one seen last. The first
    // one after a command may have been made before it.
    bool nextFrame(vidsim::SourceMap& m, Frame& f)
    {
        vidsim::SourceHeader* h = m.header();
        // Starts from the newest frame at the time of the call, not from the one returned before.
        // Frames can therefore be missed between two calls, and the tests compare counter
        // differences with sequence differences rather than with 1.
        uint32_t from = h->frameSeq.load();
        // Bounds the search: an unscaled 10000 gives 100 rounds, and a retry after an overwritten
        // slot uses up a round too.
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 100; ++i)
        {
            // Read before frameSeq, so that a ring arriving after the check below is newer than
            // the value given to wait() and is not slept through.
            uint32_t bell = h->doorbell.load();
            uint32_t seq = h->frameSeq.load();
            if (seq != from)
            {
                vidsim::SlotHeader& s = h->slots[seq % vidsim::kSlots];
                f.seq = seq;
                f.field = s.field;
                f.height = s.height;
                // Reads at X 16, Y 0, so the value means something only after "pattern counter 16
                // 0".
                f.counter = vidsim::readCounter(m.slot(seq % vidsim::kSlots), vidsim::kWidth * 2, 16, 0);
                // The producer zeroes the slot's number before drawing and sets it afterwards; if
                // it still matches here, the values above belong to one frame.
                if (s.seq.load() == seq)
                    return true;
                from = seq; // overwritten while read: take a later one
                continue;
            }
            m.wait(bell, 100000000);
        }
        return false;
    }

    plat::test::World world;
};

TEST_F(VideoSimTest, OptionsAndCommandErrors)
{
    auto help = world.spawn("local", {plat::test::World::binary("video-sim"), "--help"});
    std::string line;
    ASSERT_TRUE(help->readLine(line));
    EXPECT_EQ(line.rfind("usage:", 0), 0u) << line;
    int st = help->wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // Source numbers end at 7, so 9 is a usage error with exit code 2.
    auto bad = world.spawn("local", {plat::test::World::binary("video-sim"), "--csi", "9"});
    st = bad->wait();
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2);

    devsim::test::HostProcess sim(world, "local", {plat::test::World::binary("video-sim")});
    ASSERT_TRUE(sim.ready());
    // Each of these must be refused with a reply that begins with "error ": unknown words, missing
    // arguments, and values just out of range such as a status byte of 256 or an infoframe of 2
    // digits instead of 48.
    for (const char* cmd :
         {"bogus", "signal maybe", "norm SECAM", "rate 0", "skip x", "step 0", "pattern counter 900 0", "hdmi",
          "hdmi cable maybe", "hdmi size 1920", "hdmi encrypted 2", "hdmi event x", "hdmi audio status 1 2 3 4 256",
          "hdmi audio infoframe 00", "hdmi audio volume 3"})
        EXPECT_EQ(sim.command(cmd).rfind("error ", 0), 0u) << cmd;
    for (const char* cmd : {"rate 50", "norm NTSC", "pattern motion", "pattern bars", "eio", "errorflag"})
        EXPECT_EQ(sim.command(cmd), "ok") << cmd;
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(VideoSimTest, HdmiReceiverValues)
{
    devsim::test::HostProcess sim(world, "local", {plat::test::World::binary("video-sim")});
    ASSERT_TRUE(sim.ready());
    vidsim::SourceMap m;
    // Attaches to the region the host has created, so it must come after ready(). Without --csi
    // the host serves source 0.
    ASSERT_TRUE(m.open(0, false));
    vidsim::HdmiState& h = m.header()->hdmi;
    EXPECT_EQ(h.devType.load(), 1u); // connected at start
    // The order matters: "cable off" comes last, so the type reads 0 and the event bits are those
    // of the cable change, although "devtype 4" was accepted earlier.
    for (const char* cmd :
         {"hdmi size 1280 720", "hdmi encrypted 1", "hdmi devtype 4", "hdmi audio enable 1", "hdmi audio pll 1",
          "hdmi audio channels 8", "hdmi audio acr 6144 74250", "hdmi audio status 1 2 3 4 0xff",
          "hdmi audio infoframe 0102030405060708090a0b0c0d0e0f101112131415161718", "hdmi cable off"})
        EXPECT_EQ(sim.command(cmd), "ok") << cmd;
    EXPECT_EQ(h.width.load(), 1280u);
    EXPECT_EQ(h.height.load(), 720u);
    EXPECT_EQ(h.encrypted.load(), 1u);
    EXPECT_EQ(h.audioEnable.load() + h.pllLocked.load(), 2u);
    EXPECT_EQ(h.channels.load(), 8u);
    EXPECT_EQ(h.acrN.load(), 6144u);
    EXPECT_EQ(h.acrCts.load(), 74250u);
    EXPECT_EQ(h.channelStatus[4], 0xff);
    EXPECT_EQ(h.infoFrame[23], 0x18);
    EXPECT_EQ(h.devType.load(), 0u);
    EXPECT_EQ(h.eventBits.load(), 0x80000u);
    // Taken as a base: "cable on" and "event" below add one each.
    const uint32_t events = h.events.load();
    EXPECT_EQ(sim.command("hdmi cable on"), "ok");
    EXPECT_EQ(h.devType.load(), 4u); // the type it last reported
    EXPECT_EQ(sim.command("hdmi event 0x880"), "ok");
    EXPECT_EQ(h.eventBits.load(), 0x880u);
    EXPECT_EQ(h.events.load(), events + 2);
    EXPECT_EQ(sim.stop(), 0);
}

TEST_F(VideoSimTest, CounterSkipFreezeAndSignal)
{
    devsim::test::HostProcess sim(world, "local", {plat::test::World::binary("video-sim"), "--csi", "2"});
    ASSERT_TRUE(sim.ready());
    vidsim::SourceMap m;
    ASSERT_TRUE(m.open(2, false));
    ASSERT_EQ(sim.command("rate 100"), "ok");
    ASSERT_EQ(sim.command("pattern counter 16 0"), "ok");
    Frame a, b;
    ASSERT_TRUE(nextFrame(m, a));
    ASSERT_TRUE(nextFrame(m, a)); // the first one after the command
    ASSERT_TRUE(nextFrame(m, b));
    // Holds even if frames were missed: from sequence 10 to 12 the counter moves by 2 as well.
    EXPECT_EQ(b.counter - a.counter, int64_t(b.seq - a.seq));
    EXPECT_EQ(b.height, 576u);
    EXPECT_EQ(b.field, 0u);

    ASSERT_EQ(sim.command("skip 10"), "ok");
    ASSERT_TRUE(nextFrame(m, b)); // may have been made before the command
    ASSERT_TRUE(nextFrame(m, b));
    // a still dates from before the skip. If it was sequence 10 with counter 10, sequence 15 must
    // show 25.
    EXPECT_EQ(b.counter - a.counter, int64_t(b.seq - a.seq) + 10);

    // From the first frame after the command on, the counter moves 3 a frame.
    ASSERT_EQ(sim.command("step 3"), "ok");
    // a is taken afresh, since both frames must follow the step for the factor 3 to hold: two
    // frames apart means 6.
    ASSERT_TRUE(nextFrame(m, a));
    ASSERT_TRUE(nextFrame(m, a));
    ASSERT_TRUE(nextFrame(m, b));
    EXPECT_EQ(b.counter - a.counter, 3 * int64_t(b.seq - a.seq));
    ASSERT_EQ(sim.command("step 1"), "ok");

    ASSERT_EQ(sim.command("freeze"), "ok");
    ASSERT_TRUE(nextFrame(m, a));
    ASSERT_TRUE(nextFrame(m, a));
    ASSERT_TRUE(nextFrame(m, b));
    // The sequence must go on while the counter stands, which tells a frozen picture from a
    // stopped renderer.
    EXPECT_NE(a.seq, b.seq);
    EXPECT_EQ(a.counter, b.counter);

    uint32_t events = m.header()->signalEvents.load();
    ASSERT_EQ(sim.command("signal off"), "ok");
    // The command writes the header before it is answered, so no waiting is needed.
    EXPECT_EQ(m.header()->signal.load(), 0u);
    EXPECT_EQ(m.header()->signalEvents.load(), events + 1);
    // Sent while no new frames are started, so the frames rendered after "signal on" have the 480
    // lines of NTSC.
    ASSERT_EQ(sim.command("norm NTSC"), "ok");
    ASSERT_EQ(sim.command("signal on"), "ok");
    ASSERT_TRUE(nextFrame(m, b));
    ASSERT_TRUE(nextFrame(m, b));
    EXPECT_EQ(b.height, 480u);
}

TEST_F(VideoSimTest, InterlacedSourceRendersFields)
{
    devsim::test::HostProcess sim(world, "local", {plat::test::World::binary("video-sim"), "--interlaced"});
    ASSERT_TRUE(sim.ready());
    vidsim::SourceMap m;
    ASSERT_TRUE(m.open(0, false));
    ASSERT_EQ(sim.command("rate 100"), "ok");
    Frame a, b;
    ASSERT_TRUE(nextFrame(m, a));
    ASSERT_TRUE(nextFrame(m, b));
    // One field is half of the 576 PAL lines.
    EXPECT_EQ(a.height, 288u);
    EXPECT_NE(a.field, 0u);
    EXPECT_NE(b.field, 0u);
    // Fields alternate with the sequence number, so only neighbours must differ: 7 and 8 give 1
    // and 2, but 7 and 9 both give 1.
    if (b.seq == a.seq + 1)
    {
        EXPECT_NE(a.field, b.field);
    }
}
} // namespace
