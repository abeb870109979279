// libGLESv2_wrap: the OpenGL ES 2.0 entry points, forwarded to the real
// library. The GL errors read after each call wait in a queue of their own,
// so the application's glGetError still sees them.
#include <gfxwrap/Frame.hpp>

#include <communication/Logging.h>

#include <GLES2/gl2.h>

#include <cstdlib>

#ifndef ZY_WRAP_REAL_GLES
#define ZY_WRAP_REAL_GLES "libGLESv2.so.2"
#endif

namespace
{

gfxwrap::Frame g_frame("libGLESv2", "libGLES");

struct Real
{
#define GL_WRAP(ret, name, params, args) ret(GL_APIENTRY* name) params = nullptr;
#define GL_WRAP_OWN GL_WRAP
#include "GlEntries.inc"
#undef GL_WRAP
#undef GL_WRAP_OWN
} g_real;

const gfxwrap::Entry g_entries[] = {
#define GL_WRAP(ret, name, params, args) {#name, reinterpret_cast<void**>(&g_real.name)},
#define GL_WRAP_OWN GL_WRAP
#include "GlEntries.inc"
#undef GL_WRAP
#undef GL_WRAP_OWN
};

// Newest at 0, oldest at count - 1. One GL thread per context: plain memory.
constexpr unsigned kQueued = 32;
GLenum g_errors[kQueued];
unsigned g_errorCount = 0;

// Load and unload, after the objects above are made and before they go.
struct Loader
{
    Loader()
    {
        g_frame.init(ZY_WRAP_REAL_GLES, g_entries, sizeof g_entries / sizeof g_entries[0], gfxwrap::InitStyle::Gles);
    }
} g_loader;

// True when the real GL error state was clear; otherwise its code is queued
// and logged.
bool errorCheck(const char* name)
{
    if (!g_real.glGetError)
    {
        return true;
    }
    const GLenum code = g_real.glGetError();
    if (code == GL_NO_ERROR)
    {
        return true;
    }
    const unsigned keep = g_errorCount < kQueued ? g_errorCount : kQueued - 1;
    for (unsigned i = keep; i > 0; --i)
    {
        g_errors[i] = g_errors[i - 1];
    }
    g_errors[0] = code;
    g_errorCount = keep + 1;
    COMM_LOG("[libGLESv2] pid = %lu:%s ERROR %d=%x occured in %s", g_frame.pid(), g_frame.name(),
             static_cast<int>(code), code, name);
    return false;
}

// The real call, then the error check; the real result unchanged.
template <typename R, typename F> inline R checked(const char* name, F call)
{
    if constexpr (std::is_void_v<R>)
    {
        call();
        errorCheck(name);
    }
    else
    {
        const R result = call();
        errorCheck(name);
        return result;
    }
}

// The checks of the uniform array calls; the real call is made anyway.
void checkUniform(const char* name, GLsizei count, const void* value)
{
    if (count > 256)
    {
        COMM_ERROR("[libGLESv2] pid = %lu: ERROR: %s count %u", g_frame.pid(), name, static_cast<unsigned>(count));
    }
    if (!value)
    {
        COMM_ERROR("[libGLESv2] pid = %lu: ERROR: %s value is null", g_frame.pid(), name);
    }
}

} // namespace

#define GUARD(name) gfxwrap::Frame::Guard guard_(g_frame, #name, __COUNTER__)

extern "C"
{

#define GL_WRAP(ret, name, params, args)                                                                               \
    GL_APICALL ret GL_APIENTRY name params                                                                             \
    {                                                                                                                  \
        GUARD(name);                                                                                                   \
        if (!g_real.name)                                                                                              \
            return gfxwrap::failValue<ret>();                                                                          \
        return checked<ret>(#name, [&] { return g_real.name args; });                                                  \
    }
#define GL_WRAP_OWN(ret, name, params, args)
#include "GlEntries.inc"
#undef GL_WRAP
#undef GL_WRAP_OWN

    GL_APICALL GLenum GL_APIENTRY glGetError(void)
    {
        GUARD(glGetError);
        if (g_errorCount > 0)
        {
            --g_errorCount;
            return g_errors[g_errorCount];
        }
        return g_real.glGetError ? g_real.glGetError() : GL_NO_ERROR;
    }

    GL_APICALL void GL_APIENTRY glBlendEquation(GLenum mode)
    {
        if (g_real.glBlendEquation)
        {
            checked<void>("glBlendEquation", [&] { g_real.glBlendEquation(mode); });
        }
    }

    GL_APICALL void GL_APIENTRY glBlendEquationSeparate(GLenum modeRGB, GLenum modeAlpha)
    {
        if (g_real.glBlendEquationSeparate)
        {
            checked<void>("glBlendEquationSeparate", [&] { g_real.glBlendEquationSeparate(modeRGB, modeAlpha); });
        }
    }

    GL_APICALL void GL_APIENTRY glCompileShader(GLuint shader)
    {
        GUARD(glCompileShader);
        if (!g_real.glCompileShader)
        {
            return;
        }
        g_real.glCompileShader(shader);
        GLint status = GL_TRUE;
        if (g_real.glGetShaderiv)
        {
            g_real.glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        }
        if (!status && g_real.glGetShaderInfoLog)
        {
            GLint length = 0;
            g_real.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
            char* text = length > 1 ? static_cast<char*>(malloc(static_cast<size_t>(length))) : nullptr;
            if (text)
            {
                GLsizei got = 0;
                g_real.glGetShaderInfoLog(shader, length, &got, text);
                text[got < length ? got : length - 1] = '\0';
                COMM_ERROR("[libGLESv2] pid = %lu:%s ERROR compiling shader %d:\n%s", g_frame.pid(), g_frame.name(),
                           static_cast<int>(shader), text);
                free(text);
            }
        }
        errorCheck("glCompileShader");
    }

    GL_APICALL void GL_APIENTRY glShaderSource(GLuint shader, GLsizei count, const GLchar* const* string,
                                               const GLint* length)
    {
        GUARD(glShaderSource);
        if (count == 0)
        {
            COMM_ERROR("[libGLESv2] pid = %lu:%s ERROR: glShaderSource: count is 0 => exit", g_frame.pid(),
                       g_frame.name());
            return;
        }
        if (g_real.glShaderSource)
        {
            checked<void>("glShaderSource", [&] { g_real.glShaderSource(shader, count, string, length); });
        }
    }

#define GL_UNIFORM_ARRAY(name, params, args, count, value)                                                             \
    GL_APICALL void GL_APIENTRY name params                                                                            \
    {                                                                                                                  \
        GUARD(name);                                                                                                   \
        checkUniform(#name, count, value);                                                                             \
        if (g_real.name)                                                                                               \
            checked<void>(#name, [&] { g_real.name args; });                                                           \
    }
    GL_UNIFORM_ARRAY(glUniform4fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value),
                     count, value)
    GL_UNIFORM_ARRAY(glUniform4iv, (GLint location, GLsizei count, const GLint* value), (location, count, value), count,
                     value)
    GL_UNIFORM_ARRAY(glUniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
                     (location, count, transpose, value), count, value)
    GL_UNIFORM_ARRAY(glUniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
                     (location, count, transpose, value), count, value)
    GL_UNIFORM_ARRAY(glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),
                     (location, count, transpose, value), count, value)
#undef GL_UNIFORM_ARRAY

    GL_APICALL void GL_APIENTRY glFramebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbuffertarget,
                                                          GLuint renderbuffer)
    {
        GUARD(glFramebufferRenderbuffer);
        if (!g_real.glFramebufferRenderbuffer)
        {
            return;
        }
        g_real.glFramebufferRenderbuffer(target, attachment, renderbuffertarget, renderbuffer);
        if (!errorCheck("glFramebufferRenderbuffer"))
        {
            COMM_ERROR("[libGLESv2] pid = %lu:%s ERROR: glFramebufferRenderbuffer: target = %d, attachment = %d, "
                       "renderbuffertarget = %d, renderbuffer = %d",
                       g_frame.pid(), g_frame.name(), static_cast<int>(target), static_cast<int>(attachment),
                       static_cast<int>(renderbuffertarget), static_cast<int>(renderbuffer));
        }
    }

    GL_APICALL void GL_APIENTRY glFramebufferTexture2D(GLenum target, GLenum attachment, GLenum textarget,
                                                       GLuint texture, GLint level)
    {
        GUARD(glFramebufferTexture2D);
        if (!g_real.glFramebufferTexture2D)
        {
            return;
        }
        g_real.glFramebufferTexture2D(target, attachment, textarget, texture, level);
        if (!errorCheck("glFramebufferTexture2D"))
        {
            COMM_ERROR("[libGLESv2] pid = %lu:%s ERROR: glFramebufferTexture2D: target = %d, attachment = %d, "
                       "textarget = %d, texture = %d, level = %d",
                       g_frame.pid(), g_frame.name(), static_cast<int>(target), static_cast<int>(attachment),
                       static_cast<int>(textarget), static_cast<int>(texture), static_cast<int>(level));
        }
    }

} // extern "C"
