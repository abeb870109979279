// Test kit of the screen: displays of a node, windows found by id string,
// their posts and front buffers, and a display's pixels.
#pragma once

#include <screen/Inspect.hpp>

#include <plat/test/World.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace screentest
{

// The node's displays file; written before the node's screen is first used.
void setDisplays(plat::test::World& world, const std::string& node, const std::vector<std::pair<int, int>>& sizes);

// The window whose id string is id; false when there is none.
bool findWindow(const std::string& id, screeninspect::WindowInfo& info);
// Waits until the window has been posted more than after times.
bool waitNextPost(const std::string& id, uint64_t after, int timeout_ms = 10000);
// A copy of the window's front buffer (empty before its first post).
std::vector<uint8_t> frontBuffer(const std::string& id, screeninspect::WindowInfo* info = nullptr);

struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba; // width * 4 bytes per row
    // The pixel at (x, y) as 0xRRGGBBAA.
    uint32_t at(int x, int y) const;
};
// The display's frame buffer; width 0 when there is no such display.
Pixels displayPixels(int index);

} // namespace screentest
