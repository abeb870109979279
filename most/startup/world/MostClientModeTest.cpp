// Client device mode with real most processes: a master and a slave on the
// simulated ring ("local" and "sa"), and most --devmode=client on "client",
// a node without an INIC linked to local. The master exports its MOST
// server under "MOSTSubSystemServer" (the framework's --map), where the
// client registers its subnet. SIGTERM ends each with 0.
#include "MostWorld.hpp"

#include <plat/test/IpcLinks.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using mosttools::CLined;

namespace
{
char const* const kServerMap = "--mapMOSTSubSystem.DSYSMOSTServer=MOSTSubSystemServer.DSYSMOSTServer";

class MostClientMode : public mostworld::MostWorld
{
};
} // namespace

TEST_F(MostClientMode, TheClientRegistersItsSubnetAtTheMasterAndAllEndOnSigterm)
{
    up("node local 1\nnode sa 2\nnode client 3\nlink local client 0-31\n", "local,sa");
    plat::test::IpcDaemon ipcd(*world, {"local", "client"});
    ASSERT_TRUE(ipcd.ready());
    world->writeFile("local", "nr.cfg", "[IPC_CHANNELS]\n20-21\n");
    world->writeFile("client", "nr.cfg", "[FORWARD]\n*\n[IPC_CHANNELS]\n10-11\n");
    registries({"local"}, {"-f", world->nodeDir("local") + "/nr.cfg"});
    registries({"sa"});
    registries({"client"}, {"-m", "/net/local/srv/nameregistry", "-f", world->nodeDir("client") + "/nr.cfg"});

    std::unique_ptr<CLined> slave = most("sa", {"--devmode=slave"});
    std::unique_ptr<CLined> master = most("local", {"--devmode=master", kServerMap, mosttools::traceOption(*world)});
    ASSERT_TRUE(logged(*master, "MARKER MOST::NWM Configuration OK")) << slogText(*master);
    std::unique_ptr<CLined> client = most(
        "client", {"--devmode=client", "--serverRoleName=MOSTSubSystemServer", mosttools::traceOption(*world)}, false);
    EXPECT_TRUE(logged(*client, "MSSClient::MOSTServer - Response MOST SubnetID"))
        << slogText(*client) << slogText(*master);

    for (CLined* m : {client.get(), master.get(), slave.get()})
        EXPECT_EQ(0, terminate(*m)) << slogText(*m);
}
