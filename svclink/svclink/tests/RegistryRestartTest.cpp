// A name registry killed and started again: the servers that were running
// register again by themselves, clients started later attach, and clients
// connected before keep their connection and hear of their server's end.
#include "helpers/IpcWorld.hpp"
#include "helpers/TestWire.hpp"

#include <plat/test/World.hpp>
#include <sbclient/test/RegistryRestart.hpp>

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

char const* const kEchoName = "main.Echo";

// restarts: how often the registry is killed and started again; downMs:
// how long it stays away each time.
void restartUnderServerAndClients(int restarts, int downMs)
{
    World world;
    world.enter();
    sbtest::RestartedRegistry registry(world);
    ASSERT_TRUE(registry.start());
    std::unique_ptr<Process> server = world.spawn("local", {"svclink_server"});
    ASSERT_TRUE(server->expect("ready"));
    std::unique_ptr<Process> old = world.spawn("local", {"svclink_client"});
    ASSERT_TRUE(old->expect("ready"));
    ASSERT_TRUE(old->expect("connected"));
    ask(*old, "echo before", "response echo before");

    for (int round = 0; round < restarts; ++round)
    {
        SCOPED_TRACE("restart " + std::to_string(round));
        registry.kill();
        std::unique_ptr<Process> waiting;
        if (downMs > 0)
        {
            // A client started while the registry is away waits for it.
            waiting = world.spawn("local", {"svclink_client"});
            ASSERT_TRUE(waiting->expect("ready"));
            std::this_thread::sleep_for(std::chrono::milliseconds(downMs));
        }
        ASSERT_TRUE(registry.start());
        EXPECT_TRUE(registry.lists({kEchoName}, 3000)) << "the server did not register again";
        EXPECT_EQ(1, registry.count(kEchoName));
        if (waiting)
        {
            ASSERT_TRUE(waiting->expect("connected")) << "the client that waited never connected";
            ask(*waiting, "echo waited", "response echo waited");
        }
        std::unique_ptr<Process> later = world.spawn("local", {"svclink_client"});
        ASSERT_TRUE(later->expect("ready"));
        ASSERT_TRUE(later->expect("connected")) << "a client started after the restart never connected";
        ask(*later, "echo after", "response echo after");
        ask(*old, "echo again", "response echo again");
    }
    // The new registry tells the old client of its server's end.
    ASSERT_TRUE(sbtest::disconnectArmedWithin(old->pid(), 3000)) << "the old client did not re-arm";
    ASSERT_TRUE(server->kill(SIGKILL));
    server->wait();
    EXPECT_TRUE(old->expect("disconnected")) << "the old client was not told";
}
} // namespace

TEST(RegistryRestart, ServersRegisterAgainAndClientsStayTold)
{
    restartUnderServerAndClients(1, 0);
}

TEST(RegistryRestart, ThreeRestartsInARow)
{
    restartUnderServerAndClients(3, 0);
}

TEST(RegistryRestart, RegistryDownForTenSeconds)
{
    restartUnderServerAndClients(1, 10000);
}
