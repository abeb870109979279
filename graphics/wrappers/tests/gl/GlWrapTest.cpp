// The OpenGL ES 2 wrapper on Mesa's software rasteriser: a pbuffer context
// of Mesa's EGL, calls through the wrapper, results and pixels checked.
#include "../WrapTest.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstdlib>

namespace
{

using wraptest::wrapper;

struct Gl
{
#define GL_FN(name) decltype(&::name) name = nullptr
    GL_FN(glGetError);
    GL_FN(glEnable);
    GL_FN(glLineWidth);
    GL_FN(glUniform4fv);
    GL_FN(glCreateShader);
    GL_FN(glShaderSource);
    GL_FN(glCompileShader);
    GL_FN(glDeleteShader);
    GL_FN(glFramebufferTexture2D);
    GL_FN(glClearColor);
    GL_FN(glClear);
    GL_FN(glReadPixels);
    GL_FN(glViewport);
#undef GL_FN
};

class GlWrapTest : public wraptest::WrapTest
{
protected:
    void SetUp() override
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // Rendering in this thread: the rasteriser's worker threads use
        // synchronisation the thread sanitizer cannot see into.
        setenv("LP_NUM_THREADS", "0", 1);
        auto platformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        ASSERT_NE(platformDisplay, nullptr);
        dpy = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        ASSERT_NE(dpy, EGL_NO_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy, nullptr, nullptr));
        const EGLint want[] = {EGL_SURFACE_TYPE,
                               EGL_PBUFFER_BIT,
                               EGL_RENDERABLE_TYPE,
                               EGL_OPENGL_ES2_BIT,
                               EGL_RED_SIZE,
                               8,
                               EGL_GREEN_SIZE,
                               8,
                               EGL_BLUE_SIZE,
                               8,
                               EGL_NONE};
        EGLConfig config = nullptr;
        EGLint n = 0;
        ASSERT_TRUE(eglChooseConfig(dpy, want, &config, 1, &n));
        ASSERT_EQ(n, 1);
        const EGLint size[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
        surface = eglCreatePbufferSurface(dpy, config, size);
        ASSERT_NE(surface, EGL_NO_SURFACE);
        const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
        context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
        ASSERT_NE(context, EGL_NO_CONTEXT);
        ASSERT_TRUE(eglMakeCurrent(dpy, surface, surface, context));

        w = load(wrapper("GLESv2_wrap"));
        ASSERT_NE(w, nullptr);
#define GL_FN(name) gl.name = sym<decltype(gl.name)>(w, #name)
        GL_FN(glGetError);
        GL_FN(glEnable);
        GL_FN(glLineWidth);
        GL_FN(glUniform4fv);
        GL_FN(glCreateShader);
        GL_FN(glShaderSource);
        GL_FN(glCompileShader);
        GL_FN(glDeleteShader);
        GL_FN(glFramebufferTexture2D);
        GL_FN(glClearColor);
        GL_FN(glClear);
        GL_FN(glReadPixels);
        GL_FN(glViewport);
#undef GL_FN
    }
    void TearDown() override
    {
        unload();
        eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(dpy, context);
        eglDestroySurface(dpy, surface);
        // No eglTerminate: Mesa would unload its driver, and what the
        // driver keeps for the process would look leaked.
    }

    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    void* w = nullptr;
    Gl gl;
};

TEST_F(GlWrapTest, AnErrorIsLoggedAndKeptForTheApplication)
{
    gl.glEnable(0xFFFF);
    EXPECT_EQ(lines(" ERROR 1280=500 occured in glEnable").size(), 1u);
    EXPECT_EQ(gl.glGetError(), 1280u);
    EXPECT_EQ(gl.glGetError(), 0u);
    // A good call: nothing logged, the result unchanged.
    const size_t from = logSize();
    gl.glViewport(0, 0, 16, 16);
    gl.glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    uint8_t px[4] = {};
    gl.glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(std::vector<int>(px, px + 4), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(logSize(), from);
}

TEST_F(GlWrapTest, TheNewest32ErrorsComeOutOldestFirst)
{
    std::vector<unsigned> raised;
    for (int i = 0; i < 40; ++i)
    {
        if (i % 3 == 0)
        {
            gl.glLineWidth(-1.0f);
            raised.push_back(GL_INVALID_VALUE);
        }
        else
        {
            gl.glEnable(0xFFFF);
            raised.push_back(GL_INVALID_ENUM);
        }
    }
    EXPECT_EQ(lines(" occured in ").size(), 40u);
    for (size_t i = 8; i < 40; ++i)
        EXPECT_EQ(gl.glGetError(), raised[i]) << i;
    EXPECT_EQ(gl.glGetError(), 0u);
}

TEST_F(GlWrapTest, UniformArrayChecksStillCallTheDriver)
{
    gl.glUniform4fv(0, 300, nullptr);
    EXPECT_EQ(lines(": ERROR: glUniform4fv count 300").size(), 1u);
    EXPECT_EQ(lines(": ERROR: glUniform4fv value is null").size(), 1u);
    // Mesa refuses it without a program: the call reached it.
    EXPECT_EQ(gl.glGetError(), unsigned(GL_INVALID_OPERATION));
}

TEST_F(GlWrapTest, AFailedCompileLogsItsInfoLog)
{
    const GLuint bad = gl.glCreateShader(GL_FRAGMENT_SHADER);
    const char* text = "this is not a shader";
    gl.glShaderSource(bad, 1, &text, nullptr);
    gl.glCompileShader(bad);
    // The system log keeps a line's line ends as spaces.
    const std::string head = "ERROR compiling shader " + std::to_string(bad) + ": ";
    const auto report = lines(head);
    ASSERT_EQ(report.size(), 1u);
    EXPECT_GT(report[0].size() - report[0].find(head), head.size() + 10) << report[0];
    // Without source there is nothing to report.
    const GLuint empty = gl.glCreateShader(GL_FRAGMENT_SHADER);
    gl.glCompileShader(empty);
    EXPECT_TRUE(lines("ERROR compiling shader " + std::to_string(empty) + ":").empty());
    gl.glDeleteShader(bad);
    gl.glDeleteShader(empty);
    EXPECT_EQ(gl.glGetError(), 0u);
}

TEST_F(GlWrapTest, AFailedFramebufferAttachmentLogsItsArguments)
{
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 5, 0);
    EXPECT_EQ(lines("ERROR: glFramebufferTexture2D: target = 36160, attachment = 36064, textarget = 3553, "
                    "texture = 5, level = 0")
                  .size(),
              1u);
    EXPECT_EQ(gl.glGetError(), unsigned(GL_INVALID_OPERATION));
}

} // namespace
