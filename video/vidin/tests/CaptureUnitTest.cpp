// Capture units in a world: the video models, dev-vidin and a client on the
// driver's node; frames carry their sequence number in a counter strip.
#include "ReadySource.hpp"
#include "VidinFixture.hpp"

#include <vidin/CaptureUnit.hpp>
#include <vidin/DevCtl.hpp>
#include <vidsim/Render.hpp>

#include <devsim/test/Host.hpp>
#include <plat/fd.h>
#include <screen/test/ScreenTestkit.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace
{
using vidintest::VidinTest;

TEST(FrameDelayRingTest, IndexesLeaveCapacityPushesLater)
{
    for (uint32_t cap : {0u, 1u, 2u, 3u})
    {
        FrameDelayRing* r = ringCreate(cap);
        ASSERT_NE(nullptr, r);
        for (int32_t k = 0; k < 10; ++k)
            EXPECT_EQ(k < (int32_t)cap ? -1 : k - (int32_t)cap, ringPush(r, k)) << cap << " " << k;
        ringFree(r);
    }
}

// Frame k is given back when frame k + delay + 1 arrives; the first four
// frames that leave the delay line are not shown.
TEST_F(VidinTest, CaptureRoundsDelayAndHideTheFirstFrames)
{
    for (uint32_t delay : {0u, 2u})
    {
        SCOPED_TRACE(delay);
        configSetDefaults(&g_vidinConfig);
        vidintest::ReadySource source(g_vidinConfig.ports[1], 32, 8, delay);
        source.keepReleases = true;
        CaptureLoop* loop = captureLoopCreate(&g_vidinConfig.ports[1]);
        ASSERT_NE(nullptr, loop);
        const size_t postsBefore = slogWith("windowPostBuffer failed").size();
        const uint32_t rounds = 12, n = delay + 4;
        for (uint32_t k = 0; k < rounds; ++k)
            ASSERT_EQ(CAPTURE_ROUND_GO_ON, captureRound(loop));
        captureLoopFree(loop);
        // Buffers are handed out in turn: frame k is buffer k % n.
        std::vector<int32_t> want;
        for (uint32_t k = 0; k + delay + 1 < rounds; ++k)
            want.push_back((int32_t)(k % n));
        EXPECT_EQ(want, source.released);
        // Without a screen each shown frame is a failed post.
        EXPECT_EQ(rounds - delay - 4, slogWith("windowPostBuffer failed").size() - postsBefore);
    }
}

// A unit blanked while its wait for a frame was under way shows grey when no
// frame comes: Y 43, Cb = Cr = 128 in every word of its first buffer.
TEST_F(VidinTest, ABlankedUnitWithoutFramesPostsGrey)
{
    configSetDefaults(&g_vidinConfig);
    vidintest::ReadySource source(g_vidinConfig.ports[1], 32, 8, 0);
    source.noFrame = true;
    source.blankOnWait = true;
    CaptureLoop* loop = captureLoopCreate(&g_vidinConfig.ports[1]);
    ASSERT_NE(nullptr, loop);
    ASSERT_EQ(CAPTURE_ROUND_GO_ON, captureRound(loop));
    captureLoopFree(loop);
    const uint8_t grey[4] = {128, 43, 128, 43};
    for (size_t at = 0; at < source.frameBytes; at += 4)
        ASSERT_EQ(0, std::memcmp(source.buffers[0].data() + at, grey, 4)) << "byte " << at;
    // The other buffers keep what they held.
    EXPECT_EQ(std::vector<uint8_t>(source.frameBytes), source.buffers[1]);
}

class CaptureWorld : public VidinTest
{
protected:
    void start(const std::string& cfgName = "vidin-one.cfg", const std::string& extraConfig = "",
               bool interlaced = false)
    {
        screentest::setDisplays(world, "local", {{720, 576}});
        std::vector<std::string> simArgs{plat::test::World::binary("video-sim")};
        if (interlaced)
            simArgs.push_back("--interlaced");
        sim = std::make_unique<devsim::test::HostProcess>(world, "local", simArgs);
        ASSERT_TRUE(sim->ready());
        ASSERT_EQ("ok", sim->command("pattern counter 16 " + std::to_string(counterY)));
        std::string path = exampleConfig(cfgName);
        if (!extraConfig.empty())
        {
            std::ofstream(path, std::ios::app) << extraConfig;
        }
        drv = world.spawn("local", {"dev-vidin", "-v", "-c", path});
        for (int i = 0; fd < 0 && i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            fd = plat_open("/dev/vidin", O_RDWR);
            if (fd < 0)
                usleep(5000);
        }
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        if (HasFailure())
            for (auto& r : world.slog("local"))
                std::printf("slog: %s\n", r.text.c_str());
        if (fd >= 0)
            plat_close(fd);
    }
    int devctl(uint32_t dcmd, std::vector<int32_t> w)
    {
        return plat_devctl(fd, (int)dcmd, w.data(), w.size() * 4, nullptr);
    }
    int enable(int port, int on)
    {
        const int rc = devctl(DEVCTL_VP_ENABLE, {port, on});
        return rc != 0 ? rc : devctl(DEVCTL_UPDATE, {0});
    }
    // The sequence number in window "2"'s front buffer, after its next post;
    // with picture, the front buffer and its geometry.
    int64_t nextShown(uint64_t& posts, std::vector<uint8_t>* picture = nullptr,
                      screeninspect::WindowInfo* geometry = nullptr)
    {
        if (!screentest::waitNextPost("2", posts))
            return -2;
        screeninspect::WindowInfo info;
        std::vector<uint8_t> front = screentest::frontBuffer("2", &info);
        posts = info.posts;
        if (front.empty())
            return -3;
        const int64_t seq = vidsim::readCounter(front.data(), (uint32_t)info.stride, 16, counterY);
        if (picture)
            *picture = std::move(front);
        if (geometry)
            *geometry = info;
        return seq;
    }
    // The source's frame with counter seq, as the model renders it.
    std::vector<uint8_t> sourceFrame(int64_t seq) const
    {
        vidsim::PatternState st;
        st.pattern = vidsim::PATTERN_COUNTER;
        st.counterX = 16;
        st.counterY = counterY;
        std::vector<uint8_t> frame(vidsim::kSlotBytes);
        vidsim::render(st, (uint32_t)seq, 0, vidsim::kMaxHeight, frame.data());
        return frame;
    }
    // Records whose text holds text, with their time.
    std::vector<int64_t> times(const std::string& text) const
    {
        std::vector<int64_t> out;
        for (auto& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                out.push_back(r.ns);
        return out;
    }
    // After "signal off": waits until the capture thread has timed out with
    // the source standing still all along (a frame rendered as the command
    // came may still land), and answers the source's last frame number.
    int64_t sourceStill(const std::string& waitLine)
    {
        vidsim::SourceMap source;
        if (!source.open(0, false))
            return -1;
        int64_t seq = -1;
        for (int i = 0; i < 100; ++i)
        {
            const size_t waits = count(waitLine);
            const int64_t now = source.header()->frameSeq.load();
            if (!until([&] { return count(waitLine) > waits; }))
                return -1;
            if (now == seq && source.header()->frameSeq.load() == now)
                return now;
            seq = now;
        }
        return -1;
    }
    // Polls until done() holds; false when it never does.
    bool until(const std::function<bool()>& done)
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 10; ++i)
        {
            if (done())
                return true;
            usleep(10000);
        }
        return false;
    }
    size_t count(const std::string& text) const
    {
        size_t n = 0;
        for (auto& r : world.slog("local"))
            n += r.text.find(text) != std::string::npos;
        return n;
    }

    std::unique_ptr<devsim::test::HostProcess> sim;
    std::unique_ptr<plat::test::Process> drv;
    int fd = -1;
    uint32_t counterY = 16; // line of the counter pattern
};

TEST_F(CaptureWorld, EnabledPortShowsTheSourceFramesInOrder)
{
    start();
    ASSERT_EQ(0, enable(1, 1));
    uint64_t posts = 0;
    int64_t prev = nextShown(posts);
    ASSERT_GE(prev, 0);
    for (int i = 0; i < 5; ++i)
    {
        std::vector<uint8_t> front;
        screeninspect::WindowInfo info;
        const int64_t seq = nextShown(posts, &front, &info);
        ASSERT_GT(seq, prev);
        prev = seq;
        // The window shows the source's frame byte for byte.
        ASSERT_EQ(info.width, 720);
        ASSERT_EQ(info.height, 576);
        const std::vector<uint8_t> want = sourceFrame(seq);
        const size_t row = size_t(vidsim::kWidth) * vidsim::kBytesPerPixel;
        for (int y = 0; y < info.height; ++y)
            ASSERT_EQ(0, std::memcmp(front.data() + size_t(y) * info.stride, want.data() + size_t(y) * row, row))
                << "line " << y << " of frame " << seq;
    }
    // A second enable starts no second thread.
    const size_t buffersHanded = count("vcap/captureSetBuffers");
    ASSERT_EQ(0, enable(1, 1));
    EXPECT_EQ(buffersHanded, count("vcap/captureSetBuffers"));

    // Disabled: the windows go and the port's thread ends.
    ASSERT_EQ(0, enable(1, 0));
    screeninspect::WindowInfo info;
    EXPECT_FALSE(screentest::findWindow("2", info));
}

// Without watchdogs a lost signal posts nothing: the last frame stays.
TEST_F(CaptureWorld, SignalOffWithoutWatchdogsPostsNothingNew)
{
    start();
    ASSERT_EQ(0, enable(1, 1));
    uint64_t posts = 0;
    ASSERT_GE(nextShown(posts), 0);
    const std::string noFrame = "captureunitapp/capturingThread - VP1 - captureWaitForEvent failed (";
    ASSERT_EQ("ok", sim->command("signal off"));
    ASSERT_GE(sourceStill(noFrame), 0);
    screeninspect::WindowInfo before;
    const std::vector<uint8_t> shown = screentest::frontBuffer("2", &before);
    const int64_t seq = vidsim::readCounter(shown.data(), (uint32_t)before.stride, 16, counterY);
    ASSERT_GE(seq, 0);
    // Three more waits without a frame.
    const size_t waits = count(noFrame);
    ASSERT_TRUE(until([&] { return count(noFrame) >= waits + 3; }));
    screeninspect::WindowInfo after;
    EXPECT_EQ(shown, screentest::frontBuffer("2", &after));
    EXPECT_EQ(before.posts, after.posts);
    EXPECT_EQ(0u, count("[VWD] ERROR"));
}

// Enabled without a frame source, the capture library answers its error
// only after its time-out: the driver logs each failure, not a flood.
TEST_F(CaptureWorld, WithoutASourceFailuresComeAtTheFrameTimeOut)
{
    start();
    ASSERT_EQ(0, devctl(DEVCTL_VP_SET_SOURCE, {1, 7}));
    ASSERT_EQ(0, enable(1, 1));
    const std::string failed = "VP1 cap=";
    ASSERT_TRUE(until([&] { return count(failed) >= 4; }));
    const std::vector<int64_t> at = times(failed);
    // Three time-outs of 200 ms between the first and the fourth.
    EXPECT_GE(at[3] - at[0], 550000000) << at.size() << " failures";
    EXPECT_LE(at.size(), 5u);
    ASSERT_EQ(0, enable(1, 0));
}

TEST_F(CaptureWorld, CaptureErrorRestartsTheUnitAndTheWindowStays)
{
    start();
    ASSERT_EQ(0, enable(1, 1));
    uint64_t posts = 0;
    ASSERT_GE(nextShown(posts), 0);
    screeninspect::WindowInfo before;
    ASSERT_TRUE(screentest::findWindow("2", before));
    ASSERT_EQ("ok", sim->command("eio"));
    for (int i = 0; i < plat::test::scaledTimeout(10000) / 5 && count("devCtlEventHandler: VP1 enable decoder") == 0;
         ++i)
        usleep(5000);
    ASSERT_EQ(1u, count("devCtlEventHandler: VP1 restart"));
    EXPECT_EQ(1u, count("devCtlEventHandler: VP1 disable decoder with idx: 0"));
    EXPECT_EQ(1u, count("devCtlEventHandler: VP1 enable decoder with idx: 0"));
    // Frames flow again in the same window.
    ASSERT_GE(nextShown(posts), 0);
    screeninspect::WindowInfo after;
    ASSERT_TRUE(screentest::findWindow("2", after));
    EXPECT_EQ(before.number, after.number);
}

TEST_F(CaptureWorld, FirstFramesAreDumped)
{
    start("vidin-one.cfg", "storeNFirstFrames=3\n");
    ASSERT_EQ(0, enable(1, 1));
    uint64_t posts = 0;
    ASSERT_GE(nextShown(posts), 0);
    ASSERT_GE(nextShown(posts), 0);
    int files = 0;
    for (int n = 0; n < 5; ++n)
    {
        struct stat st;
        const std::string path = "/dev/shmem/vp_1_frame_" + std::to_string(n) + ".uyvy";
        const int f = plat_open(path.c_str(), O_RDONLY);
        if (f >= 0)
        {
            ++files;
            plat_close(f);
        }
        (void)st;
    }
    EXPECT_EQ(3, files);
}
// The deinterlacer makes its first frame of the fourth field, and each field
// after it one more, centred three fields behind; the first seven frames are
// not shown. So the first post shows field 8 (of the counter s + 8, s the
// last field before the port saw any).
TEST_F(CaptureWorld, AdaptiveModeCapturesFieldsAndShowsFrames)
{
    start("vidin-one.cfg", "", true);
    // Slow fields: none is missed, even on a loaded machine.
    ASSERT_EQ("ok", sim->command("rate 12"));
    ASSERT_EQ("ok", sim->command("signal off"));
    ASSERT_EQ(0, devctl(DEVCTL_VP_SET_MODE, {1, 3}));
    ASSERT_EQ(0, enable(1, 1));
    const int64_t s = sourceStill("VP1 - captureWaitForEvent failed (");
    ASSERT_GE(s, 0);
    // A field that landed after the command went to this thread: a new one
    // starts from nothing.
    ASSERT_EQ(0, enable(1, 0));
    ASSERT_EQ(0, enable(1, 1));
    ASSERT_EQ("ok", sim->command("signal on"));
    uint64_t posts = 0;
    ASSERT_TRUE(screentest::waitNextPost("2", posts));
    screeninspect::WindowInfo info;
    const std::vector<uint8_t> front = screentest::frontBuffer("2", &info);
    ASSERT_FALSE(front.empty());
    // A later post may have come already: one field more each.
    const int64_t centre = s + 7 + (int64_t)info.posts;
    // The centre field's lines carry its counter; the missing lines between
    // them are the same counter or a blend (no counter).
    bool seen = false;
    for (uint32_t y : {counterY, counterY + 1})
    {
        const int64_t got = vidsim::readCounter(front.data(), (uint32_t)info.stride, 16, y);
        EXPECT_TRUE(got == centre || got == -1) << got << " on line " << y + 12 << ", centre " << centre;
        seen |= got == centre;
    }
    EXPECT_TRUE(seen) << "field " << centre << " not shown";
    // Six buffers of field height went to the capture library.
    auto calls = slogWith("capture-sim: ");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "QFBN 6"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "QDFH 288"), calls.end());
    EXPECT_EQ(0u, count("isn't marked as interlaced"));
    EXPECT_EQ(0u, count("ndifProcess() failed"));
    ASSERT_EQ(0, enable(1, 0));
}

// A watched capture unit: video-sim draws the counter strip at 16/40, the
// port's check point 3 reads it there (y 13 + the port's offsetNTSC 27).
class WatchedCapture : public CaptureWorld
{
protected:
    void SetUp() override
    {
        counterY = 40;
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(0, enable(1, 1));
        ASSERT_GE(nextShown(posts), 0);
    }
    // The reply words of a command, or empty on an error.
    std::vector<int32_t> ask(uint32_t dcmd, std::vector<int32_t> w)
    {
        if (plat_devctl(fd, (int)dcmd, w.data(), w.size() * 4, nullptr) != 0)
            return {};
        return w;
    }
    int32_t status(int32_t id)
    {
        std::vector<int32_t> r = ask(DEVCTL_VWD_GET_STATUS, {1, id, 0});
        return r.empty() ? -1 : r[2];
    }
    int32_t active()
    {
        std::vector<int32_t> r = ask(DEVCTL_VWD_GET_ACTIVE, {1, 0});
        return r.empty() ? -1 : r[1];
    }
    // True once the window shows grey; later posts are new from then on.
    bool greyShown()
    {
        screeninspect::WindowInfo info;
        std::vector<uint8_t> front = screentest::frontBuffer("2", &info);
        if (front.size() <= size_t(200) * info.stride + 1 || front[2 * 100 + 1] != 43 ||
            front[200 * info.stride + 1] != 43)
            return false;
        posts = info.posts;
        return true;
    }

    uint64_t posts = 0;
};

TEST_F(WatchedCapture, FreezeTurnsTheWindowGreyUntilANewSetUp)
{
    EXPECT_EQ(EINVAL, devctl(DEVCTL_VWD_START, {0, 8})); // the decoder port
    EXPECT_EQ(EINVAL, devctl(DEVCTL_VWD_GET_STATUS, {1, 3, 0}));
    ASSERT_EQ(0, devctl(DEVCTL_VWD_SETUP, {1, 3, 16, 13}));
    ASSERT_EQ(0, devctl(DEVCTL_VWD_START, {1, 8}));
    EXPECT_EQ(0x8, active());
    ASSERT_TRUE(until([&] { return count("VP1 - normal grabbing") == 1; }));
    EXPECT_EQ(1u, count("added (new) watchdog [id = 3, surface = 1053, x = 16, y = 40]"));
    // Past the synchronisation, the counter runs.
    for (int i = 0; i < 20; ++i)
        ASSERT_GE(nextShown(posts), 0);
    EXPECT_EQ(0x03000000, status(3));
    EXPECT_EQ(0u, count("[VWD] ERROR"));

    ASSERT_EQ("ok", sim->command("freeze"));
    ASSERT_TRUE(until([&] { return status(3) == 0x03040000; })) << std::hex << status(3);
    ASSERT_TRUE(until([&] { return greyShown(); }));
    EXPECT_EQ(1u, count("[VWD] ERROR: VWD_FREEZE(2)"));
    EXPECT_EQ(1u, count("[VWD] HISTORY[3]:"));

    // A second check point clears the blank picture; the frozen one fails its next check at once.
    ASSERT_EQ(0, devctl(DEVCTL_VWD_START, {1, 8}));
    ASSERT_EQ(0, devctl(DEVCTL_VWD_SETUP, {1, 4, 16, 13}));
    ASSERT_TRUE(until([&] { return count("VP1 - check frame") == 1; }));

    // The picture comes back with a new set-up once the freeze ends.
    ASSERT_EQ("ok", sim->command("freeze"));
    ASSERT_EQ(0, devctl(DEVCTL_VWD_START, {1, 0x18}));
    ASSERT_EQ(0, devctl(DEVCTL_VWD_SETUP, {1, 3, 16, 13}));
    ASSERT_TRUE(until([&] { return count("VP1 - normal grabbing") == 2; }));
    // A grey post may still come first.
    ASSERT_TRUE(until([&] { return nextShown(posts) >= 0; }));
    ASSERT_GE(nextShown(posts), 0);
    EXPECT_EQ(0x18, active() & 0x18);

    ASSERT_EQ(0, devctl(DEVCTL_VWD_STOP, {1, 8}));
    EXPECT_EQ(0, active() & 0x8);
    EXPECT_EQ(0x10, active() & 0x10);
    EXPECT_EQ(1u, count("VP1: DEVCTL_VWD_STOP 8"));
}

TEST_F(WatchedCapture, JumpsAndALostSignalAreReported)
{
    ASSERT_EQ(0, devctl(DEVCTL_VWD_SETUP, {1, 3, 16, 13}));
    ASSERT_EQ(0, devctl(DEVCTL_VWD_START, {1, 8}));
    ASSERT_TRUE(until([&] { return count("VP1 - normal grabbing") == 1; }));
    for (int i = 0; i < 20; ++i)
        ASSERT_GE(nextShown(posts), 0);
    ASSERT_EQ(0x03000000, status(3));

    // From the next frame on the counter steps back by one (15 in its four
    // bits): every frame checked is out of sequence, even after a few missed
    // ones, so the state follows from the frames alone, not their timing.
    ASSERT_EQ("ok", sim->command("step 15"));
    ASSERT_TRUE(until([&] { return (status(3) & 0xF0000) == 0x30000; })) << std::hex << status(3);
    EXPECT_EQ(1u, count("[VWD] ERROR: VWD_OUT_OF_SEQ(3)"));
    ASSERT_EQ("ok", sim->command("step 1"));

    // Set up anew; then without frames the time-out check reports a freeze.
    ASSERT_EQ(0, devctl(DEVCTL_VWD_SETUP, {1, 3, 16, 13}));
    ASSERT_TRUE(until([&] { return nextShown(posts) >= 0; }));
    ASSERT_TRUE(until([&] { return status(3) == 0x03000000; }));
    ASSERT_EQ("ok", sim->command("signal off"));
    ASSERT_TRUE(until([&] { return status(3) == 0x03040000; })) << std::hex << status(3);
    ASSERT_TRUE(until([&] { return greyShown(); }));
}
} // namespace
