// A name registry killed and started again: the programs that were running
// open it again instead of failing on the handle they kept.
#include "helpers/IpcWorld.hpp"
#include "helpers/TestWire.hpp"

#include <plat/test/World.hpp>
#include <sbclient/SBClient.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace
{
using plat::test::Process;
using plat::test::World;
using testwire::ask;

char const* const kRestartedRegistry = "/srv/nameregistry";

std::unique_ptr<Process> startRestartableRegistry(World& world)
{
    std::unique_ptr<Process> registry =
        world.spawn("local", {World::binary("nameregistry"), "-d", "-p", kRestartedRegistry});
    // Up once a handle opens and answers.
    for (int i = 0; i < 400; ++i)
    {
        int const h = SBOpen(kRestartedRegistry);
        if (h >= 0)
        {
            std::uint16_t channel = 0;
            int const r = SBGetIPCChannel(h, &channel);
            SBClose(h);
            if (r != -1)
                return registry;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the name registry did not come up";
    return registry;
}
} // namespace

TEST(RegistryRestart, ServersRegisterAgainAndClientsAttachAgain)
{
    World world;
    world.enter();
    std::unique_ptr<Process> registry = startRestartableRegistry(world);
    std::unique_ptr<Process> server = world.spawn("local", {"svclink_server"});
    ASSERT_TRUE(server->expect("ready"));
    std::unique_ptr<Process> old = world.spawn("local", {"svclink_client"});
    ASSERT_TRUE(old->expect("ready"));
    ASSERT_TRUE(old->expect("connected"));
    ask(*old, "echo before", "response echo before");

    ASSERT_TRUE(registry->kill(SIGKILL));
    ASSERT_NE(-1, registry->wait());
    registry = startRestartableRegistry(world);

    // The server's registration went with the old registry: it registers
    // again, through the handle it kept.
    ASSERT_TRUE(server->writeLine("restart"));
    ASSERT_TRUE(server->expect("ready"));
    std::unique_ptr<Process> later = world.spawn("local", {"svclink_client"});
    ASSERT_TRUE(later->expect("ready"));
    ASSERT_TRUE(later->expect("connected")) << "a client started after the restart never connected";
    ask(*later, "echo after", "response echo after");

    // The old client attaches again through its own kept handle.
    ASSERT_TRUE(old->writeLine("attach"));
    ASSERT_TRUE(old->expect("attached"));
    ASSERT_TRUE(old->expect("connected"));
    ask(*old, "echo again", "response echo again");
}
