// most-server-host's --set in a fresh world with the name registry.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

using mosttools::CLined;
using mosttools::kWait;
using plat::test::World;

namespace
{
// Drives the host's --set option through real processes and judges it by what they do: accepted
// settings let the host reach "ready" and quit with 0, a refused one ends it with 2. SetUp has the
// name registry running before a test spawns a host.
class ServerHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
    }

    // Declared before registry, so the registry's process object is destroyed while the world
    // still exists.
    World world;
    std::unique_ptr<plat::test::Process> registry;
};
} // namespace

TEST_F(ServerHost, SetOverridesOnlyKnownPositionsWithFittingValues)
{
    // Accepted: the host starts.
    CLined good(world.spawn("local", {World::binary("most-server-host"), "--set", "73=1000", "--set=2=1", "--set",
                                      "22=0x1", "--set", "variant=0"}));
    // One start covers both spellings, "--set 73=1000" and "--set=2=1".
    EXPECT_TRUE(good.waitFor("ready"));
    ASSERT_TRUE(good.say("quit"));
    EXPECT_EQ(0, good.process().wait(kWait));

    // Refused, each alone: the host ends with 2.
    char const* const bad[] = {"99=1", "19=yes",        "19=2",   "2",         "=1",
                               "73=",  "73=4294967296", "0x13=1", "variant=2", "-5=1"};
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value. A hex position (0x13) is
    // refused, although a hex value (0x1) passed above.
    for (char const* setting : bad)
    {
        CLined host(world.spawn("local", {World::binary("most-server-host"), "--set", setting}));
        int const status = host.process().wait(kWait);
        ASSERT_TRUE(WIFEXITED(status)) << setting << " " << status;
        EXPECT_EQ(2, WEXITSTATUS(status)) << setting;
    }
}
