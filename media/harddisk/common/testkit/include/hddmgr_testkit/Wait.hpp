// Test helpers of the hard-disk manager: the lines of the world's system log.
#pragma once

#include <plat/test/World.hpp>

#include <string>

namespace hddmgr_test
{

// Records of the node's system log that contain part.
inline int logCount(const plat::test::World& world, const std::string& part, const std::string& node = "local")
{
    int n = 0;
    for (const auto& r : world.slog(node))
        if (r.text.find(part) != std::string::npos)
            ++n;
    return n;
}

} // namespace hddmgr_test
