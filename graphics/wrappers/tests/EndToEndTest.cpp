// kd-quadtest with all four wrappers preloaded draws what it draws without them.
#include "WrapTest.hpp"

#include <screen/test/ScreenTestkit.hpp>

#include <sys/wait.h>

#include <csignal>

namespace
{

using wraptest::preloading;
using wraptest::wrapper;

class EndToEndTest : public wraptest::WrapTest
{
protected:
    // The window's front buffer after its third post.
    std::vector<uint8_t> frame(const std::vector<std::string>& env, int* pid)
    {
        auto p = world.spawn("local", {plat::test::World::binary("kd-quadtest"), "1000"}, env);
        *pid = p->pid();
        // By then its window is made, and those of earlier runs are gone.
        EXPECT_TRUE(p->expect("[KDDisplayTest] draw ..."));
        EXPECT_TRUE(screentest::waitNextPost("1000", 2, 20000));
        std::vector<uint8_t> front = screentest::frontBuffer("1000");
        EXPECT_TRUE(p->kill(SIGTERM));
        const int status = p->wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return front;
    }
};

TEST_F(EndToEndTest, TheWrappedQuadMatchesTheDirectOne)
{
    // One rendering thread: the rasteriser's own worker threads use
    // synchronisation the thread sanitizer cannot see into.
    const std::vector<std::string> mesa = {"LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=0"};
    int direct = 0, wrapped = 0;
    const std::vector<uint8_t> plain = frame(mesa, &direct);
    ASSERT_FALSE(plain.empty());

    std::vector<std::string> more = mesa;
    // The graphics platform directory first: the real libraries the wrappers open.
    more.push_back(std::string("LD_LIBRARY_PATH=") + ZY_GFXPLATFORM);
    const std::vector<uint8_t> through = frame(
        preloading({wrapper("EGL_wrap"), wrapper("GLESv2_wrap"), wrapper("screen_wrap"), wrapper("KD_wrap")}, more),
        &wrapped);
    ASSERT_EQ(through.size(), plain.size());
    EXPECT_TRUE(through == plain);

    const std::string pid = std::to_string(wrapped);
    for (const char* tag : {"libEGL", "libscreen", "libKD"})
        EXPECT_EQ(lines(std::string("[") + tag + "] pid = " + pid + ", init complete").size(), 1u) << tag;
    EXPECT_EQ(lines("[libGLESv2] pid = " + pid + ": init complete").size(), 1u);
    EXPECT_TRUE(lines("thread collision").empty());
    EXPECT_TRUE(lines(" occured in ").empty());
    for (const char* tag : {"[libEGL]", "[libGLESv2]", "[libscreen]", "[libKD]"})
        for (const std::string& line : lines(tag))
            EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

} // namespace
