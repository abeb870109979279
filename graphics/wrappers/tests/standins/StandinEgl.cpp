// A test EGL: handles that are plain numbers, results the test chooses, a
// barrier in eglGetDisplay and a count of overlapping swaps. eglCopyBuffers
// is missing on purpose.
#include "Standin.hpp"

#include <EGL/egl.h>

#include <sched.h>

namespace
{
standin::Control g_control;

template <typename T> T ok(const char* name, T good, T bad)
{
    g_control.count(name);
    std::lock_guard<std::mutex> g(g_control.lock);
    return g_control.fail ? bad : good;
}

EGLDisplay const kDisplay = reinterpret_cast<EGLDisplay>(0x10);
EGLSurface const kSurface = reinterpret_cast<EGLSurface>(0x20);
EGLContext const kContext = reinterpret_cast<EGLContext>(0x30);
} // namespace

STANDIN_CONTROL(standinEgl, g_control)

extern "C"
{
    EGLint eglGetError(void)
    {
        return ok<EGLint>("eglGetError", EGL_SUCCESS, EGL_BAD_ACCESS);
    }
    EGLDisplay eglGetDisplay(EGLNativeDisplayType)
    {
        g_control.barrier();
        return ok("eglGetDisplay", kDisplay, EGL_NO_DISPLAY);
    }
    EGLBoolean eglInitialize(EGLDisplay, EGLint*, EGLint*)
    {
        return ok<EGLBoolean>("eglInitialize", 1, 0);
    }
    EGLBoolean eglTerminate(EGLDisplay)
    {
        return ok<EGLBoolean>("eglTerminate", 1, 0);
    }
    const char* eglQueryString(EGLDisplay, EGLint)
    {
        return ok<const char*>("eglQueryString", "standin", nullptr);
    }
    EGLBoolean eglGetConfigs(EGLDisplay, EGLConfig*, EGLint, EGLint* n)
    {
        if (n)
            *n = 3;
        return ok<EGLBoolean>("eglGetConfigs", 1, 0);
    }
    EGLBoolean eglChooseConfig(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*)
    {
        return ok<EGLBoolean>("eglChooseConfig", 1, 0);
    }
    EGLBoolean eglGetConfigAttrib(EGLDisplay, EGLConfig, EGLint attribute, EGLint* value)
    {
        if (value && attribute == EGL_CONFIG_ID)
            *value = 7;
        return ok<EGLBoolean>("eglGetConfigAttrib", 1, 0);
    }
    EGLSurface eglCreateWindowSurface(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*)
    {
        return ok("eglCreateWindowSurface", kSurface, EGL_NO_SURFACE);
    }
    EGLSurface eglCreatePbufferSurface(EGLDisplay, EGLConfig, const EGLint*)
    {
        return ok("eglCreatePbufferSurface", kSurface, EGL_NO_SURFACE);
    }
    EGLSurface eglCreatePixmapSurface(EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint*)
    {
        return ok("eglCreatePixmapSurface", kSurface, EGL_NO_SURFACE);
    }
    EGLBoolean eglDestroySurface(EGLDisplay, EGLSurface)
    {
        return ok<EGLBoolean>("eglDestroySurface", 1, 0);
    }
    EGLBoolean eglQuerySurface(EGLDisplay, EGLSurface, EGLint, EGLint*)
    {
        return ok<EGLBoolean>("eglQuerySurface", 1, 0);
    }
    EGLBoolean eglBindAPI(EGLenum)
    {
        return ok<EGLBoolean>("eglBindAPI", 1, 0);
    }
    EGLenum eglQueryAPI(void)
    {
        return ok<EGLenum>("eglQueryAPI", EGL_OPENGL_ES_API, 0);
    }
    EGLBoolean eglWaitClient(void)
    {
        return ok<EGLBoolean>("eglWaitClient", 1, 0);
    }
    EGLBoolean eglReleaseThread(void)
    {
        return ok<EGLBoolean>("eglReleaseThread", 1, 0);
    }
    EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*)
    {
        return ok("eglCreatePbufferFromClientBuffer", kSurface, EGL_NO_SURFACE);
    }
    EGLBoolean eglSurfaceAttrib(EGLDisplay, EGLSurface, EGLint, EGLint)
    {
        return ok<EGLBoolean>("eglSurfaceAttrib", 1, 0);
    }
    EGLBoolean eglBindTexImage(EGLDisplay, EGLSurface, EGLint)
    {
        return ok<EGLBoolean>("eglBindTexImage", 1, 0);
    }
    EGLBoolean eglReleaseTexImage(EGLDisplay, EGLSurface, EGLint)
    {
        return ok<EGLBoolean>("eglReleaseTexImage", 1, 0);
    }
    EGLBoolean eglSwapInterval(EGLDisplay, EGLint)
    {
        return ok<EGLBoolean>("eglSwapInterval", 1, 0);
    }
    EGLContext eglCreateContext(EGLDisplay, EGLConfig, EGLContext, const EGLint*)
    {
        return ok("eglCreateContext", kContext, EGL_NO_CONTEXT);
    }
    EGLBoolean eglDestroyContext(EGLDisplay, EGLContext)
    {
        return ok<EGLBoolean>("eglDestroyContext", 1, 0);
    }
    EGLBoolean eglMakeCurrent(EGLDisplay, EGLSurface, EGLSurface, EGLContext)
    {
        return ok<EGLBoolean>("eglMakeCurrent", 1, 0);
    }
    EGLContext eglGetCurrentContext(void)
    {
        return ok("eglGetCurrentContext", kContext, EGL_NO_CONTEXT);
    }
    EGLSurface eglGetCurrentSurface(EGLint)
    {
        return ok("eglGetCurrentSurface", kSurface, EGL_NO_SURFACE);
    }
    EGLDisplay eglGetCurrentDisplay(void)
    {
        return ok("eglGetCurrentDisplay", kDisplay, EGL_NO_DISPLAY);
    }
    EGLBoolean eglQueryContext(EGLDisplay, EGLContext, EGLint, EGLint*)
    {
        return ok<EGLBoolean>("eglQueryContext", 1, 0);
    }
    EGLBoolean eglWaitGL(void)
    {
        return ok<EGLBoolean>("eglWaitGL", 1, 0);
    }
    EGLBoolean eglWaitNative(EGLint)
    {
        return ok<EGLBoolean>("eglWaitNative", 1, 0);
    }
    // Stays inside for a while, so that two unserialised swaps overlap.
    EGLBoolean eglSwapBuffers(EGLDisplay, EGLSurface)
    {
        {
            std::lock_guard<std::mutex> g(g_control.lock);
            ++g_control.inside;
            if (g_control.inside > g_control.maxInside)
                g_control.maxInside = g_control.inside;
        }
        for (int i = 0; i < 20; ++i)
            sched_yield();
        {
            std::lock_guard<std::mutex> g(g_control.lock);
            --g_control.inside;
        }
        return ok<EGLBoolean>("eglSwapBuffers", 1, 0);
    }
    __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char*)
    {
        g_control.count("eglGetProcAddress");
        return nullptr;
    }
}
