// libkd_lite against the screen stand-in in a fresh world. The library sets
// up its screen context when it is loaded, so each test loads it after
// entering its world and unloads it at the end.
#include <KD/kd.h>
#include <communication/Logging.h>
#include <screen/screen.h>
#include <screen/test/ScreenTestkit.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace
{

struct Kd
{
    decltype(&kdCreateWindow) createWindow;
    decltype(&kdDestroyWindow) destroyWindow;
    decltype(&kdSetWindowPropertyiv) setiv;
    decltype(&kdSetWindowPropertybv) setbv;
    decltype(&kdSetWindowPropertycv) setcv;
    decltype(&kdGetWindowPropertyiv) getiv;
    decltype(&kdGetWindowPropertybv) getbv;
    decltype(&kdGetWindowPropertycv) getcv;
    decltype(&kdRealizeWindow) realize;
    decltype(&kdWaitEvent) waitEvent;
    decltype(&kdGetError) getError;
    decltype(&kdSetError) setError;
};

class KdLiteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        // The library logs through this process's libcommunication.
        logging_init();
        handle = dlopen(ZY_KD_LIB, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        kd.createWindow = sym<decltype(kd.createWindow)>("kdCreateWindow");
        kd.destroyWindow = sym<decltype(kd.destroyWindow)>("kdDestroyWindow");
        kd.setiv = sym<decltype(kd.setiv)>("kdSetWindowPropertyiv");
        kd.setbv = sym<decltype(kd.setbv)>("kdSetWindowPropertybv");
        kd.setcv = sym<decltype(kd.setcv)>("kdSetWindowPropertycv");
        kd.getiv = sym<decltype(kd.getiv)>("kdGetWindowPropertyiv");
        kd.getbv = sym<decltype(kd.getbv)>("kdGetWindowPropertybv");
        kd.getcv = sym<decltype(kd.getcv)>("kdGetWindowPropertycv");
        kd.realize = sym<decltype(kd.realize)>("kdRealizeWindow");
        kd.waitEvent = sym<decltype(kd.waitEvent)>("kdWaitEvent");
        kd.getError = sym<decltype(kd.getError)>("kdGetError");
        kd.setError = sym<decltype(kd.setError)>("kdSetError");
    }
    void TearDown() override
    {
        if (handle)
            dlclose(handle);
    }
    template <typename F> F sym(const char* name)
    {
        void* f = dlsym(handle, name);
        EXPECT_NE(f, nullptr) << name;
        return reinterpret_cast<F>(f);
    }
    bool logged(const std::string& part) const
    {
        for (const auto& r : world.slog("local"))
            if (r.text.find(part) != std::string::npos)
                return true;
        return false;
    }
    // A realised 800 x 480 window with the caption id.
    KDWindow* realised(const char* id, void** native)
    {
        KDWindow* w = kd.createWindow(nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        const KDint32 size[2] = {800, 480};
        EXPECT_EQ(kd.setiv(w, KD_WINDOWPROPERTY_SIZE, size), 0);
        EXPECT_EQ(kd.setcv(w, KD_WINDOWPROPERTY_CAPTION, id), 0);
        EXPECT_EQ(kd.realize(w, native), 0);
        EXPECT_NE(*native, nullptr);
        return w;
    }

    plat::test::World world;
    void* handle = nullptr;
    Kd kd{};
};

TEST_F(KdLiteTest, UnrealisedWindowKeepsItsProperties)
{
    KDWindow* w = kd.createWindow(nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    KDint32 size[2] = {0, 0};
    // The default size is the first display's.
    EXPECT_EQ(kd.getiv(w, KD_WINDOWPROPERTY_SIZE, size), 0);
    EXPECT_EQ(size[0], 800);
    EXPECT_EQ(size[1], 480);
    const KDint32 small[2] = {320, 200};
    EXPECT_EQ(kd.setiv(w, KD_WINDOWPROPERTY_SIZE, small), 0);
    EXPECT_EQ(kd.getiv(w, KD_WINDOWPROPERTY_SIZE, size), 0);
    EXPECT_EQ(size[0], 320);
    EXPECT_EQ(size[1], 200);

    KDboolean vis = 0;
    EXPECT_EQ(kd.getbv(w, KD_WINDOWPROPERTY_VISIBILITY, &vis), 0);
    EXPECT_EQ(vis, 1);
    const KDboolean hidden = 0;
    EXPECT_EQ(kd.setbv(w, KD_WINDOWPROPERTY_VISIBILITY, &hidden), 0);
    EXPECT_EQ(kd.getbv(w, KD_WINDOWPROPERTY_VISIBILITY, &vis), 0);
    EXPECT_EQ(vis, 0);

    // Properties an unrealised window does not keep are invalid arguments.
    const KDboolean on = 1;
    kd.setError(0);
    EXPECT_EQ(kd.setbv(w, KD_WINDOWPROPERTY_FOCUS, &on), -1);
    EXPECT_EQ(kd.getbv(w, KD_WINDOWPROPERTY_FOCUS, &vis), -1);
    EXPECT_EQ(kd.setiv(w, KD_WINDOWPROPERTY_FOCUS, small), -1);
    EXPECT_EQ(kd.setcv(w, KD_WINDOWPROPERTY_FOCUS, "x"), -1);
    char text[8] = "unset";
    KDint n = sizeof text;
    EXPECT_EQ(kd.getcv(w, KD_WINDOWPROPERTY_FOCUS, text, &n), -1);
    EXPECT_STREQ(text, "unset");
    EXPECT_EQ(kd.getError(), KD_EINVAL);
    // No caption yet: an empty text.
    EXPECT_EQ(kd.getcv(w, KD_WINDOWPROPERTY_CAPTION, text, &n), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(kd.getcv(w, KD_WINDOWPROPERTY_CAPTION, text, nullptr), -1);
    EXPECT_EQ(kd.destroyWindow(w), 0);
    EXPECT_EQ(kd.destroyWindow(nullptr), 0);
}

TEST_F(KdLiteTest, ACaptionReadBackFitsTheGivenSize)
{
    KDWindow* w = kd.createWindow(nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(kd.setcv(w, KD_WINDOWPROPERTY_CAPTION, "abcdefgh"), 0);
    struct Case
    {
        KDint size;
        const char* want;
    };
    for (const Case& c : {Case{4, "abc"}, Case{1, ""}, Case{9, "abcdefgh"}, Case{20, "abcdefgh"}})
    {
        char text[24];
        std::memset(text, '#', sizeof text);
        KDint n = c.size;
        EXPECT_EQ(kd.getcv(w, KD_WINDOWPROPERTY_CAPTION, text, &n), 0);
        EXPECT_STREQ(text, c.want) << "size " << c.size;
        // Nothing written past size bytes.
        EXPECT_EQ(text[c.size], '#') << "size " << c.size;
    }
    // The platform's identification text (1002) is the caption too.
    ASSERT_EQ(kd.setcv(w, 1002, "4711"), 0);
    char id[8] = {};
    KDint size = sizeof id;
    EXPECT_EQ(kd.getcv(w, KD_WINDOWPROPERTY_CAPTION, id, &size), 0);
    EXPECT_STREQ(id, "4711");
    ASSERT_EQ(kd.setcv(w, KD_WINDOWPROPERTY_CAPTION, "abcdefgh"), 0);
    // A null text is no caption and changes nothing.
    EXPECT_EQ(kd.setcv(w, KD_WINDOWPROPERTY_CAPTION, nullptr), -1);
    char text[16];
    KDint n = sizeof text;
    EXPECT_EQ(kd.getcv(w, KD_WINDOWPROPERTY_CAPTION, text, &n), 0);
    EXPECT_STREQ(text, "abcdefgh");
    kd.destroyWindow(w);
}

TEST_F(KdLiteTest, RealisedWindowIsAScreenWindow)
{
    void* native = nullptr;
    KDWindow* w = realised("4711", &native);
    screeninspect::WindowInfo info;
    ASSERT_TRUE(screentest::findWindow("4711", info));
    EXPECT_EQ(info.format, 8);
    EXPECT_EQ(info.visible, 1);

    auto win = static_cast<screen_window_t>(native);
    int size[2] = {0, 0};
    ASSERT_EQ(screen_get_window_property_iv(win, SCREEN_PROPERTY_BUFFER_SIZE, size), 0);
    EXPECT_EQ(size[0], 800);
    EXPECT_EQ(size[1], 480);
    int usage = 0, count = 0;
    ASSERT_EQ(screen_get_window_property_iv(win, SCREEN_PROPERTY_USAGE, &usage), 0);
    EXPECT_EQ(usage, SCREEN_USAGE_OPENGL_ES2);
    ASSERT_EQ(screen_get_window_property_iv(win, SCREEN_PROPERTY_RENDER_BUFFER_COUNT, &count), 0);
    EXPECT_EQ(count, 2);

    // The size now comes from the screen.
    const int other[2] = {640, 360};
    ASSERT_EQ(screen_set_window_property_iv(win, SCREEN_PROPERTY_SIZE, other), 0);
    KDint32 got[2] = {0, 0};
    EXPECT_EQ(kd.getiv(w, KD_WINDOWPROPERTY_SIZE, got), 0);
    EXPECT_EQ(got[0], 640);
    EXPECT_EQ(got[1], 360);

    // Caption and visibility go to the screen window.
    EXPECT_EQ(kd.setcv(w, KD_WINDOWPROPERTY_CAPTION, "4712"), 0);
    EXPECT_TRUE(screentest::findWindow("4712", info));
    char text[16] = {};
    KDint n = sizeof text;
    EXPECT_EQ(kd.getcv(w, KD_WINDOWPROPERTY_CAPTION, text, &n), 0);
    EXPECT_STREQ(text, "4712");
    const KDboolean hidden = 0;
    EXPECT_EQ(kd.setbv(w, KD_WINDOWPROPERTY_VISIBILITY, &hidden), 0);
    ASSERT_TRUE(screentest::findWindow("4712", info));
    EXPECT_EQ(info.visible, 0);
    EXPECT_EQ(kd.setcv(w, KD_WINDOWPROPERTY_CAPTION, nullptr), -1);
    EXPECT_TRUE(logged("[kd_lite:381] created window 4711"));

    EXPECT_EQ(kd.destroyWindow(w), 0);
    EXPECT_FALSE(screentest::findWindow("4712", info));
}

TEST_F(KdLiteTest, WindowWithoutCaptionIsLoggedPlain)
{
    KDWindow* w = kd.createWindow(nullptr, nullptr, nullptr);
    void* native = nullptr;
    EXPECT_EQ(kd.realize(w, &native), 0);
    EXPECT_TRUE(logged("[kd_lite:384] created window"));
    kd.destroyWindow(w);
    native = &native;
    EXPECT_EQ(kd.realize(nullptr, &native), -1);
    EXPECT_EQ(native, nullptr);
}

TEST_F(KdLiteTest, AFailingScreenCallIsLoggedWithItsLineAndText)
{
    void* native = nullptr;
    KDWindow* w = realised("9", &native);
    // Focus has no screen property: the screen refuses it.
    const KDint32 v[2] = {1, 1};
    EXPECT_EQ(kd.setiv(w, KD_WINDOWPROPERTY_FOCUS, v), -1);
    EXPECT_TRUE(logged("[kd_lite:260] ERROR 22:Invalid argument @ screen_set_window_property_iv( w->window, "
                       "kdToScreen(pname), param )"));
    KDint32 got[2];
    EXPECT_EQ(kd.getiv(w, KD_WINDOWPROPERTY_FOCUS, got), -1);
    EXPECT_TRUE(logged("[kd_lite:321] ERROR 22:"));
    EXPECT_EQ(kd.getError(), KD_EIO);
    // A call that works leaves the code as it was.
    kd.setError(KD_ETIMEDOUT);
    EXPECT_EQ(kd.setiv(w, KD_WINDOWPROPERTY_SIZE, v), 0);
    EXPECT_EQ(kd.getError(), KD_ETIMEDOUT);
    kd.destroyWindow(w);
}

TEST_F(KdLiteTest, WaitEventGivesAnEmptyRecord)
{
    const KDEvent* ev = kd.waitEvent(20000000);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->type, 0);
    EXPECT_EQ(ev->timestamp, 0u);
}

} // namespace
