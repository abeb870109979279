/* The screen library of this system: contexts, displays, windows and their
 * buffers. Windows of every process of a node share one screen state; a post
 * composes the window's display. Results: 0, or -1 with errno. */
#ifndef SCREEN_SCREEN_H
#define SCREEN_SCREEN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct _screen_context* screen_context_t;
    typedef struct _screen_display* screen_display_t;
    typedef struct _screen_window* screen_window_t;
    typedef struct _screen_buffer* screen_buffer_t;
    typedef struct _screen_event* screen_event_t;

    /* Context kinds */
    enum
    {
        SCREEN_APPLICATION_CONTEXT = 0,
        SCREEN_WINDOW_MANAGER_CONTEXT = 1,
    };

    /* Window types */
    enum
    {
        SCREEN_APPLICATION_WINDOW = 0,
        SCREEN_CHILD_WINDOW = 1,
        SCREEN_EMBEDDED_WINDOW = 2,
    };

    /* Properties. Window: ID_STRING, CLASS (text); FORMAT, USAGE, SIZE,
     * POSITION, BUFFER_SIZE, SOURCE_POSITION/SIZE (= VIEWPORT_POSITION/SIZE),
     * VISIBLE, TRANSPARENCY, PIPELINE, ZORDER, BRIGHTNESS, RENDER_BUFFER_COUNT,
     * TYPE (integers); DISPLAY, RENDER_BUFFERS, CONTEXT (pointers). Buffer:
     * POINTER, STRIDE, PHYSICAL_ADDRESS (64 bits), PLANAR_OFFSETS (three),
     * INTERLACED, BUFFER_SIZE, FORMAT. Display: SIZE, ID. Context:
     * DISPLAY_COUNT, DISPLAYS. Event: TYPE. */
    enum
    {
        SCREEN_PROPERTY_BUFFER_SIZE = 5,
        SCREEN_PROPERTY_FORMAT = 14,
        SCREEN_PROPERTY_ID_STRING = 20,
        SCREEN_PROPERTY_SIZE = 40,
        SCREEN_PROPERTY_SOURCE_POSITION = 41,
        SCREEN_PROPERTY_SOURCE_SIZE = 42,
        SCREEN_PROPERTY_USAGE = 48,
        SCREEN_PROPERTY_VISIBLE = 51,

        SCREEN_PROPERTY_BRIGHTNESS = 1001,
        SCREEN_PROPERTY_CLASS = 1002,
        SCREEN_PROPERTY_CONTEXT = 1003,
        SCREEN_PROPERTY_DISPLAY = 1004,
        SCREEN_PROPERTY_DISPLAYS = 1005,
        SCREEN_PROPERTY_DISPLAY_COUNT = 1006,
        SCREEN_PROPERTY_ID = 1007,
        SCREEN_PROPERTY_INTERLACED = 1008,
        SCREEN_PROPERTY_PHYSICAL_ADDRESS = 1009,
        SCREEN_PROPERTY_PIPELINE = 1010,
        SCREEN_PROPERTY_PLANAR_OFFSETS = 1011,
        SCREEN_PROPERTY_POINTER = 1012,
        SCREEN_PROPERTY_POSITION = 1013,
        SCREEN_PROPERTY_RENDER_BUFFERS = 1014,
        SCREEN_PROPERTY_RENDER_BUFFER_COUNT = 1015,
        SCREEN_PROPERTY_STRIDE = 1016,
        SCREEN_PROPERTY_TRANSPARENCY = 1017,
        SCREEN_PROPERTY_TYPE = 1018,
        SCREEN_PROPERTY_VIEWPORT_POSITION = 1019,
        SCREEN_PROPERTY_VIEWPORT_SIZE = 1020,
        SCREEN_PROPERTY_ZORDER = 1021,
    };

    /* Pixel formats. RGBA8888 holds the bytes R, G, B, A in that order. */
    enum
    {
        SCREEN_FORMAT_RGBA8888 = 8,
        SCREEN_FORMAT_NV12 = 12,
        SCREEN_FORMAT_UYVY = 14,
    };

    /* Usage bits */
    enum
    {
        SCREEN_USAGE_READ = 0x2,
        SCREEN_USAGE_WRITE = 0x4,
        SCREEN_USAGE_OPENGL_ES2 = 0x20,
        SCREEN_USAGE_VIDEO = 0x80,
        SCREEN_USAGE_CAPTURE = 0x100,
        SCREEN_USAGE_OVERLAY = 0x400,
    };

    /* Transparency */
    enum
    {
        SCREEN_TRANSPARENCY_SOURCE_OVER = 2,
        SCREEN_TRANSPARENCY_NONE = 4,
    };

    /* Event types: this library reports none. */
    enum
    {
        SCREEN_EVENT_NONE = 0,
    };

    /* screen_flush_context flags */
    enum
    {
        SCREEN_WAIT_IDLE = 1,
    };

/* The most buffers a window has. */
#define SCREEN_MAX_WINDOW_BUFFERS 20

    int screen_create_context(screen_context_t* pctx, int flags);
    int screen_destroy_context(screen_context_t ctx);
    int screen_flush_context(screen_context_t ctx, int flags);
    int screen_get_context_property_iv(screen_context_t ctx, int pname, int* param);
    int screen_get_context_property_pv(screen_context_t ctx, int pname, void** param);

    int screen_get_display_property_iv(screen_display_t disp, int pname, int* param);

    int screen_create_window(screen_window_t* pwin, screen_context_t ctx);
    int screen_create_window_type(screen_window_t* pwin, screen_context_t ctx, int type);
    int screen_destroy_window(screen_window_t win);
    int screen_create_window_buffers(screen_window_t win, int count);
    int screen_destroy_window_buffers(screen_window_t win);
    /* win takes share's buffers: both show the same bytes. */
    int screen_share_window_buffers(screen_window_t win, screen_window_t share);
    /* Makes buf the window's front buffer and composes its display. The dirty
     * rectangles (x, y, width, height each) are accepted; the whole buffer is
     * shown. */
    int screen_post_window(screen_window_t win, screen_buffer_t buf, int count, const int* dirty_rects, int flags);

    int screen_get_window_property_iv(screen_window_t win, int pname, int* param);
    int screen_set_window_property_iv(screen_window_t win, int pname, const int* param);
    int screen_get_window_property_cv(screen_window_t win, int pname, int len, char* param);
    int screen_set_window_property_cv(screen_window_t win, int pname, int len, const char* param);
    int screen_get_window_property_pv(screen_window_t win, int pname, void** param);
    int screen_set_window_property_pv(screen_window_t win, int pname, void** param);

    int screen_get_buffer_property_iv(screen_buffer_t buf, int pname, int* param);
    int screen_set_buffer_property_iv(screen_buffer_t buf, int pname, const int* param);
    int screen_get_buffer_property_llv(screen_buffer_t buf, int pname, int64_t* param);
    int screen_get_buffer_property_pv(screen_buffer_t buf, int pname, void** param);

    int screen_create_event(screen_event_t* pev);
    int screen_destroy_event(screen_event_t ev);
    /* Waits timeout nanoseconds (negative: for ever) for an event; there are
     * none, so the event's type stays SCREEN_EVENT_NONE. */
    int screen_get_event(screen_context_t ctx, screen_event_t ev, uint64_t timeout);
    int screen_get_event_property_iv(screen_event_t ev, int pname, int* param);

#ifdef __cplusplus
}
#endif
#endif
