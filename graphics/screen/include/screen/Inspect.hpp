// Reading the node's screen from outside its windows: displays, windows and
// their last posted buffers, waits for posts, and the layer manager's
// changes. For tools and tests; applications use <screen/screen.h>.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace screeninspect
{

struct DisplayInfo
{
    int width = 0;
    int height = 0;
    uint64_t composed = 0; // compositions so far
    uint64_t posts = 0;    // posts of its windows so far
};

struct WindowInfo
{
    int pid = 0;
    uint64_t number = 0; // "win-N" of the window tree
    std::string id;
    int display = 0;
    int visible = 0;
    int format = 0;
    uint64_t posts = 0;
    int sourcePos[2] = {0, 0};  // the window's source viewport
    int sourceSize[2] = {0, 0}; // 0 x 0: the whole buffer
    bool hasFront = false;      // the fields below describe the front buffer
    int width = 0, height = 0, stride = 0;
    int planar[3] = {0, 0, 0};
};

// -1 with errno when the screen cannot be opened.
int displayCount();
// The display's size and, with rgba, its frame buffer (width * 4 bytes per
// row, R G B A).
bool display(int index, DisplayInfo& info, std::vector<uint8_t>* rgba = nullptr);
// The oldest window whose id string is id, and with front a copy of its
// front buffer (stride bytes per row; NV12 with its chroma plane).
bool window(const std::string& id, WindowInfo& info, std::vector<uint8_t>* front = nullptr);
// The window's front buffer as RGBA (width * 4 bytes per row).
bool windowRgba(const std::string& id, WindowInfo& info, std::vector<uint8_t>& rgba);
// Wait until the display has been composed, its windows posted, or the
// window posted, target times in all; false at the time-out (none when
// negative) or when there is no such display.
bool waitComposed(int index, uint64_t target, int timeout_ms);
bool waitDisplayPosted(int index, uint64_t target, int timeout_ms);
bool waitPosted(const std::string& id, uint64_t target, int timeout_ms);

// Layer-manager changes of a surface (a window whose id string is the
// surface number), applied together, then every display is composed.
struct SurfaceChange
{
    uint32_t surface = 0;
    bool destSet = false, srcSet = false, visSet = false;
    int dest[4] = {0, 0, 0, 0}; // x, y, width, height
    int src[4] = {0, 0, 0, 0};
    bool visible = false;
};
bool commitSurfaces(const std::vector<SurfaceChange>& changes);
// What the layer manager committed for the surface; false when nothing.
bool surface(uint32_t id, SurfaceChange& committed);

} // namespace screeninspect
