// What the library's tests share: a framework process in a fresh world with
// the library's traces going to the system log, and counts of its records.
#pragma once

#include <swdl_common/ZySWDLFileAccessHelper.hpp>

#include <testkit/FrameworkTest.hpp>

#include <plat/test/World.hpp>

#include <string>

namespace swdltest
{
// Records of the world's node "local" whose text holds needle; severity -1
// counts every severity. The traces of the library arrive with severity 3
// for errors ("[ERR]") and 4 for warnings ("[WRN]"), the library's own
// system-log lines with 2.
inline int slogCount(plat::test::World& world, std::string const& needle, int severity = -1)
{
    int n = 0;
    for (plat::test::SlogRecord const& r : world.slog("local"))
    {
        if (r.text.find(needle) != std::string::npos && (severity < 0 || r.severity == severity))
        {
            ++n;
        }
    }
    return n;
}

// Traces (messages, warnings, errors) of the library to the system log and
// a short retry pause, so the retry paths are counted, not waited for.
class SwdlTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        fwtest::FrameworkTest::SetUp();
        fwtest::setTraceLevels("platform_devctrl_collect_swdl_", 0x62);
        CZySWDLFileAccessHelper::setRetryPauseMs(1);
    }
    // The node's file-system root, where the path rule puts "/var/...".
    std::string fsRoot() { return world().fsRoot("local"); }
};
} // namespace swdltest
