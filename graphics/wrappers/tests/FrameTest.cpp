// The forwarding frame and the EGL wrapper over the test EGL: load and
// unload lines, unresolved names, the collision guard and the EGL checks.
#include "WrapTest.hpp"

#include <EGL/egl.h>

#include <unistd.h>

#include <cstdio>
#include <thread>

namespace
{

using wraptest::standin;
using wraptest::wrapper;

class FrameTest : public wraptest::WrapTest
{
protected:
    void SetUp() override
    {
        real = load(standin("libEGL.so.1"));
        ASSERT_NE(real, nullptr);
        calls = sym<int (*)(const char*)>(real, "standinEglCalls");
        hold = sym<void (*)(int)>(real, "standinEglHold");
        awaitHeld = sym<void (*)(int)>(real, "standinEglAwaitHeld");
        fail = sym<void (*)(int)>(real, "standinEglFail");
        maxInside = sym<int (*)()>(real, "standinEglMaxInside");
    }
    void* loadWrapper()
    {
        testing::internal::CaptureStderr();
        egl = load(wrapper("EGL_wrap"));
        stderrText = testing::internal::GetCapturedStderr();
        return egl;
    }
    std::string pidText() const { return std::to_string(getpid()); }

    void* real = nullptr;
    void* egl = nullptr;
    std::string stderrText;
    int (*calls)(const char*) = nullptr;
    void (*hold)(int) = nullptr;
    void (*awaitHeld)(int) = nullptr;
    void (*fail)(int) = nullptr;
    int (*maxInside)() = nullptr;
};

std::string processName()
{
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? size_t(n) : 0);
    return p.substr(p.rfind('/') + 1);
}

TEST_F(FrameTest, LoadAndUnloadLinesNameTheProcess)
{
    ASSERT_NE(loadWrapper(), nullptr);
    const std::string pid = pidText();
    const auto init = lines("[libEGL] pid = " + pid + ":" + processName() + " init, build date = ");
    EXPECT_EQ(init.size(), 1u);
    EXPECT_EQ(lines("[libEGL] pid = " + pid + ": loaded libEGL.so.1").size(), 1u);
    EXPECT_EQ(lines("[libEGL] pid = " + pid + ", init load").size(), 1u);
    EXPECT_EQ(lines("[libEGL] pid = " + pid + ", init complete").size(), 1u);
    EXPECT_TRUE(lines("destroy").empty());
    unload();
    EXPECT_EQ(lines("[libEGL] pid = " + pid + ": destroy").size(), 1u);
}

TEST_F(FrameTest, AMissingNameIsReportedAndTheOthersResolve)
{
    ASSERT_NE(loadWrapper(), nullptr);
    // The test EGL has no eglCopyBuffers.
    EXPECT_EQ(stderrText, "[libEGL.so.1] pid=" + pidText() + " ERROR: lib_init eglCopyBuffers: " +
                              std::string(ZY_WRAP_STANDINS) + "/libEGL.so.1: undefined symbol: eglCopyBuffers\n");
    auto copyBuffers = sym<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLNativePixmapType)>(egl, "eglCopyBuffers");
    EXPECT_EQ(copyBuffers(nullptr, nullptr, 0), EGL_FALSE);
    auto proc = sym<void* (*)(const char*)>(egl, "eglGetProcAddress");
    const int before = calls("eglGetProcAddress");
    EXPECT_EQ(proc("glClear"), nullptr);
    EXPECT_EQ(calls("eglGetProcAddress"), before + 1);
    EXPECT_EQ(lines("init complete").size(), 1u);
}

TEST_F(FrameTest, AMissingRealLibraryStopsTheSetUp)
{
    unload();
    void* w = load(standin("libgfxwrap_egl_absent.so"));
    ASSERT_NE(w, nullptr);
    const auto error = lines("[libEGL] pid = " + pidText() + ":" + processName() + " ERROR libzy_absent_egl.so.1: ");
    ASSERT_EQ(error.size(), 1u);
    EXPECT_NE(error[0].find("cannot open shared object file"), std::string::npos) << error[0];
    EXPECT_TRUE(lines("init complete").empty());
    EXPECT_TRUE(lines("loaded").empty());
    // Nothing resolved: the API's failure values.
    EXPECT_EQ(sym<EGLDisplay (*)(EGLNativeDisplayType)>(w, "eglGetDisplay")(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
    EXPECT_EQ(sym<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>(w, "eglInitialize")(nullptr, nullptr, nullptr),
              EGL_FALSE);
}

TEST_F(FrameTest, OverlappingCallsOfTwoThreadsAreReportedInTheSecond)
{
    ASSERT_NE(loadWrapper(), nullptr);
    auto getDisplay = sym<EGLDisplay (*)(EGLNativeDisplayType)>(egl, "eglGetDisplay");
    // One thread twice in a row: no report.
    EXPECT_NE(getDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
    EXPECT_NE(getDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
    EXPECT_TRUE(lines("thread collision").empty());

    hold(1);
    int firstTid = 0, secondTid = 0;
    std::thread first(
        [&]
        {
            firstTid = int(gettid());
            getDisplay(EGL_DEFAULT_DISPLAY);
        });
    awaitHeld(1);
    std::thread second(
        [&]
        {
            secondTid = int(gettid());
            getDisplay(EGL_DEFAULT_DISPLAY);
        });
    awaitHeld(2);
    hold(0);
    first.join();
    second.join();
    const auto found = records("thread collision");
    ASSERT_EQ(found.size(), 1u);
    const std::string head = "[libEGL::eglGetDisplay:";
    EXPECT_EQ(found[0].text.rfind(head, 0), 0u) << found[0].text;
    EXPECT_NE(found[0].text.find("] ERROR: thread collision pid = " + pidText() + ", tid = " +
                                 std::to_string(secondTid) + " with [eglGetDisplay] tid = " + std::to_string(firstTid)),
              std::string::npos)
        << found[0].text;
}

TEST_F(FrameTest, SwapsOfTwoThreadsNeverOverlapInTheRealLibrary)
{
    ASSERT_NE(loadWrapper(), nullptr);
    auto swap = sym<EGLBoolean (*)(EGLDisplay, EGLSurface)>(egl, "eglSwapBuffers");
    auto run = [&]
    {
        for (int i = 0; i < 50; ++i)
            swap(reinterpret_cast<EGLDisplay>(0x10), reinterpret_cast<EGLSurface>(0x20));
    };
    std::thread a(run), b(run);
    a.join();
    b.join();
    EXPECT_EQ(maxInside(), 1);
    EXPECT_EQ(lines("eglSwapBuffers was called first time").size(), 1u);
}

TEST_F(FrameTest, CreateContextChecksItsArgumentsAndStillCalls)
{
    ASSERT_NE(loadWrapper(), nullptr);
    auto create = sym<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>(egl, "eglCreateContext");
    const EGLDisplay dpy = reinterpret_cast<EGLDisplay>(0x10);
    const EGLConfig config = reinterpret_cast<EGLConfig>(0x40);
    struct Case
    {
        EGLDisplay dpy;
        EGLConfig config;
        bool failing;
        std::string line;
    };
    const Case cases[] = {
        {nullptr, config, false, "ERROR: eglCreateContext with display = (null)"},
        {dpy, nullptr, false, "ERROR: eglCreateContext with config id = (null)"},
        {dpy, config, false, "eglCreateContext with config id = 7"},
        {nullptr, config, true, "ERROR: eglCreateContext with display = (null)"},
    };
    for (const Case& c : cases)
    {
        const size_t from = logSize();
        const int before = calls("eglCreateContext");
        fail(c.failing);
        const EGLContext got = create(c.dpy, c.config, EGL_NO_CONTEXT, nullptr);
        fail(0);
        EXPECT_EQ(got, c.failing ? EGL_NO_CONTEXT : reinterpret_cast<EGLContext>(0x30)) << c.line;
        EXPECT_EQ(calls("eglCreateContext"), before + 1) << c.line;
        EXPECT_EQ(lines(c.line, from).size(), 1u) << c.line;
    }
}

TEST_F(FrameTest, MakeCurrentWithoutADisplayLeavesTheFirstCallLine)
{
    ASSERT_NE(loadWrapper(), nullptr);
    auto make = sym<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext)>(egl, "eglMakeCurrent");
    EXPECT_EQ(make(EGL_NO_DISPLAY, nullptr, nullptr, nullptr), EGL_TRUE);
    EXPECT_TRUE(lines("was called first time").empty());
    fail(1);
    EXPECT_EQ(make(reinterpret_cast<EGLDisplay>(0x10), nullptr, nullptr, nullptr), EGL_FALSE);
    fail(0);
    EXPECT_EQ(make(reinterpret_cast<EGLDisplay>(0x10), nullptr, nullptr, nullptr), EGL_TRUE);
    char first[128];
    snprintf(first, sizeof first, "eglMakeCurrent(%p, (nil), (nil), (nil)) was called first time",
             reinterpret_cast<void*>(0x10));
    EXPECT_EQ(lines(first).size(), 1u);
    EXPECT_EQ(lines("ERROR: eglMakeCurrent").size(), 1u);
}

TEST_F(FrameTest, FailuresAreLoggedAndReturnedUnchanged)
{
    ASSERT_NE(loadWrapper(), nullptr);
    auto getDisplay = sym<EGLDisplay (*)(EGLNativeDisplayType)>(egl, "eglGetDisplay");
    auto getConfigs = sym<EGLBoolean (*)(EGLDisplay, EGLConfig*, EGLint, EGLint*)>(egl, "eglGetConfigs");
    EGLint n = 0;
    EXPECT_EQ(getConfigs(nullptr, nullptr, 0, &n), EGL_TRUE);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(lines("eglGetConfigs, config count = 3").size(), 1u);
    fail(1);
    EXPECT_EQ(getDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_DISPLAY);
    EXPECT_EQ(getConfigs(nullptr, nullptr, 0, &n), EGL_FALSE);
    fail(0);
    EXPECT_EQ(lines("ERROR: can not get display").size(), 1u);
    EXPECT_EQ(lines("ERROR: eglGetConfigs").size(), 1u);
    EXPECT_EQ(sym<int (*)()>(egl, "EGL_frameThread")(), 0);
}

TEST_F(FrameTest, ShaderSourceWithoutStringsNeverReachesTheDriver)
{
    void* gl = load(standin("libGLESv2.so.2"));
    ASSERT_NE(gl, nullptr);
    testing::internal::CaptureStderr();
    void* w = load(wrapper("GLESv2_wrap"));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(w, nullptr);
    auto glCalls = sym<int (*)(const char*)>(gl, "standinGlesCalls");
    auto setError = sym<void (*)(unsigned)>(gl, "standinGlesSetError");
    auto source = sym<void (*)(unsigned, int, const char* const*, const int*)>(w, "glShaderSource");
    auto getError = sym<unsigned (*)()>(w, "glGetError");
    setError(0x502);
    const int sources = glCalls("glShaderSource"), errors = glCalls("glGetError");
    source(1, 0, nullptr, nullptr);
    EXPECT_EQ(glCalls("glShaderSource"), sources);
    EXPECT_EQ(glCalls("glGetError"), errors);
    EXPECT_EQ(lines(":" + processName() + " ERROR: glShaderSource: count is 0 => exit").size(), 1u);
    // The error the driver held is still there for the application.
    EXPECT_EQ(getError(), 0x502u);
    const char* text = "void main() {}";
    source(1, 1, &text, nullptr);
    EXPECT_EQ(glCalls("glShaderSource"), sources + 1);
}

} // namespace
