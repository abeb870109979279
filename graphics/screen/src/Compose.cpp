// Drawing a display from its windows' front buffers.
#include "State.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace screenstate
{
namespace
{

uint8_t clamp8(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Studio-range BT.601, in 1/1024 steps.
void yuvToRgb(int y, int u, int v, uint8_t* out)
{
    // Luma 16 gives 0 and luma 235 gives (219 * 1192 + 512) >> 10 = 255. The 512 rounds to
    // nearest; luma above 235 or strong chroma lands outside 0..255, hence clamp8.
    const int c = (y - 16) * 1192;
    const int d = u - 128, e = v - 128;
    out[0] = clamp8((c + 1634 * e + 512) >> 10);
    out[1] = clamp8((c - 401 * d - 832 * e + 512) >> 10);
    out[2] = clamp8((c + 2066 * d + 512) >> 10);
    out[3] = 0xff;
}

// x and y must lie inside the buffer; drawWindow gets this by clamping its source rectangle. A
// format without a case gives opaque black.
void pixel(const BufferRec& b, const uint8_t* p, int x, int y, uint8_t* out)
{
    switch (b.format)
    {
    case 8:
        std::memcpy(out, p + size_t(y) * b.stride + size_t(x) * 4, 4);
        out[3] = 0xff; // windows are opaque here
        break;
    case 14:
    {
        // Two neighbouring pixels share a 4-byte group: x = 5 uses group 2, with its own luma in
        // byte 3 and the shared chroma in bytes 0 and 2.
        const uint8_t* q = p + size_t(y) * b.stride + size_t(x / 2) * 4;
        yuvToRgb(q[(x & 1) ? 3 : 1], q[0], q[2], out);
        break;
    }
    case 12:
    {
        // A chroma pair serves a 2x2 block: (4,2) and (5,3) both read chroma row 1, bytes 4 and 5.
        const uint8_t* uv = p + b.planar[1] + size_t(y / 2) * b.stride + size_t(x / 2) * 2;
        yuvToRgb(p[size_t(y) * b.stride + x], uv[0], uv[1], out);
        break;
    }
    default:
        std::memset(out, 0, 4);
        out[3] = 0xff;
    }
}

// Reads the window's id string as a decimal surface id: "12" finds surface 12, while an empty id
// or "12a" gives nullptr and the window's own properties apply.
const SurfaceRec* surfaceOf(const State* s, const WindowRec& w)
{
    char* end = nullptr;
    const unsigned long id = std::strtoul(w.id, &end, 10);
    if (!w.id[0] || *end)
        return nullptr;
    for (const SurfaceRec& r : s->surfaces)
        if (r.used && r.id == id)
            return &r;
    return nullptr;
}

void drawWindow(const State* s, const WindowRec& w, const DisplayRec& d, uint8_t* fb)
{
    const BufferRec& b = s->buffers[w.front];
    const SurfaceRec* sr = surfaceOf(s, w);
    Rect src{w.sourcePos[0], w.sourcePos[1], w.sourceSize[0], w.sourceSize[1]};
    if (sr && sr->srcSet)
        src = sr->src;
    if (src.w <= 0 || src.h <= 0)
        src = Rect{0, 0, b.width, b.height};
    // The source stays inside the buffer.
    src.x = std::max(0, std::min(src.x, b.width - 1));
    src.y = std::max(0, std::min(src.y, b.height - 1));
    // In a 640-wide buffer, x = 600 with w = 100 leaves w = 40.
    src.w = std::min(src.w, b.width - src.x);
    src.h = std::min(src.h, b.height - src.y);
    Rect dst{w.position[0], w.position[1], w.size[0], w.size[1]};
    if (sr && sr->destSet)
        dst = sr->dest;
    if (dst.w <= 0 || dst.h <= 0 || src.w <= 0 || src.h <= 0)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(mapPhys(b.phys, b.size));
    if (!p)
        return;
    const int x0 = std::max(0, dst.x), x1 = std::min(d.width, dst.x + dst.w);
    const int y0 = std::max(0, dst.y), y1 = std::min(d.height, dst.y + dst.h);
    for (int y = y0; y < y1; ++y)
    {
        // Nearest-neighbour scaling. The offset counts from the unclipped dst.y, so a window
        // partly above the display starts in mid-source instead of being squeezed. The product is
        // taken in 64 bits.
        const int sy = src.y + int(int64_t(y - dst.y) * src.h / dst.h);
        uint8_t* row = fb + size_t(y) * d.width * 4;
        for (int x = x0; x < x1; ++x)
            pixel(b, p, src.x + int(int64_t(x - dst.x) * src.w / dst.w), sy, row + size_t(x) * 4);
    }
    unmapPhys(const_cast<uint8_t*>(p), b.size);
}

// The check on front lets drawWindow index the buffer table without a test of its own.
bool shown(const State* s, const WindowRec& w)
{
    const SurfaceRec* sr = surfaceOf(s, w);
    const bool visible = (sr && sr->visSet) ? sr->visible != 0 : w.visible != 0;
    return visible && w.front >= 0 && w.front < kMaxBuffers && s->buffers[w.front].used;
}

} // namespace

void toRgba(const BufferRec& b, const uint8_t* p, std::vector<uint8_t>& out)
{
    out.resize(size_t(b.width) * b.height * 4);
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            pixel(b, p, x, y, &out[(size_t(y) * b.width + x) * 4]);
}

// Call with the state lock held.
void compose(State* s, int d)
{
    if (d < 0 || d >= s->displayCount)
        return;
    DisplayRec& dr = s->displays[d];
    uint8_t* fb = static_cast<uint8_t*>(mapPhys(dr.fbPhys, dr.fbSize));
    if (fb)
    {
        for (size_t i = 0; i + 4 <= dr.fbSize; i += 4)
        {
            fb[i] = fb[i + 1] = fb[i + 2] = 0;
            fb[i + 3] = 0xff;
        }
        std::vector<const WindowRec*> order;
        for (const WindowRec& w : s->windows)
            if (w.used && w.display == d && shown(s, w))
                order.push_back(&w);
        // Ascending numbers put the newer window on top, since it is drawn last.
        std::sort(order.begin(), order.end(),
                  [](const WindowRec* a, const WindowRec* b) { return a->number < b->number; });
        for (const WindowRec* w : order)
            drawWindow(s, *w, dr, fb);
        unmapPhys(fb, dr.fbSize);
    }
    // waitComposed compares this counter with its target.
    ++dr.composed;
    announceChange(s);
}

} // namespace screenstate
