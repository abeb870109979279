// Draws a textured quad with OpenGL ES 2 into an OpenKODE window addressed by
// a numeric id and swaps until asked to quit or GL fails.
#include <EGL/egl.h>
#include <GLES2/gl2.h>
#include <KD/kd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{

// Written by the signal handler and polled by drawLoop. volatile sig_atomic_t makes the store
// legal inside a handler and forces a fresh read on each pass.
volatile sig_atomic_t g_quit = 0;

// Only sets the flag, because printf, EGL and GL calls are not async-signal-safe. The loop notices
// it the next time it tests its condition.
void onSignal(int)
{
    g_quit = 1;
}

// Positions reach clip space untransformed, with z = 0 and w = 1, so -1 to 1 on each axis spans
// the whole viewport. The attribute names must match the strings looked up in setUpShader.
const char* kVertexShader = "// Vertex position. Will be in range 0 to 1\n"
                            "attribute vec2 a_position;\n"
                            "attribute vec2 a_texCoords;\n"
                            "\n"
                            "// texture coordinates\n"
                            "varying mediump vec2 texout;\n"
                            "\n"
                            "void main()\n"
                            "{\n"
                            "    gl_Position.xy = a_position;\n"
                            "    gl_Position.zw = vec2(0.0, 1.0);\n"
                            "    texout = a_texCoords;\n"
                            "}\n";

// GLSL ES 1.00 gives fragment shaders no default float precision, so texout needs its explicit
// mediump. Its name and type must match the vertex shader's varying or linking fails.
const char* kFragmentShader = "uniform sampler2D u_tex;\n"
                              "\n"
                              "// texture coordinates\n"
                              "varying mediump vec2 texout;\n"
                              "\n"
                              "\n"
                              "void main()\n"
                              "{\n"
                              "   gl_FragColor = texture2D(u_tex, texout);\n"
                              "}\n";

// GL names and locations filled in by setUpShader and read on every frame. The locations start at
// -1, the value GL returns for a name it cannot find.
struct Shader
{
    GLuint program = 0;
    GLint texLoc = -1;
    GLint positionLoc = -1;
    GLint texCoordsLoc = -1;
    GLuint buffers[3] = {0, 0, 0}; // positions, texture coordinates, indices
};

// Everything the setup steps hand to one another and to drawFrame. Each step relies on the fields
// set by the ones before it, so their order in main matters.
struct State
{
    // Size in pixels of both the texture and the viewport, so one texel lands on one pixel. At
    // 256, row and column numbers run from 0 to 255 and just fit the colour bytes written by
    // setUpTexture.
    unsigned long width = 256;
    unsigned long height = 256;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    KDWindow* window = nullptr;
    EGLSurface surface = EGL_NO_SURFACE;
    Shader shader;
    // Heap copy of the texture image, kept after setup because drawFrame uploads it again each
    // frame; main frees it.
    unsigned char* pixels = nullptr;
    GLuint texture = 0;
};

bool setUpEgl(State& s)
{
    s.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (s.display == EGL_NO_DISPLAY)
    {
        printf("[KDDisplayTest] ERROR:%x can't get display ...\n", eglGetError());
        return false;
    }
    if (!eglInitialize(s.display, nullptr, nullptr))
    {
        printf("[KDDisplayTest] ERROR:%x can't init egl ...\n", eglGetError());
        return false;
    }
    EGLint count = 0;
    // A null array asks only for the number of configs, which sizes the allocation below.
    if (!eglGetConfigs(s.display, nullptr, 0, &count))
    {
        printf("[KDDisplayTest] ERROR:%x can't get configs\n", eglGetError());
        return false;
    }
    if (count <= 0)
    {
        printf("[KDDisplayTest] no configs found !\n");
        return false;
    }
    auto* configs = static_cast<EGLConfig*>(malloc(sizeof(EGLConfig) * size_t(count)));
    if (!configs)
    {
        printf("[KDDisplayTest] could not allocate memory for %d EGL configs\n", count);
        return false;
    }
    // The second call overwrites count with the number of entries really written, so the loop
    // below reads only filled ones.
    if (!eglGetConfigs(s.display, configs, count, &count))
    {
        printf("[KDDisplayTest] ERROR:%x can't get %d configs\n", eglGetError(), count);
        free(configs);
        return false;
    }
    // Takes the first config that fits, as the loop stops once s.config is set. The attributes
    // start at 0, so one that could not be queried fails the test instead of passing on leftover
    // data.
    for (EGLint i = 0; i < count && !s.config; ++i)
    {
        EGLint surface = 0, renderable = 0, r = 0, g = 0, b = 0, a = 0, id = 0;
        eglGetConfigAttrib(s.display, configs[i], EGL_SURFACE_TYPE, &surface);
        eglGetConfigAttrib(s.display, configs[i], EGL_RENDERABLE_TYPE, &renderable);
        eglGetConfigAttrib(s.display, configs[i], EGL_RED_SIZE, &r);
        eglGetConfigAttrib(s.display, configs[i], EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(s.display, configs[i], EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(s.display, configs[i], EGL_ALPHA_SIZE, &a);
        // Sizes are compared for equality: a 10-10-10-2 or 5-6-5 config is passed over even if it
        // could draw to a window with ES 2.
        if ((surface & EGL_WINDOW_BIT) && (renderable & EGL_OPENGL_ES2_BIT) && r == 8 && g == 8 && b == 8 && a == 8)
        {
            s.config = configs[i];
            eglGetConfigAttrib(s.display, configs[i], EGL_CONFIG_ID, &id);
            printf("[KDDisplayTest] choose config %d\n", id);
        }
    }
    free(configs);
    if (!s.config)
        printf("[KDDisplayTest] can't choose config\n");
    // Without this attribute EGL creates an ES 1 context, which has no shaders.
    const EGLint attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    s.context = eglCreateContext(s.display, s.config, EGL_NO_CONTEXT, attribs);
    if (s.context == EGL_NO_CONTEXT)
    {
        printf("[KDDisplayTest] can't create context ...\n");
        return false;
    }
    eglSwapInterval(s.display, 0);
    return true;
}

bool setUpWindow(State& s, int id)
{
    printf("[KDDisplayTest] create window ...\n");
    s.window = kdCreateWindow(s.display, s.config, nullptr);
    if (!s.window)
        return false;
    printf("[KDDisplayTest] set properties for addressing the window ...\n");
    char text[16];
    // The id is passed on as decimal text. The largest, 2147483647, takes 10 digits and a
    // terminator, so 16 bytes are enough.
    snprintf(text, sizeof text, "%d", id);
    kdSetWindowPropertycv(s.window, 1002, text);
    kdSetWindowPropertycv(s.window, KD_WINDOWPROPERTY_CAPTION, text);
    const KDint32 size[2] = {800, 480};
    kdSetWindowPropertyiv(s.window, KD_WINDOWPROPERTY_SIZE, size);
    printf("[KDDisplayTest] realize window ...\n");
    void* native = nullptr;
    // Realizing the window yields the native handle that eglCreateWindowSurface needs, so it has
    // to come before the surface is created. The properties above are set before this point.
    kdRealizeWindow(s.window, &native);
    printf("[KDDisplayTest] create surface for drawing ...\n");
    s.surface = eglCreateWindowSurface(s.display, s.config, reinterpret_cast<EGLNativeWindowType>(native), nullptr);
    if (s.surface == EGL_NO_SURFACE)
    {
        printf("[KDDisplayTest] 0x%x can't create surface for window\n", eglGetError());
        return false;
    }
    return true;
}

bool makeCurrent(State& s)
{
    // GL calls act on the current context, so this must succeed before any shader, buffer or
    // texture is created.
    if (!eglMakeCurrent(s.display, s.surface, s.surface, s.context))
    {
        printf("[KDDisplayTest:%d] EGL failed to make context/surface current :%x\n", 332, eglGetError());
        return false;
    }
    printf("[KDDisplayTest] eglMakeCurrent ok\n");
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_DITHER);
    glClearColor(0, 0, 1, 0);
    return true;
}

// Returns the shader name, or 0 on failure, which GL never uses for a real shader. The line
// argument is only printed in the error message.
GLuint compile(GLenum type, const char* source, int line)
{
    GLuint shader = glCreateShader(type);
    if (!shader || glGetError() != GL_NO_ERROR)
    {
        printf("[KDDisplayShader:%d] ERROR: can't create shader = 0x%x\n", 154, shader);
        return 0;
    }
    // The null length array tells GL that the source is a null-terminated string.
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok)
    {
        char log[1024] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        printf("[KDDisplayShader:%d] Error compiling shader:\n%s\n%s\n", line, log, source);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool glFailed(int line)
{
    GLenum e = glGetError();
    // glGetError also clears the flag it returns, so an error is reported once and does not show
    // up again in a later check.
    if (e == GL_NO_ERROR)
        return false;
    printf("[KDDisplayShader:%d] ERROR: gl error 0x%x occured", line, e);
    return true;
}

bool setUpShader(Shader& sh)
{
    sh.program = glCreateProgram();
    if (!sh.program)
    {
        printf("[KDDisplayShader:%d] ERROR: can't create program = 0x%x", 69, sh.program);
        return false;
    }
    GLuint vs = compile(GL_VERTEX_SHADER, kVertexShader, 115);
    // The fragment shader is not compiled when the vertex shader has failed, so only the first
    // error is printed.
    GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, kFragmentShader, 140) : 0;
    if (!vs || !fs)
        return false;
    glAttachShader(sh.program, vs);
    glAttachShader(sh.program, fs);
    glLinkProgram(sh.program);
    GLint ok = 0;
    glGetProgramiv(sh.program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        char log[1024] = {};
        glGetProgramInfoLog(sh.program, sizeof log, nullptr, log);
        printf("[KDDisplayShader:%d] ERROR: Error linking program: %s", 183, log);
        glDeleteProgram(sh.program);
        sh.program = 0;
        return false;
    }
    // The program stays current from here on; drawFrame relies on that and never selects it again.
    glUseProgram(sh.program);
    sh.texLoc = glGetUniformLocation(sh.program, "u_tex");
    sh.positionLoc = glGetAttribLocation(sh.program, "a_position");
    sh.texCoordsLoc = glGetAttribLocation(sh.program, "a_texCoords");
    // drawFrame casts the attribute locations to GLuint, where -1 would become a huge index, so a
    // missing one has to stop the setup here.
    if (sh.texLoc == -1 || sh.positionLoc == -1 || sh.texCoordsLoc == -1)
    {
        printf("[KDDisplayShader:%d] Could not get locations %d / %d %d\n", 215, sh.texLoc, sh.positionLoc,
               sh.texCoordsLoc);
        return false;
    }
    // Deleting an attached shader only marks it; GL keeps it until the program is deleted or the
    // shader is detached.
    glDeleteShader(vs);
    glDeleteShader(fs);
    if (glFailed(227))
        return false;
    // Corners run top left, bottom left, bottom right, top right. The texture coordinates follow
    // the same order, with (0, 0) at the top left, so the first row of pixels appears at the top.
    static const GLfloat positions[] = {-1, 1, -1, -1, 1, -1, 1, 1};
    static const GLfloat texCoords[] = {0, 0, 0, 1, 1, 1, 1, 0};
    static const GLushort indices[] = {0, 1, 2, 0, 2, 3};
    glGenBuffers(3, sh.buffers);
    glBindBuffer(GL_ARRAY_BUFFER, sh.buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, sh.buffers[1]);
    glBufferData(GL_ARRAY_BUFFER, sizeof texCoords, texCoords, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, sh.buffers[2]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
    return !glFailed(278);
}

bool setUpTexture(State& s)
{
    s.pixels = static_cast<unsigned char*>(malloc(s.width * s.height * 4));
    if (!s.pixels)
        return false;
    for (unsigned long i = 0; i < s.height; ++i)
        for (unsigned long j = 0; j < s.width; ++j)
        {
            // Four bytes per pixel, row by row. For i = 2 and j = 3 the offset is (2 * 256 + 3) *
            // 4 = 2060 and the bytes are 2, 3, 100, 2: red grows downwards, green to the right.
            unsigned char* p = s.pixels + (i * s.width + j) * 4;
            p[0] = static_cast<unsigned char>(i);
            p[1] = static_cast<unsigned char>(j);
            p[2] = 100;
            p[3] = static_cast<unsigned char>(i);
        }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glGenTextures(1, &s.texture);
    printf("[KDDisplayTest] %lux%lu texture %d created.\n", s.width, s.height, s.texture);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(s.width), GLsizei(s.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 s.pixels);
    // The default minifying filter reads mipmaps. Only level 0 is uploaded, so without this the
    // texture would be incomplete and sample as black.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GLenum e = glGetError();
    if (e != GL_NO_ERROR)
        printf("[KDDisplayTest:%d] ERROR: gl error 0x%x occured\n", 274, e);
    return true;
}

// The GL error after a group of calls ends the loop.
bool drawFailed(int line)
{
    GLenum e = glGetError();
    if (e == GL_NO_ERROR)
        return false;
    printf("[KDDisplayTest:%d] ERROR: gl error 0x%x occured\n", line, e);
    return true;
}

// Draws one frame and returns false at the first group of calls that leaves a GL error. It does
// not swap; drawLoop does that after a true result.
bool drawFrame(State& s)
{
    glViewport(0, 0, GLsizei(s.width), GLsizei(s.height));
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (drawFailed(362))
        return false;
    // Goes to the texture still bound from setUpTexture or from the previous frame, and replaces
    // its whole image.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, GLsizei(s.width), GLsizei(s.height), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 s.pixels);
    if (drawFailed(371))
        return false;
    glBindBuffer(GL_ARRAY_BUFFER, s.shader.buffers[0]);
    // The pointer call records the buffer bound at that moment, so each bind must come directly
    // before its own call. The stride of 8 is two 4-byte floats, and null means offset 0 in the
    // buffer.
    glVertexAttribPointer(GLuint(s.shader.positionLoc), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    if (drawFailed(379))
        return false;
    glBindBuffer(GL_ARRAY_BUFFER, s.shader.buffers[1]);
    glVertexAttribPointer(GLuint(s.shader.texCoordsLoc), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    if (drawFailed(388))
        return false;
    glEnableVertexAttribArray(GLuint(s.shader.positionLoc));
    glEnableVertexAttribArray(GLuint(s.shader.texCoordsLoc));
    if (drawFailed(396))
        return false;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    // The sampler takes the texture unit number, 0 for GL_TEXTURE0, not the texture's name.
    glUniform1i(s.shader.texLoc, 0);
    if (drawFailed(407))
        return false;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, s.shader.buffers[2]);
    // As a strip, the indices 0, 1, 2, 0, 2, 3 give the triangles 0-1-2, 1-2-0, 2-0-2 and 0-2-3.
    // The second repeats the first and the third has no area, so the first and last cover the
    // quad.
    glDrawElements(GL_TRIANGLE_STRIP, 6, GL_UNSIGNED_SHORT, nullptr);
    return !drawFailed(427);
}

void drawLoop(State& s)
{
    printf("[KDDisplayTest] draw ...\n");
    fflush(stdout);
    while (!g_quit)
    {
        if (!drawFrame(s))
            break;
        if (!eglSwapBuffers(s.display, s.surface))
            printf("[KDDisplayTest:%d] ERROR: eglSwapBuffers eglError: %d", 441, eglGetError());
        fflush(stdout);
        // The timeout is in nanoseconds, so this waits up to 20 ms. It paces the loop and bounds
        // how long a quiet loop takes to see g_quit.
        const KDEvent* ev = kdWaitEvent(20000000);
        if (ev && ev->type == KD_EVENT_QUIT)
            break;
        // A null event is normal when the wait timed out, and the next frame follows. Any other
        // reason ends the loop, while events other than quit are ignored.
        if (!ev && kdGetError() != KD_ETIMEDOUT)
            break;
    }
}

// A decimal id; false for anything else.
bool parseId(const char* text, int& id)
{
    if (!*text)
        return false;
    // strtol sets errno only on overflow and never clears it, so an old ERANGE would otherwise
    // reject a valid id.
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 10);
    // "12a" fails because end stops at the a. " 12" and "+12" would pass strtol, so the first
    // character must be a digit. The upper bound keeps the value within int where long is wider.
    if (*end || errno == ERANGE || v < 0 || v > 0x7fffffff || !(text[0] >= '0' && text[0] <= '9'))
        return false;
    id = int(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Used when no id is given. It equals 268435472 in decimal, the form in which an argument has
    // to be written.
    int id = 0x10000010;
    if (argc > 1 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help")))
    {
        printf("usage: kd-quadtest [id]\n");
        return 0;
    }
    if (argc > 2)
    {
        printf("kd-quadtest: one id at most\nusage: kd-quadtest [id]\n");
        return 2;
    }
    if (argc == 2 && !parseId(argv[1], id))
    {
        printf("kd-quadtest: '%s' is not a decimal window id\nusage: kd-quadtest [id]\n", argv[1]);
        return 2;
    }
    // Zero initialisation leaves the flags and the signal mask empty.
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    printf("[KDDisplayTest] start %d, id = %d = 0x%x\n", int(getpid()), id, id);
    fflush(stdout);
    // Static: EGL and the window stay for the process exit.
    static State s;
    // The && chain stops at the first step that fails, so drawing starts only with a current
    // context, a linked program and a filled pixel buffer.
    if (setUpEgl(s) && setUpWindow(s, id) && makeCurrent(s) && setUpShader(s.shader) && setUpTexture(s))
        drawLoop(s);
    // Still null if setup ended before setUpTexture, and free accepts null.
    free(s.pixels);
    fflush(stdout);
    return 0;
}
