#include <vidin/DisplayWindow.hpp>
#include <drvlog/Log.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{
const int kUsage = 0x506;
const int kTransparencyNone = 4;
} // namespace

DisplayWindow* windowCreateInstance()
{
    auto* w = (DisplayWindow*)std::calloc(1, sizeof(DisplayWindow));
    if (!w)
    {
        logError("display/%s failed", __func__);
        return nullptr;
    }
    w->name = "DISP";
    return w;
}

int windowInitialize(DisplayWindow* w, const DisplayEntry* list, uint32_t count, int32_t pipeline)
{
    if (!w)
        return -1;
    logVerbose1("%s/%s - numberOfDisplays = %u,  pipeline(%u)", w->name, __func__, count, (unsigned)pipeline);
    w->numberOfDisplays = count;
    if (screen_create_context(&w->ctx, SCREEN_APPLICATION_CONTEXT) != 0)
    {
        logError("%s/%s: screen_create_context() failed(%s)", w->name, __func__, std::strerror(errno));
        w->ctx = nullptr;
        return -1;
    }
    w->displays = (DisplayWindowRecord*)std::calloc(count ? count : 1, sizeof(DisplayWindowRecord));
    if (!w->displays)
    {
        screen_destroy_context(w->ctx);
        w->ctx = nullptr;
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        DisplayWindowRecord& r = w->displays[i];
        r.display = list[i].VPDispIdx;
        std::memcpy(r.id, list[i].words, sizeof r.id - 1);
        r.id[sizeof r.id - 1] = '\0';
        r.pipeline = pipeline;
        r.srcX = 0;
        r.srcY = 0;
        r.srcW = 720;
        r.srcH = 480;
    }
    logVerbose1("%s/%s - finished successfully", w->name, __func__);
    return 0;
}

int windowGetWindow(DisplayWindow* w, int format, int width, int height)
{
    if (!w)
        return -1;
    logVerbose1("display/%s", __func__);
    for (uint32_t i = 0; i < w->numberOfDisplays; ++i)
        if (windowCreateWindow(w, format, width, height, i) != 0)
        {
            logError("display/%s - Error: window with ID=%d was not created", __func__, (int)i);
            return -1;
        }
    return 0;
}

int windowCreateWindow(DisplayWindow* w, int format, int width, int height, uint32_t display)
{
    DisplayWindowRecord& r = w->displays[display];
    if (screen_create_window(&r.window, w->ctx) != 0)
    {
        logError("display/%s - %s VP%d Error: screen_create_window", __func__, w->name, (int)w->vpIdx);
        r.window = nullptr;
        return -1;
    }
    if (windowSetWindowProperty(w, format, display) != 0)
    {
        screen_destroy_window(r.window);
        r.window = nullptr;
        logError("display/%s - %s VP%d Error: windowSetProperty, window was destroyed", __func__, w->name,
                 (int)w->vpIdx);
        return -1;
    }
    if (windowSetBufferProperty(w, format, width, height, display) != 0)
    {
        screen_destroy_window(r.window);
        r.window = nullptr;
        logError("display/%s - %s VP%d Error: windowSetBufferProperty, window was destroyed", __func__, w->name,
                 (int)w->vpIdx);
        return -1;
    }
    return 0;
}

int windowSetWindowProperty(DisplayWindow* w, int format, uint32_t display)
{
    DisplayWindowRecord& r = w->displays[display];
    int vp = (int)w->vpIdx;
#define FAIL(what)                                                                                                     \
    do                                                                                                                 \
    {                                                                                                                  \
        logError("display/%s - %s VP%d Error: %s", __func__, w->name, vp, what);                                       \
        return -1;                                                                                                     \
    } while (0)
    int count = 0;
    if (screen_get_context_property_iv(w->ctx, SCREEN_PROPERTY_DISPLAY_COUNT, &count) != 0)
        FAIL("SCREEN_PROPERTY_DISPLAY_COUNT");
    auto* displays = (screen_display_t*)std::calloc(count > 0 ? count : 1, sizeof(screen_display_t));
    if (!displays)
    {
        logError("display/%s - %s VP%d Error: could not allocate memory for display list", __func__, w->name, vp);
        return -1;
    }
    if (screen_get_context_property_pv(w->ctx, SCREEN_PROPERTY_DISPLAYS, (void**)displays) != 0)
    {
        std::free(displays);
        FAIL("SCREEN_PROPERTY_DISPLAYS");
    }
    if ((int)r.display >= count)
    {
        std::free(displays);
        logError("display/%s - %s VP%d Error: couldn't find display %i", __func__, w->name, vp, (int)r.display);
        return -1;
    }
    screen_display_t disp = displays[r.display];
    std::free(displays);
    if (screen_set_window_property_pv(r.window, SCREEN_PROPERTY_DISPLAY, (void**)&disp) != 0)
        FAIL("SCREEN_PROPERTY_DISPLAY");
    int usage = kUsage;
    if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_USAGE, &usage) != 0)
        FAIL("SCREEN_PROPERTY_USAGE");
    if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_FORMAT, &format) != 0)
        FAIL("SCREEN_PROPERTY_FORMAT");
    logVerbose1("display/%s screenWindow[%d].name=%s", __func__, (int)display, r.id);
    if (screen_set_window_property_cv(r.window, SCREEN_PROPERTY_ID_STRING, (int)std::strlen(r.id), r.id) != 0)
        FAIL("SCREEN_PROPERTY_ID_STRING");
    int transparency = kTransparencyNone;
    if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_TRANSPARENCY, &transparency) != 0)
        FAIL("SCREEN_PROPERTY_TRANSPARENCY");
    if (r.pipeline != -1)
    {
        if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_PIPELINE, &r.pipeline) != 0)
            FAIL("SCREEN_PROPERTY_PIPELINE");
    }
    else
        logVerbose1("display/%s screenWindow[%d] pipeline(SCREEN_PROPERTY_PIPELINE) isn't set", __func__, (int)display);
    int pos[2] = {r.srcX, r.srcY};
    int size[2] = {r.srcW, r.srcH};
    if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_SOURCE_POSITION, pos) != 0)
        FAIL("SCREEN_PROPERTY_SOURCE_POSITION");
    if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_SOURCE_SIZE, size) != 0)
        FAIL("SCREEN_PROPERTY_SOURCE_SIZE");
    if (screen_flush_context(w->ctx, SCREEN_WAIT_IDLE) != 0)
    {
        logError("display/%s - %s VP%d Error: screen_flush_context(%s)", __func__, w->name, vp, std::strerror(errno));
        return -1;
    }
#undef FAIL
    return 0;
}

int windowSetBufferProperty(DisplayWindow* w, int format, int width, int height, uint32_t display)
{
    (void)format;
    DisplayWindowRecord& r = w->displays[display];
    int vp = (int)w->vpIdx;
    int size[2] = {width, height};
    logVerbose1("display/%s - %s: screen buffer size: %d x %d", __func__, w->name, width, height);
    if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_BUFFER_SIZE, size) != 0)
    {
        logError("display/%s - %s VP%d Error: SCREEN_PROPERTY_BUFFER_SIZE", __func__, w->name, vp);
        return -1;
    }
    if (display > 0)
    {
        if (screen_share_window_buffers(r.window, w->displays[0].window) != 0)
        {
            logError("display/%s - %s VP%d Error: screen_share_window_buffers: %s", __func__, w->name, vp,
                     std::strerror(errno));
            return -1;
        }
        return 0;
    }
    uint32_t n = w->numberOfBuffers;
    if (n > WINDOW_MAX_BUFFERS)
        n = WINDOW_MAX_BUFFERS;
    if (screen_create_window_buffers(r.window, (int)n) != 0)
    {
        logError("display/%s - %s VP%d Error: screen_create_window_buffers: %s", __func__, w->name, vp,
                 std::strerror(errno));
        return -1;
    }
    screen_buffer_t bufs[WINDOW_MAX_BUFFERS] = {};
    if (screen_get_window_property_pv(r.window, SCREEN_PROPERTY_RENDER_BUFFERS, (void**)bufs) != 0)
    {
        logError("display/%s - %s VP%d Error: SCREEN_PROPERTY_RENDER_BUFFERS", __func__, w->name, vp);
        return -1;
    }
    int stride = 0;
    if (screen_get_buffer_property_iv(bufs[0], SCREEN_PROPERTY_STRIDE, &stride) != 0)
    {
        logError("display/%s - %s VP%d Error: SCREEN_PROPERTY_STRIDE", __func__, w->name, vp);
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        WindowBuffer& b = w->buffers[i];
        b.handle = bufs[i];
        b.height = height;
        b.stride = stride;
        if (screen_get_buffer_property_pv(bufs[i], SCREEN_PROPERTY_POINTER, &b.pointer) != 0)
        {
            logError("display/%s - %s VP%d Error: SCREEN_PROPERTY_POINTER", __func__, w->name, vp);
            return -1;
        }
        if (screen_get_buffer_property_llv(bufs[i], SCREEN_PROPERTY_PHYSICAL_ADDRESS, &b.physical) != 0)
        {
            logError("display/%s - %s VP%d Error: SCREEN_PROPERTY_PHYSICAL_ADDRESS", __func__, w->name, vp);
            return -1;
        }
    }
    return 0;
}

void windowSetViewport(DisplayWindow* w, int x, int y, int width, int height)
{
    if (!w)
        return;
    logVerbose1("display/%s (%u): %i, %i, %i, %i", __func__, w->vpIdx, x, y, width, height);
    for (uint32_t i = 0; i < w->numberOfDisplays; ++i)
    {
        DisplayWindowRecord& r = w->displays[i];
        r.srcX = x;
        r.srcY = y;
        r.srcW = width;
        r.srcH = height;
        if (!r.window)
            continue;
        int pos[2] = {x, y};
        int size[2] = {width, height};
        logVerbose1("display/%s - %s VP%d: set src position x: %i y: %i", __func__, w->name, (int)w->vpIdx, x, y);
        if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_SOURCE_POSITION, pos) != 0)
            logError("display/%s - %s VP%d: screen_set_window_property_iv SCREEN_PROPERTY_SOURCE_POSITION failed",
                     __func__, w->name, (int)w->vpIdx);
        logVerbose1("display/%s - %s VP%d: set src position width: %i height: %i", __func__, w->name, (int)w->vpIdx,
                    width, height);
        if (screen_set_window_property_iv(r.window, SCREEN_PROPERTY_SOURCE_SIZE, size) != 0)
            logError("display/%s - %s VP%d: screen_set_window_property_iv SCREEN_PROPERTY_SOURCE_SIZE failed", __func__,
                     w->name, (int)w->vpIdx);
    }
}

void windowSetBrightness(DisplayWindow* w, int value)
{
    if (!w || w->numberOfDisplays == 0 || !w->displays[0].window)
        return;
    logVerbose1("display/%s - %s VP%d: set brightness to: %i", __func__, w->name, (int)w->vpIdx, value);
    if (screen_set_window_property_iv(w->displays[0].window, SCREEN_PROPERTY_BRIGHTNESS, &value) != 0)
        logError("display/%s - %s VP%d: screen set brightness failed", __func__, w->name, (int)w->vpIdx);
}

int windowPostBuffer(DisplayWindow* w, WindowBuffer* buffer, const int* dirty)
{
    if (!w || !buffer || w->numberOfDisplays == 0 || !w->displays[0].window)
        return -1;
    if (screen_post_window(w->displays[0].window, buffer->handle, 1, dirty, 0) != 0)
    {
        logError("display/%s - %s: screen_post_window() failed(%s)", __func__, w->name, std::strerror(errno));
        return -1;
    }
    return 0;
}

int windowBufferSetInterlaced(WindowBuffer* buffer, int value)
{
    if (!buffer)
        return -1;
    return screen_set_buffer_property_iv(buffer->handle, SCREEN_PROPERTY_INTERLACED, &value) == 0 ? 0 : -1;
}

void windowFillColor(WindowBuffer* buffer, uint32_t rgb)
{
    if (!buffer || !buffer->pointer)
        return;
    // BT.601 studio range in thousandths over 255 000; every numerator is
    // positive, so the division truncates as the real formula does.
    int r = (int)((rgb >> 16) & 0xFF), g = (int)((rgb >> 8) & 0xFF), b = (int)(rgb & 0xFF);
    int y = (16 * 255000 + 65481 * r + 128553 * g + 24966 * b) / 255000;
    int cb = (128 * 255000 - 37797 * r - 74203 * g + 112000 * b) / 255000;
    int cr = (128 * 255000 + 112000 * r - 93786 * g - 18214 * b) / 255000;
    uint8_t word[4] = {(uint8_t)cb, (uint8_t)y, (uint8_t)cr, (uint8_t)y};
    uint32_t pattern;
    std::memcpy(&pattern, word, 4);
    size_t words = (size_t)buffer->stride * (size_t)buffer->height / 4;
    auto* p = (uint32_t*)buffer->pointer;
    for (size_t i = 0; i < words; ++i)
        p[i] = pattern;
}

void windowReleaseWindow(DisplayWindow* w)
{
    if (!w)
        return;
    logVerbose1("display/%s", __func__);
    for (uint32_t i = 0; i < w->numberOfDisplays; ++i)
    {
        DisplayWindowRecord& r = w->displays[i];
        if (!r.window)
            continue;
        screen_destroy_window(r.window);
        r.window = nullptr;
        logVerbose1("display/%s - window %s was destroyed", __func__, r.id);
    }
    std::memset(w->buffers, 0, sizeof w->buffers);
}

void windowDestroyInstance(DisplayWindow* w)
{
    if (!w)
        return;
    if (w->displays)
    {
        if (w->numberOfDisplays > 0 && w->displays[0].window &&
            screen_destroy_window_buffers(w->displays[0].window) != 0)
            logError("%s VP%d: screen_destroy_window_buffers failed", w->name, (int)w->vpIdx);
        for (uint32_t i = 0; i < w->numberOfDisplays; ++i)
            if (w->displays[i].window && screen_destroy_window(w->displays[i].window) != 0)
                logError("%s VP%d: screen_destroy_window failed", w->name, (int)w->vpIdx);
        std::free(w->displays);
    }
    if (w->ctx && screen_destroy_context(w->ctx) != 0)
        logError("%s: screen_destroy_context failed", w->name);
    std::free(w);
}
