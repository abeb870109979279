// A test OpenKODE library: windows with an id text, a position and a size
// the test sets, and a record of the calls that reached it.
#include "Standin.hpp"

#include <KD/kd.h>

#include <cstdio>
#include <cstring>

struct KDWindow
{
    char id[64];
    KDint32 position[2];
    KDint32 size[2];
};

namespace
{
standin::Control g_control;
KDWindow g_window;
KDint32 g_lastSet[3] = {0, 0, 0}; // property, values
} // namespace

STANDIN_CONTROL(standinKd, g_control)

extern "C"
{
    // The window kdCreateWindow hands out.
    void standinKdSetWindow(const char* id, int x, int y, int width, int height)
    {
        std::lock_guard<std::mutex> g(g_control.lock);
        snprintf(g_window.id, sizeof g_window.id, "%s", id);
        g_window.position[0] = x;
        g_window.position[1] = y;
        g_window.size[0] = width;
        g_window.size[1] = height;
    }
    void standinKdLastSet(int out[3])
    {
        std::lock_guard<std::mutex> g(g_control.lock);
        std::memcpy(out, g_lastSet, sizeof g_lastSet);
    }
    KDWindow* kdCreateWindow(void*, void*, void*)
    {
        g_control.count("kdCreateWindow");
        return &g_window;
    }
    KDint kdDestroyWindow(KDWindow*)
    {
        g_control.count("kdDestroyWindow");
        return 0;
    }
    KDint kdRealizeWindow(KDWindow*, void** native)
    {
        g_control.count("kdRealizeWindow");
        *native = &g_window;
        return 0;
    }
    KDint kdSetWindowPropertybv(KDWindow*, KDint, const KDboolean*)
    {
        g_control.count("kdSetWindowPropertybv");
        return 0;
    }
    KDint kdSetWindowPropertyiv(KDWindow*, KDint pname, const KDint32* param)
    {
        g_control.count("kdSetWindowPropertyiv");
        std::lock_guard<std::mutex> g(g_control.lock);
        g_lastSet[0] = pname;
        g_lastSet[1] = param ? param[0] : -1;
        g_lastSet[2] = param ? param[1] : -1;
        return 0;
    }
    KDint kdGetWindowPropertyiv(KDWindow* w, KDint pname, KDint32* param)
    {
        g_control.count("kdGetWindowPropertyiv");
        std::lock_guard<std::mutex> g(g_control.lock);
        const KDint32* from = pname == 1005 ? w->position : pname == 1006 ? w->size : nullptr;
        if (!from)
            return -1;
        param[0] = from[0];
        param[1] = from[1];
        return 0;
    }
    KDint kdSetWindowPropertycv(KDWindow*, KDint, const KDchar*)
    {
        g_control.count("kdSetWindowPropertycv");
        return 0;
    }
    KDint kdGetWindowPropertycv(KDWindow* w, KDint pname, KDchar* param, KDint* size)
    {
        g_control.count("kdGetWindowPropertycv");
        if (pname != 1002 || !size || *size <= 0)
            return -1;
        std::lock_guard<std::mutex> g(g_control.lock);
        snprintf(param, size_t(*size), "%s", w->id);
        return 0;
    }
    const KDEvent* kdWaitEvent(KDust)
    {
        g_control.count("kdWaitEvent");
        return nullptr;
    }
}
