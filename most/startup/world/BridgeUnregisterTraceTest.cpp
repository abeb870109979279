// What the bridge asks of the MOST server, seen in the service-interface
// trace of its proxy: the program most on node "local" with the trace
// server and its viewer there, most-bridge-peer on node "slave". The viewer
// adds the trace filter of the server's interface in most.
#include "BridgeTestLines.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/test/IpcLinks.hpp>

#include <gtest/gtest.h>

#include <cstdio>

using bridgetest::nextWith;
using mosttools::CLined;
using plat::test::World;

namespace
{
// The value of "key=" in a viewer line, up to the next blank.
std::string viewerField(std::string const& line, std::string const& key)
{
    std::size_t const at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    std::size_t const from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

class BridgeUnregisterTrace : public ::testing::Test
{
protected:
    BridgeUnregisterTrace() : world("node local 1\nnode slave 2\nlink local slave 20-31\n") {}

    void SetUp() override
    {
        world.enter("local");
        registry = fwtest::startNameregistry(world);
        ASSERT_TRUE(registry);
        server.reset(new CLined(world.spawn("local", {World::binary("tapserverd"), "-p", "0"})));
        std::string const port = server->next("port ");
        ASSERT_FALSE(port.empty());
        ASSERT_TRUE(server->waitFor("ready"));
        view.reset(new CLined(world.spawn("local", {World::binary("tapview"), "-p", port.substr(5)})));
        ASSERT_TRUE(view->waitFor("hello-reply"));
        ipcd.reset(new plat::test::IpcDaemon(world, {"local", "slave"}));
        ASSERT_TRUE(ipcd->ready());
    }

    World world;
    std::unique_ptr<plat::test::Process> registry;
    std::unique_ptr<CLined> server;
    std::unique_ptr<CLined> view;
    std::unique_ptr<plat::test::IpcDaemon> ipcd;
};

TEST_F(BridgeUnregisterTrace, UnregisterBeforeAnyRegisterAsksTheServerWithAllOnes)
{
    std::unique_ptr<CLined> peer(new CLined(world.spawn("slave", {World::binary("most-bridge-peer")})));
    ASSERT_TRUE(peer->waitFor("open"));
    // The service-interface trace on (its bit 0x08) and to the trace client.
    std::string const settings = world.dir() + "/sitrace.tp";
    FILE* const f = std::fopen(settings.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("ZyTracePersistence 1.1.0\nsys_orvex_comm_component_ZyServices 48 01\n", f);
    std::fclose(f);
    std::unique_ptr<CLined> host(new CLined(world.spawn("local", {World::binary("most"), "--tp=" + settings},
                                                        {"V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION=1"})));
    // The bridge announces the server once its proxy connected.
    ASSERT_TRUE(peer->waitFor("rx\t0x00000000\t"));
    std::string const pid = std::to_string(host->process().pid());

    // The filter of every call of the server's interface in the host.
    ASSERT_TRUE(view->say("server 6 " + pid));
    ASSERT_TRUE(view->say("server 9"));
    std::string const add = nextWith(*view, "callback pid=" + pid, "name=ZyDebug_sitrace_filters_add_byName");
    ASSERT_FALSE(add.empty()) << view->text();
    std::string const index = viewerField(add, "index");
    // Parameters by name once the viewer has their declarations.
    ASSERT_TRUE(view->waitFor("progress pid=" + pid + " at=" + index));
    ASSERT_TRUE(
        view->say("call " + pid + " " + index + " componentName=MOSTSubSystem interfaceName=DSYSMOSTServer callID=-1"));
    std::string const result = view->next("result pid=" + pid + " callback=" + index);
    ASSERT_EQ("0", viewerField(result, "value")) << view->text();

    // No register came before: the proxy is asked with session 0xFFFFFFFF.
    ASSERT_TRUE(peer->say("unregister"));
    std::string const unregister = nextWith(*view, "text pid=" + pid, "requestUnregisterMOSTClient");
    EXPECT_NE(std::string::npos, unregister.find("requestUnregisterMOSTClient ,#FFFFFFFF")) << view->text();

    // After a register the unregister carries the register's session, 1.
    ASSERT_TRUE(peer->say("register"));
    ASSERT_TRUE(peer->waitFor("rx\t0x80000000\t"));
    ASSERT_TRUE(peer->say("unregister"));
    std::string const second = nextWith(*view, "text pid=" + pid, "requestUnregisterMOSTClient");
    EXPECT_NE(std::string::npos, second.find("requestUnregisterMOSTClient ,#1")) << view->text();
    EXPECT_EQ(std::string::npos, second.find(",#FFFFFFFF")) << second;
}
} // namespace
