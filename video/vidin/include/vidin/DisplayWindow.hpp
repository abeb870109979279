// The display windows of one capture unit: one screen window per display,
// all sharing the first window's buffers.
#pragma once

#include <screen/screen.h>

#include <cstdint>

enum
{
    WINDOW_MAX_BUFFERS = 20,
};

struct WindowBuffer
{
    screen_buffer_t handle;
    void* pointer;
    uint32_t unused0;
    int32_t height;
    int32_t stride;
    int64_t physical;
    uint32_t unused1;
};

struct DisplayWindowRecord
{
    uint32_t display;
    screen_window_t window;
    char id[32];
    int32_t pipeline;
    int32_t srcX, srcY, srcW, srcH;
};

// One display entry of the driver's display list: id text at the start, display number last.
struct DisplayEntry
{
    uint32_t words[8];
    uint32_t VPDispIdx;
};

struct DisplayWindow
{
    const char* name;
    uint32_t vpIdx;
    uint32_t numberOfDisplays;
    screen_context_t ctx;
    uint32_t numberOfBuffers;
    WindowBuffer buffers[WINDOW_MAX_BUFFERS];
    DisplayWindowRecord* displays;
};

DisplayWindow* windowCreateInstance();
int windowInitialize(DisplayWindow* w, const DisplayEntry* list, uint32_t count, int32_t pipeline);
int windowGetWindow(DisplayWindow* w, int format, int width, int height);
int windowCreateWindow(DisplayWindow* w, int format, int width, int height, uint32_t display);
int windowSetWindowProperty(DisplayWindow* w, int format, uint32_t display);
int windowSetBufferProperty(DisplayWindow* w, int format, int width, int height, uint32_t display);
void windowSetViewport(DisplayWindow* w, int x, int y, int width, int height);
void windowSetBrightness(DisplayWindow* w, int value);
int windowPostBuffer(DisplayWindow* w, WindowBuffer* buffer, const int* dirty);
int windowBufferSetInterlaced(WindowBuffer* buffer, int value);
void windowFillColor(WindowBuffer* buffer, uint32_t rgb);
void windowReleaseWindow(DisplayWindow* w);
void windowDestroyInstance(DisplayWindow* w);
