/*
 * Lets a test choose a node's displays and read back what its screen holds. setDisplays writes the
 * text file that is parsed once, when the node's state is made, so it has to run first. The other
 * functions pass their questions to screeninspect and return pixels in vectors of their own.
 */
#include <screen/test/ScreenTestkit.hpp>

#include <plat/test/World.hpp>

#include <fstream>
#include <sys/stat.h>

namespace screentest
{

void setDisplays(plat::test::World& world, const std::string& node, const std::vector<std::pair<int, int>>& sizes)
{
    const std::string dir = world.nodeDir(node) + "/screen";
    ::mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/displays", std::ios::trunc);
    for (const auto& s : sizes)
        out << s.first << "x" << s.second << "\n";
}

bool findWindow(const std::string& id, screeninspect::WindowInfo& info)
{
    return screeninspect::window(id, info);
}

bool waitNextPost(const std::string& id, uint64_t after, int timeout_ms)
{
    // "More than after" becomes a count to reach: after 2, it waits for post 3.
    return screeninspect::waitPosted(id, after + 1, plat::test::scaledTimeout(timeout_ms));
}

std::vector<uint8_t> frontBuffer(const std::string& id, screeninspect::WindowInfo* info)
{
    screeninspect::WindowInfo i;
    std::vector<uint8_t> bytes;
    if (!screeninspect::window(id, i, &bytes))
        bytes.clear();
    // Filled in on failure too, so the caller's old values do not survive.
    if (info)
        *info = i;
    return bytes;
}

uint32_t Pixels::at(int x, int y) const
{
    // Outside the display the answer is 0, which no opaque colour equals because its alpha is
    // 0xff.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0;
    // In a 24 pixel wide display, (3, 4) starts at byte (4 * 24 + 3) * 4 = 396.
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

Pixels displayPixels(int index)
{
    Pixels px;
    screeninspect::DisplayInfo info;
    if (!screeninspect::display(index, info, &px.rgba))
        return Pixels{};
    px.width = info.width;
    px.height = info.height;
    return px;
}

} // namespace screentest
