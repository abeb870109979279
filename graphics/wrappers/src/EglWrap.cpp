// libEGL_wrap: the EGL 1.4 entry points, forwarded to the real EGL library.
#include <gfxwrap/Frame.hpp>

#include <communication/Logging.h>
#include <communication/Mutex.hpp>

#include <EGL/egl.h>

#include <atomic>

#ifndef ZY_WRAP_REAL_EGL
#define ZY_WRAP_REAL_EGL "libEGL.so.1"
#endif

// Result, name, parameters, arguments; in the order they are resolved.
#define EGL_ENTRIES(X)                                                                                                 \
    X(EGLint, eglGetError, (void), ())                                                                                 \
    X(EGLDisplay, eglGetDisplay, (EGLNativeDisplayType display_id), (display_id))                                      \
    X(EGLBoolean, eglInitialize, (EGLDisplay dpy, EGLint * major, EGLint * minor), (dpy, major, minor))                \
    X(EGLBoolean, eglTerminate, (EGLDisplay dpy), (dpy))                                                               \
    X(const char*, eglQueryString, (EGLDisplay dpy, EGLint name), (dpy, name))                                         \
    X(EGLBoolean, eglGetConfigs, (EGLDisplay dpy, EGLConfig * configs, EGLint config_size, EGLint * num_config),       \
      (dpy, configs, config_size, num_config))                                                                         \
    X(EGLBoolean, eglChooseConfig,                                                                                     \
      (EGLDisplay dpy, const EGLint* attrib_list, EGLConfig* configs, EGLint config_size, EGLint* num_config),         \
      (dpy, attrib_list, configs, config_size, num_config))                                                            \
    X(EGLBoolean, eglGetConfigAttrib, (EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint * value),            \
      (dpy, config, attribute, value))                                                                                 \
    X(EGLSurface, eglCreateWindowSurface,                                                                              \
      (EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win, const EGLint* attrib_list),                          \
      (dpy, config, win, attrib_list))                                                                                 \
    X(EGLSurface, eglCreatePbufferSurface, (EGLDisplay dpy, EGLConfig config, const EGLint* attrib_list),              \
      (dpy, config, attrib_list))                                                                                      \
    X(EGLSurface, eglCreatePixmapSurface,                                                                              \
      (EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap, const EGLint* attrib_list),                       \
      (dpy, config, pixmap, attrib_list))                                                                              \
    X(EGLBoolean, eglDestroySurface, (EGLDisplay dpy, EGLSurface surface), (dpy, surface))                             \
    X(EGLBoolean, eglQuerySurface, (EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint * value),             \
      (dpy, surface, attribute, value))                                                                                \
    X(EGLBoolean, eglBindAPI, (EGLenum api), (api))                                                                    \
    X(EGLenum, eglQueryAPI, (void), ())                                                                                \
    X(EGLBoolean, eglWaitClient, (void), ())                                                                           \
    X(EGLBoolean, eglReleaseThread, (void), ())                                                                        \
    X(EGLSurface, eglCreatePbufferFromClientBuffer,                                                                    \
      (EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer, EGLConfig config, const EGLint* attrib_list),          \
      (dpy, buftype, buffer, config, attrib_list))                                                                     \
    X(EGLBoolean, eglSurfaceAttrib, (EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value),              \
      (dpy, surface, attribute, value))                                                                                \
    X(EGLBoolean, eglBindTexImage, (EGLDisplay dpy, EGLSurface surface, EGLint buffer), (dpy, surface, buffer))        \
    X(EGLBoolean, eglReleaseTexImage, (EGLDisplay dpy, EGLSurface surface, EGLint buffer), (dpy, surface, buffer))     \
    X(EGLBoolean, eglSwapInterval, (EGLDisplay dpy, EGLint interval), (dpy, interval))                                 \
    X(EGLContext, eglCreateContext,                                                                                    \
      (EGLDisplay dpy, EGLConfig config, EGLContext share_context, const EGLint* attrib_list),                         \
      (dpy, config, share_context, attrib_list))                                                                       \
    X(EGLBoolean, eglDestroyContext, (EGLDisplay dpy, EGLContext ctx), (dpy, ctx))                                     \
    X(EGLBoolean, eglMakeCurrent, (EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx),                  \
      (dpy, draw, read, ctx))                                                                                          \
    X(EGLContext, eglGetCurrentContext, (void), ())                                                                    \
    X(EGLSurface, eglGetCurrentSurface, (EGLint readdraw), (readdraw))                                                 \
    X(EGLDisplay, eglGetCurrentDisplay, (void), ())                                                                    \
    X(EGLBoolean, eglQueryContext, (EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint * value),                 \
      (dpy, ctx, attribute, value))                                                                                    \
    X(EGLBoolean, eglWaitGL, (void), ())                                                                               \
    X(EGLBoolean, eglWaitNative, (EGLint engine), (engine))                                                            \
    X(EGLBoolean, eglSwapBuffers, (EGLDisplay dpy, EGLSurface surface), (dpy, surface))                                \
    X(EGLBoolean, eglCopyBuffers, (EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target),                    \
      (dpy, surface, target))                                                                                          \
    X(__eglMustCastToProperFunctionPointerType, eglGetProcAddress, (const char* procname), (procname))

namespace
{

gfxwrap::Frame g_frame("libEGL", "libEGL");
communication::Mutex g_swapLock;
std::atomic<bool> g_swapLogged{false};
std::atomic<bool> g_makeCurrentLogged{false};

struct Real
{
#define EGL_POINTER(ret, name, params, args) ret(*name) params = nullptr;
    EGL_ENTRIES(EGL_POINTER)
#undef EGL_POINTER
} g_real;

const gfxwrap::Entry g_entries[] = {
#define EGL_ENTRY(ret, name, params, args) {#name, reinterpret_cast<void**>(&g_real.name)},
    EGL_ENTRIES(EGL_ENTRY)
#undef EGL_ENTRY
};

// Load and unload, after the objects above are made and before they go.
struct Loader
{
    Loader()
    {
        g_frame.init(ZY_WRAP_REAL_EGL, g_entries, sizeof g_entries / sizeof g_entries[0], gfxwrap::InitStyle::BuildDate,
                     __DATE__, __TIME__);
    }

    ~Loader()
    {
        g_frame.destroy();
        g_frame.clearPid();
    }
} g_loader;

unsigned long pid()
{
    return g_frame.pid();
}

const char* pname()
{
    return g_frame.name();
}

} // namespace

// A guarded call to the real function, or the API's failure value when it
// was not resolved.
#define GUARD(name) gfxwrap::Frame::Guard guard_(g_frame, #name, __LINE__)
#define FORWARD(ret, name, args) (g_real.name ? g_real.name args : gfxwrap::failValue<ret>())

extern "C"
{

    EGLAPI EGLint EGLAPIENTRY eglGetError(void)
    {
        GUARD(eglGetError);
        return FORWARD(EGLint, eglGetError, ());
    }

    EGLAPI EGLDisplay EGLAPIENTRY eglGetDisplay(EGLNativeDisplayType display_id)
    {
        GUARD(eglGetDisplay);
        COMM_LOG("[libEGL] pid = %lu, tid = %d, eglGetDisplay", pid(), gfxwrap::threadId());
        const EGLDisplay d = FORWARD(EGLDisplay, eglGetDisplay, (display_id));
        if (d == EGL_NO_DISPLAY)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, ERROR: can not get display", pid(), pname());
        }
        return d;
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor)
    {
        GUARD(eglInitialize);
        return FORWARD(EGLBoolean, eglInitialize, (dpy, major, minor));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglTerminate(EGLDisplay dpy)
    {
        GUARD(eglTerminate);
        return FORWARD(EGLBoolean, eglTerminate, (dpy));
    }

    EGLAPI const char* EGLAPIENTRY eglQueryString(EGLDisplay dpy, EGLint name)
    {
        GUARD(eglQueryString);
        return FORWARD(const char*, eglQueryString, (dpy, name));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint config_size,
                                                EGLint* num_config)
    {
        GUARD(eglGetConfigs);
        const EGLBoolean ok = FORWARD(EGLBoolean, eglGetConfigs, (dpy, configs, config_size, num_config));
        if (!ok)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, ERROR: eglGetConfigs", pid(), pname());
        }
        else if (num_config)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, eglGetConfigs, config count = %d", pid(), pname(), *num_config);
        }
        return ok;
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglChooseConfig(EGLDisplay dpy, const EGLint* attrib_list, EGLConfig* configs,
                                                  EGLint config_size, EGLint* num_config)
    {
        GUARD(eglChooseConfig);
        COMM_LOG("[libEGL] pid = %lu, tid = %d, eglChooseConfig", pid(), gfxwrap::threadId());
        const EGLBoolean ok =
            FORWARD(EGLBoolean, eglChooseConfig, (dpy, attrib_list, configs, config_size, num_config));
        if (!ok)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, ERROR: eglChooseConfig", pid(), pname());
        }
        return ok;
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value)
    {
        GUARD(eglGetConfigAttrib);
        return FORWARD(EGLBoolean, eglGetConfigAttrib, (dpy, config, attribute, value));
    }

    EGLAPI EGLSurface EGLAPIENTRY eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                                         const EGLint* attrib_list)
    {
        GUARD(eglCreateWindowSurface);
        const int tid = gfxwrap::threadId();
        COMM_LOG("[libEGL] pid = %lu, tid = %d, eglCreateWindowSurface", pid(), tid);
        const EGLSurface s = FORWARD(EGLSurface, eglCreateWindowSurface, (dpy, config, win, attrib_list));
        if (s == EGL_NO_SURFACE)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, tid = %dERROR: can not create eglCreateWindowSurface", pid(), pname(),
                       tid);
        }
        return s;
    }

    EGLAPI EGLSurface EGLAPIENTRY eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attrib_list)
    {
        GUARD(eglCreatePbufferSurface);
        const int tid = gfxwrap::threadId();
        COMM_LOG("[libEGL] pid = %lu, tid = %d, eglCreatePbufferSurface", pid(), tid);
        const EGLSurface s = FORWARD(EGLSurface, eglCreatePbufferSurface, (dpy, config, attrib_list));
        if (s == EGL_NO_SURFACE)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, tid = %dERROR: can not create eglCreatePbufferSurface", pid(), pname(),
                       tid);
        }
        return s;
    }

    EGLAPI EGLSurface EGLAPIENTRY eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                                         const EGLint* attrib_list)
    {
        GUARD(eglCreatePixmapSurface);
        const int tid = gfxwrap::threadId();
        COMM_LOG("[libEGL] pid = %lu, tid = %d, eglCreatePixmapSurface", pid(), tid);
        const EGLSurface s = FORWARD(EGLSurface, eglCreatePixmapSurface, (dpy, config, pixmap, attrib_list));
        if (s == EGL_NO_SURFACE)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, tid = %dERROR: can not create eglCreatePixmapSurface", pid(), pname(),
                       tid);
        }
        return s;
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglDestroySurface(EGLDisplay dpy, EGLSurface surface)
    {
        GUARD(eglDestroySurface);
        COMM_LOG("[libEGL] pid = %lu, tid = %d, eglDestroySurface(%p)", pid(), gfxwrap::threadId(), surface);
        return FORWARD(EGLBoolean, eglDestroySurface, (dpy, surface));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value)
    {
        GUARD(eglQuerySurface);
        return FORWARD(EGLBoolean, eglQuerySurface, (dpy, surface, attribute, value));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglBindAPI(EGLenum api)
    {
        GUARD(eglBindAPI);
        return FORWARD(EGLBoolean, eglBindAPI, (api));
    }

    EGLAPI EGLenum EGLAPIENTRY eglQueryAPI(void)
    {
        GUARD(eglQueryAPI);
        return FORWARD(EGLenum, eglQueryAPI, ());
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglWaitClient(void)
    {
        GUARD(eglWaitClient);
        return FORWARD(EGLBoolean, eglWaitClient, ());
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglReleaseThread(void)
    {
        GUARD(eglReleaseThread);
        return FORWARD(EGLBoolean, eglReleaseThread, ());
    }

    // The one call without the collision guard.
    EGLAPI EGLSurface EGLAPIENTRY eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype,
                                                                   EGLClientBuffer buffer, EGLConfig config,
                                                                   const EGLint* attrib_list)
    {
        COMM_LOG("[libEGL] pid = %lu, eglCreatePbufferFromClientBuffer", pid());
        const EGLSurface s =
            FORWARD(EGLSurface, eglCreatePbufferFromClientBuffer, (dpy, buftype, buffer, config, attrib_list));
        if (s == EGL_NO_SURFACE)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, tid = %dERROR: can not create eglCreatePbufferFromClientBuffer", pid(),
                       pname(), gfxwrap::threadId());
        }
        return s;
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value)
    {
        GUARD(eglSurfaceAttrib);
        return FORWARD(EGLBoolean, eglSurfaceAttrib, (dpy, surface, attribute, value));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer)
    {
        GUARD(eglBindTexImage);
        return FORWARD(EGLBoolean, eglBindTexImage, (dpy, surface, buffer));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer)
    {
        GUARD(eglReleaseTexImage);
        return FORWARD(EGLBoolean, eglReleaseTexImage, (dpy, surface, buffer));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglSwapInterval(EGLDisplay dpy, EGLint interval)
    {
        GUARD(eglSwapInterval);
        return FORWARD(EGLBoolean, eglSwapInterval, (dpy, interval));
    }

    EGLAPI EGLContext EGLAPIENTRY eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share_context,
                                                   const EGLint* attrib_list)
    {
        GUARD(eglCreateContext);
        const int tid = gfxwrap::threadId();
        if (dpy == EGL_NO_DISPLAY)
        {
            COMM_ERROR("[libEGL] pid = %lu, tid = %d, ERROR: eglCreateContext with display = (null)", pid(), tid);
        }
        else if (config == nullptr)
        {
            COMM_ERROR("[libEGL] pid = %lu, tid = %d, ERROR: eglCreateContext with config id = (null)", pid(), tid);
        }
        else
        {
            EGLint id = 0;
            if (g_real.eglGetConfigAttrib)
            {
                g_real.eglGetConfigAttrib(dpy, config, EGL_CONFIG_ID, &id);
            }
            COMM_LOG("[libEGL] pid = %lu, tid = %d, eglCreateContext with config id = %d", pid(), tid, id);
        }
        return FORWARD(EGLContext, eglCreateContext, (dpy, config, share_context, attrib_list));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglDestroyContext(EGLDisplay dpy, EGLContext ctx)
    {
        GUARD(eglDestroyContext);
        COMM_LOG("[libEGL] pid = %lu, tid = %d, eglDestroyContext(%p)", pid(), gfxwrap::threadId(), ctx);
        return FORWARD(EGLBoolean, eglDestroyContext, (dpy, ctx));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx)
    {
        GUARD(eglMakeCurrent);
        const int tid = gfxwrap::threadId();
        if (dpy != EGL_NO_DISPLAY && !g_makeCurrentLogged.exchange(true, std::memory_order_relaxed))
        {
            COMM_LOG("[libEGL] pid = %lu, tid = %d, eglMakeCurrent(%p, %p, %p, %p) was called first time", pid(), tid,
                     dpy, draw, read, ctx);
        }
        const EGLBoolean ok = FORWARD(EGLBoolean, eglMakeCurrent, (dpy, draw, read, ctx));
        if (!ok)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, tid = %d, ERROR: eglMakeCurrent", pid(), pname(), tid);
        }
        return ok;
    }

    EGLAPI EGLContext EGLAPIENTRY eglGetCurrentContext(void)
    {
        GUARD(eglGetCurrentContext);
        return FORWARD(EGLContext, eglGetCurrentContext, ());
    }

    EGLAPI EGLSurface EGLAPIENTRY eglGetCurrentSurface(EGLint readdraw)
    {
        GUARD(eglGetCurrentSurface);
        return FORWARD(EGLSurface, eglGetCurrentSurface, (readdraw));
    }

    EGLAPI EGLDisplay EGLAPIENTRY eglGetCurrentDisplay(void)
    {
        GUARD(eglGetCurrentDisplay);
        return FORWARD(EGLDisplay, eglGetCurrentDisplay, ());
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint* value)
    {
        GUARD(eglQueryContext);
        return FORWARD(EGLBoolean, eglQueryContext, (dpy, ctx, attribute, value));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglWaitGL(void)
    {
        GUARD(eglWaitGL);
        return FORWARD(EGLBoolean, eglWaitGL, ());
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglWaitNative(EGLint engine)
    {
        GUARD(eglWaitNative);
        return FORWARD(EGLBoolean, eglWaitNative, (engine));
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglSwapBuffers(EGLDisplay dpy, EGLSurface surface)
    {
        GUARD(eglSwapBuffers);
        const int tid = gfxwrap::threadId();
        if (!g_swapLogged.exchange(true, std::memory_order_relaxed))
        {
            COMM_LOG("[libEGL] pid = %lu, tid = %d, eglSwapBuffers was called first time", pid(), tid);
        }
        g_swapLock.lock();
        const EGLBoolean ok = FORWARD(EGLBoolean, eglSwapBuffers, (dpy, surface));
        if (!ok)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, tid = %d, ERROR eglSwapBuffers(%p, %p)", pid(), pname(), tid, dpy,
                       surface);
        }
        g_swapLock.unlock();
        return ok;
    }

    EGLAPI EGLBoolean EGLAPIENTRY eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target)
    {
        GUARD(eglCopyBuffers);
        const EGLBoolean ok = FORWARD(EGLBoolean, eglCopyBuffers, (dpy, surface, target));
        if (!ok)
        {
            COMM_ERROR("[libEGL] pid = %lu:%s, ERROR: eglCopyBuffers", pid(), pname());
        }
        return ok;
    }

    EGLAPI __eglMustCastToProperFunctionPointerType EGLAPIENTRY eglGetProcAddress(const char* procname)
    {
        GUARD(eglGetProcAddress);
        return FORWARD(__eglMustCastToProperFunctionPointerType, eglGetProcAddress, (procname));
    }

    EGLAPI int EGL_frameThread(void)
    {
        return 0;
    }

} // extern "C"
