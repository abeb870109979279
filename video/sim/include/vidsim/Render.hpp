// The test patterns of the frame sources, in UYVY.
#pragma once

#include <vidsim/FrameSource.hpp>

#include <cstdint>

namespace vidsim
{

struct PatternState
{
    Pattern pattern = PATTERN_BARS;
    uint32_t counterX = 0, counterY = 0; // position of the counter strip
};

// Renders frame number seq (field 0 whole frame, 1 top, 2 bottom) into dst:
// `lines` lines of kWidth pixels, kWidth * 2 bytes a line.
void render(const PatternState& st, uint32_t seq, uint32_t field, uint32_t frameHeight, uint8_t* dst);

// The counter strip: 32 cells of 8 x 8 pixels, bit 31 first, white for 1.
constexpr uint32_t kCounterCell = 8;
// Reads the counter back from a UYVY picture (stride in bytes); -1 when no strip is there.
int64_t readCounter(const uint8_t* pic, uint32_t stride, uint32_t x, uint32_t y);

} // namespace vidsim
