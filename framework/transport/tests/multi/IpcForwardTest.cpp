// Forwarding over the IPC device: the application runs on node B of a
// two-node world (linked registries, the IPC daemon), its client on node A
// connects to an interface of child 2 over the device.
#include "../../../../svclink/svclink/tests/helpers/IpcWorld.hpp"

#include <plat/neutrino.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>
#include <string>

namespace
{
int const kIpcWait = 30000;

std::string nodeLoopback(std::uint32_t id)
{
    in_addr a;
    a.s_addr = plat_node_address(id);
    return inet_ntoa(a);
}

TEST(FwMultiIpc, AnIpcConnectForAChildStartsItAndIsForwardedThere)
{
    using plat::test::Process;
    using plat::test::World;
    // Node B's registry hands out an IPC channel to the root and to child 2.
    ipcworld::TwoNodes nodes("10-11", "20-23");
    ASSERT_TRUE(nodes.up);
    nodes.world.enableSlog("A");
    nodes.world.enableSlog("B");
    std::unique_ptr<Process> root =
        nodes.world.spawn("B", {World::binary("fw_multi_app"), "root", "--tcp", "--dsiuseipc=1"},
                          {"DSI_IP_ADDRESS=" + nodeLoopback(2u), "FWT_TRACE=1"});
    ASSERT_TRUE(root->expect("root ready", nullptr, kIpcWait));
    std::unique_ptr<Process> client =
        nodes.world.spawn("A", {World::binary("fwt_client"), "--role", "Child2", "--dsiuseipc=1"},
                          {"DSI_IP_ADDRESS=" + nodeLoopback(1u), "DSI_TRANSPORT_LOAD_ORDER=ipc"});
    ASSERT_TRUE(client->expect("ready", nullptr, kIpcWait));
    for (char const* number : {"0", "1"})
    {
        SCOPED_TRACE(number);
        std::string const n = number;
        ASSERT_TRUE(client->writeLine("new"));
        ASSERT_TRUE(client->expect("client " + n, nullptr, kIpcWait));
        ASSERT_TRUE(client->expect(n + " connected", nullptr, kIpcWait));
        if (n == "0")
        {
            ASSERT_TRUE(root->expect("child 2 up", nullptr, kIpcWait));
        }
        ASSERT_TRUE(client->writeLine("echo " + n + " over the device"));
        ASSERT_TRUE(client->expect(n + " echo over the device", nullptr, kIpcWait));
        ASSERT_TRUE(root->expect("child 2 echo 15", nullptr, kIpcWait));
    }
    ASSERT_TRUE(client->writeLine("transports"));
    EXPECT_TRUE(client->expect("transports tcp 0 ipc 2 mp 0", nullptr, kIpcWait));
    ASSERT_TRUE(root->writeLine("state 2"));
    EXPECT_TRUE(root->expect("state 2 1", nullptr, kIpcWait));
    ASSERT_TRUE(root->writeLine("quit"));
    EXPECT_TRUE(root->expect("root end", nullptr, kIpcWait));
    // The child took the table once, each row into its own entry: plain,
    // TCP and IPC rows of both interfaces.
    int tables = 0;
    for (plat::test::SlogRecord const& r : nodes.world.slog("B"))
        tables += r.text.find("DSI RECV: export table: 6 of 6 entries taken") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1, tables);
}
} // namespace
