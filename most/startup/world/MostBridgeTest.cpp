// The IPC bridge of a real most: the master on local with its simulated
// INIC, and most-bridge-peer on "slave", linked to local by channel 25.
// With the direct-registration variable the peer registers a client at
// most's server.
#include "MostWorld.hpp"

#include <plat/test/IpcLinks.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using mosttools::CLined;

namespace
{
class MostBridge : public mostworld::MostWorld
{
protected:
    void SetUp() override
    {
        up("node local 1\nnode slave 2\nlink local slave 20-31\n", "local");
        registries({"local"});
        ipcd.reset(new plat::test::IpcDaemon(*world, {"local", "slave"}));
        ASSERT_TRUE(ipcd->ready());
        peer.reset(new CLined(world->spawn("slave", {World::binary("most-bridge-peer")})));
        ASSERT_TRUE(peer->waitFor("open"));
    }

    std::unique_ptr<plat::test::IpcDaemon> ipcd;
    std::unique_ptr<CLined> peer;
};
} // namespace

TEST_F(MostBridge, WithTheDirectRegistrationVariableThePeerRegistersAClient)
{
    std::unique_ptr<CLined> master =
        most("local", {"--devmode=master"}, true, {"V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION=1"});
    // The bridge opened its end and announces the server once connected.
    ASSERT_TRUE(peer->waitFor("rx\t0x00000000\t")) << slogText(*master);
    EXPECT_TRUE(logged(*master, "[DSIIPCBridge] CDSYSMOSTServerDSIIPCBridgeStub (/dev/ipc/ipc25) FD:"))
        << slogText(*master);
    ASSERT_TRUE(peer->say("register"));
    // The register answer (0x8000) carries the client id and address.
    std::string const answer = peer->next("rx\t0x80000000\t");
    ASSERT_FALSE(answer.empty()) << slogText(*master);
    // ... "client", the id and the address, never the no-handle value.
    EXPECT_NE(std::string::npos, answer.find("\tclient\t0x")) << answer;
    EXPECT_EQ(std::string::npos, answer.find("\tclient\t0xFFFFFFFF")) << answer;
    EXPECT_EQ(0, terminate(*master)) << slogText(*master);
}
