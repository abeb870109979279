// A test GL library: counts calls and answers an error code the test sets;
// only the entry points the tests reach.
#include "Standin.hpp"

#include <GLES2/gl2.h>

namespace
{
standin::Control g_control;
GLenum g_error = GL_NO_ERROR;
} // namespace

STANDIN_CONTROL(standinGles, g_control)

extern "C"
{
    void standinGlesSetError(GLenum code)
    {
        std::lock_guard<std::mutex> g(g_control.lock);
        g_error = code;
    }
    GLenum glGetError(void)
    {
        g_control.count("glGetError");
        std::lock_guard<std::mutex> g(g_control.lock);
        const GLenum e = g_error;
        g_error = GL_NO_ERROR;
        return e;
    }
    void glShaderSource(GLuint, GLsizei, const GLchar* const*, const GLint*)
    {
        g_control.count("glShaderSource");
    }
    void glClear(GLbitfield)
    {
        g_control.count("glClear");
    }
}
