// What the tool's tests share: the program run in a world, and its texts
// with the parts that change from run to run (source lines, elapsed time)
// made fixed.
#pragma once

#include <toolstest/RunTool.hpp>

#include <plat/test/World.hpp>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

namespace dgctest
{

inline std::vector<std::string> toolArgv(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{plat::test::World::binary("diskguardctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A folder of its own for each run's out.txt and err.txt, so that runs
// beside each other keep their texts.
inline std::string runDir(plat::test::World& world)
{
    static unsigned n = 0;
    std::string const dir = world.dir() + "/run" + std::to_string(++n);
    mkdir(dir.c_str(), 0755);
    return dir;
}

inline toolstest::ToolRun runTool(plat::test::World& world, const std::vector<std::string>& args,
                                  int timeout_ms = 20000)
{
    return toolstest::runTool(runDir(world), toolArgv(args), {}, timeout_ms);
}

// "line=N" for the source line of a fatal-error message, "+Ts" for the
// elapsed time of a monitor event.
inline std::string fixed(const std::string& text)
{
    static const std::regex line("line=[0-9]+");
    static const std::regex elapsed("\\+[0-9]{4,}s\\]");
    return std::regex_replace(std::regex_replace(text, line, "line=N"), elapsed, "+Ts]");
}

} // namespace dgctest
