// The window id map and the screen wrapper, with real processes: hosts of
// the map's client library and screen clients with the wrapper preloaded.
#include "WrapTest.hpp"

#include <gfxwrap/IdMap.hpp>

#include <screen/screen.h>
#include <screen/test/ScreenTestkit.hpp>

#include <plat/shm.h>

#include <fcntl.h>

#include <cerrno>
#include <memory>

namespace
{

using wraptest::expectLine;
using wraptest::preloading;
using wraptest::wrapper;

class ScreenWrapTest : public wraptest::WrapTest
{
protected:
    // A host of the map's client library.
    std::unique_ptr<plat::test::Process> host()
    {
        auto p = world.spawn("local", {"gfxwrap_host", wrapper("screen_wrap_client")});
        EXPECT_TRUE(expectLine(*p, "ready"));
        return p;
    }
    static std::string map(plat::test::Process& p, int id, int mapped)
    {
        p.writeLine("map " + std::to_string(id) + " " + std::to_string(mapped));
        std::string line;
        return p.readLine(line) ? line : "no answer";
    }
    // A screen client with the wrapper preloaded, run up to "done" or "waiting".
    std::unique_ptr<plat::test::Process> client(const std::vector<std::string>& steps,
                                                const std::string& until = "done")
    {
        std::vector<std::string> argv = {"screen_client"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        auto p = world.spawn("local", argv, preloading({wrapper("screen_wrap")}));
        EXPECT_TRUE(expectLine(*p, until));
        return p;
    }
    static void quit(plat::test::Process& p)
    {
        p.writeLine("quit");
        EXPECT_EQ(p.wait(), 0);
    }
    // The map as it lies in shared memory; empty when there is none.
    static std::vector<std::pair<uint32_t, uint32_t>> entries()
    {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        const int fd = plat_shm_open("/shm_screen_prop_map", O_RDONLY, 0);
        if (fd < 0)
            return found;
        std::vector<uint8_t> bytes(8 + 272);
        const ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
        close(fd);
        if (n != ssize_t(bytes.size()))
            return found;
        const uint32_t* words = reinterpret_cast<const uint32_t*>(bytes.data() + 8);
        EXPECT_EQ(words[0], 32u);
        EXPECT_EQ(words[67], 32u);
        EXPECT_EQ(words[1], words[66]);
        for (uint32_t i = 0; i < words[1] && i < 32; ++i)
            found.emplace_back(words[2 + 2 * i], words[3 + 2 * i]);
        return found;
    }
    static bool semaphoreExists()
    {
        sem_t* s = plat_sem_open(gfxwrap::IdMap::kSemName, 0);
        if (s == SEM_FAILED)
            return false;
        plat_sem_close(s);
        return true;
    }
};

using Entries = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(ScreenWrapTest, AKnownIdTakesTheNewMappedId)
{
    auto a = host();
    EXPECT_EQ(map(*a, 5, 7), "map -1");
    auto b = host();
    EXPECT_EQ(map(*b, 5, 9), "map -1");
    EXPECT_EQ(entries(), (Entries{{5, 9}}));
    EXPECT_EQ(lines("[screen_windowprop_map] pid = " + std::to_string(b->pid()) + ": map 5 => 7").size(), 1u);
    quit(*a);
    quit(*b);
    // The last user took the map and its semaphore with it.
    EXPECT_TRUE(entries().empty());
    EXPECT_FALSE(semaphoreExists());
}

TEST_F(ScreenWrapTest, TheThirtyThirdIdFindsTheMapFull)
{
    auto a = host();
    for (int id = 1; id <= 32; ++id)
        ASSERT_EQ(map(*a, id, id + 100), "map -1") << id;
    EXPECT_EQ(map(*a, 33, 133), "map 0");
    EXPECT_EQ(map(*a, 32, 7), "map -1");
    EXPECT_EQ(lines("ERROR: map is full").size(), 1u);
    EXPECT_EQ(entries().size(), 32u);
    quit(*a);
}

TEST_F(ScreenWrapTest, TheViewportFollowsTheMapInItsOrder)
{
    struct Case
    {
        Entries pairs;
        uint32_t surface;
    };
    const Case cases[] = {{{{5, 7}, {7, 11}}, 11}, {{{7, 11}, {5, 7}}, 7}, {{}, 5}};
    uint32_t round = 0;
    for (const Case& c : cases)
    {
        auto a = host();
        for (auto [id, mapped] : c.pairs)
            ASSERT_EQ(map(*a, int(id), int(mapped)), "map -1");
        const int width = 300 + int(++round);
        auto p = client({"win:1", "prop:32769,5," + std::to_string(width) + ",200"});
        screeninspect::SurfaceChange s;
        ASSERT_TRUE(screeninspect::surface(c.surface, s)) << c.surface;
        EXPECT_TRUE(s.destSet);
        EXPECT_EQ(std::vector<int>(s.dest, s.dest + 4), (std::vector<int>{0, 0, width, 200})) << c.surface;
        p->writeLine("");
        EXPECT_EQ(p->wait(), 0);
        quit(*a);
    }
}

TEST_F(ScreenWrapTest, IdStringsAreTranslated)
{
    auto a = host();
    ASSERT_EQ(map(*a, 77, 1234), "map -1");
    ASSERT_EQ(map(*a, 1000, 5), "map -1");
    struct Case
    {
        std::string given, seen;
    };
    // The fixed names win over the map.
    const Case cases[] = {{"testpattern", "1000"}, {"vcapture-test", "1052"}, {"77", "1234"}, {"78", "78"}};
    for (const Case& c : cases)
    {
        auto p = client({"win:" + c.given});
        screeninspect::WindowInfo info;
        EXPECT_TRUE(screentest::findWindow(c.seen, info)) << c.given;
        EXPECT_EQ(info.visible, 0) << "a new window starts invisible";
        p->writeLine("");
        EXPECT_EQ(p->wait(), 0);
    }
    quit(*a);
}

TEST_F(ScreenWrapTest, VisibilityAndSourceAreMirroredOntoTheSurface)
{
    auto p = client({"win:1000", "format:8", "size:64,64", "bufsize:64,64", "buffers:1", "fill:0,255,0,0", "post:0",
                     "src:8,4,32,16", "wait"},
                    "waiting");
    screeninspect::SurfaceChange s;
    ASSERT_TRUE(screeninspect::surface(1000, s));
    EXPECT_TRUE(s.srcSet);
    EXPECT_EQ(std::vector<int>(s.src, s.src + 4), (std::vector<int>{8, 4, 32, 16}));
    EXPECT_FALSE(s.visSet);
    // Invisible since its creation: the display is black.
    EXPECT_EQ(screentest::displayPixels(0).at(10, 10), 0x000000ffu);
    p->writeLine("");
    ASSERT_TRUE(expectLine(*p, "go"));
    p->writeLine("");
    p->wait();

    auto q = client(
        {"win:1000", "format:8", "size:64,64", "bufsize:64,64", "buffers:1", "fill:0,255,0,0", "post:0", "visible:1"});
    ASSERT_TRUE(screeninspect::surface(1000, s));
    EXPECT_TRUE(s.visSet);
    EXPECT_TRUE(s.visible);
    EXPECT_EQ(screentest::displayPixels(0).at(10, 10), 0xff0000ffu);
    q->writeLine("");
    EXPECT_EQ(q->wait(), 0);

    // An id string that fills the 32 bytes read back: its number is still found.
    auto r = client({"win:1001" + std::string(40, 'x'), "visible:1"});
    ASSERT_TRUE(screeninspect::surface(1001, s));
    EXPECT_TRUE(s.visSet && s.visible);
    r->writeLine("");
    EXPECT_EQ(r->wait(), 0);
}

TEST_F(ScreenWrapTest, NullArgumentsInTheCallingProcess)
{
    void* w = load(wrapper("screen_wrap"));
    ASSERT_NE(w, nullptr);
    auto setiv = sym<int (*)(screen_window_t, int, const int*)>(w, "screen_set_window_property_iv");
    auto setcv = sym<int (*)(screen_window_t, int, int, const char*)>(w, "screen_set_window_property_cv");
    auto getcv = sym<int (*)(screen_window_t, int, int, char*)>(w, "screen_get_window_property_cv");
    const int viewport[3] = {5, 320, 240};
    EXPECT_EQ(setiv(nullptr, 32769, viewport), 0);
    screeninspect::SurfaceChange s;
    ASSERT_TRUE(screeninspect::surface(5, s));
    EXPECT_EQ(std::vector<int>(s.dest, s.dest + 4), (std::vector<int>{0, 0, 320, 240}));
    const int one = 1;
    EXPECT_EQ(setiv(nullptr, 51, &one), -1);
    EXPECT_EQ(lines("screen_set_window_property_iv ERROR: window is zero -> skipping call").size(), 1u);
    errno = 0;
    EXPECT_EQ(setiv(nullptr, 32769, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(setcv(nullptr, 20, 4, "1000"), -1);
    char buffer[32];
    EXPECT_EQ(getcv(nullptr, 20, 32, buffer), -1);
    EXPECT_EQ(lines("[libscreen] pid = " + std::to_string(getpid())).size() > 0, true);
}

TEST_F(ScreenWrapTest, AnUnloadingUserLeavesTheLockToTheOthers)
{
    auto a = host();
    auto b = host();
    ASSERT_EQ(map(*a, 1, 2), "map -1");
    ASSERT_EQ(map(*b, 3, 4), "map -1");
    b->writeLine("unload");
    ASSERT_TRUE(expectLine(*b, "unloaded"));
    // The semaphore b closed is the one a still holds, under the same name.
    EXPECT_TRUE(semaphoreExists());
    auto c = host();
    ASSERT_EQ(map(*c, 5, 6), "map -1");
    ASSERT_EQ(map(*a, 1, 9), "map -1");
    EXPECT_EQ(entries(), (Entries{{1, 9}, {3, 4}, {5, 6}}));
    quit(*a);
    quit(*b);
    EXPECT_TRUE(semaphoreExists());
    quit(*c);
    EXPECT_FALSE(semaphoreExists());
    EXPECT_TRUE(entries().empty());
}

TEST_F(ScreenWrapTest, AnOvertakenHolderKeepsTheLockSingle)
{
    auto a = host();
    ASSERT_EQ(map(*a, 1, 2), "map -1");
    sem_t* s = plat_sem_open(gfxwrap::IdMap::kSemName, 0);
    ASSERT_NE(s, SEM_FAILED);
    ASSERT_EQ(sem_wait(s), 0);
    // The map's 10-second wait runs out and the access goes ahead.
    a->writeLine("map 3 4");
    std::string line;
    ASSERT_TRUE(a->readLine(line, 60000));
    EXPECT_EQ(line, "map -1");
    ASSERT_EQ(sem_post(s), 0);
    int value = -1;
    ASSERT_EQ(sem_getvalue(s, &value), 0);
    EXPECT_EQ(value, 1);
    plat_sem_close(s);
    EXPECT_EQ(entries(), (Entries{{1, 2}, {3, 4}}));
    quit(*a);
}

} // namespace
