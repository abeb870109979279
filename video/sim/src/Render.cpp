#include <vidsim/Render.hpp>

#include <cstring>

namespace vidsim
{

namespace
{
// UYVY words (Cb, Y, Cr, Y) of the eight 75 % colour bars.
const uint8_t kBars[8][4] = {
    {128, 180, 128, 180}, {44, 162, 142, 162}, {156, 131, 44, 131}, {72, 112, 58, 112},
    {184, 84, 198, 84},   {100, 65, 212, 65},  {212, 35, 114, 35},  {128, 16, 128, 16},
};
const uint8_t kWhite[4] = {128, 235, 128, 235};
const uint8_t kBlack[4] = {128, 16, 128, 16};

void put(uint8_t* line, uint32_t x, const uint8_t* word)
{
    std::memcpy(line + (x / 2) * 4, word, 4);
}

// The watchdog strip's cells: white, black, counter bits 3..0, black, white.
bool stripCellWhite(uint32_t cell, uint32_t counter)
{
    if (cell == 0 || cell == 7)
        return true;
    if (cell == 1 || cell == 6)
        return false;
    return (counter >> (5 - cell)) & 1;
}

void drawWatchdogStrip(uint8_t* line, uint32_t x0, uint32_t counter)
{
    for (uint32_t p = 0; p < kStripCells * kStripCellPixels; ++p)
    {
        uint8_t* px = line + size_t(x0 + p) * kBytesPerPixel;
        px[0] = 128;
        px[1] = stripCellWhite(p / kStripCellPixels, counter & 15) ? 235 : 16;
    }
}
} // namespace

void render(const PatternState& st, uint32_t seq, uint32_t field, uint32_t frameHeight, uint8_t* dst)
{
    uint32_t lines = field ? frameHeight / 2 : frameHeight;
    const uint32_t stride = kWidth * kBytesPerPixel;
    for (uint32_t l = 0; l < lines; ++l)
    {
        // The frame line this line of the picture shows.
        uint32_t y = field ? 2 * l + (field == 2 ? 1 : 0) : l;
        uint8_t* line = dst + size_t(l) * stride;
        for (uint32_t x = 0; x < kWidth; x += 2)
        {
            const uint8_t* w = kBars[(x * 8) / kWidth];
            if (st.pattern == PATTERN_MOTION)
                w = ((x + seq * 8) % kWidth) < 32 ? kWhite : kBlack;
            else if (st.pattern == PATTERN_COUNTER && y >= st.counterY + kStripLines &&
                     y < st.counterY + kStripLines + kCounterCell && x >= st.counterX &&
                     x < st.counterX + 32 * kCounterCell)
            {
                uint32_t bit = 31 - (x - st.counterX) / kCounterCell;
                w = (seq >> bit) & 1 ? kWhite : kBlack;
            }
            put(line, x, w);
        }
        if (st.pattern == PATTERN_COUNTER && y >= st.counterY && y < st.counterY + kStripLines)
            drawWatchdogStrip(line, st.counterX, seq);
    }
}

int64_t readCounter(const uint8_t* pic, uint32_t stride, uint32_t x, uint32_t y)
{
    uint32_t v = 0;
    for (uint32_t b = 0; b < 32; ++b)
    {
        const uint8_t* p =
            pic + size_t(y + kStripLines + kCounterCell / 2) * stride + ((x + b * kCounterCell + 2) / 2) * 4;
        uint8_t luma = p[1];
        if (luma > 200)
            v |= 1u << (31 - b);
        else if (luma > 40)
            return -1;
    }
    return v;
}

} // namespace vidsim
