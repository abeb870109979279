// The transport under a name registry killed and started again: a
// framework server registers again by itself, a client started later
// connects and is answered, and a client connected before keeps its
// connection and hears of its server's end.
#include <plat/test/World.hpp>
#include <sbclient/test/RegistryRestart.hpp>
#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

namespace
{
int const kRestartWait = 20000;

std::unique_ptr<plat::test::Process> echoClient(plat::test::World& world)
{
    std::unique_ptr<plat::test::Process> p = world.spawn("local", {plat::test::World::binary("fwt_client")});
    if (!p->expect("ready", nullptr, kRestartWait) || !p->writeLine("new") ||
        !p->expect("client 0", nullptr, kRestartWait) || !p->expect("0 connected", nullptr, kRestartWait))
        return nullptr;
    return p;
}

bool echoes(plat::test::Process& client, std::string const& text)
{
    return client.writeLine("echo 0 " + text) && client.expect("0 echo " + text, nullptr, kRestartWait);
}

// A world with the name registry and a framework server of Echo.
class FwRegistryRestartServed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enableSlog("local");
        world.enter();
        ASSERT_TRUE(registry.start());
        server = world.spawn("local", {plat::test::World::binary("fwt_server")});
        ASSERT_TRUE(server->expect("ready", nullptr, kRestartWait));
    }

    plat::test::World world;
    sbtest::RestartedRegistry registry{world};
    std::unique_ptr<plat::test::Process> server;
};
} // namespace

TEST_F(FwRegistryRestartServed, ServerRegistersAgainAndClientsStayTold)
{
    std::unique_ptr<plat::test::Process> old = echoClient(world);
    ASSERT_TRUE(old != nullptr);
    ASSERT_TRUE(echoes(*old, "before"));
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("restart " + std::to_string(round));
        registry.kill();
        ASSERT_TRUE(registry.start());
        EXPECT_TRUE(registry.lists({"Srv.Echo"}, 3000)) << "the server did not register again";
        EXPECT_EQ(1, registry.count("Srv.Echo"));
        std::unique_ptr<plat::test::Process> later = echoClient(world);
        ASSERT_TRUE(later != nullptr) << "a client started after the restart never connected";
        EXPECT_TRUE(echoes(*later, "after"));
        EXPECT_TRUE(echoes(*old, "again"));
    }
    ASSERT_TRUE(sbtest::disconnectArmedWithin(old->pid(), 3000, 2)) << "the old client did not re-arm";
    ASSERT_TRUE(server->kill(SIGKILL));
    server->wait();
    EXPECT_TRUE(old->expect("0 disconnected", nullptr, kRestartWait)) << "the old client was not told";
}

// A server started while no registry serves registers once one does, and a
// client started then connects and is answered.
TEST(FwRegistryRestart, ServerStartedBeforeTheRegistryRegistersOnceItServes)
{
    plat::test::World world;
    world.enableSlog("local");
    world.enter();
    std::unique_ptr<plat::test::Process> server = world.spawn("local", {plat::test::World::binary("fwt_server")});
    ASSERT_TRUE(server->expect("ready", nullptr, kRestartWait));
    sbtest::RestartedRegistry registry(world);
    ASSERT_TRUE(registry.start());
    EXPECT_TRUE(registry.lists({"Srv.Echo"}, kRestartWait)) << "the server never registered";
    std::unique_ptr<plat::test::Process> client = echoClient(world);
    ASSERT_TRUE(client != nullptr) << "the client never connected";
    EXPECT_TRUE(echoes(*client, "late"));
}

// After a registry restart the server still hears of the end of a client
// connected before it: the client tells its server its party at the new
// registry, and the server's detach notification is set on that one.
TEST_F(FwRegistryRestartServed, DetachAfterARestartIsNotified)
{
    std::unique_ptr<plat::test::Process> client = echoClient(world);
    ASSERT_TRUE(client != nullptr);
    registry.kill();
    ASSERT_TRUE(registry.start());
    // an extended notification: one on each of the server's two channels
    ASSERT_TRUE(sbtest::detachArmedWithin(server->pid(), kRestartWait, 2)) << "the server did not re-arm";
    EXPECT_TRUE(echoes(*client, "again"));
    ASSERT_TRUE(client->kill(SIGKILL));
    client->wait();
    std::string line;
    bool dropped = false;
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestartWait);
    while (!dropped && std::chrono::steady_clock::now() < end)
    {
        ASSERT_TRUE(server->writeLine("clients"));
        ASSERT_TRUE(server->expect("clients ", &line, kRestartWait));
        dropped = line == "clients 0";
        if (!dropped)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(dropped) << "the server was not told of its client's end: " << line;
}
