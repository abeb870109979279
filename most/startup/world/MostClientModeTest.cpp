// Client device mode with real most processes: a master and a slave on the
// simulated ring ("local" and "sa"), and most --devmode=client on "client",
// a node without an INIC linked to local, each with most-probe clients. The
// master exports its MOST server under "MOSTSubSystemServer" (the
// framework's --map), where the client registers its subnet 0x2000; the
// master's NAL confirms it. SIGTERM ends each with 0.
#include "MostWorld.hpp"

#include <plat/test/IpcLinks.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::tabs;

namespace
{
char const* const kServerMap = "--mapMOSTSubSystem.DSYSMOSTServer=MOSTSubSystemServer.DSYSMOSTServer";

std::string clientModeHex(unsigned value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The address of a registered probe, from its "client ID 0xADDRESS" line.
std::string clientModeAddress(CLined& probe)
{
    std::vector<std::string> const lines = probe.with("client\t");
    return lines.empty() ? std::string() : lines.front().substr(lines.front().rfind('\t') + 1);
}

class MostClientMode : public mostworld::MostWorld
{
protected:
    void SetUp() override
    {
        up("node local 1\nnode sa 2\nnode client 3\nlink local client 0-31\n", "local,sa");
        ipcd.reset(new plat::test::IpcDaemon(*world, {"local", "client"}));
        ASSERT_TRUE(ipcd->ready());
        world->writeFile("local", "nr.cfg", "[IPC_CHANNELS]\n20-21\n");
        world->writeFile("client", "nr.cfg", "[FORWARD]\n*\n[IPC_CHANNELS]\n10-11\n");
        registries({"local"}, {"-f", world->nodeDir("local") + "/nr.cfg"});
        registries({"sa"});
        registries({"client"}, {"-m", "/net/local/srv/nameregistry", "-f", world->nodeDir("client") + "/nr.cfg"});
        slave = most("sa", {"--devmode=slave"});
    }

    // The master on local, mapped to the role; its scan ended OK.
    std::unique_ptr<CLined> master()
    {
        std::unique_ptr<CLined> m = most("local", {"--devmode=master", kServerMap, mosttools::traceOption(*world)});
        EXPECT_TRUE(logged(*m, "MARKER MOST::NWM Configuration OK")) << slogText(*m);
        return m;
    }

    // The subnet's client id at the master, once the master's NAL confirmed
    // the registration and the client took the answer; 0 when it did not.
    unsigned registered(CLined& master, CLined& client, int count = 1)
    {
        unsigned id = 0;
        std::string const confirmed = "MSS::MOSTServer - Subnet Registration successful (address=0x2000, clientID=";
        if (!logged(master, confirmed))
            return 0;
        for (std::string const& text : slogTexts(master))
            if (text.find(confirmed) != std::string::npos)
                id = unsigned(std::stoul(text.substr(text.find(confirmed) + confirmed.size())));
        // The client's latest answer is the master's id.
        std::string const answered = "MSSClient::MOSTServer - Response MOST SubnetID ";
        if (!logged(client, answered, count))
            return 0;
        std::string last;
        for (std::string const& text : slogTexts(client))
            if (text.find(answered) != std::string::npos)
                last = text;
        return last.find(answered + clientModeHex(id)) != std::string::npos ? id : 0;
    }

    std::unique_ptr<plat::test::IpcDaemon> ipcd;
    std::unique_ptr<CLined> slave;
};

} // namespace

TEST_F(MostClientMode, TheClientRegistersItsSubnetAndWorksThroughTheMaster)
{
    // No socket-IPC peer: the client takes the master's registry.
    std::unique_ptr<CLined> client = most("client",
                                          {"--devmode=client", "--serverRoleName=MOSTSubSystemServer", "--set",
                                           "sipctarget=0xFFFF", mosttools::traceOption(*world)},
                                          false, {}, "most-testconfig");
    // Devices that come and go before the master is there are never sent.
    std::unique_ptr<CLined> local = probe("client", "client");
    std::string const localAddress = clientModeAddress(*local);
    ASSERT_TRUE(local->say("devices 3101"));
    ASSERT_TRUE(local->say("undevices 3101"));
    ASSERT_TRUE(local->waitFor(tabs({"deactivate", "0x3101"})));

    std::unique_ptr<CLined> server = master();
    unsigned const subnetID = registered(*server, *client);
    ASSERT_NE(0u, subnetID) << slogText(*client) << slogText(*server);
    // The subnet's record at the master has the subnet's address plus its id.
    std::string const subnetDevice = clientModeHex(0x2000 + subnetID);
    std::unique_ptr<CLined> remote = probe("local", "local", {kServerMap});
    std::string const remoteAddress = clientModeAddress(*remote);

    // The client's devices reach the master's registry at the subnet.
    ASSERT_TRUE(local->say("devices 3102"));
    ASSERT_FALSE(remote->withParts("regattr", {subnetDevice + "/0x3102"}).empty()) << remote->text();
    for (std::string const& l : remote->with("regattr"))
        EXPECT_EQ(std::string::npos, l.find("0x3101")) << l;

    // A master client's message to the subnet reaches the client's client.
    ASSERT_TRUE(remote->say("send 2000 31 02 200 1 AB"));
    EXPECT_EQ(tabs({"msg", remoteAddress, localAddress, "0x31", "0x02", "0x200", "0x1", "AB"}), local->next("msg\t"))
        << slogText(*server);

    // The master's registry reaches the client's controllers.
    ASSERT_TRUE(local->say("devctrls 3201"));
    ASSERT_TRUE(remote->say("devices 3201"));
    EXPECT_EQ(tabs({"connect", remoteAddress, "0x3201"}), local->next("connect\t"));

    // The master goes: its entries are withdrawn; a new master gets a new registration.
    ASSERT_TRUE(server->process().kill(SIGKILL));
    server->process().wait(mostworld::kWait);
    EXPECT_EQ(tabs({"disconnect", "0x3201"}), local->next("disconnect\t"));
    server = master();
    ASSERT_NE(0u, registered(*server, *client, 2)) << slogText(*client) << slogText(*server);
    ASSERT_TRUE(local->say("devices 3103"));
    std::unique_ptr<CLined> again = probe("local", "", {kServerMap});
    EXPECT_FALSE(again->withParts("regattr", {"/0x3102", "/0x3103"}).empty()) << again->text();

    for (CLined* m : {client.get(), server.get(), slave.get()})
        EXPECT_EQ(0, terminate(*m)) << slogText(*m);
}

// With the configuration's socket-IPC target (0x1000) the other processor
// brings the registry and the communication state: the client subscribes to
// the master's communication control only.
TEST_F(MostClientMode, WithASocketIpcTargetTheClientTakesNoRegistryFromTheMaster)
{
    std::unique_ptr<CLined> client = most(
        "client", {"--devmode=client", "--serverRoleName=MOSTSubSystemServer", mosttools::traceOption(*world)}, false);
    std::unique_ptr<CLined> server = master();
    ASSERT_NE(0u, registered(*server, *client)) << slogText(*client) << slogText(*server);
    // The master answers each subscription with its value, in order: the
    // communication control is the last one set.
    ASSERT_TRUE(logged(*client, "MSSClient::MOSTServer - processEvent COMM_CTRL_")) << slogText(*client);
    EXPECT_EQ(0, slogCount(*client, "MSSClient::MOSTServer - MOST_COMMUNICATION_")) << slogText(*client);

    for (CLined* m : {client.get(), server.get(), slave.get()})
        EXPECT_EQ(0, terminate(*m)) << slogText(*m);
}
