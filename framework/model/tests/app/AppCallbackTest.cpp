// Callback libraries named by "--execute=", loaded at their points, after a
// delay, and their signal callbacks in the main thread's loop.
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
std::string library(char const* variant)
{
    char const* const dir = std::getenv("ZY_LIB_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/libfw_app_cb" + variant + ".so";
}

long long timeOf(std::string const& line)
{
    return std::atoll(line.substr(line.rfind(' ') + 1).c_str());
}

TEST(AppCallbacks, LibrariesRunAtTheirPointsAndSignalCallbacksInTheMainLoop)
{
    plat::test::World world;
    std::unique_ptr<plat::test::Process> host = world.spawn(
        "local", {plat::test::World::binary("fw_app_cbhost"), "--execute=OnStartup:" + library("OnStartup"),
                  "--execute=OnTimeout:500:" + library("TimedA"), "--execute=OnTimeout:100:" + library("TimedB"),
                  "--execute=OnStartup", "--execute=OnLoop:" + library("NoRegister"), "--mapped=NoRegister"});
    std::string start;
    ASSERT_TRUE(host->expect("start ", &start));
    // The start-up library's callback for its own point runs right after it loaded.
    std::vector<std::string> lines;
    std::string line;
    for (int i = 0; i < 5 && host->readLine(line); ++i)
    {
        lines.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
    }
    EXPECT_EQ((std::vector<std::string>{"loaded startup", "signal51 0", "cb startup", "mapped NoRegister", "loop"}),
              lines);
    // Both timed libraries load together at the smallest delay, the smaller first.
    std::string b, a;
    ASSERT_TRUE(host->readLine(b));
    ASSERT_TRUE(host->readLine(a));
    EXPECT_EQ(0u, b.rfind("loaded B ", 0)) << b;
    EXPECT_EQ(0u, a.rfind("loaded A ", 0)) << a;
    EXPECT_GE(timeOf(b) - timeOf(start), 100);
    EXPECT_LT(timeOf(a) - timeOf(b), 300);

    // Registered twice for SIGRTMIN+5: two calls, both in the main thread.
    ASSERT_TRUE(host->kill(SIGRTMIN + 5));
    ASSERT_TRUE(host->readLine(line));
    EXPECT_EQ(0u, line.rfind("cb signal main ", 0)) << line;
    ASSERT_TRUE(host->readLine(line));
    EXPECT_EQ(0u, line.rfind("cb signal main ", 0)) << line;
    ASSERT_TRUE(host->writeLine("quit"));
    ASSERT_TRUE(host->readLine(line));
    EXPECT_EQ("end -2", line);
}
} // namespace
