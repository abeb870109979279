// The capture wrapper: one capture unit's capture library, its picture
// settings and the frames it delivers.
#pragma once

#include <vidin/CaptureLib.hpp>
#include <vidin/Config.hpp>

#include <atomic>
#include <cstdint>

// Keeps the state of one capture unit: its settings, its frame buffers, and the library and
// context that serve it. The functions below all work on this record, from setup with a
// configuration and buffers, through waiting for events and releasing buffers, to teardown.
struct CaptureWrapper
{
    const char* name;
    int32_t vp;
    int32_t vpIdx;
    // Atomic, like checkReport, so threads can exchange these two flags without a lock; the plain
    // members around them give no such guarantee.
    std::atomic<uint32_t> blank;
    std::atomic<uint32_t> checkReport;
    uint32_t unused;
    int32_t source;
    char norm[52]; // 50 characters and two terminating bytes
    int32_t brightness, contrast, saturation, hue;
    int32_t cropX, cropY, cropW, cropH;
    int32_t srcWidth, srcHeight;
    void** buffers;
    uint32_t nBuffers;
    int32_t ddrClockMhz;
    int32_t deinterlacing;
    int32_t threadPriority;
    // One word per buffer, written by the library, so the array needs nBuffers entries and must
    // outlive the capture.
    uint32_t* frameFlags;
    int32_t lanes;
    capture_context_t ctx;
    CaptureLib lib;
};

enum : uint32_t
{
    // Zero means a frame, so a zero-filled CaptureEvent reads as a frame in buffer 0.
    CAPTURE_EVENT_FRAME = 0,
    CAPTURE_EVENT_NONE = 1,
};

struct CaptureEvent
{
    uint32_t type;
    // Not the library's bit positions: there the field bit is 0x2 and the bottom bit 0x4, so the
    // two words cannot be compared directly.
    uint32_t flags; // bit 0 field, bit 1 which field
    int32_t bufferIndex;
    int32_t error;
};

CaptureWrapper* captureCreate();
void captureFree(CaptureWrapper* w);
int captureInitialize(CaptureWrapper* w, const VcapConfig* cfg, uint32_t vpIdx);
int captureSetBuffers(CaptureWrapper* w, int32_t width, int32_t height, int32_t stride, int32_t format,
                      void* const* buffers, uint32_t n);
void captureStart(CaptureWrapper* w);
void captureStop(CaptureWrapper* w);
void captureUpdate(CaptureWrapper* w);
int captureWaitForEvent(CaptureWrapper* w, CaptureEvent* ev);
int captureReleaseBuffer(CaptureWrapper* w, int32_t index);
int captureReleaseBuffers(CaptureWrapper* w);
void captureDestroyContext(CaptureWrapper* w);
void captureSetMode(CaptureWrapper* w, int32_t mode);
void captureSetSource(CaptureWrapper* w, int32_t source);
void captureSetHue(CaptureWrapper* w, int32_t value);
void captureSetColorSaturation(CaptureWrapper* w, int32_t value);
void captureSetContrast(CaptureWrapper* w, int32_t value);
void captureSetBrightness(CaptureWrapper* w, int32_t value);
void captureSetStandard(CaptureWrapper* w, const char* norm);
int vcap_set_property_i(CaptureWrapper* w, const char* name, uint32_t prop, int32_t value);
// Separate from the integer form because the library has two entry points and a pointer may not
// fit in int32_t.
int vcap_set_property_p(CaptureWrapper* w, const char* name, uint32_t prop, void* value);
