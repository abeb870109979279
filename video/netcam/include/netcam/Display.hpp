// The camera's screen window: NV12 buffers the decoder writes into (the
// pool's source), their posts, and the client's source viewport.
#pragma once

#include <netcam/DisplayBufferPool.hpp>

#include <screen/screen.h>

#include <cstdint>
#include <mutex>

struct SRegion
{
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const SRegion& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};

class CDisplay : public IDisplayBufferSource
{
public:
    CDisplay() = default;
    ~CDisplay() override;

    // Creates the window on display displayIndex: 0 or errno.
    int setDisplay(const char* windowName, const char* windowClass, int pipeline, int displayIndex);
    // The client's viewport (main thread) or the same again after the visible
    // region changed (video thread): 0 or errno.
    int setSourceViewPort(int x, int y, int width, int height);
    // The visible region of the pictures; applies the client's viewport again
    // when it changed.
    void setRegion(const SRegion& region);
    int allocateBuffers(int width, int height, int count, SDisplayBuffer* records) override;
    void freeBuffers(SDisplayBuffer* records, int count) override;
    int post(const SDisplayBuffer& record, const SRegion& region);
    void destroyWindow();
    // At the program's end.
    void destroyContext();

private:
    int applyViewPort(); // m_mu held

    screen_context_t m_context = nullptr;
    screen_window_t m_window = nullptr;
    // The viewport and the region are set from both threads: one lock, so the
    // two screen calls of one setting never interleave.
    std::mutex m_mu;
    int m_viewport[4] = {0, 0, 0, 0};
    SRegion m_region;
};
