// The EGL of screen windows. Every call goes to Mesa's EGL; only native
// screen windows are handled here: a window surface is a pbuffer of the
// window's buffer size whose swap reads the frame back into the window's next
// render buffer and posts it.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <screen/screen.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#ifndef EGL_PLATFORM_SURFACELESS_MESA
// Exports the EGL entry points under their standard names and forwards them to an EGL library
// loaded at run time, adding what drawing on screen windows needs. eglCreateWindowSurface records
// the surface it makes with its window in g_windows; eglSwapBuffers looks the surface up there,
// and one it does not find gets Mesa's own swap. Config requests and answers are translated
// between window and pbuffer bits, so a caller asks for window configs as usual. g_mutex guards
// the table, while errors raised here wait per thread in t_error until eglGetError collects them.
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif
#ifndef GL_RGBA
// Only EGL headers are included, so the GL values that the swap passes to glPixelStorei and
// glReadPixels are spelled out.
#define GL_RGBA 0x1908
#define GL_UNSIGNED_BYTE 0x1401
#define GL_PACK_ALIGNMENT 0x0D05
#endif

namespace
{

// The lambda initialises a function static, so the library is loaded once even when several
// threads make their first call together. A failed load is kept too: later calls get the same null
// without another try.
void* mesa()
{
    static void* handle = []
    {
        // RTLD_LOCAL keeps Mesa's symbols out of the global scope. They have the same names as the
        // functions exported here and are meant to be reached only through dlsym on this handle.
        void* h = dlopen(ZY_MESA_EGL, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            fprintf(stderr, "screen_egl: cannot load %s: %s\n", ZY_MESA_EGL, dlerror());
        return h;
    }();
    return handle;
}

// Looks up one of Mesa's functions and gives it the caller's pointer type. It never returns null:
// a missing library or symbol ends the process, so the forwarding functions call the result
// unchecked.
template <typename F> F real(const char* name)
{
    void* h = mesa();
    if (!h)
        abort();
    void* f = dlsym(h, name);
    if (!f)
    {
        fprintf(stderr, "screen_egl: Mesa's EGL has no %s\n", name);
        abort();
    }
    return reinterpret_cast<F>(f);
}

// Declares r_name as a static of the calling function, with the type taken from the EGL header's
// own declaration. The lookup thus runs once per function, at its first use, and not when the
// library is loaded.
#define REAL(name) static const auto r_##name = real<decltype(&name)>(#name)

// What a swap needs to know of a window surface. The size is the one read at creation, and the
// window handle is borrowed: nothing here destroys it.
struct WindowSurface
{
    screen_window_t window;
    int width;
    int height;
    int next; // render buffer the next swap fills
};

std::mutex g_mutex;
// Keyed by the handle Mesa returned for the pbuffer. Surfaces made by the other create calls are
// not entered, and that absence is what tells them apart in eglSwapBuffers.
std::map<EGLSurface, WindowSurface> g_windows;
// Per thread, as EGL's error state is: a failure on one thread must not show up in another
// thread's eglGetError.
thread_local EGLint t_error = EGL_SUCCESS;

// Copies the entry out under the lock, so the caller can do slow work on it without holding
// g_mutex. The copy can go stale meanwhile, which is why eglSwapBuffers looks the surface up again
// before it stores next.
bool findWindow(EGLSurface s, WindowSurface& out)
{
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = g_windows.find(s);
    if (it == g_windows.end())
        return false;
    out = it->second;
    return true;
}

// Window bits of a config request become pbuffer bits, Mesa's surface here.
std::vector<EGLint> asPbuffer(const EGLint* attribs)
{
    std::vector<EGLint> out;
    // The list is attribute and value pairs up to EGL_NONE. A null list skips the loop and gives
    // the terminator alone.
    for (const EGLint* a = attribs; a && *a != EGL_NONE; a += 2)
    {
        EGLint v = a[1];
        // EGL_DONT_CARE is -1 and so has the window bit set; without its own test it would be
        // rewritten into a mask of real bits. A request for window and pbuffer, 4 | 1, becomes 1,
        // and a window-only 4 becomes 1 as well.
        if (a[0] == EGL_SURFACE_TYPE && v != EGL_DONT_CARE && (v & EGL_WINDOW_BIT))
            v = (v & ~EGL_WINDOW_BIT) | EGL_PBUFFER_BIT;
        out.push_back(a[0]);
        out.push_back(v);
    }
    out.push_back(EGL_NONE);
    return out;
}

using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
using PixelStorei = void (*)(unsigned, int);

} // namespace

// C linkage keeps the exported names plain, which eglGetProcAddress below also relies on when it
// passes a caller's string to dlsym.
extern "C"
{

    EGLint eglGetError(void)
    {
        REAL(eglGetError);
        // Both error states are read and reset by one call, so neither is left to surface later.
        // An error raised here wins over Mesa's.
        EGLint mine = t_error;
        t_error = EGL_SUCCESS;
        EGLint theirs = r_eglGetError();
        return mine != EGL_SUCCESS ? mine : theirs;
    }

    EGLDisplay eglGetDisplay(EGLNativeDisplayType display_id)
    {
        if (display_id == EGL_DEFAULT_DISPLAY)
        {
            // The surfaceless platform needs no window system, which suits surfaces that are only
            // ever pbuffers. If Mesa does not offer the extension call, control falls through to
            // the ordinary eglGetDisplay below.
            REAL(eglGetProcAddress);
            auto platform =
                reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(r_eglGetProcAddress("eglGetPlatformDisplayEXT"));
            if (platform)
                return platform(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        }
        REAL(eglGetDisplay);
        return r_eglGetDisplay(display_id);
    }

    EGLBoolean eglInitialize(EGLDisplay dpy, EGLint* major, EGLint* minor)
    {
        REAL(eglInitialize);
        return r_eglInitialize(dpy, major, minor);
    }

    EGLBoolean eglTerminate(EGLDisplay dpy)
    {
        REAL(eglTerminate);
        return r_eglTerminate(dpy);
    }

    const char* eglQueryString(EGLDisplay dpy, EGLint name)
    {
        REAL(eglQueryString);
        return r_eglQueryString(dpy, name);
    }

    EGLBoolean eglGetConfigs(EGLDisplay dpy, EGLConfig* configs, EGLint config_size, EGLint* num_config)
    {
        REAL(eglGetConfigs);
        return r_eglGetConfigs(dpy, configs, config_size, num_config);
    }

    EGLBoolean eglChooseConfig(EGLDisplay dpy, const EGLint* attrib_list, EGLConfig* configs, EGLint config_size,
                               EGLint* num_config)
    {
        REAL(eglChooseConfig);
        // The translated list has to outlive the call below, since Mesa reads it through data().
        const std::vector<EGLint> attribs = asPbuffer(attrib_list);
        return r_eglChooseConfig(dpy, attribs.data(), configs, config_size, num_config);
    }

    EGLBoolean eglGetConfigAttrib(EGLDisplay dpy, EGLConfig config, EGLint attribute, EGLint* value)
    {
        REAL(eglGetConfigAttrib);
        EGLBoolean ok = r_eglGetConfigAttrib(dpy, config, attribute, value);
        // The reverse of asPbuffer: a config that can do pbuffers is reported as fit for windows
        // too, so 1 becomes 5. The value is touched only after success, because a failed query
        // need not have written it.
        if (ok && attribute == EGL_SURFACE_TYPE && (*value & EGL_PBUFFER_BIT))
            *value |= EGL_WINDOW_BIT;
        return ok;
    }

    EGLSurface eglCreateWindowSurface(EGLDisplay dpy, EGLConfig config, EGLNativeWindowType win,
                                      const EGLint* attrib_list)
    {
        (void)attrib_list;
        auto window = reinterpret_cast<screen_window_t>(win);
        int size[2] = {0, 0};
        // Null is tested before the window is queried. A failed query and an empty size end in the
        // same error, and no pbuffer has been made by then, so there is nothing to undo.
        if (!window || screen_get_window_property_iv(window, SCREEN_PROPERTY_BUFFER_SIZE, size) != 0 || size[0] <= 0 ||
            size[1] <= 0)
        {
            t_error = EGL_BAD_NATIVE_WINDOW;
            return EGL_NO_SURFACE;
        }
        REAL(eglCreatePbufferSurface);
        const EGLint attribs[] = {EGL_WIDTH, size[0], EGL_HEIGHT, size[1], EGL_NONE};
        EGLSurface s = r_eglCreatePbufferSurface(dpy, config, attribs);
        // When Mesa refuses the pbuffer nothing is recorded, and the reason stays in Mesa's error
        // state, where eglGetError finds it.
        if (s != EGL_NO_SURFACE)
        {
            std::lock_guard<std::mutex> g(g_mutex);
            g_windows[s] = WindowSurface{window, size[0], size[1], 0};
        }
        return s;
    }

    EGLSurface eglCreatePbufferSurface(EGLDisplay dpy, EGLConfig config, const EGLint* attrib_list)
    {
        REAL(eglCreatePbufferSurface);
        return r_eglCreatePbufferSurface(dpy, config, attrib_list);
    }

    EGLSurface eglCreatePixmapSurface(EGLDisplay dpy, EGLConfig config, EGLNativePixmapType pixmap,
                                      const EGLint* attrib_list)
    {
        REAL(eglCreatePixmapSurface);
        return r_eglCreatePixmapSurface(dpy, config, pixmap, attrib_list);
    }

    EGLBoolean eglDestroySurface(EGLDisplay dpy, EGLSurface surface)
    {
        REAL(eglDestroySurface);
        EGLBoolean ok = r_eglDestroySurface(dpy, surface);
        // The entry goes only once Mesa has accepted the destroy; after a refusal the surface can
        // still be swapped as a window. Erasing a surface that was never entered does nothing.
        if (ok)
        {
            std::lock_guard<std::mutex> g(g_mutex);
            g_windows.erase(surface);
        }
        return ok;
    }

    EGLBoolean eglQuerySurface(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint* value)
    {
        REAL(eglQuerySurface);
        return r_eglQuerySurface(dpy, surface, attribute, value);
    }

    EGLBoolean eglBindAPI(EGLenum api)
    {
        REAL(eglBindAPI);
        return r_eglBindAPI(api);
    }

    EGLenum eglQueryAPI(void)
    {
        REAL(eglQueryAPI);
        return r_eglQueryAPI();
    }

    EGLBoolean eglWaitClient(void)
    {
        REAL(eglWaitClient);
        return r_eglWaitClient();
    }

    EGLBoolean eglReleaseThread(void)
    {
        REAL(eglReleaseThread);
        return r_eglReleaseThread();
    }

    EGLSurface eglCreatePbufferFromClientBuffer(EGLDisplay dpy, EGLenum buftype, EGLClientBuffer buffer,
                                                EGLConfig config, const EGLint* attrib_list)
    {
        REAL(eglCreatePbufferFromClientBuffer);
        return r_eglCreatePbufferFromClientBuffer(dpy, buftype, buffer, config, attrib_list);
    }

    EGLBoolean eglSurfaceAttrib(EGLDisplay dpy, EGLSurface surface, EGLint attribute, EGLint value)
    {
        REAL(eglSurfaceAttrib);
        return r_eglSurfaceAttrib(dpy, surface, attribute, value);
    }

    EGLBoolean eglBindTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer)
    {
        REAL(eglBindTexImage);
        return r_eglBindTexImage(dpy, surface, buffer);
    }

    EGLBoolean eglReleaseTexImage(EGLDisplay dpy, EGLSurface surface, EGLint buffer)
    {
        REAL(eglReleaseTexImage);
        return r_eglReleaseTexImage(dpy, surface, buffer);
    }

    EGLBoolean eglSwapInterval(EGLDisplay dpy, EGLint interval)
    {
        REAL(eglSwapInterval);
        return r_eglSwapInterval(dpy, interval);
    }

    EGLContext eglCreateContext(EGLDisplay dpy, EGLConfig config, EGLContext share_context, const EGLint* attrib_list)
    {
        REAL(eglCreateContext);
        return r_eglCreateContext(dpy, config, share_context, attrib_list);
    }

    EGLBoolean eglDestroyContext(EGLDisplay dpy, EGLContext ctx)
    {
        REAL(eglDestroyContext);
        return r_eglDestroyContext(dpy, ctx);
    }

    // Needs no translation: a window surface's handle is Mesa's own pbuffer handle, so it can be
    // bound like any other surface.
    EGLBoolean eglMakeCurrent(EGLDisplay dpy, EGLSurface draw, EGLSurface read, EGLContext ctx)
    {
        REAL(eglMakeCurrent);
        return r_eglMakeCurrent(dpy, draw, read, ctx);
    }

    EGLContext eglGetCurrentContext(void)
    {
        REAL(eglGetCurrentContext);
        return r_eglGetCurrentContext();
    }

    EGLSurface eglGetCurrentSurface(EGLint readdraw)
    {
        REAL(eglGetCurrentSurface);
        return r_eglGetCurrentSurface(readdraw);
    }

    EGLDisplay eglGetCurrentDisplay(void)
    {
        REAL(eglGetCurrentDisplay);
        return r_eglGetCurrentDisplay();
    }

    EGLBoolean eglQueryContext(EGLDisplay dpy, EGLContext ctx, EGLint attribute, EGLint* value)
    {
        REAL(eglQueryContext);
        return r_eglQueryContext(dpy, ctx, attribute, value);
    }

    EGLBoolean eglWaitGL(void)
    {
        REAL(eglWaitGL);
        return r_eglWaitGL();
    }

    EGLBoolean eglWaitNative(EGLint engine)
    {
        REAL(eglWaitNative);
        return r_eglWaitNative(engine);
    }

    // For a window surface the steps are: check that it is current, pick the render buffer, read
    // the frame back, copy it flipped, post it, then advance next. Each failure before the end
    // returns with next unchanged, so the following swap picks the same buffer again.
    EGLBoolean eglSwapBuffers(EGLDisplay dpy, EGLSurface surface)
    {
        REAL(eglSwapBuffers);
        WindowSurface ws;
        if (!findWindow(surface, ws))
            return r_eglSwapBuffers(dpy, surface);
        REAL(eglGetCurrentSurface);
        REAL(eglGetProcAddress);
        // glReadPixels works on the calling thread's current context, so swapping a surface that
        // is not bound for drawing here would post some other surface's pixels.
        if (r_eglGetCurrentSurface(EGL_DRAW) != surface)
        {
            t_error = EGL_BAD_SURFACE;
            return EGL_FALSE;
        }
        static const auto readPixels = reinterpret_cast<ReadPixels>(r_eglGetProcAddress("glReadPixels"));
        static const auto pixelStorei = reinterpret_cast<PixelStorei>(r_eglGetProcAddress("glPixelStorei"));
        // Sized for the most buffers a window can have, since the query below takes no length and
        // is handed just the array.
        screen_buffer_t bufs[SCREEN_MAX_WINDOW_BUFFERS] = {};
        int count = 0;
        if (!readPixels || !pixelStorei ||
            screen_get_window_property_iv(ws.window, SCREEN_PROPERTY_RENDER_BUFFER_COUNT, &count) != 0 || count < 1 ||
            screen_get_window_property_pv(ws.window, SCREEN_PROPERTY_RENDER_BUFFERS, (void**)bufs) != 0)
        {
            t_error = EGL_BAD_NATIVE_WINDOW;
            return EGL_FALSE;
        }
        // next counts swaps and is reduced only here. With two buffers the swaps fill 0, 1, 0, 1,
        // so the buffer last posted is not the one being written. The check above has made sure
        // that count is not zero.
        screen_buffer_t buf = bufs[ws.next % count];
        void* ptr = nullptr;
        int stride = 0;
        int bsize[2] = {0, 0};
        // These checks bound the copy below: each row must hold width * 4 bytes (96 pixels need a
        // stride of at least 384), and the buffer must be no smaller than the surface. A larger
        // buffer is accepted and filled from its top left corner.
        if (screen_get_buffer_property_pv(buf, SCREEN_PROPERTY_POINTER, &ptr) != 0 ||
            screen_get_buffer_property_iv(buf, SCREEN_PROPERTY_STRIDE, &stride) != 0 ||
            screen_get_buffer_property_iv(buf, SCREEN_PROPERTY_BUFFER_SIZE, bsize) != 0 || !ptr ||
            stride < ws.width * 4 || bsize[0] < ws.width || bsize[1] < ws.height)
        {
            t_error = EGL_BAD_NATIVE_WINDOW;
            return EGL_FALSE;
        }
        // GL's rows run bottom-up, the buffer's top-down.
        std::vector<unsigned char> frame(size_t(ws.width) * ws.height * 4);
        // Makes GL pack the rows without padding, as the copy assumes. With an alignment of 8, a
        // 3-pixel row of 12 bytes would take 16 and the rows after it would shift.
        pixelStorei(GL_PACK_ALIGNMENT, 1);
        // Returns once the pixels are in frame, so the drawing issued before the swap is finished
        // by then. The bytes arrive as R, G, B, A, the order of SCREEN_FORMAT_RGBA8888, and are
        // copied on unconverted.
        readPixels(0, 0, ws.width, ws.height, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        auto* dst = static_cast<unsigned char*>(ptr);
        const size_t row = size_t(ws.width) * 4;
        // The destination steps by stride and the source by the packed row. For a height of 40,
        // buffer row 0 takes GL row 39 and buffer row 39 takes GL row 0.
        for (int y = 0; y < ws.height; ++y)
            std::memcpy(dst + size_t(y) * stride, frame.data() + size_t(ws.height - 1 - y) * row, row);
        const int dirty[4] = {0, 0, ws.width, ws.height};
        if (screen_post_window(ws.window, buf, 1, dirty, 0) != 0)
        {
            t_error = EGL_BAD_NATIVE_WINDOW;
            return EGL_FALSE;
        }
        {
            // The lock was not held during the read-back and the post, so the surface may have
            // been destroyed since. Using find rather than operator[] avoids bringing a removed
            // entry back.
            std::lock_guard<std::mutex> g(g_mutex);
            auto it = g_windows.find(surface);
            if (it != g_windows.end())
                it->second.next = ws.next + 1;
        }
        return EGL_TRUE;
    }

    EGLBoolean eglCopyBuffers(EGLDisplay dpy, EGLSurface surface, EGLNativePixmapType target)
    {
        REAL(eglCopyBuffers);
        return r_eglCopyBuffers(dpy, surface, target);
    }

    __eglMustCastToProperFunctionPointerType eglGetProcAddress(const char* procname)
    {
        // Our own entry points first, so a program that looks them up gets
        // the screen windows too.
        if (procname && std::strncmp(procname, "egl", 3) == 0)
        {
            Dl_info info;
            if (dladdr(reinterpret_cast<void*>(&eglGetProcAddress), &info))
            {
                // RTLD_NOLOAD only fetches a handle to the library this function already runs
                // from. The dlclose below gives back that one reference, and the symbol found
                // stays valid because the library remains loaded.
                void* me = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
                if (me)
                {
                    void* f = dlsym(me, procname);
                    dlclose(me);
                    if (f)
                        return reinterpret_cast<__eglMustCastToProperFunctionPointerType>(f);
                }
            }
        }
        // Reached for GL functions, for EGL names not exported here and for a null name.
        REAL(eglGetProcAddress);
        return r_eglGetProcAddress(procname);
    }
}
