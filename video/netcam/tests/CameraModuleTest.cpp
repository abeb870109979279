// The camera-module stream against the camera-module model of video-sim.
#include "NetcamFixture.hpp"

#include <netcam/AVTPStreamDorsi2.hpp>

#include <devsim/test/Host.hpp>

namespace
{
using devsim::test::logHasInOrder;
using devsim::test::logTexts;
using netcam::test::Bytes;
using netcam::test::NetcamTest;

class CameraModuleTest : public NetcamTest
{
protected:
    void SetUp() override
    {
        sim = std::make_unique<devsim::test::HostProcess>(
            world, "local",
            std::vector<std::string>{plat::test::World::binary("video-sim"), "--camera", "/dev/dorsi0"});
        ASSERT_TRUE(sim->ready());
        log = devsim::test::logPath(world, "local", "video-sim");
    }
    // A frame of n bytes, numbered by its first byte, fed to the model.
    Bytes push(uint8_t tag, size_t n)
    {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t(tag + i);
        std::string f = path("frame" + std::to_string(tag));
        writeBytes(f, b);
        EXPECT_EQ(sim->command("camera push " + f), "ok");
        return b;
    }
    Bytes frame(CAVTPStreamDorsi2& s, int& n)
    {
        uint8_t* data = nullptr;
        n = s.getFrame(&data);
        return n > 0 ? Bytes(data, data + n) : Bytes();
    }

    std::unique_ptr<devsim::test::HostProcess> sim;
    std::string log;
};

TEST_F(CameraModuleTest, FramesThroughThePhysicalBuffer)
{
    CAVTPStreamDorsi2 s;
    ASSERT_EQ(s.init("/dev/dorsi0", 64, 4), 0);
    ASSERT_TRUE(devsim::test::waitForLog(log, "setbuf /dev/dorsi0 addr=0x"));
    bool found = false;
    for (const std::string& t : logTexts(log))
        if (t.rfind("setbuf /dev/dorsi0 addr=0x", 0) == 0)
        {
            found = true;
            EXPECT_EQ(t.find("addr=0x0 "), std::string::npos) << t;
            EXPECT_NE(t.find(" size=65536 one=1 count=4"), std::string::npos) << t;
        }
    EXPECT_TRUE(found);
    const Bytes a = push(1, 3000), b = push(2, 5000);
    int n = 0;
    EXPECT_EQ(frame(s, n), a);
    EXPECT_EQ(frame(s, n), b);
    // The previous chunk goes back before the next is locked.
    EXPECT_TRUE(logHasInOrder(log, {"lock /dev/dorsi0 offset=0 size=3000", "unlock /dev/dorsi0 offset=0 size=3000",
                                    "lock /dev/dorsi0 offset=3000 size=5000"}));
    // Nothing more: the lock waits for a frame and gives up after 100 ms.
    EXPECT_EQ(frame(s, n), Bytes());
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(logHasInOrder(log, {"unlock /dev/dorsi0 offset=3000 size=5000", "wait /dev/dorsi0 cmd=40080502"}));
    // A frame that comes while the lock waits ends the wait.
    Bytes c;
    std::thread feeder(
        [&]
        {
            // The second lock's wait: the one after the time-out above.
            const std::string wait = "wait /dev/dorsi0 cmd=40080502";
            EXPECT_TRUE(logHasInOrder(log, {wait, wait}, plat::test::scaledTimeout(10000)));
            c = push(3, 100);
        });
    Bytes got;
    for (int i = 0; i < 100 && got.empty(); ++i)
        got = frame(s, n); // time-outs until the frame comes
    feeder.join();
    EXPECT_EQ(got, c);
    s.release();
    EXPECT_TRUE(logHasInOrder(log, {"setbuf /dev/dorsi0 addr=0x0 size=0 one=1 count=0"}));
}

TEST_F(CameraModuleTest, ChunksOutsideTheBuffer)
{
    CAVTPStreamDorsi2 s;
    ASSERT_EQ(s.init("/dev/dorsi0", 64, 2), 0);
    // Past the end, and an offset whose sum with the size wraps in 32 bits.
    for (const char* chunk : {"65000 1000", "4294967000 1000"})
    {
        SCOPED_TRACE(chunk);
        ASSERT_EQ(sim->command(std::string("camera chunk ") + chunk), "ok");
        int n = 0;
        EXPECT_EQ(frame(s, n), Bytes());
        EXPECT_EQ(n, -1);
        std::string off = std::string(chunk).substr(0, std::string(chunk).find(' '));
        EXPECT_TRUE(logHasInOrder(log, {"unlock /dev/dorsi0 offset=" + off + " size=1000"}));
        EXPECT_TRUE(logged("region(" + off + ", 1000) is out of buffer(65536)!"));
    }
    // A good frame after them.
    const Bytes a = push(9, 700);
    int n = 0;
    EXPECT_EQ(frame(s, n), a);
}

TEST_F(CameraModuleTest, MissingDriver)
{
    CAVTPStreamDorsi2 s;
    EXPECT_EQ(s.init("/dev/dorsi7", 64, 2), ENOENT);
    EXPECT_TRUE(logged("CAVTPStreamDorsi2::init: Can't open dev-dorsi path /dev/dorsi7("));
    uint8_t* data = nullptr;
    EXPECT_EQ(s.getFrame(&data), -1);
}

} // namespace

namespace
{
TEST_F(CameraModuleTest, CommandErrors)
{
    for (const char* cmd : {"camera", "camera bogus", "camera push /no/such/frame", "camera chunk 1",
                            "camera chunk x 10", "camera /dev/nosuch push /etc/hostname"})
        EXPECT_EQ(sim->command(cmd).rfind("error ", 0), 0u) << cmd;
    EXPECT_EQ(sim->command("camera /dev/dorsi0 chunk 0 10"), "ok");
}
} // namespace
