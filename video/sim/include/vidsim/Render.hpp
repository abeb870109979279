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

// The counter pattern at X, Y: on lines Y to Y + 7 the watchdog strip, eight
// cells of 9 pixels (white, black, the counter's low 4 bits high bit first,
// black, white; luma 235 white and 16 black, chroma 128), and below it, on
// lines Y + 8 to Y + 15, the whole counter: 32 cells of 8 x 8 pixels, bit 31
// first, white for 1.
constexpr uint32_t kStripCells = 8;
constexpr uint32_t kStripCellPixels = 9;
constexpr uint32_t kStripLines = 8;
constexpr uint32_t kCounterCell = 8;
constexpr uint32_t kCounterLines = kStripLines + kCounterCell;
// Reads the whole counter back from a UYVY picture (stride in bytes) with the
// pattern at x, y; -1 when no strip is there.
int64_t readCounter(const uint8_t* pic, uint32_t stride, uint32_t x, uint32_t y);

} // namespace vidsim
