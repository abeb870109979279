// libscreen_wrap: the screen library's window calls, forwarded, with window
// ids translated through the window id map and visibility, source rectangle
// and viewport mirrored onto the layer manager's surfaces.
#include <gfxwrap/Frame.hpp>
#include <gfxwrap/IdMap.hpp>

#include <communication/Logging.h>

#include <ilm/ilm_control.h>
#include <screen/screen.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef ZY_WRAP_REAL_SCREEN
#define ZY_WRAP_REAL_SCREEN "libscreen.so.1"
#endif

namespace
{

// Screen properties the wrapper acts on.
constexpr int kIdString = 20;
constexpr int kSourcePosition = 41;
constexpr int kSourceSize = 42;
constexpr int kVisible = 51;
// Custom: the viewport of a layer-manager surface (surface id, width, height).
constexpr int kViewport = 32769;
constexpr int kIdSize = 32;

gfxwrap::Frame g_frame("libscreen", "libscreen");
gfxwrap::IdMap g_map("[libscreen]", false);
bool g_ilmByUs = false;

struct Real
{
    int (*screen_create_window)(screen_window_t*, screen_context_t) = nullptr;
    int (*screen_create_window_type)(screen_window_t*, screen_context_t, int) = nullptr;
    int (*screen_set_window_property_cv)(screen_window_t, int, int, const char*) = nullptr;
    int (*screen_get_window_property_cv)(screen_window_t, int, int, char*) = nullptr;
    int (*screen_set_window_property_iv)(screen_window_t, int, const int*) = nullptr;
    int (*screen_get_window_property_iv)(screen_window_t, int, int*) = nullptr;
} g_real;

const gfxwrap::Entry g_entries[] = {
    {"screen_create_window", reinterpret_cast<void**>(&g_real.screen_create_window)},
    {"screen_create_window_type", reinterpret_cast<void**>(&g_real.screen_create_window_type)},
    {"screen_set_window_property_cv", reinterpret_cast<void**>(&g_real.screen_set_window_property_cv)},
    {"screen_get_window_property_cv", reinterpret_cast<void**>(&g_real.screen_get_window_property_cv)},
    {"screen_set_window_property_iv", reinterpret_cast<void**>(&g_real.screen_set_window_property_iv)},
    {"screen_get_window_property_iv", reinterpret_cast<void**>(&g_real.screen_get_window_property_iv)},
};

// Load and unload, after the objects above are made and before they go.
struct Loader
{
    Loader()
    {
        g_frame.init(ZY_WRAP_REAL_SCREEN, g_entries, sizeof g_entries / sizeof g_entries[0], gfxwrap::InitStyle::Plain);
    }

    ~Loader()
    {
        g_frame.destroy();
        g_map.release();
        if (g_ilmByUs && ilm_isInitialized())
        {
            ilm_destroy();
        }
        g_ilmByUs = false;
    }
} g_loader;

void attach()
{
    if (g_map.attached())
    {
        return;
    }
    if (!ilm_isInitialized())
    {
        ilm_init();
        g_ilmByUs = true;
    }
    g_map.attach(g_frame.pid(), g_frame.name());
}

// The surface of the window: the leading number of its id string, read
// back within its 32 bytes (which need not hold a terminator).
bool surfaceOf(screen_window_t window, uint32_t& surface)
{
    char id[kIdSize] = {};
    if (!g_real.screen_get_window_property_cv || g_real.screen_get_window_property_cv(window, kIdString, kIdSize, id))
    {
        return false;
    }
    return gfxwrap::leadingNumber(id, sizeof id, surface);
}

// Source position or size, read through the real library.
bool pair(screen_window_t window, int property, int values[2])
{
    return g_real.screen_get_window_property_iv && g_real.screen_get_window_property_iv(window, property, values) == 0;
}

void mirror(screen_window_t window, int property, const int* values)
{
    uint32_t surface = 0;
    if (!values || !surfaceOf(window, surface))
    {
        return;
    }
    int other[2] = {0, 0};
    switch (property)
    {
    case kVisible:
        ilm_surfaceSetVisibility(surface, values[0] ? ILM_TRUE : ILM_FALSE);
        break;
    case kSourceSize:
        pair(window, kSourcePosition, other);
        ilm_surfaceSetSourceRectangle(surface, other[0], other[1], values[0], values[1]);
        break;
    case kSourcePosition:
        pair(window, kSourceSize, other);
        ilm_surfaceSetSourceRectangle(surface, values[0], values[1], other[0], other[1]);
        break;
    default:
        return;
    }
    ilm_commitChanges();
}

// Makes a new window invisible: the layer manager shows it.
int created(int rc, screen_window_t* window, const char* call, int tid)
{
    if (rc != 0)
    {
        const int err = errno;
        COMM_ERROR("[libscreen] pid = %lu:%s, tid = %d, %s ERROR %d:%s can not create window", g_frame.pid(),
                   g_frame.name(), tid, call, err, strerror(err));
        return rc;
    }
    const int hidden = 0;
    if (window && *window && g_real.screen_set_window_property_iv)
    {
        g_real.screen_set_window_property_iv(*window, kVisible, &hidden);
    }
    return rc;
}

} // namespace

#define GUARD(name) gfxwrap::Frame::Guard guard_(g_frame, #name, __LINE__)

extern "C"
{

    int screen_create_window(screen_window_t* pwin, screen_context_t ctx)
    {
        const int tid = gfxwrap::threadId();
        COMM_LOG("[libscreen] pid = %lu, tid = %d, screen_create_window", g_frame.pid(), tid);
        if (!g_real.screen_create_window)
        {
            return -1;
        }
        return created(g_real.screen_create_window(pwin, ctx), pwin, "screen_create_window", tid);
    }

    int screen_create_window_type(screen_window_t* pwin, screen_context_t ctx, int type)
    {
        GUARD(screen_create_window_type);
        const int tid = gfxwrap::threadId();
        COMM_LOG("[libscreen] pid = %lu, tid = %d, screen_create_window_type", g_frame.pid(), tid);
        if (!g_real.screen_create_window_type)
        {
            return -1;
        }
        return created(g_real.screen_create_window_type(pwin, ctx, type), pwin, "screen_create_window_type", tid);
    }

    int screen_get_window_property_cv(screen_window_t win, int pname, int len, char* param)
    {
        attach();
        GUARD(screen_get_window_property_cv);
        const int tid = gfxwrap::threadId();
        if (!win)
        {
            COMM_ERROR("[libscreen] pid = %lu:%s, tid = %d, screen_get_window_property_cv ERROR: window is zero -> "
                       "skipping call",
                       g_frame.pid(), g_frame.name(), tid);
            return -1;
        }
        if (!param)
        {
            COMM_ERROR("[libscreen] pid = %lu:%s, tid = %d, screen_get_window_property_cv ERROR: buffer is zero -> "
                       "skipping call",
                       g_frame.pid(), g_frame.name(), tid);
            return -1;
        }
        if (!g_real.screen_get_window_property_cv)
        {
            return -1;
        }
        const int rc = g_real.screen_get_window_property_cv(win, pname, len, param);
        if (rc != 0)
        {
            const int err = errno;
            COMM_ERROR("[libscreen] pid = %lu:%s, tid = %d, screen_get_window_property_cv ERROR %d:%s can not get "
                       "property %d",
                       g_frame.pid(), g_frame.name(), tid, err, strerror(err), pname);
        }
        return rc;
    }

    int screen_set_window_property_iv(screen_window_t win, int pname, const int* param)
    {
        attach();
        GUARD(screen_set_window_property_iv);
        const int tid = gfxwrap::threadId();
        if (!win && pname != kViewport)
        {
            COMM_ERROR("[libscreen] pid = %lu:%s, tid = %d, screen_set_window_property_iv ERROR: window is zero -> "
                       "skipping call",
                       g_frame.pid(), g_frame.name(), tid);
            return -1;
        }
        if (param)
        {
            COMM_LOG("[libscreen] pid = %lu, tid = %d, screen_set_window_property_iv %d=%d", g_frame.pid(), tid, pname,
                     param[0]);
        }
        else
        {
            COMM_LOG("[libscreen] pid = %lu, tid = %d, screen_set_window_property_iv %d=(null)", g_frame.pid(), tid,
                     pname);
        }
        if (pname == kViewport)
        {
            if (!param)
            {
                errno = EINVAL;
                return -1;
            }
            const uint32_t surface = g_map.follow(static_cast<uint32_t>(param[0]));
            ilm_surfaceSetDestinationRectangle(surface, 0, 0, param[1], param[2]);
            ilm_commitChanges();
            return 0;
        }
        if (!g_real.screen_set_window_property_iv)
        {
            return -1;
        }
        const int rc = g_real.screen_set_window_property_iv(win, pname, param);
        if (rc != 0)
        {
            const int err = errno;
            COMM_ERROR("[libscreen] pid = %lu:%s, tid = %d, screen_set_window_property_iv ERROR %d:%s can not set "
                       "property %d",
                       g_frame.pid(), g_frame.name(), tid, err, strerror(err), pname);
        }
        mirror(win, pname, param);
        return rc;
    }

    int screen_set_window_property_cv(screen_window_t win, int pname, int len, const char* param)
    {
        attach();
        GUARD(screen_set_window_property_cv);
        const int tid = gfxwrap::threadId();
        if (!win)
        {
            COMM_ERROR("[libscreen] pid = %lu:%s, tid = %d, screen_set_window_property_cv ERROR: window is zero -> "
                       "skipping call",
                       g_frame.pid(), g_frame.name(), tid);
            return -1;
        }
        char replaced[16];
        if (pname == kIdString && param)
        {
            const size_t n = len > 0 ? strnlen(param, static_cast<size_t>(len)) : 0;
            uint32_t id = 0;
            uint32_t mapped = 0;
            const char* with = nullptr;
            if (n == 13 && memcmp(param, "vcapture-test", 13) == 0)
            {
                with = "1052";
            }
            else if (n == 11 && memcmp(param, "testpattern", 11) == 0)
            {
                with = "1000";
            }
            else if (gfxwrap::leadingNumber(param, n, id) && g_map.lookup(id, mapped))
            {
                snprintf(replaced, sizeof replaced, "%lu", static_cast<unsigned long>(mapped));
                with = replaced;
            }
            if (with)
            {
                param = with;
                len = static_cast<int>(strlen(with));
            }
        }
        if (param)
        {
            COMM_LOG("[libscreen] pid = %lu, tid = %d, screen_set_window_property_cv %d=%.*s", g_frame.pid(), tid,
                     pname, len > 0 ? len : 0, param);
        }
        else
        {
            COMM_LOG("[libscreen] pid = %lu, tid = %d, screen_set_window_property_cv %d=(null)", g_frame.pid(), tid,
                     pname);
        }
        if (!g_real.screen_set_window_property_cv)
        {
            return -1;
        }
        const int rc = g_real.screen_set_window_property_cv(win, pname, len, param);
        if (rc != 0)
        {
            const int err = errno;
            COMM_ERROR("[libscreen] pid = %lu:%s, tid = %d, screen_set_window_property_cv ERROR %d:%s can not set "
                       "property %d",
                       g_frame.pid(), g_frame.name(), tid, err, strerror(err), pname);
        }
        return rc;
    }

} // extern "C"
