// Client device mode across two nodes: a master most-server-host on "local"
// exported under "MOSTSubSystemServer" (the framework's --map), and a host
// in client mode on "client" that registers its subnet 0x3000 there, each
// with a most-probe; the master's NAL confirmation (event 75) comes from
// the test.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>

using mosttools::CLined;
using mosttools::kWait;
using mosttools::pathServed;
using mosttools::tabs;
using plat::test::World;

namespace
{
char const* const kMasterMap = "--mapMOSTSubSystem.DSYSMOSTServer=MOSTSubSystemServer.DSYSMOSTServer";

class ClientMode : public ::testing::Test
{
protected:
    ClientMode() : world("node local 1\nnode client 2\nlink local client 0-31\n") {}

    void SetUp() override
    {
        world.enableSlog("local");
        world.enableSlog("client");
        world.enter("local");
        ipcd.reset(new plat::test::IpcDaemon(world, {"local", "client"}));
        ASSERT_TRUE(ipcd->ready());
        world.writeFile("local", "nr.cfg", "[IPC_CHANNELS]\n20-21\n");
        world.writeFile("client", "nr.cfg", "[FORWARD]\n*\n[IPC_CHANNELS]\n10-11\n");
        master = world.spawn("local", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry", "-f",
                                       world.nodeDir("local") + "/nr.cfg"});
        ASSERT_TRUE(pathServed("/srv/nameregistry"));
        slave = world.spawn("client", {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry", "-m",
                                       "/net/local/srv/nameregistry", "-f", world.nodeDir("client") + "/nr.cfg"});
        ASSERT_TRUE(pathServed("/net/client/srv/nameregistry"));
    }

    std::unique_ptr<CLined> start(std::string const& node, std::vector<std::string> args,
                                  std::vector<std::string> env = {})
    {
        std::unique_ptr<CLined> p(new CLined(world.spawn(node, args, env)));
        return p;
    }
    std::unique_ptr<CLined> masterHost()
    {
        std::unique_ptr<CLined> h = start("local", {World::binary("most-server-host"), kMasterMap},
                                          {"V850_MOSTSUBNET_OMAP_DIRECT_REGISTRATION=1"});
        EXPECT_TRUE(h->waitFor("ready"));
        return h;
    }
    std::unique_ptr<CLined> clientHost(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {World::binary("most-server-host"), "--subnet=3000", "--client"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::unique_ptr<CLined> h = start("client", args);
        EXPECT_TRUE(h->waitFor("ready"));
        return h;
    }
    std::unique_ptr<CLined> probe(std::string const& node, std::string* clientLine = nullptr)
    {
        std::vector<std::string> args = {World::binary("most-probe")};
        if (node == "local")
            args.push_back(kMasterMap);
        std::unique_ptr<CLined> p = start(node, args);
        EXPECT_TRUE(p->waitFor("connected"));
        EXPECT_TRUE(p->say("register " + node));
        std::string const line = p->next("client\t");
        if (clientLine != nullptr)
            *clientLine = line;
        return p;
    }
    int clientSlog(std::string const& text)
    {
        int n = 0;
        for (plat::test::SlogRecord const& r : world.slog("client"))
            n += r.text.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    // Answers the master's NAL request for the subnet as the NAL would;
    // the subnet's client id.
    void confirmSubnet(CLined& host, unsigned* subnetID = nullptr)
    {
        // It may have come before "registered".
        ASSERT_TRUE(host.sawOrWaitFor("subnet\t0x3000\t"));
        std::string const line = host.with("subnet\t0x3000\t").front();
        unsigned id = 0, handle = 0;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "subnet\t0x3000\t%u\t%u", &id, &handle)) << line;
        char event[64];
        std::snprintf(event, sizeof event, "event 75 3000%08X%08X", id, handle);
        ASSERT_TRUE(host.say(event));
        if (subnetID != nullptr)
            *subnetID = id;
    }

    World world;
    std::unique_ptr<plat::test::IpcDaemon> ipcd;
    std::unique_ptr<plat::test::Process> master, slave;
};

std::string addressOf(std::string const& clientLine)
{
    return clientLine.substr(clientLine.rfind('\t') + 1);
}
} // namespace

TEST_F(ClientMode, TheClientRegistersItsSubnetAndWorksThroughTheMaster)
{
    // Devices that come and go before the master is there are never sent.
    std::unique_ptr<CLined> client = clientHost({mosttools::traceOption(world)});
    std::string line;
    std::unique_ptr<CLined> local = probe("client", &line);
    std::string const localAddress = addressOf(line);
    ASSERT_TRUE(local->say("devices 3101"));
    ASSERT_TRUE(local->waitFor("activate\t0x3101"));
    ASSERT_TRUE(local->say("undevices 3101"));
    ASSERT_TRUE(local->waitFor("deactivate\t0x3101"));

    std::unique_ptr<CLined> server = masterHost();
    std::unique_ptr<CLined> remote = probe("local", &line);
    std::string const remoteAddress = addressOf(line);
    unsigned subnetID = 0;
    confirmSubnet(*server, &subnetID);
    char response[80];
    std::snprintf(response, sizeof response, "MSSClient::MOSTServer - Response MOST SubnetID 0x%04X", subnetID);
    EXPECT_TRUE(fwtest::waitUntil([&] { return clientSlog(response) == 1; }, kWait));

    // The client's devices reach the master's registry at the subnet.
    ASSERT_TRUE(local->say("devices 3102"));
    ASSERT_TRUE(remote->sawOrWaitFor(tabs({"regattr", "0x3000/0x3102"})));
    for (std::string const& l : remote->with("regattr"))
        EXPECT_EQ(std::string::npos, l.find("0x3101")) << l;

    // A master client's message to the subnet reaches the client's client.
    ASSERT_TRUE(remote->say("send 3000 31 02 200 1 AB"));
    EXPECT_EQ(tabs({"msg", "0x2000", localAddress, "0x31", "0x02", "0x200", "0x1", "AB"}), local->next("msg\t"));

    // The master's registry reaches the client's controllers.
    ASSERT_TRUE(local->say("devctrls 3201"));
    ASSERT_TRUE(remote->say("devices 3201"));
    EXPECT_EQ(tabs({"connect", remoteAddress, "0x3201"}), local->next("connect\t"));

    // The master goes: its entries are withdrawn; a new master gets a new registration.
    ASSERT_TRUE(server->process().kill(SIGKILL));
    server->process().wait(kWait);
    EXPECT_EQ(tabs({"disconnect", "0x3201"}), local->next("disconnect\t"));
    server = masterHost();
    confirmSubnet(*server);
    ASSERT_TRUE(local->say("devices 3103"));
    std::unique_ptr<CLined> again = probe("local");
    ASSERT_TRUE(again->sawOrWaitFor(tabs({"regattr", "0x3000/0x3102", "0x3000/0x3103"})));
}

TEST_F(ClientMode, WithASocketIpcTargetTheMastersRegistryIsNotSubscribed)
{
    std::unique_ptr<CLined> server = masterHost();
    std::unique_ptr<CLined> remote = probe("local");
    ASSERT_TRUE(remote->say("devices 3201"));
    ASSERT_TRUE(remote->waitFor("activate\t0x3201"));

    std::unique_ptr<CLined> client = clientHost({"--sipc=1000"});
    std::unique_ptr<CLined> local = probe("client");
    ASSERT_TRUE(local->say("devctrls 3201"));
    confirmSubnet(*server);
    // The control mode is subscribed in any case: once its change arrives,
    // a subscribed registry would have come before it.
    ASSERT_TRUE(remote->say("commctrl disable"));
    ASSERT_TRUE(local->waitFor(tabs({"commctrl", "1"})));
    EXPECT_TRUE(local->with("connect\t").empty());
}
