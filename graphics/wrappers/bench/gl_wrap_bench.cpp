// One frame of kd-quadtest's drawing through libGLESv2_wrap against the same
// calls into Mesa's libGLESv2, on a pbuffer of the software rasteriser, both
// in one process and one context; and 1000 cheap calls the same two ways.
// A frame is timed on the wall clock: the rasteriser's own threads draw it
// while the calling thread waits in glFinish, so its CPU time is not the
// frame's. The repeats of the cases take turns, so a change of the
// machine's load falls on both sides alike.
#include <zybench/RatioReporter.hpp>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// A table of GL entry points taken from one library. Both libraries export the same names, so the
// benchmark calls through such a table; frame and cheapCall are then the same code for both sides
// and only the pointers differ.
struct Gl
{
// Each name listed here becomes both a member and a dlsym lookup, so a call added to frame needs
// only one new entry. The :: in GL_MEMBER picks the global prototype, as the member has the same
// name.
#define GL_FNS(X)                                                                                                      \
    X(glViewport)                                                                                                      \
    X(glClearColor)                                                                                                    \
    X(glClear)                                                                                                         \
    X(glBindTexture)                                                                                                   \
    X(glTexImage2D)                                                                                                    \
    X(glVertexAttribPointer)                                                                                           \
    X(glEnableVertexAttribArray)                                                                                       \
    X(glUniform1i)                                                                                                     \
    X(glDrawArrays)                                                                                                    \
    X(glFinish)                                                                                                        \
    X(glGetError)
#define GL_MEMBER(name) decltype(&::name) name = nullptr;
    GL_FNS(GL_MEMBER)
#undef GL_MEMBER
    bool load(void* h)
    {
        // Turns false on the first missing symbol and stays so, while the remaining names are
        // still looked up. A null handle, from a failed dlopen, sets every pointer to null and
        // gives false.
        bool all = h != nullptr;
#define GL_LOAD(name)                                                                                                  \
    name = h ? reinterpret_cast<decltype(name)>(dlsym(h, #name)) : nullptr;                                            \
    all = all && name;
        GL_FNS(GL_LOAD)
#undef GL_LOAD
        return all;
    }
};

Gl g_direct;
Gl g_wrapped;
// The texture and the sampler location belong to the one context, so what setUp makes through Mesa
// directly can also be used through the wrapper.
GLuint g_texture = 0;
GLint g_sampler = 0;
std::vector<uint8_t> g_pixels(256 * 256 * 4);
// Four vertices of x, y, u, v in strip order. The v coordinate runs against y: the lower left
// corner (-1, -1) has uv (0, 1), so the first row of g_pixels lands at the top.
const GLfloat kQuad[] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};

// Makes the context current on the calling thread, fills both tables and leaves the program in use
// and the texture bound, which frame and cheapCall rely on. The benchmarks must therefore run on
// this same thread. False means that some part was not available.
bool setUp()
{
    // Has to be set before the first EGL call, since Mesa reads it when it picks its driver.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The extension function is looked up at run time; without it the display stays EGL_NO_DISPLAY
    // and the setup fails below.
    auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay dpy =
        platformDisplay ? platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
    if (dpy == EGL_NO_DISPLAY || !eglInitialize(dpy, nullptr, nullptr))
        return false;
    const EGLint want[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint n = 0;
    if (!eglChooseConfig(dpy, want, &config, 1, &n) || n != 1)
        return false;
    const EGLint size[] = {EGL_WIDTH, 800, EGL_HEIGHT, 480, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(dpy, config, size);
    const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, attribs);
    if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT || !eglMakeCurrent(dpy, surface, surface, context))
        return false;
    // RTLD_LOCAL keeps the equal names of the two libraries out of the global scope; each table is
    // filled through its own handle. Neither handle is closed, as the tables point into the
    // libraries until the process ends.
    void* mesa = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_LOCAL);
    void* wrap = dlopen(ZY_WRAP_LIBDIR "/libGLESv2_wrap.so", RTLD_NOW | RTLD_LOCAL);
    if (!g_direct.load(mesa) || !g_wrapped.load(wrap))
        return false;
    // The program of the quad: a texture drawn at its place.
    auto fn = [mesa](const char* name) { return dlsym(mesa, name); };
    auto createShader = reinterpret_cast<decltype(&glCreateShader)>(fn("glCreateShader"));
    auto shaderSource = reinterpret_cast<decltype(&glShaderSource)>(fn("glShaderSource"));
    auto compile = reinterpret_cast<decltype(&glCompileShader)>(fn("glCompileShader"));
    auto createProgram = reinterpret_cast<decltype(&glCreateProgram)>(fn("glCreateProgram"));
    auto attach = reinterpret_cast<decltype(&glAttachShader)>(fn("glAttachShader"));
    auto bindAttrib = reinterpret_cast<decltype(&glBindAttribLocation)>(fn("glBindAttribLocation"));
    auto link = reinterpret_cast<decltype(&glLinkProgram)>(fn("glLinkProgram"));
    auto use = reinterpret_cast<decltype(&glUseProgram)>(fn("glUseProgram"));
    auto uniform = reinterpret_cast<decltype(&glGetUniformLocation)>(fn("glGetUniformLocation"));
    auto genTextures = reinterpret_cast<decltype(&glGenTextures)>(fn("glGenTextures"));
    auto texParameter = reinterpret_cast<decltype(&glTexParameteri)>(fn("glTexParameteri"));
    const char* vs = "attribute vec2 pos; attribute vec2 uv; varying vec2 t;"
                     "void main() { t = uv; gl_Position = vec4(pos, 0.0, 1.0); }";
    const char* fs = "precision mediump float; varying vec2 t; uniform sampler2D s;"
                     "void main() { gl_FragColor = texture2D(s, t); }";
    const GLuint v = createShader(GL_VERTEX_SHADER), f = createShader(GL_FRAGMENT_SHADER);
    shaderSource(v, 1, &vs, nullptr);
    shaderSource(f, 1, &fs, nullptr);
    compile(v);
    compile(f);
    const GLuint program = createProgram();
    attach(program, v);
    attach(program, f);
    // A binding takes effect at the next link, so both come before it. The numbers 0 and 1 are
    // those frame passes to glVertexAttribPointer.
    bindAttrib(program, 0, "pos");
    bindAttrib(program, 1, "uv");
    link(program);
    use(program);
    g_sampler = uniform(program, "s");
    genTextures(1, &g_texture);
    // The texture has to be bound before the parameters, which apply to the bound one. The default
    // minifying filter needs mipmaps; frame uploads level 0 only, so without GL_NEAREST the
    // texture would be incomplete and sample as black.
    g_direct.glBindTexture(GL_TEXTURE_2D, g_texture);
    texParameter(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    texParameter(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    for (size_t i = 0; i < g_pixels.size(); ++i)
        g_pixels[i] = uint8_t(i * 7);
    // Also catches a shader that did not compile: the link then fails, and glUseProgram on an
    // unlinked program raises an error. Reading the error clears it, so the benchmarks start
    // without an old one.
    return g_direct.glGetError() == GL_NO_ERROR;
}

// Sets all its state and uploads the 256 KiB texture again on every call, so each frame does the
// same work whichever table drew the one before.
void frame(const Gl& gl)
{
    gl.glViewport(0, 0, 256, 256);
    gl.glClearColor(0.0f, 0.0f, 1.0f, 0.0f);
    // A clear is not limited by the viewport, so it covers the whole 800x480 pbuffer while the
    // quad covers 256x256.
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glBindTexture(GL_TEXTURE_2D, g_texture);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, g_pixels.data());
    // No buffer object is bound, so these are plain client pointers, read at the draw call. A
    // vertex is 16 bytes, and its uv starts two floats in.
    gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), kQuad);
    gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(GLfloat), kQuad + 2);
    gl.glEnableVertexAttribArray(0);
    gl.glEnableVertexAttribArray(1);
    // Zero is the texture unit, the default active one, where g_texture is bound.
    gl.glUniform1i(g_sampler, 0);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Drawing may still be under way when glDrawArrays returns; waiting here puts its cost inside
    // the measured frame.
    gl.glFinish();
}

void quadFrame(benchmark::State& state, const Gl* gl)
{
    for (auto _ : state)
        frame(*gl);
    // GL keeps an error flag until it is read, so one check outside the timed loop covers all the
    // frames.
    if (gl->glGetError() != GL_NO_ERROR)
        state.SkipWithError("a GL error: the wrapper would have logged");
    state.SetItemsProcessed(state.iterations());
}

void cheapCall(benchmark::State& state, const Gl* gl)
{
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            gl->glUniform1i(g_sampler, 0);
    state.SetItemsProcessed(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    if (!setUp())
    {
        std::fprintf(stderr, "gl_wrap_bench: no GL context on Mesa's software rasteriser\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BM_QuadFrame/direct", quadFrame, &g_direct)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_QuadFrame/wrapped", quadFrame, &g_wrapped)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    // No UseRealTime here: the call only sets a uniform and waits for no rasteriser thread, so the
    // default CPU time serves.
    benchmark::RegisterBenchmark("BM_CheapCall/direct", cheapCall, &g_direct)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("BM_CheapCall/wrapped", cheapCall, &g_wrapped)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    // Declared in main so that it is still alive while the benchmarks run.
    std::vector<char*> storage;
    if (!zybench::initInterleaved(argc, argv, storage))
        return 1;
    zybench::CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the results the reporter gathered during the run, so they come after it. The
    // names must match the registered ones exactly.
    reporter.printRatio("BM_QuadFrame/wrapped", "BM_QuadFrame/direct", 1.1);
    reporter.printRatio("BM_CheapCall/wrapped", "BM_CheapCall/direct");
    benchmark::Shutdown();
    return 0;
}
