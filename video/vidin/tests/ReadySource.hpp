// An in-process capture library whose next frame is always there: its "DMA"
// copies the frame into the next buffer. It stands behind one capture port
// whose window has buffers in memory only (no screen).
#pragma once

#include <vidin/CaptureLib.hpp>
#include <vidin/CaptureWrapper.hpp>
#include <vidin/Config.hpp>
#include <vidin/DisplayWindow.hpp>
#include <vidin/System.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vidintest
{
class ReadySource
{
public:
    ReadySource(VideoPortRecord& port, uint32_t width, uint32_t height, uint32_t delay) : port(port)
    {
        sCurrent = this;
        frameBytes = size_t(width) * 2 * height;
        frame.assign(frameBytes, 0x80);
        port.kind = VP_KIND_VCAP;
        port.cfg.vcap.vcapDelay = delay;
        port.cfg.vcap.width = width;
        port.cfg.vcap.height = height;
        const uint32_t n = delay + 4;
        buffers.assign(n, std::vector<uint8_t>(frameBytes));
        cap = captureCreate();
        cap->lib.capture_is_property = isProperty;
        cap->lib.capture_get_frame = getFrame;
        cap->lib.capture_release_frame = release;
        cap->ctx = reinterpret_cast<capture_context_t>(this);
        win.numberOfBuffers = n;
        for (uint32_t i = 0; i < n; ++i)
        {
            win.buffers[i].pointer = buffers[i].data();
            win.buffers[i].stride = (int32_t)width * 2;
            win.buffers[i].height = (int32_t)height;
        }
        holder.capture = cap;
        holder.window = &win;
        port.object = &holder;
        port.capturing = 1;
    }
    ~ReadySource()
    {
        cap->ctx = nullptr;
        captureFree(cap);
        port.object = nullptr;
        port.capturing = 0;
        sCurrent = nullptr;
    }

    size_t frameBytes;
    std::vector<uint8_t> frame;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<int32_t> released;
    bool keepReleases = false;
    bool noFrame = false;     // every wait times out
    bool blankOnWait = false; // and the unit is blanked meanwhile

private:
    static int isProperty(capture_context_t, uint32_t) { return 0; }
    static int getFrame(capture_context_t, uint64_t, uint32_t)
    {
        ReadySource* s = sCurrent;
        if (s->noFrame)
        {
            if (s->blankOnWait)
                s->cap->blank = 1;
            errno = ETIMEDOUT;
            return -1;
        }
        const uint32_t i = s->next;
        s->next = (i + 1) % (uint32_t)s->buffers.size();
        std::memcpy(s->buffers[i].data(), s->frame.data(), s->frameBytes);
        return (int)i;
    }
    static int release(capture_context_t, uint32_t idx)
    {
        if (sCurrent->keepReleases)
            sCurrent->released.push_back((int32_t)idx);
        return 0;
    }

    static inline ReadySource* sCurrent = nullptr;
    VideoPortRecord& port;
    CaptureWrapper* cap;
    DisplayWindow win{};
    CaptureUnitHolder holder{};
    uint32_t next = 0;
};
} // namespace vidintest
