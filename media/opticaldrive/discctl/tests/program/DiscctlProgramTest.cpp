// discctl as a process in a fresh world: its start-up log lines, the usage
// and the end through SIGTERM.
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using plat::test::Process;
using plat::test::World;

// Spawns discctl in a world with its own name registry and judges it by its log, its output and
// its wait status. The boot test keeps its process in service, so the log helpers can filter by
// pid and TearDown can print the log after a failure; the help test uses local processes instead.
// The bound is in milliseconds.
int const kBound = 30000;

class DiscctlProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
    }

    void TearDown() override
    {
        // The pointer is null when SetUp failed or the help test ran, and pid() below needs a
        // process.
        if (HasFailure() && service)
        {
            for (std::string const& t : fwtest::slogTexts(world, service->pid()))
            {
                std::printf("discctl: %s\n", t.c_str());
            }
        }
    }

    bool waitService(std::string const& needle)
    {
        return fwtest::waitUntil([&] { return fwtest::countSlog(world, service->pid(), needle) >= 1; },
                                 plat::test::scaledTimeout(kBound));
    }

    int indexOf(std::string const& needle)
    {
        std::vector<std::string> const texts = fwtest::slogTexts(world, service->pid());
        for (std::size_t i = 0; i < texts.size(); ++i)
        {
            if (texts[i].find(needle) != std::string::npos)
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Members are destroyed in reverse order, so both processes go before the world they were
    // spawned in.
    World world;
    std::unique_ptr<Process> registry;
    std::unique_ptr<Process> service;
};
} // namespace

TEST_F(DiscctlProgramTest, BootLinesInOrderAndSigtermEndsWithZero)
{
    service = world.spawn("local", {World::binary("discctl"), "--unknown-option", "x"});
    ASSERT_TRUE(waitService("vrpl_media_loader[discctl]: load component ..."));
    ASSERT_TRUE(waitService("application discctl started"));
    int const waitLine = indexOf("vrpl_media_loader[discctl]: wait for framework boot request...");
    // indexOf gives -1 for a line it does not find, and -1 would pass the less-than check below,
    // so the line's presence is asserted first.
    ASSERT_GE(waitLine, 0);
    EXPECT_LT(waitLine, indexOf("vrpl_media_loader[discctl]: load component ..."));

    ASSERT_TRUE(service->kill(SIGTERM));
    int const status = service->wait(kBound);
    // A process ended by SIGTERM's default action does not count as exited, so this demands that
    // discctl handles the signal and returns by itself.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(DiscctlProgramTest, HelpPrintsTheUsageAndExitsWithZero)
{
    for (char const* option : {"-h", "--help"})
    {
        std::unique_ptr<Process> p = world.spawn("local", {World::binary("discctl"), option});
        EXPECT_TRUE(p->expect("Optical Drive Control component (VRPL-Media-OptDriveInt)", nullptr, kBound)) << option;
        int const status = p->wait(kBound);
        ASSERT_TRUE(WIFEXITED(status)) << option;
        EXPECT_EQ(0, WEXITSTATUS(status)) << option;
    }
}
