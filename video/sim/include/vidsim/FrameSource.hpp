// A frame source of the video models: one shared-memory object of the node
// ("/vidsim-csi<N>") that the model host renders into and the capture and
// decoder stand-ins read. A ring of frames (or of fields for interlaced
// norms), each with its sequence number; the header's sequence word is a
// futex doorbell that moves with every frame and every change of state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vidsim
{

enum Pattern : uint32_t
{
    PATTERN_BARS = 0,
    PATTERN_COUNTER = 1,
    PATTERN_MOTION = 2,
};

enum Norm : uint32_t
{
    NORM_PAL = 0,
    NORM_NTSC = 1,
};

constexpr uint32_t kMagic = 0x56534d31; // "VSM1"
constexpr uint32_t kSlots = 4;
constexpr uint32_t kWidth = 720;
constexpr uint32_t kMaxHeight = 576;
constexpr uint32_t kBytesPerPixel = 2; // UYVY
constexpr size_t kSlotBytes = size_t(kWidth) * kMaxHeight * kBytesPerPixel;

struct SlotHeader
{
    std::atomic<uint32_t> seq; // frame number held, 0 = none
    uint32_t field;            // 0 frame, 1 top field, 2 bottom field
    uint32_t height;           // lines held
    uint32_t pad;
};

// What an MHL/HDMI receiver on the path reports (set by the host's "hdmi"
// commands, read by the decoder stand-in).
struct HdmiState
{
    std::atomic<uint32_t> lock; // the status word's bit 0
    std::atomic<uint32_t> width, height, encrypted, devType;
    std::atomic<uint32_t> audioEnable, pllLocked, channels;
    std::atomic<uint32_t> acrN, acrCts;
    uint8_t channelStatus[8];
    uint8_t infoFrame[24];
    std::atomic<uint32_t> eventBits; // of the last "hdmi event"
    std::atomic<uint32_t> events;    // moves with every event
};

struct SourceHeader
{
    uint32_t magic;
    uint32_t index;
    std::atomic<uint32_t> doorbell; // futex word: moves on every frame and change
    std::atomic<uint32_t> frameSeq; // last frame written
    std::atomic<uint32_t> signal;   // 1 with a signal
    std::atomic<uint32_t> norm;
    std::atomic<uint32_t> wss;
    std::atomic<uint32_t> eioPending;   // the next get_frame fails with EIO
    std::atomic<uint32_t> errorPending; // the next frame is flagged in error
    std::atomic<uint32_t> signalEvents; // moves when the signal comes or goes
    uint32_t pad[6];
    SlotHeader slots[kSlots];
    HdmiState hdmi;
};
static_assert(sizeof(SourceHeader) <= 4096, "the header precedes the slots");

constexpr size_t kObjectBytes = 4096 + kSlots * kSlotBytes;

inline std::string sourceName(unsigned index)
{
    return "/vidsim-csi" + std::to_string(index);
}

// Height of a frame of the norm (a field is half of it).
inline uint32_t normHeight(uint32_t norm)
{
    return norm == NORM_NTSC ? 480 : 576;
}
inline const char* normText(uint32_t norm)
{
    return norm == NORM_NTSC ? "NTSC_M_J" : "PAL_B_G_H_I_D";
}

// The mapped object: the header and its slots' pixels.
class SourceMap
{
public:
    SourceMap() = default;
    ~SourceMap();
    SourceMap(const SourceMap&) = delete;
    SourceMap& operator=(const SourceMap&) = delete;
    // create: makes (or resets) the object; otherwise maps an existing one. false with errno.
    bool open(unsigned index, bool create);
    void close();
    bool isOpen() const { return m_hdr != nullptr; }
    SourceHeader* header() const { return m_hdr; }
    uint8_t* slot(uint32_t i) const { return (uint8_t*)m_hdr + 4096 + size_t(i) * kSlotBytes; }
    // Rings the doorbell: every waiter wakes.
    void ring();
    // Waits until the doorbell moves from seen or timeout_ns passes: false on time-out.
    bool wait(uint32_t seen, uint64_t timeout_ns);

private:
    SourceHeader* m_hdr = nullptr;
};

} // namespace vidsim
