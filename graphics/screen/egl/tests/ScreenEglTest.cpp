// The EGL of screen windows: Mesa renders, a swap posts the frame.
#include <screen/test/ScreenTestkit.hpp>

#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <plat/test/World.hpp>
#include <screen/screen.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace
{

using PFNCLEARCOLOR = void (*)(float, float, float, float);
using PFNCLEAR = void (*)(unsigned);

// Runs the screen EGL against real windows and checks what arrives in their front buffers. SetUp
// prepares a software-rendered display, one config and one GLES 2 context; a test then makes a
// window with window(), puts a surface on it with surfaceOn() and binds it before it draws.
// Swapped frames are read back through the screentest helpers, by the window's id string, and not
// through GL. Both helpers note what they create, so TearDown can release it even when a test
// stops early.
class ScreenEglTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the first EGL call, so that the driver finds it when it loads. The last
        // argument replaces a value already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // Rendering in this thread: the rasteriser's worker threads use
        // synchronisation the thread sanitizer cannot see into.
        setenv("LP_NUM_THREADS", "0", 1);
        world.enter();
        ASSERT_EQ(screen_create_context(&ctx, SCREEN_APPLICATION_CONTEXT), 0);
        dpy = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        ASSERT_NE(dpy, EGL_NO_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
        // Asks for a window config, as an application would, which sends the request through the
        // bit translation in eglChooseConfig. Eight bits per channel let the tests compare exact
        // byte values.
        const EGLint want[] = {EGL_SURFACE_TYPE,
                               EGL_WINDOW_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_ES2_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_ALPHA_SIZE,
                               8,
                               EGL_NONE};
        EGLint n = 0;
        // There is room for one config, so n is 1 whenever anything matches and 0 when nothing
        // does.
        ASSERT_TRUE(eglChooseConfig(dpy, want, &config, 1, &n));
        ASSERT_EQ(n, 1);
        const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
        ASSERT_NE(context, EGL_NO_CONTEXT);
        // Names that do not begin with egl are passed on to Mesa, so these are the driver's own
        // functions and the test needs no GL library for them.
        clearColor = reinterpret_cast<PFNCLEARCOLOR>(eglGetProcAddress("glClearColor"));
        clear = reinterpret_cast<PFNCLEAR>(eglGetProcAddress("glClear"));
        ASSERT_TRUE(clearColor && clear);
    }
    // GoogleTest runs this even after a failed assertion in SetUp, hence the tests for a display,
    // a context and a screen context that were never made.
    void TearDown() override
    {
        if (dpy != EGL_NO_DISPLAY)
        {
            // Unbinding comes first, because EGL puts off destroying a surface or context that is
            // still current on a thread.
            eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            for (EGLSurface s : surfaces)
                eglDestroySurface(dpy, s);
            if (context != EGL_NO_CONTEXT)
                eglDestroyContext(dpy, context);
            // No eglTerminate: Mesa would unload its driver, and what the
            // driver keeps for the process would look leaked.
        }
        // Windows go after the surfaces, whose table entries hold their handles, and before the
        // screen context they were created in.
        for (screen_window_t w : windows)
            screen_destroy_window(w);
        if (ctx)
            screen_destroy_context(ctx);
    }

    // Makes an RGBA window whose buffer size and size on the display are the same. The id is how
    // the inspection helpers find the window again, so each test uses its own. Failures are only
    // noted, and the handle is returned in either case.
    screen_window_t window(const std::string& id, int w, int h)
    {
        screen_window_t win = nullptr;
        EXPECT_EQ(screen_create_window(&win, ctx), 0);
        const int size[2] = {w, h};
        const int format = SCREEN_FORMAT_RGBA8888;
        EXPECT_EQ(screen_set_window_property_iv(win, SCREEN_PROPERTY_FORMAT, &format), 0);
        EXPECT_EQ(screen_set_window_property_iv(win, SCREEN_PROPERTY_BUFFER_SIZE, size), 0);
        EXPECT_EQ(screen_set_window_property_iv(win, SCREEN_PROPERTY_SIZE, size), 0);
        EXPECT_EQ(screen_set_window_property_cv(win, SCREEN_PROPERTY_ID_STRING, int(id.size()), id.c_str()), 0);
        // With two buffers, successive swaps write to different ones, so a test with two swaps
        // covers both.
        EXPECT_EQ(screen_create_window_buffers(win, 2), 0);
        windows.push_back(win);
        return win;
    }
    // Hands a failed creation back to the test, but keeps EGL_NO_SURFACE out of the list that
    // TearDown destroys.
    EGLSurface surfaceOn(screen_window_t win)
    {
        EGLSurface s = eglCreateWindowSurface(dpy, config, reinterpret_cast<EGLNativeWindowType>(win), nullptr);
        if (s != EGL_NO_SURFACE)
            surfaces.push_back(s);
        return s;
    }
    // Every pixel of the window's front buffer, or the first that differs.
    static void expectFront(const std::string& id, int w, int h, uint8_t r, uint8_t g, uint8_t b)
    {
        screeninspect::WindowInfo info;
        const std::vector<uint8_t> front = screentest::frontBuffer(id, &info);
        ASSERT_EQ(info.width, w);
        ASSERT_EQ(info.height, h);
        // Guards the indexing below: a buffer shorter than its rows require fails here and is not
        // read past its end.
        ASSERT_GE(front.size(), size_t(info.stride) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // Rows are stride bytes apart, which may be more than width * 4. Only R, G and B
                // are compared; alpha is left out.
                const uint8_t* p = &front[size_t(y) * info.stride + size_t(x) * 4];
                // Stops at the first wrong pixel, so a bad frame gives one message and not
                // thousands. The assertion leaves this helper only, and the calling test goes on.
                ASSERT_TRUE(p[0] == r && p[1] == g && p[2] == b)
                    << "pixel (" << x << ", " << y << ") is " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
            }
    }

    plat::test::World world;
    screen_context_t ctx = nullptr;
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    PFNCLEARCOLOR clearColor = nullptr;
    PFNCLEAR clear = nullptr;
    std::vector<EGLSurface> surfaces;
    std::vector<screen_window_t> windows;
};

// Checks three things for each of two frames: the swap succeeds, the window's post count rises by
// exactly one, and the whole front buffer has the cleared colour.
TEST_F(ScreenEglTest, SwapsPostTheRenderedFrameOncePerSwap)
{
    screen_window_t win = window("egl-1", 96, 40);
    EGLSurface s = surfaceOn(win);
    ASSERT_NE(s, EGL_NO_SURFACE);
    EGLint w = 0, h = 0;
    // The surface must have taken its size from the window's buffer size, as no size was passed to
    // EGL.
    EXPECT_TRUE(eglQuerySurface(dpy, s, EGL_WIDTH, &w));
    EXPECT_TRUE(eglQuerySurface(dpy, s, EGL_HEIGHT, &h));
    EXPECT_EQ(w, 96);
    EXPECT_EQ(h, 40);
    ASSERT_TRUE(eglMakeCurrent(dpy, s, s, context));

    struct Frame
    {
        float r, g, b;
        uint8_t er, eg, eb;
    };
    // Clear colour, then the bytes expected for it: 0.2 * 255 is 51. The frames differ in red and
    // green, so a second swap that left the first frame in front would be caught.
    const Frame frames[] = {{1, 0, 0, 255, 0, 0}, {0, 1, 0.2f, 0, 255, 51}};
    uint64_t posts = 0;
    for (const Frame& f : frames)
    {
        clearColor(f.r, f.g, f.b, 1);
        clear(GL_COLOR_BUFFER_BIT);
        ASSERT_TRUE(eglSwapBuffers(dpy, s));
        // posts is the number seen before this swap. It is raised only after the wait and then
        // compared for equality, so a swap that posted twice would fail as well.
        ASSERT_TRUE(screentest::waitNextPost("egl-1", posts, 10000));
        ++posts;
        screeninspect::WindowInfo info;
        ASSERT_TRUE(screentest::findWindow("egl-1", info));
        EXPECT_EQ(info.posts, posts);
        expectFront("egl-1", 96, 40, f.er, f.eg, f.eb);
    }
}

// A picture of one colour cannot show a wrong row order, so this one has a single row that
// differs.
TEST_F(ScreenEglTest, RowsArePostedTopDown)
{
    screen_window_t win = window("egl-rows", 32, 20);
    EGLSurface s = surfaceOn(win);
    ASSERT_NE(s, EGL_NO_SURFACE);
    ASSERT_TRUE(eglMakeCurrent(dpy, s, s, context));
    auto scissor = reinterpret_cast<void (*)(int, int, int, int)>(eglGetProcAddress("glScissor"));
    auto enable = reinterpret_cast<void (*)(unsigned)>(eglGetProcAddress("glEnable"));
    clearColor(0, 0, 1, 1);
    clear(GL_COLOR_BUFFER_BIT);
    // GL's bottom row is red.
    enable(GL_SCISSOR_TEST);
    // glClear respects the scissor box, so the second clear changes only GL's row 0 across the
    // full 32 pixels and the other 19 rows stay blue.
    scissor(0, 0, 32, 1);
    clearColor(1, 0, 0, 1);
    clear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(eglSwapBuffers(dpy, s));
    ASSERT_TRUE(screentest::waitNextPost("egl-rows", 0, 10000));
    screeninspect::WindowInfo info;
    const std::vector<uint8_t> front = screentest::frontBuffer("egl-rows", &info);
    ASSERT_EQ(info.height, 20);
    // In 20 rows the last is row 19, and the swap fills it from GL row 20 - 1 - 19 = 0, the red
    // one. Red and blue are checked in both rows, so a swapped channel order fails too.
    const uint8_t* top = &front[0];
    const uint8_t* bottom = &front[size_t(19) * info.stride];
    EXPECT_EQ(top[0], 0);
    EXPECT_EQ(top[2], 255);
    EXPECT_EQ(bottom[0], 255);
    EXPECT_EQ(bottom[2], 0);
}

TEST_F(ScreenEglTest, AHandleThatIsNoScreenWindowIsABadNativeWindow)
{
    int notAWindow = 0;
    // The null handle is caught by the test for null. The address of a plain int gets as far as
    // the window property query and relies on the screen library to refuse it.
    const EGLNativeWindowType handles[] = {0, reinterpret_cast<EGLNativeWindowType>(&notAWindow)};
    for (EGLNativeWindowType h : handles)
    {
        EXPECT_EQ(eglCreateWindowSurface(dpy, config, h, nullptr), EGL_NO_SURFACE);
        EXPECT_EQ(eglGetError(), EGL_BAD_NATIVE_WINDOW);
        // The second read shows that the first one cleared the error, and that the rejected call
        // left none behind in Mesa either.
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    }
}

// A surface from eglCreatePbufferSurface is not in the window table, so its swap and its queries
// are answered by Mesa and no screen window is involved.
TEST_F(ScreenEglTest, APbufferIsStillMesas)
{
    const EGLint attribs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 8, EGL_NONE};
    EGLSurface s = eglCreatePbufferSurface(dpy, config, attribs);
    ASSERT_NE(s, EGL_NO_SURFACE);
    surfaces.push_back(s);
    ASSERT_TRUE(eglMakeCurrent(dpy, s, s, context));
    clearColor(0, 1, 0, 1);
    clear(GL_COLOR_BUFFER_BIT);
    auto readPixels =
        reinterpret_cast<void (*)(int, int, int, int, unsigned, unsigned, void*)>(eglGetProcAddress("glReadPixels"));
    uint8_t px[4] = {};
    // Pixel (3, 3) lies inside the 16 x 8 surface. One pixel is enough, since the clear covered
    // them all.
    readPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 255);
    EXPECT_EQ(px[2], 0);
    EXPECT_TRUE(eglSwapBuffers(dpy, s));
    EGLint w = 0;
    EXPECT_TRUE(eglQuerySurface(dpy, s, EGL_WIDTH, &w));
    EXPECT_EQ(w, 16);
}

TEST_F(ScreenEglTest, TheWindowConfigsAreThePbufferConfigs)
{
    EGLint n = 0;
    // Without an array the call only reports how many configs there are; the second call fills a
    // vector of that size.
    ASSERT_TRUE(eglGetConfigs(dpy, nullptr, 0, &n));
    ASSERT_GT(n, 0);
    std::vector<EGLConfig> all(static_cast<size_t>(n));
    ASSERT_TRUE(eglGetConfigs(dpy, all.data(), n, &n));
    int pbuffers = 0;
    for (EGLConfig c : all)
    {
        EGLint type = 0;
        ASSERT_TRUE(eglGetConfigAttrib(dpy, c, EGL_SURFACE_TYPE, &type));
        // Comparing the two bits as booleans covers both directions: a pbuffer config must be
        // offered for windows, and no other config may be.
        EXPECT_EQ((type & EGL_WINDOW_BIT) != 0, (type & EGL_PBUFFER_BIT) != 0);
        pbuffers += (type & EGL_PBUFFER_BIT) != 0;
    }
    // Keeps the loop from passing on configs that have neither bit.
    EXPECT_GT(pbuffers, 0);
}

} // namespace
