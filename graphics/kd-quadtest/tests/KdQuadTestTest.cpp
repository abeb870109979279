// kd-quadtest as a process in a fresh world: its quad is read back from the
// window's posted buffer.
#include <screen/test/ScreenTestkit.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace
{

class KdQuadTestTest : public ::testing::Test
{
protected:
    KdQuadTestTest() { world.enter(); }

    std::unique_ptr<plat::test::Process> start(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {plat::test::World::binary("kd-quadtest")};
        argv.insert(argv.end(), args.begin(), args.end());
        // One rendering thread: the rasteriser's own worker threads use
        // synchronisation the thread sanitizer cannot see into.
        return world.spawn("local", argv, {"LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=0"});
    }
    // The quad's pixel at window row r (from the top), column c.
    static uint32_t quad(int r, int c) { return uint32_t(r - 224) << 24 | uint32_t(c) << 16 | 100u << 8; }

    plat::test::World world;
};

uint32_t pixel(const std::vector<uint8_t>& front, int stride, int x, int y)
{
    const uint8_t* p = &front[size_t(y) * stride + size_t(x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8;
}

TEST_F(KdQuadTestTest, TheQuadReachesTheWindowAddressedById)
{
    auto p = start({"1000"});
    std::string line;
    ASSERT_TRUE(p->expect("[KDDisplayTest] start ", &line));
    EXPECT_EQ(line, "[KDDisplayTest] start " + std::to_string(p->pid()) + ", id = 1000 = 0x3e8");
    ASSERT_TRUE(p->expect("[KDDisplayTest] draw ..."));
    ASSERT_TRUE(screentest::waitNextPost("1000", 2, 20000));

    screeninspect::WindowInfo info;
    const std::vector<uint8_t> front = screentest::frontBuffer("1000", &info);
    ASSERT_EQ(info.width, 800);
    ASSERT_EQ(info.height, 480);
    ASSERT_GE(front.size(), size_t(info.stride) * 480);
    for (int r : {224, 300, 479})
        for (int c : {0, 128, 255})
            EXPECT_EQ(pixel(front, info.stride, c, r), quad(r, c)) << "row " << r << " column " << c;
    // Outside the viewport (row, column): the clear colour.
    for (auto rc : {std::pair<int, int>{100, 400}, {479, 256}, {223, 0}, {0, 799}})
        EXPECT_EQ(pixel(front, info.stride, rc.second, rc.first), 0x0000ff00u) << rc.first << ", " << rc.second;
    // The window is the display.
    const screentest::Pixels display = screentest::displayPixels(0);
    ASSERT_EQ(display.width, 800);
    EXPECT_EQ(display.at(0, 479), quad(479, 0) | 0xffu);

    ASSERT_TRUE(p->kill(SIGTERM));
    const int status = p->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KdQuadTestTest, WithoutAnIdTheDefaultIdAddressesTheWindow)
{
    auto p = start({});
    ASSERT_TRUE(p->expect("[KDDisplayTest] start "));
    ASSERT_TRUE(screentest::waitNextPost("268435472", 0, 20000));
    ASSERT_TRUE(p->kill(SIGINT));
    const int status = p->wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KdQuadTestTest, CommandLine)
{
    struct Case
    {
        std::vector<std::string> args;
        int code;
        std::string first;
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: kd-quadtest [id]"},
        {{"-h"}, 0, "usage: kd-quadtest [id]"},
        {{"abc"}, 2, "kd-quadtest: 'abc' is not a decimal window id"},
        {{"12x"}, 2, "kd-quadtest: '12x' is not a decimal window id"},
        {{"-5"}, 2, "kd-quadtest: '-5' is not a decimal window id"},
        {{""}, 2, "kd-quadtest: '' is not a decimal window id"},
        {{"1", "2"}, 2, "kd-quadtest: one id at most"},
    };
    for (const Case& c : cases)
    {
        auto p = start(c.args);
        std::string line;
        ASSERT_TRUE(p->readLine(line)) << c.args[0];
        EXPECT_EQ(line, c.first);
        const int status = p->wait();
        ASSERT_TRUE(WIFEXITED(status)) << c.args[0];
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.args[0];
    }
}

} // namespace
