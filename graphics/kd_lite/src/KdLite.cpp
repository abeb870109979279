// OpenKODE windows on the screen library. Logging goes through the process's
// libcommunication, which this library does not link.
#include <KD/kd.h>

#include <communication/Logging.h>
#include <screen/screen.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

struct KDWindow
{
    screen_window_t window;
    void* spare;
    int visibility;
    int width;
    int height;
    char* caption;
};
typedef KDWindow KDWindowStruct;

namespace
{

screen_context_t g_screen_context = nullptr;
screen_event_t g_screen_event = nullptr;
int g_width = 0;
int g_height = 0;
int g_error = 0;
KDEvent g_event;

// 0 passes; anything else is logged with the call's line and text. Line and
// text are fixed so a log reader finds the same words on every build.
bool check(int line, const char* text, int rc)
{
    if (rc == 0)
        return true;
    int code = rc == -1 ? errno : rc;
    COMM_ERROR("[kd_lite:%d] ERROR %d:%s @ %s", line, code, strerror(code), text);
    return false;
}

// The platform's identification text of a window, which the OpenKODE
// wrapper reads and kd-quadtest sets: the caption by another number.
constexpr KDint kIdText = 1002;

bool isCaption(KDint pname)
{
    return pname == KD_WINDOWPROPERTY_CAPTION || pname == kIdText;
}

int kdToScreen(int pname)
{
    switch (pname)
    {
    case KD_WINDOWPROPERTY_SIZE:
        return SCREEN_PROPERTY_SIZE;
    case KD_WINDOWPROPERTY_VISIBILITY:
        return SCREEN_PROPERTY_VISIBLE;
    case KD_WINDOWPROPERTY_CAPTION:
    case kIdText:
        return SCREEN_PROPERTY_ID_STRING;
    default:
        return 0;
    }
}

__attribute__((constructor)) void kdLoad()
{
    check(58, "screen_create_context(&g_screen_context, SCREEN_WINDOW_MANAGER_CONTEXT)",
          screen_create_context(&g_screen_context, SCREEN_WINDOW_MANAGER_CONTEXT));
    check(59, "screen_create_event(&g_screen_event)", screen_create_event(&g_screen_event));
    int count = 0;
    if (g_screen_context &&
        check(63, "screen_get_context_property_iv(g_screen_context, SCREEN_PROPERTY_DISPLAY_COUNT, &count)",
              screen_get_context_property_iv(g_screen_context, SCREEN_PROPERTY_DISPLAY_COUNT, &count)) &&
        count >= 1 && count <= 15)
    {
        screen_display_t displays[15] = {};
        if (check(68, "screen_get_context_property_pv(g_screen_context, SCREEN_PROPERTY_DISPLAYS, (void **)displays)",
                  screen_get_context_property_pv(g_screen_context, SCREEN_PROPERTY_DISPLAYS, (void**)displays)))
        {
            int size[2] = {0, 0};
            if (check(75, "screen_get_display_property_iv(displays[0], SCREEN_PROPERTY_SIZE, size)",
                      screen_get_display_property_iv(displays[0], SCREEN_PROPERTY_SIZE, size)))
            {
                g_width = size[0];
                g_height = size[1];
            }
        }
    }
}

__attribute__((destructor)) void kdUnload()
{
    if (g_screen_event)
        check(85, "screen_destroy_event(g_screen_event)", screen_destroy_event(g_screen_event));
    if (g_screen_context)
        check(89, "screen_destroy_context(g_screen_context)", screen_destroy_context(g_screen_context));
    g_screen_event = nullptr;
    g_screen_context = nullptr;
}

// The OpenKODE results: 0 for success, -1 with the error code set.
KDint fail(KDint error)
{
    g_error = error;
    return -1;
}
KDint done(bool ok)
{
    return ok ? 0 : fail(KD_EIO);
}

} // namespace

extern "C"
{

    KDWindow* kdCreateWindow(void* display, void* config, void* eventuserptr)
    {
        (void)display;
        (void)config;
        (void)eventuserptr;
        auto* w = static_cast<KDWindow*>(calloc(1, sizeof(KDWindow)));
        if (!w)
        {
            g_error = KD_ENOMEM;
            return nullptr;
        }
        w->visibility = 1;
        w->width = g_width;
        w->height = g_height;
        return w;
    }

    KDint kdDestroyWindow(KDWindow* w)
    {
        if (!w)
            return 0;
        if (w->window)
            screen_destroy_window(w->window);
        free(w->caption);
        free(w);
        return 0;
    }

    const KDEvent* kdWaitEvent(KDust timeout)
    {
        check(188, "screen_get_event(g_screen_context, g_screen_event, timeout)",
              screen_get_event(g_screen_context, g_screen_event, timeout));
        std::memset(&g_event, 0, sizeof g_event);
        return &g_event;
    }

    KDint kdSetWindowPropertybv(KDWindow* w, KDint pname, const KDboolean* param)
    {
        if (!w || !param)
            return fail(KD_EINVAL);
        if (w->window)
            return done(
                check(237, "screen_set_window_property_iv( w->window, kdToScreen(pname), param )",
                      screen_set_window_property_iv(w->window, kdToScreen(pname), param)) &
                check(238, "screen_flush_context(g_screen_context, 0)", screen_flush_context(g_screen_context, 0)));
        if (pname != KD_WINDOWPROPERTY_VISIBILITY)
            return fail(KD_EINVAL);
        w->visibility = *param;
        return 0;
    }

    KDint kdSetWindowPropertyiv(KDWindow* w, KDint pname, const KDint32* param)
    {
        if (!w || !param)
            return fail(KD_EINVAL);
        if (w->window)
            return done(
                check(260, "screen_set_window_property_iv( w->window, kdToScreen(pname), param )",
                      screen_set_window_property_iv(w->window, kdToScreen(pname), param)) &
                check(261, "screen_flush_context(g_screen_context, 0)", screen_flush_context(g_screen_context, 0)));
        if (pname != KD_WINDOWPROPERTY_SIZE)
            return fail(KD_EINVAL);
        w->width = param[0];
        w->height = param[1];
        return 0;
    }

    KDint kdSetWindowPropertycv(KDWindow* w, KDint pname, const KDchar* param)
    {
        // A null text has no length: nothing is called.
        if (!w || !param)
            return fail(KD_EINVAL);
        if (w->window)
            return done(
                check(281, "screen_set_window_property_cv( w->window, kdToScreen(pname), strlen(param), param )",
                      screen_set_window_property_cv(w->window, kdToScreen(pname), strlen(param), param)) &
                check(282, "screen_flush_context(g_screen_context, 0)", screen_flush_context(g_screen_context, 0)));
        if (!isCaption(pname))
            return fail(KD_EINVAL);
        char* copy = strdup(param);
        if (!copy)
            return fail(KD_ENOMEM);
        free(w->caption);
        w->caption = copy;
        return 0;
    }

    KDint kdGetWindowPropertybv(KDWindow* w, KDint pname, KDboolean* param)
    {
        if (!w || !param)
            return fail(KD_EINVAL);
        if (w->window)
            return done(check(302, "screen_get_window_property_iv( w->window, kdToScreen(pname), param )",
                              screen_get_window_property_iv(w->window, kdToScreen(pname), param)));
        if (pname != KD_WINDOWPROPERTY_VISIBILITY)
            return fail(KD_EINVAL);
        *param = w->visibility;
        return 0;
    }

    KDint kdGetWindowPropertyiv(KDWindow* window, KDint pname, KDint32* param)
    {
        if (!window || !param)
            return fail(KD_EINVAL);
        if (window->window)
            return done(check(
                321, "screen_get_window_property_iv( ((KDWindowStruct *)window)->window, kdToScreen(pname), param )",
                screen_get_window_property_iv(((KDWindowStruct*)window)->window, kdToScreen(pname), param)));
        if (pname != KD_WINDOWPROPERTY_SIZE)
            return fail(KD_EINVAL);
        param[0] = window->width;
        param[1] = window->height;
        return 0;
    }

    KDint kdGetWindowPropertycv(KDWindow* w, KDint pname, KDchar* param, KDint* size)
    {
        if (!w || !size || !param)
            return fail(KD_EINVAL);
        if (w->window)
            return done(check(342, "screen_get_window_property_cv( w->window, kdToScreen(pname), *size, param )",
                              screen_get_window_property_cv(w->window, kdToScreen(pname), *size, param)));
        if (!isCaption(pname) || *size <= 0)
            return fail(KD_EINVAL);
        // size counts the terminator too.
        size_t n = w->caption ? strnlen(w->caption, size_t(*size) - 1) : 0;
        if (n)
            std::memcpy(param, w->caption, n);
        param[n] = '\0';
        return 0;
    }

    // Every step is tried even after one failed; any failure fails the call.
    KDint kdRealizeWindow(KDWindow* w, void** nativewindow)
    {
        if (!w)
        {
            if (nativewindow)
                *nativewindow = nullptr;
            return fail(KD_EINVAL);
        }
        bool ok = check(357, "screen_create_window(&w->window, g_screen_context)",
                        screen_create_window(&w->window, g_screen_context));
        if (nativewindow)
            *nativewindow = w->window;
        if (!w->window)
            return fail(KD_EIO);
        int screenFormat = SCREEN_FORMAT_RGBA8888;
        ok &= check(362, "screen_set_window_property_iv(w->window, SCREEN_PROPERTY_FORMAT, &screenFormat)",
                    screen_set_window_property_iv(w->window, SCREEN_PROPERTY_FORMAT, &screenFormat));
        int screenUsage = SCREEN_USAGE_OPENGL_ES2;
        ok &= check(365, "screen_set_window_property_iv(w->window, SCREEN_PROPERTY_USAGE, &screenUsage)",
                    screen_set_window_property_iv(w->window, SCREEN_PROPERTY_USAGE, &screenUsage));
        if (w->caption)
            ok &= check(
                368,
                "screen_set_window_property_cv(w->window, SCREEN_PROPERTY_ID_STRING, strlen(w->caption), w->caption)",
                screen_set_window_property_cv(w->window, SCREEN_PROPERTY_ID_STRING, strlen(w->caption), w->caption));
        int vis = w->visibility;
        ok &= check(372, "screen_set_window_property_iv(w->window, SCREEN_PROPERTY_VISIBLE, &vis)",
                    screen_set_window_property_iv(w->window, SCREEN_PROPERTY_VISIBLE, &vis));
        int size[2] = {w->width, w->height};
        ok &= check(375, "screen_set_window_property_iv(w->window, SCREEN_PROPERTY_BUFFER_SIZE, size)",
                    screen_set_window_property_iv(w->window, SCREEN_PROPERTY_BUFFER_SIZE, size));
        ok &= check(376, "screen_set_window_property_iv(w->window, SCREEN_PROPERTY_SIZE, size)",
                    screen_set_window_property_iv(w->window, SCREEN_PROPERTY_SIZE, size));
        ok &= check(377, "screen_create_window_buffers(w->window, 2)", screen_create_window_buffers(w->window, 2));
        ok &= check(378, "screen_flush_context(g_screen_context, 0)", screen_flush_context(g_screen_context, 0));
        if (w->caption)
            COMM_LOG("[kd_lite:%d] created window %s", 381, w->caption);
        else
            COMM_LOG("[kd_lite:%d] created window", 384);
        return done(ok);
    }

    KDint kdGetError(void)
    {
        return g_error;
    }

    void kdSetError(KDint error)
    {
        g_error = error;
    }

    void kdExit(KDint status)
    {
        exit(status);
    }
}
