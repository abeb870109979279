// libKD_wrap: the OpenKODE window calls, forwarded, with position and size
// mirrored onto the source rectangle of the layer manager's surface of the
// window's id.
#include <gfxwrap/Frame.hpp>

#include <communication/Logging.h>

#include <KD/kd.h>
#include <ilm/ilm_control.h>

#ifndef ZY_WRAP_REAL_KD
#define ZY_WRAP_REAL_KD "libKD.so.1"
#endif

// The process's own OpenKODE library answers the error number, when it has one.
extern "C" KDint kdGetError(void) __attribute__((weak));

namespace
{

// OpenKODE window properties of the platform the wrapper acts on.
constexpr KDint kIdText = 1002;
constexpr KDint kPosition = 1005;
constexpr KDint kSize = 1006;
// The OpenKODE invalid-argument result, answered in place of the real call.
constexpr KDint kInvalid = 17;
constexpr KDint kIdSize = 32;

gfxwrap::Frame g_frame("libKD", "libKD");
bool g_ilmByUs = false;
bool g_ilmTried = false;

struct Real
{
    KDWindow* (*kdCreateWindow)(void*, void*, void*) = nullptr;
    KDint (*kdDestroyWindow)(KDWindow*) = nullptr;
    KDint (*kdRealizeWindow)(KDWindow*, void**) = nullptr;
    KDint (*kdSetWindowPropertybv)(KDWindow*, KDint, const KDboolean*) = nullptr;
    KDint (*kdSetWindowPropertyiv)(KDWindow*, KDint, const KDint32*) = nullptr;
    KDint (*kdGetWindowPropertyiv)(KDWindow*, KDint, KDint32*) = nullptr;
    KDint (*kdSetWindowPropertycv)(KDWindow*, KDint, const KDchar*) = nullptr;
    KDint (*kdGetWindowPropertycv)(KDWindow*, KDint, KDchar*, KDint*) = nullptr;
    const KDEvent* (*kdWaitEvent)(KDust) = nullptr;
} g_real;

const gfxwrap::Entry g_entries[] = {
    {"kdCreateWindow", reinterpret_cast<void**>(&g_real.kdCreateWindow)},
    {"kdDestroyWindow", reinterpret_cast<void**>(&g_real.kdDestroyWindow)},
    {"kdRealizeWindow", reinterpret_cast<void**>(&g_real.kdRealizeWindow)},
    {"kdSetWindowPropertybv", reinterpret_cast<void**>(&g_real.kdSetWindowPropertybv)},
    {"kdSetWindowPropertyiv", reinterpret_cast<void**>(&g_real.kdSetWindowPropertyiv)},
    {"kdGetWindowPropertyiv", reinterpret_cast<void**>(&g_real.kdGetWindowPropertyiv)},
    {"kdSetWindowPropertycv", reinterpret_cast<void**>(&g_real.kdSetWindowPropertycv)},
    {"kdGetWindowPropertycv", reinterpret_cast<void**>(&g_real.kdGetWindowPropertycv)},
    {"kdWaitEvent", reinterpret_cast<void**>(&g_real.kdWaitEvent)},
};

// Load and unload, after the objects above are made and before they go.
struct Loader
{
    Loader()
    {
        g_frame.init(ZY_WRAP_REAL_KD, g_entries, sizeof g_entries / sizeof g_entries[0], gfxwrap::InitStyle::Plain);
    }
    ~Loader()
    {
        g_frame.destroy();
        if (g_ilmByUs)
        {
            ilm_destroy();
            g_ilmByUs = false;
        }
    }
} g_loader;

int kdError()
{
    return kdGetError ? kdGetError() : 0;
}

unsigned long pid()
{
    return g_frame.pid();
}

const char* pname()
{
    return g_frame.name();
}

// Source rectangle of the window's surface, from the new position or size and
// the other one read back.
void mirror(KDWindow* window, KDint property, const KDint32* values)
{
    char id[kIdSize + 1] = {};
    KDint size = kIdSize;
    uint32_t surface = 0;
    if (!g_real.kdGetWindowPropertycv)
    {
        return;
    }
    g_real.kdGetWindowPropertycv(window, kIdText, id, &size);
    if (!gfxwrap::leadingNumber(id, kIdSize, surface))
    {
        return;
    }
    KDint32 other[2] = {0, 0};
    if (g_real.kdGetWindowPropertyiv)
    {
        g_real.kdGetWindowPropertyiv(window, property == kSize ? kPosition : kSize, other);
    }
    if (property == kSize)
    {
        ilm_surfaceSetSourceRectangle(surface, other[0], other[1], values[0], values[1]);
    }
    else
    {
        ilm_surfaceSetSourceRectangle(surface, values[0], values[1], other[0], other[1]);
    }
    ilm_commitChanges();
}

} // namespace

#define GUARD(name) gfxwrap::Frame::Guard guard_(g_frame, #name, __LINE__)

extern "C"
{

    const KDEvent* kdWaitEvent(KDust timeout)
    {
        return g_real.kdWaitEvent ? g_real.kdWaitEvent(timeout) : nullptr;
    }

    KDWindow* kdCreateWindow(void* display, void* config, void* eventuserptr)
    {
        GUARD(kdCreateWindow);
        const int tid = gfxwrap::threadId();
        COMM_LOG("[libKD] pid = %lu, tid = %d, kdCreateWindow", pid(), tid);
        KDWindow* w = g_real.kdCreateWindow ? g_real.kdCreateWindow(display, config, eventuserptr) : nullptr;
        if (!w)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdCreateWindow ERROR %d: can not create window", pid(), pname(),
                       tid, kdError());
        }
        return w;
    }

    KDint kdDestroyWindow(KDWindow* window)
    {
        GUARD(kdDestroyWindow);
        const int tid = gfxwrap::threadId();
        COMM_LOG("[libKD] pid = %lu, tid = %d, kdDestroyWindow", pid(), tid);
        if (!window)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdDestroyWindow ERROR %d: window is zero -> skipping call",
                       pid(), pname(), tid, kdError());
            return kInvalid;
        }
        const KDint rc = g_real.kdDestroyWindow ? g_real.kdDestroyWindow(window) : -1;
        if (rc != 0)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdDestroyWindow ERROR %d: can not destroy window", pid(),
                       pname(), tid, kdError());
        }
        return rc;
    }

    KDint kdRealizeWindow(KDWindow* window, void** nativewindow)
    {
        GUARD(kdRealizeWindow);
        const int tid = gfxwrap::threadId();
        COMM_LOG("[libKD] pid = %lu, tid = %d, kdRealizeWindow", pid(), tid);
        if (!window)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdRealizeWindow ERROR: window is zero -> skipping call", pid(),
                       pname(), tid);
            return kInvalid;
        }
        if (!nativewindow)
        {
            COMM_ERROR(
                "[libKD] pid = %lu:%s, tid = %d, kdRealizeWindow ERROR %d: nativewindow is zero -> skipping call",
                pid(), pname(), tid, kdError());
            return kInvalid;
        }
        const KDint rc = g_real.kdRealizeWindow ? g_real.kdRealizeWindow(window, nativewindow) : -1;
        if (rc != 0)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdRealizeWindow ERROR %d: can not realize window", pid(),
                       pname(), tid, kdError());
        }
        return rc;
    }

    KDint kdSetWindowPropertybv(KDWindow* window, KDint pname, const KDboolean* param)
    {
        GUARD(kdSetWindowPropertybv);
        const int tid = gfxwrap::threadId();
        if (!window)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdSetWindowPropertybv ERROR: window is zero -> skipping call",
                       pid(), ::pname(), tid);
            return kInvalid;
        }
        if (param)
        {
            COMM_LOG("[libKD] pid = %lu, tid = %d, kdSetWindowPropertybv %d=%d", pid(), tid, pname, param[0]);
        }
        else
        {
            COMM_LOG("[libKD] pid = %lu, tid = %d, kdSetWindowPropertybv %d=(null)", pid(), tid, pname);
        }
        const KDint rc = g_real.kdSetWindowPropertybv ? g_real.kdSetWindowPropertybv(window, pname, param) : -1;
        if (rc != 0)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdSetWindowPropertybv ERROR %d: can not set property %d", pid(),
                       ::pname(), tid, kdError(), pname);
        }
        return rc;
    }

    KDint kdSetWindowPropertycv(KDWindow* window, KDint pname, const KDchar* param)
    {
        GUARD(kdSetWindowPropertycv);
        const int tid = gfxwrap::threadId();
        if (!window)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdSetWindowPropertycv ERROR: window is zero -> skipping call",
                       pid(), ::pname(), tid);
            return kInvalid;
        }
        if (param)
        {
            COMM_LOG("[libKD] pid = %lu, tid = %d, kdSetWindowPropertycv %d=%s", pid(), tid, pname, param);
        }
        else
        {
            COMM_LOG("[libKD] pid = %lu, tid = %d, kdSetWindowPropertycv %d=(null)", pid(), tid, pname);
        }
        const KDint rc = g_real.kdSetWindowPropertycv ? g_real.kdSetWindowPropertycv(window, pname, param) : -1;
        if (rc != 0)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdSetWindowPropertycv ERROR %d: can not set property %d", pid(),
                       ::pname(), tid, kdError(), pname);
        }
        return rc;
    }

    KDint kdSetWindowPropertyiv(KDWindow* window, KDint pname, const KDint32* param)
    {
        GUARD(kdSetWindowPropertyiv);
        const int tid = gfxwrap::threadId();
        if (!g_ilmTried)
        {
            g_ilmTried = true;
            COMM_LOG("[libKD] pid = %lu, tid = %d call ilm_init ...", pid(), tid);
            ilm_init();
            g_ilmByUs = true;
            COMM_LOG("[libKD] pid = %lu, tid = %d call ilm_init done", pid(), tid);
        }
        if (!window)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdSetWindowPropertyiv ERROR: window is zero -> skipping call",
                       pid(), ::pname(), tid);
            return kInvalid;
        }
        if (param)
        {
            COMM_LOG("[libKD] pid = %lu, tid = %d, kdSetWindowPropertyiv %d=%d", pid(), tid, pname, param[0]);
        }
        else
        {
            COMM_LOG("[libKD] pid = %lu, tid = %d, kdSetWindowPropertyiv %d=(null)", pid(), tid, pname);
        }
        if (pname == kSize || pname == kPosition)
        {
            if (!param)
            {
                return kInvalid;
            }
            mirror(window, pname, param);
        }
        const KDint rc = g_real.kdSetWindowPropertyiv ? g_real.kdSetWindowPropertyiv(window, pname, param) : -1;
        if (rc != 0)
        {
            COMM_ERROR("[libKD] pid = %lu:%s, tid = %d, kdSetWindowPropertyiv ERROR %d: can not set property %d", pid(),
                       ::pname(), tid, kdError(), pname);
        }
        return rc;
    }

} // extern "C"
