// dev-vidin with the plug-in on the chip's model in video-sim: the status
// word from chip reads, waiting clients released by INT1, and capture that
// follows the chip's output and programmed norm.
#include "VidinFixture.hpp"

#include <vidin/DevCtl.hpp>
#include <vidsim/FrameSource.hpp>

#include <devsim/test/Host.hpp>
#include <plat/fd.h>
#include <screen/test/ScreenTestkit.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace
{
// Runs the real driver process with the plug-in against a simulated chip in a second process, and
// checks what a client and the frame source see. start() brings up the display, the simulator, the
// driver and the device descriptor in that order, and each test calls it first. The tests then
// enable the ports and synchronise by polling the log or the shared source header, because the
// processes run independently. TearDown() prints the log of a failed test and closes the
// descriptor.
class DriverTest : public vidintest::VidinTest
{
protected:
    void start()
    {
        screentest::setDisplays(world, "local", {{720, 576}});
        sim = std::make_unique<devsim::test::HostProcess>(
            world, "local", std::vector<std::string>{plat::test::World::binary("video-sim"), "--adv7481", "ES3"});
        ASSERT_TRUE(sim->ready());
        lib(ADV7481_PLUGIN);
        drv = world.spawn("local", {"dev-vidin", "-v", "-c", exampleConfig("vidin-adv7481.cfg", ADV7481_PLUGIN)});
        // The driver needs time after the spawn before its device can be opened, so the open is
        // retried every 5 ms; with an unscaled timeout that is 2000 tries, about 10 seconds.
        for (int i = 0; fd < 0 && i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            fd = plat_open("/dev/vidin", O_RDWR);
            if (fd < 0)
                usleep(5000);
        }
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(source.open(0, false));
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
        // The words are passed by value, so a reply written into them is lost to the caller. The
        // status test therefore calls plat_devctl() with its own array.
        return plat_devctl(fd, (int)dcmd, w.data(), w.size() * 4, nullptr);
    }
    // Both ports on or off with one update.
    int enable(int on)
    {
        // The words are the port and its state. A failure on port 0 skips port 1 and the update,
        // and its code is returned.
        int rc = devctl(DEVCTL_VP_ENABLE, {0, on});
        if (rc == 0)
            rc = devctl(DEVCTL_VP_ENABLE, {1, on});
        return rc != 0 ? rc : devctl(DEVCTL_UPDATE, {0});
    }
    bool waitSlog(const std::string& text)
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (slogHas(text))
                return true;
            usleep(5000);
        }
        return false;
    }
    // Waits until the frame source's signal is on (or off).
    bool waitSignal(uint32_t on)
    {
        for (int i = 0; i < plat::test::scaledTimeout(10000) / 5; ++i)
        {
            if (source.header()->signal.load() == on)
                return true;
            usleep(5000);
        }
        return false;
    }
    // Window "2" is posted twice more.
    bool framesShown()
    {
        screeninspect::WindowInfo info;
        // A window that isn't there yet counts as zero posts.
        uint64_t posts = screentest::findWindow("2", info) ? info.posts : 0;
        // The count is read again after the first wait, so the second wait starts from a fresh
        // value.
        return screentest::waitNextPost("2", posts) && screentest::findWindow("2", info) &&
               screentest::waitNextPost("2", info.posts);
    }

    std::unique_ptr<devsim::test::HostProcess> sim;
    std::unique_ptr<plat::test::Process> drv;
    vidsim::SourceMap source;
    int fd = -1;
};

TEST_F(DriverTest, LockedPalCameraGivesItsStatusWordAndFrames)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitSlog("adv748x:decoder_init: ADV748x (Mondello) Chip ID = 0x2142 (ES3)"));
    // Before the enable the output is off: no frames.
    EXPECT_EQ(0u, source.header()->signal.load());
    ASSERT_EQ(0, enable(1));
    ASSERT_TRUE(waitSignal(1));
    int32_t w[2] = {0, 0};
    ASSERT_EQ(0, plat_devctl(fd, (int)DEVCTL_VP_GET_STATUS, w, sizeof w, nullptr));
    // Bits 27-24 must be 4 and the low 24 bits 0x30, as in 0x04000030; bits 31-28 are not checked.
    EXPECT_EQ(4, (w[1] >> 24) & 0xF) << std::hex << w[1];
    EXPECT_EQ(0x30, w[1] & 0xFFFFFF) << std::hex << w[1];
    EXPECT_TRUE(framesShown());
    EXPECT_EQ(vidsim::NORM_PAL, source.header()->norm.load());
}

TEST_F(DriverTest, UnpluggedCameraStopsFramesAndReleasesWaitingClients)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(0, enable(1));
    ASSERT_TRUE(waitSignal(1));
    ASSERT_TRUE(framesShown());
    // The lock of the enable has been reported before the waiter comes.
    ASSERT_TRUE(waitSlog("INT1 reports: SD LOCK"));
    const std::string logFile = devsim::test::logPath(world, "local", "video-sim");
    auto waiter = world.spawn("local", {"vidin_waiter"});
    ASSERT_TRUE(waitSlog("DevCtl wait, type 16"));
    // The signal goes off once the log shows the client's wait, so the unlock can't come before
    // there is anyone to release.
    EXPECT_EQ("ok", sim->command("signal off"));
    std::string line;
    ASSERT_TRUE(waiter->expect("result ", &line));
    EXPECT_EQ("result 0 0 1", line);
    EXPECT_TRUE(waitSlog("adv748x:adv7481_INT1_isr: INT1 reports: SD UNLOCK"));
    EXPECT_TRUE(devsim::test::waitForLog(logFile, "irq /dev/devsim/video-sim n=489"));
    EXPECT_TRUE(waitSignal(0));
}

TEST_F(DriverTest, NtscAfterADisableGivesFramesOf480Lines)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(0, enable(1));
    ASSERT_TRUE(waitSignal(1));
    // The norm can change only while the output is off, so the ports are disabled and the signal
    // is seen to stop first.
    ASSERT_EQ(0, enable(0));
    ASSERT_TRUE(waitSignal(0));
    // NTSC_M, then the ports on again.
    ASSERT_EQ(0, devctl(DEVCTL_VP_SET_STANDARD, {0, 5}));
    ASSERT_EQ(0, enable(1));
    ASSERT_TRUE(waitSignal(1));
    ASSERT_TRUE(waitSlog("adv748x:hw_update: change norm NTSC_M"));
    EXPECT_EQ(vidsim::NORM_NTSC, source.header()->norm.load());
    ASSERT_TRUE(framesShown());
    const uint32_t seq = source.header()->frameSeq.load();
    const vidsim::SlotHeader& slot = source.header()->slots[seq % vidsim::kSlots];
    // A slot that holds one field has half the lines: 240 * 2 matches the 480 of the frame.
    EXPECT_EQ(vidsim::normHeight(vidsim::NORM_NTSC), slot.field ? slot.height * 2 : slot.height);
    // Pins the helper's own result, so the check above can't pass on a wrong height.
    EXPECT_EQ(480u, vidsim::normHeight(vidsim::NORM_NTSC));
}

} // namespace
