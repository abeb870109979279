// dev-netcam as a process: its command line and configuration, the device
// node's requests, and the camera-module model's pictures on the screen.
#include "NetcamFixture.hpp"

#include <netcam/NetcamDevice.hpp>

#include <devsim/test/Host.hpp>
#include <screen/test/ScreenTestkit.hpp>
#include <someip/test/NetLab.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace
{
using netcam::test::Bytes;
using netcam::test::NetcamTest;

const int kClipW = 320, kClipH = 240;
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's instrumentation of the screen's composition (at every
// post) stalls the pictures past a frame period on a loaded machine: the
// signal-lost period there is longer, and the measured rate may fall short.
const bool kSlowTree = true;
#else
const bool kSlowTree = false;
#endif

std::string config(const std::string& extra = "")
{
    return "network_type=dorsi2,network_interface=/dev/dorsi0\n"
           "network_buffer_kb=256,network_buffer_count=4\n"
           "decoder_engine_name=ivahd_vidsvr,decoder_codec_name=h264\n"
           "decoder_codec_max_width=320,decoder_codec_max_height=240\n"
           "screen_window_name=netcam,screen_window_class=camera\n"
           "signal_lost_timeout_ms=" +
           std::string(kSlowTree ? "1000" : "100") + "\n" + extra;
}

class ProgramTest : public NetcamTest
{
protected:
    ~ProgramTest() override
    {
        if (fd >= 0)
            plat_close(fd);
    }
    std::string writeConfig(const std::string& text)
    {
        std::string f = path("netcam.cfg");
        writeBytes(f, Bytes(text.begin(), text.end()));
        return f;
    }
    // dev-netcam with text as its configuration, once it serves its node.
    bool start(const std::string& text, std::vector<std::string> options = {"-vv"})
    {
        std::vector<std::string> argv{plat::test::World::binary("dev-netcam")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("-c");
        argv.push_back(writeConfig(text));
        drv = world.spawn("local", argv);
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            fd = plat_open("/dev/netcam", O_RDWR);
            if (fd >= 0)
                return true;
            usleep(5000);
        }
        return false;
    }
    // The model with a clip of frames pictures at fps.
    bool model(int frames = 50, int fps = 25)
    {
        std::vector<Bytes> clip = netcam::test::encodeNumberedStream(kClipW, kClipH, frames, 25);
        if (clip.empty())
            return false;
        for (size_t i = 0; i < clip.size(); ++i)
            writeBytes(path("clip." + std::to_string(i)), clip[i]);
        clipFrames = frames;
        clipFps = fps;
        sim = std::make_unique<devsim::test::HostProcess>(
            world, "local",
            std::vector<std::string>{plat::test::World::binary("video-sim"), "--camera", "/dev/dorsi0"});
        return sim->ready();
    }
    bool play()
    {
        return sim->command("camera play " + path("clip") + " " + std::to_string(clipFrames) + " " +
                            std::to_string(clipFps)) == "ok";
    }
    int devctl(uint32_t dcmd, int32_t a, int32_t b, int32_t* out = nullptr, int client = -1)
    {
        int32_t w[5] = {a, b, 0, 0, 0};
        int rc = plat_devctl(client >= 0 ? client : fd, int(dcmd), w, PLAT_DEVCTL_DATA_SIZE(dcmd), nullptr);
        if (out)
            *out = w[1];
        return rc;
    }
    int enable(int on, int client = -1) { return devctl(DEVCTL_VP_ENABLE, 0, on, nullptr, client); }
    int status()
    {
        int32_t s = -1;
        EXPECT_EQ(devctl(DEVCTL_VP_GET_STATUS, 0, 0, &s), 0);
        return s;
    }
    // Waits for a status change, then reads the status.
    int nextStatus()
    {
        int32_t w = 0;
        EXPECT_EQ(devctl(DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, 0, 0, &w), 0);
        EXPECT_EQ(w, 5);
        return status();
    }
    // Waits through the status changes until the status is want.
    bool waitStatus(int want)
    {
        for (int i = 0; i < 5; ++i)
            if (status() == want || nextStatus() == want)
                return true;
        return false;
    }
    void stop()
    {
        if (fd >= 0)
            plat_close(fd);
        fd = -1;
        drv->kill(SIGTERM);
    }
    size_t count(const std::string& part)
    {
        size_t n = 0;
        for (const std::string& m : messages())
            n += m.find(part) != std::string::npos;
        return n;
    }
    bool waitLogged(const std::string& part, size_t times = 1)
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (count(part) >= times)
                return true;
            usleep(5000);
        }
        return false;
    }
    // The number the window shows after its next post.
    int nextPicture(uint64_t& posts)
    {
        if (!screentest::waitNextPost("netcam", posts))
            return -2;
        screeninspect::WindowInfo info;
        std::vector<uint8_t> front = screentest::frontBuffer("netcam", &info);
        posts = info.posts;
        if (front.empty())
            return -2;
        const uint8_t* bottom = front.data() + size_t(info.stride) * (kClipH - 1);
        if (bottom[0] == 0 && bottom[kClipW / 2] == 0 && bottom[kClipW - 1] == 0)
            return -3; // the black picture (the pictures' texture is never 0)
        return netcam::test::readNumber(front.data(), info.stride, kClipW, kClipH);
    }

    std::unique_ptr<plat::test::Process> drv;
    std::unique_ptr<devsim::test::HostProcess> sim;
    int fd = -1;
    int clipFrames = 0, clipFps = 0;
};

TEST_F(ProgramTest, CommandLine)
{
    const std::string bin = plat::test::World::binary("dev-netcam");
    const std::string cfg = writeConfig(config());
    for (const std::vector<std::string>& argv : {std::vector<std::string>{bin, "-s", "8", "-c", cfg},
                                                 {bin, "-x", "-c", cfg},
                                                 {bin},
                                                 {bin, "-c", path("missing.cfg")}})
    {
        auto p = world.spawn("local", argv);
        std::string line;
        if (argv.size() == 1)
        {
            ASSERT_TRUE(p->readLine(line));
            EXPECT_EQ(line, "Please specify a valid configuration file to read: like dev-netcam -c config_file");
        }
        int st = p->wait();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << argv.size() << " " << st;
    }
    EXPECT_TRUE(logged("Slog severity out of range 0...7"));
    EXPECT_TRUE(logged("Error while reading the config file(" + path("missing.cfg") + ")"));
    auto help = world.spawn("local", {bin, "-h"});
    std::string line;
    ASSERT_TRUE(help->readLine(line));
    EXPECT_EQ(line.rfind("usage:", 0), 0u);
    EXPECT_EQ(help->wait(), 0);
}

TEST_F(ProgramTest, ConfigurationFile)
{
    const std::string longName(40, 'e');
    ASSERT_TRUE(start("# a comment\n"
                      "   \n"
                      "\x1a ignored\n"
                      "network_type=pcap,network_interface=nosuch0,bogus=1,network_buffer_kb ; comment\n"
                      "network_interface=" +
                      longName +
                      ",network_buffer_kb=64\n"
                      "decoder_engine_name=ivahd_vidsvr,decoder_codec_name=h264,decoder_codec_max_width=320\n"
                      "decoder_codec_max_height=240,screen_window_name=netcam,thread_priority=12\n"));
    for (const char* line :
         {"network type:            pcap", "network interface:       nosuch0", "network buffer:          64",
          "decoder codecName:       h264", "display pipeline:        4294967295", "thread priority:         12",
          "signal lost timeout:     100"})
        EXPECT_TRUE(logged(line)) << line;
    EXPECT_TRUE(logged("config: the value of network_interface is longer than 31 characters; skipped"));
    // "pcap": the capture stream, which finds no such adapter.
    screentest::setDisplays(world, "local", {{kClipW, kClipH}}); // small: every post composes it
    EXPECT_EQ(enable(1), ENODEV);
    EXPECT_TRUE(logged("CAVTPStreamPcap::init: Unable to open the adapter. nosuch0 is not supported"));
    EXPECT_TRUE(logged("Set thread priority to 12"));
    stop();
    EXPECT_EQ(drv->wait(), 0);
}

TEST_F(ProgramTest, FailedStartReachesTheClient)
{
    screentest::setDisplays(world, "local", {{kClipW, kClipH}}); // small: every post composes it
    ASSERT_TRUE(model());
    ASSERT_TRUE(start(config("decoder_codec_name=mpeg2\n")));
    EXPECT_EQ(enable(1), EINVAL);
    EXPECT_TRUE(logged("VIDDEC3_create() failed!"));
    // Stopped again: a stop answers at once, and a new start fails alike.
    EXPECT_EQ(enable(0), 0);
    EXPECT_EQ(enable(1), EINVAL);
}

TEST_F(ProgramTest, DeviceRequests)
{
    screentest::setDisplays(world, "local", {{kClipW, kClipH}}); // small: every post composes it
    ASSERT_TRUE(model());
    ASSERT_TRUE(start(config()));
    // Payloads under 8 bytes and unknown codes.
    int32_t w[2] = {0, 0};
    EXPECT_EQ(plat_devctl(fd, int(PLAT_DIO_(PLAT_DEVDIR_TO, 5, 0x0B, 4)), w, 4, nullptr), EINVAL);
    EXPECT_EQ(plat_devctl(fd, int(PLAT_DIO_(PLAT_DEVDIR_TO, 5, 0x7E, 8)), w, 8, nullptr), EINVAL);
    EXPECT_EQ(status(), 0);

    // A start that the driver holds: a second client gets EBUSY meanwhile.
    ASSERT_EQ(sim->command("camera hold on"), "ok");
    std::atomic<int> first{-1};
    std::thread starter([&] { first = enable(1); });
    ASSERT_TRUE(devsim::test::waitForLog(devsim::test::logPath(world, "local", "video-sim"), "setbuf /dev/dorsi0"));
    int other = plat_open("/dev/netcam", O_RDWR);
    ASSERT_GE(other, 0);
    EXPECT_EQ(enable(1, other), EBUSY);
    EXPECT_EQ(first.load(), -1); // still blocked
    ASSERT_EQ(sim->command("camera hold off"), "ok");
    starter.join();
    EXPECT_EQ(first.load(), 0);
    const size_t threads = count("received an event with type 512");
    EXPECT_EQ(enable(1, other), 0); // running: at once, no second thread
    EXPECT_EQ(count("received an event with type 512"), threads);

    // The status of a start: no stream yet.
    EXPECT_TRUE(waitStatus(0xFE));
    // A waiter, a second one refused, an interrupted one; then the stream comes.
    std::atomic<int> waited{-1};
    const size_t waits = count("-> DEVCTL_VP_WAIT_FOR_STATUS_CHANGED");
    std::thread waiter(
        [&]
        {
            int32_t r = 0;
            waited = devctl(DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, 0, 0, &r, other);
        });
    ASSERT_TRUE(waitLogged("-> DEVCTL_VP_WAIT_FOR_STATUS_CHANGED", waits + 1));
    EXPECT_EQ(devctl(DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, 0, 0), EBUSY);
    EXPECT_EQ(waited.load(), -1);
    ASSERT_TRUE(play());
    waiter.join();
    EXPECT_EQ(waited.load(), 0);
    // Changed since the last GET_STATUS: at once.
    int32_t r = 0;
    EXPECT_EQ(devctl(DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, 0, 0, &r), 0);
    EXPECT_EQ(r, 5);
    EXPECT_EQ(status(), 0xFF); // detected, no rate yet
    uint64_t timeout = 50000000;
    ASSERT_EQ(
        plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &timeout, nullptr),
        0);
    EXPECT_EQ(devctl(DEVCTL_VP_WAIT_FOR_STATUS_CHANGED, 0, 0), ETIMEDOUT);
    EXPECT_TRUE(waitLogged("release DEVCTL_VP_WAIT_FOR_STATUS_CHANGED request("));
    // The next one can wait: the rate after 100 pictures at 25 a second.
    if (kSlowTree)
    {
        int st = nextStatus();
        EXPECT_TRUE((st & 1) && st != 0xFF) << st;
    }
    else
        EXPECT_TRUE(waitStatus(0x33));

    // A client viewport of width 0: the decoder's visible size at the client's position.
    EXPECT_EQ(devctl(DEVCTL_VP_SET_INPUT_VIEWPORT, 0, 0), 0);
    int32_t vp[5] = {0, 10, 20, 0, 0};
    EXPECT_EQ(plat_devctl(fd, int(DEVCTL_VP_SET_INPUT_VIEWPORT), vp, sizeof vp, nullptr), 0);
    EXPECT_TRUE(logged("CDisplay::setSourceViewPort:(10, 20, 320, 240)!"));

    EXPECT_EQ(enable(0), 0);
    EXPECT_TRUE(logged("received an event with type 513"));
    EXPECT_EQ(enable(0), 0); // stopped: at once
    plat_close(other);
    stop();
    EXPECT_EQ(drv->wait(), 0);
}

TEST_F(ProgramTest, PicturesLostAndBack)
{
    screentest::setDisplays(world, "local", {{kClipW, kClipH}}); // small: every post composes it
    world.enableKtrace("local");
    ASSERT_TRUE(model());
    ASSERT_TRUE(start(config()));
    ASSERT_EQ(enable(1), 0);
    // The window shows the clip's pictures in order: one frame at a time, so
    // the buffer read is the one posted last.
    uint64_t posts = 0;
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_EQ(sim->command("camera push " + path("clip." + std::to_string(i))), "ok");
        int n = nextPicture(posts);
        for (int k = 0; k < 3 && n == -3; ++k)
            n = nextPicture(posts); // a black picture when the push came late
        EXPECT_EQ(n, i);
    }
    EXPECT_TRUE(waitStatus(0xFF));
    ASSERT_TRUE(play());
    ASSERT_TRUE(screentest::waitNextPost("netcam", posts + 5));
    // The camera stops: one black picture after the signal-lost time-out.
    const size_t blacks = count("black screen pushed to screen");
    ASSERT_EQ(sim->command("camera stop"), "ok");
    EXPECT_TRUE(waitStatus(0xFE));
    EXPECT_TRUE(waitLogged("video stream is lost")); // written after the status went out
    EXPECT_EQ(count("black screen pushed to screen"), blacks + 1);
    screeninspect::WindowInfo info;
    std::vector<uint8_t> front = screentest::frontBuffer("netcam", &info);
    ASSERT_FALSE(front.empty());
    EXPECT_EQ(front[0], 0);
    EXPECT_EQ(front[size_t(info.stride) * (kClipH / 2) + kClipW / 2], 0);
    EXPECT_EQ(front[size_t(info.planar[1]) + 2], 128);
    // Back: detected again, and the pictures go on.
    ASSERT_TRUE(play());
    EXPECT_TRUE(waitStatus(0xFF));
    EXPECT_TRUE(screentest::waitNextPost("netcam", info.posts));
    // The trace events of the pictures.
    bool received = false, decoded = false, pushed = false;
    for (const auto& r : world.ktrace("local"))
    {
        received |= r.payload.find("dev-netcam: video frame received") != std::string::npos;
        decoded |= r.payload.find("dev-netcam: video frame decoded") != std::string::npos;
        pushed |= r.payload.find("dev-netcam: video frame pushed to screen") != std::string::npos;
    }
    EXPECT_TRUE(received && decoded && pushed);
    // SIGTERM while running: the thread stops, the program ends with 0.
    stop();
    EXPECT_EQ(drv->wait(), 0);
    EXPECT_TRUE(logged("received an event with type 513"));
}

// The capture stream: dev-netcam in one network namespace, avtp-send on the
// other end of the lab's network. Needs root.
TEST_F(ProgramTest, PcapStreamShowsThePictures)
{
    if (!netcam::test::haveEncoder())
        GTEST_SKIP() << "libavcodec has no libx264 encoder";
    SomeIP::test::NetLab lab(2);
    if (!lab.error().empty())
        GTEST_SKIP() << lab.error();
    screentest::setDisplays(world, "local", {{kClipW, kClipH}}); // small: every post composes it
    std::vector<Bytes> clip = netcam::test::encodeNumberedStream(kClipW, kClipH, 50, 25);
    ASSERT_EQ(clip.size(), 50u);
    Bytes all;
    for (const Bytes& u : clip)
        all.insert(all.end(), u.begin(), u.end());
    const std::string stream = path("clip.264");
    writeBytes(stream, all);
    // The packets of picture 5, the first of them lost.
    std::vector<netcam::test::Picture> pictures = netcam::test::splitPictures(all.data(), all.size());
    ASSERT_EQ(pictures.size(), 50u);
    size_t lost = netcam::test::packetize({pictures.begin(), pictures.begin() + 5}).size();
    // The platform's sockets are the namespace's: the test and dev-netcam work in host 1.
    SomeIP::test::NetLab::Inside in(lab, 1);
    ASSERT_TRUE(in.ok());
    ASSERT_TRUE(start("network_type=pcap,network_interface=eth0,network_buffer_kb=256\n"
                      "decoder_engine_name=ivahd_vidsvr,decoder_codec_name=h264,decoder_codec_max_width=320\n"
                      "decoder_codec_max_height=240,screen_window_name=netcam,signal_lost_timeout_ms=100\n",
                      {"-vv"}));
    ASSERT_EQ(enable(1), 0);
    auto sender = world.spawn("local", lab.wrap(2, {plat::test::World::binary("avtp-send"), "--interface", "eth0",
                                                    "--fps", "25", "--drop", std::to_string(lost), "--", stream}));
    EXPECT_TRUE(waitStatus(0xFF));
    // The pictures come; after the loss at picture 5 the next IDR (25) shows again.
    uint64_t posts = 0;
    int n = -1;
    for (int i = 0; i < 60 && n < 25; ++i)
        n = std::max(n, nextPicture(posts));
    EXPECT_GE(n, 25);
    EXPECT_EQ(sender->wait(), 0);
    EXPECT_TRUE(logged("frame->sequence_number isn't increased properly"));
    // The stream ends: lost, and the driver runs on.
    EXPECT_TRUE(waitStatus(0xFE));
    EXPECT_TRUE(drv->running());
    stop();
    EXPECT_EQ(drv->wait(), 0);
}

TEST(NetcamFrameRate, MeasuredAndClamped)
{
    const struct
    {
        uint32_t count;
        int64_t ms;
        uint8_t rate;
    } cases[] = {{100, 4000, 25}, {100, 3999, 25}, {100, 1000, 100}, {100, 790, 126},
                 {100, 500, 126}, {100, 0, 126},   {100, -5, 126},   {1, 2000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CNetcamDevice::frameRate(c.count, c.ms), c.rate) << c.count << " " << c.ms;
}

} // namespace
