// Two nodes on the simulated ring: most-ringsim, a name registry and a
// most-server-host --nal on each node, whose NAL drives the node's INIC
// through the ring-stack stand-in, and most-probe clients. A request of a
// probe on one node reaches the FBlock a probe on the other serves, and the
// answer comes back over the ring. Without the back end, a NAL hears the
// ring through its IPC decoder from most-ringsim's INIC side across
// plat-ipcd, and asks the other processor there for its resources; with
// both nodes so, the request and its answer cross the ring through the
// decoders.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>
#include <plat/test/IpcLinks.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>

using mosttools::CLined;
using mosttools::kWait;
using mosttools::tabs;
using plat::test::World;

namespace
{
char const* const kInic = "/dev/most/inic0";

class NalHost : public ::testing::Test
{
protected:
    NalHost() : world("node local 1\nnode slave 2\nlink local slave 0-63\n") {}

    void SetUp() override { up({}); }

    // The ring over local and slave, INIC sides as given.
    void up(std::vector<std::string> inicArgs)
    {
        world.enter("local");
        std::vector<std::string> args = {World::binary("most-ringsim"), "--ring", "local,slave"};
        args.insert(args.end(), inicArgs.begin(), inicArgs.end());
        ring = world.spawn("local", args);
        ASSERT_TRUE(ring->expect("ready", nullptr, kWait));
        for (char const* node : {"local", "slave"})
        {
            registries.push_back(world.spawn(node, {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"}));
            ASSERT_TRUE(mosttools::pathServed(std::string("/net/") + node + "/srv/nameregistry"));
        }
    }

    // --nal and the further options, with the back end on the node's INIC or
    // with an IPC decoder on ipcBase.
    std::unique_ptr<CLined> host(std::string const& node, std::vector<std::string> const& options = {},
                                 std::string const& ipcBase = "")
    {
        std::vector<std::string> args = {World::binary("most-server-host"), "--nal"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<std::string> env = {std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR};
        if (ipcBase.empty())
            env.push_back(std::string("MOST_INIC_DEVICE=") + kInic);
        else
            args.push_back("--ipc=" + ipcBase);
        std::unique_ptr<CLined> h(new CLined(world.spawn(node, args, env)));
        EXPECT_TRUE(h->waitFor("ready"));
        return h;
    }

    // A registered probe; its address is the last field of its client line.
    std::unique_ptr<CLined> probe(std::string const& node, std::string& address)
    {
        std::unique_ptr<CLined> p(new CLined(world.spawn(node, {World::binary("most-probe")})));
        EXPECT_TRUE(p->waitFor("connected"));
        EXPECT_TRUE(p->say("register " + node));
        std::string const line = p->next("client\t");
        address = line.substr(line.rfind('\t') + 1);
        return p;
    }

    // A probe on slave serves 0x2201; a probe on local asks it across the
    // ring and gets its Status, and an Error 2 for an instance nobody serves.
    void requestAndAnswer()
    {
        std::string served, asking;
        std::unique_ptr<CLined> server = probe("slave", served);
        ASSERT_TRUE(server->say("autostatus on"));
        ASSERT_TRUE(server->say("devices 2201"));
        ASSERT_TRUE(server->waitFor(tabs({"activate", "0x2201"})));
        std::unique_ptr<CLined> client = probe("local", asking);

        // A Get to the slave's node: the served probe gets it from the ring
        // address of local and answers with a Status.
        ASSERT_TRUE(client->say("send 0101 22 01 200 1 AB"));
        EXPECT_EQ(tabs({"msg", "0x0100", served, "0x22", "0x01", "0x200", "0x1", "AB"}), server->next("msg\t"));
        EXPECT_EQ(tabs({"msg", "0x0101", asking, "0x22", "0x01", "0x200", "0xC", "01"}), client->next("msg\t"));

        // No such instance on the slave: its dispatcher answers Error 2.
        ASSERT_TRUE(client->say("send 0101 22 05 200 1"));
        EXPECT_EQ(tabs({"msg", "0x0101", asking, "0x22", "0x05", "0x200", "0xF", "02"}), client->next("msg\t"));
        EXPECT_EQ(1u, server->with("msg\t").size());
    }

    // Ends a host with SIGTERM: 0, and the INIC of a node given is free again.
    void endHost(CLined& h, std::string const& node)
    {
        ASSERT_TRUE(h.process().kill(SIGTERM));
        int const status = h.process().wait(kWait);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
        if (node.empty())
            return;
        std::string const path = "/net/" + node + kInic;
        int const fd = plat_open(path.c_str(), O_RDWR);
        EXPECT_GE(fd, 0) << path << ": " << errno;
        if (fd >= 0)
            plat_close(fd);
    }

    World world;
    std::unique_ptr<plat::test::Process> ring;
    std::vector<std::unique_ptr<plat::test::Process>> registries;
};
} // namespace

TEST_F(NalHost, ARequestCrossesTheRingAndItsAnswerComesBack)
{
    std::unique_ptr<CLined> localHost = host("local");
    std::unique_ptr<CLined> slaveHost = host("slave");
    // Both NALs see the ring locked: network on at positions 0 and 1.
    EXPECT_TRUE(localHost->waitFor("nal\t4\t"));
    EXPECT_TRUE(slaveHost->waitFor("nal\t4\t"));
    requestAndAnswer();
    endHost(*localHost, "local");
    endHost(*slaveHost, "slave");
}

namespace
{
// local's INIC is driven by the other processor: its NAL has no back end
// and an IPC decoder on /dev/ipc/ipc2, whose far end is most-ringsim's INIC
// side on node slave.
class NalHostIpc : public NalHost
{
protected:
    void SetUp() override
    {
        world.enter("local");
        ipcd.reset(new plat::test::IpcDaemon(world, {"local", "slave"}));
        ASSERT_TRUE(ipcd->ready());
        up(sides());
        std::string const dir = world.fsRoot("local") + "/etc/most";
        ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
        FILE* f = fopen((dir + "/resources.conf").c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("resource 3 bw=4 in=mlb/sync out=most/sync name=src3 type=2\n", f);
        fclose(f);
    }
    // The INIC sides of most-ringsim.
    virtual std::vector<std::string> sides() { return {"--inic", "local=ipc:slave:/dev/ipc/ipc2"}; }
    // The other processor starts the nodes' INICs.
    void startInics(std::vector<std::string> const& nodes)
    {
        int const fd = plat_open("/dev/most/ringctl", O_WRONLY);
        ASSERT_GE(fd, 0);
        for (std::string const& node : nodes)
        {
            std::string const line = "start " + node;
            EXPECT_EQ(ssize_t(line.size()), plat_write(fd, line.c_str(), line.size()));
        }
        plat_close(fd);
    }
    // The ring's transaction log.
    std::string ringLog()
    {
        std::string text;
        FILE* f = fopen((world.nodeDir("local") + "/devsim/most-ringsim.log").c_str(), "r");
        if (f == nullptr)
            return text;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, f) != nullptr)
            text += buffer;
        fclose(f);
        return text;
    }
    std::unique_ptr<plat::test::IpcDaemon> ipcd;
};
} // namespace

TEST_F(NalHostIpc, WithoutABackEndTheIpcDecoderCarriesEventsAndResourceRequests)
{
    std::unique_ptr<CLined> localHost = host("local", {}, "/dev/ipc/ipc2");
    std::unique_ptr<CLined> slaveHost = host("slave");
    // The other processor starts local's INIC; the NetServices of local's
    // NAL are ready at once, and the ring's events come through the decoder.
    EXPECT_TRUE(localHost->waitFor("nal\t3\t"));
    startInics({"local"});
    EXPECT_TRUE(localHost->waitFor("nal\t4\t"));
    EXPECT_TRUE(slaveHost->waitFor("nal\t4\t"));

    // With the decoder open, a source's initialisation is an IPC request
    // (class 1, command 0x0B, the handle name and the channel data), and
    // the other processor's answer comes back as the source's completion,
    // which answers the routing request.
    ASSERT_TRUE(localHost->say("sourceinit 3 1 04"));
    EXPECT_EQ(tabs({"nal", "35", "0300000000000000"}), localHost->next("nal\t35\t"));
    EXPECT_EQ(tabs({"routing", "sourceInit", "1", "3", "-", "0", "000000"}), localHost->next("routing\t"));
    // The ring logs the request behind its answer.
    EXPECT_TRUE(
        fwtest::waitUntil([&] { return ringLog().find("data=010B73726333000104") != std::string::npos; }, kWait))
        << ringLog();

    endHost(*localHost, "");
    endHost(*slaveHost, "slave");
}

namespace
{
// Both INICs are driven by the other processor: neither NAL has a back end,
// local's decoder is on /dev/ipc/ipc2 and slave's on /dev/ipc/ipc5.
class NalHostNoBackEnd : public NalHostIpc
{
protected:
    std::vector<std::string> sides() override
    {
        return {"--inic", "local=ipc:slave:/dev/ipc/ipc2", "--inic", "slave=ipc:local:/dev/ipc/ipc5"};
    }
};
} // namespace

TEST_F(NalHostNoBackEnd, ARequestCrossesTheRingThroughBothDecoders)
{
    std::unique_ptr<CLined> localHost = host("local", {}, "/dev/ipc/ipc2");
    std::unique_ptr<CLined> slaveHost = host("slave", {}, "/dev/ipc/ipc5");
    EXPECT_TRUE(localHost->waitFor("nal\t3\t"));
    EXPECT_TRUE(slaveHost->waitFor("nal\t3\t"));
    startInics({"local", "slave"});
    EXPECT_TRUE(localHost->waitFor("nal\t4\t"));
    EXPECT_TRUE(slaveHost->waitFor("nal\t4\t"));
    requestAndAnswer();
    endHost(*localHost, "");
    endHost(*slaveHost, "");
}

// Slave mode: most-server-host --nal --slave on node "slave"; on node
// "local" a probe registers the NetworkMaster FBlock 0x0200 and plays a
// scripted network master. Its Configuration OK makes the shadow ask for
// the central registry, and the entries of its answer reach a probe of the
// slave node that controls one of them.
TEST_F(NalHost, TheScriptedMastersRegistryReachesASlaveClient)
{
    std::unique_ptr<CLined> masterHost = host("local");
    // The slave's server is the main one (0x1000): the NAL hands it the
    // reports of the ring that no local request asked for.
    std::unique_ptr<CLined> slaveHost = host("slave", {"--slave", "--subnet=1000"});
    EXPECT_TRUE(masterHost->waitFor("nal\t4\t"));
    EXPECT_TRUE(slaveHost->waitFor("nal\t4\t"));

    std::string masterAddress, clientAddress;
    std::unique_ptr<CLined> master = probe("local", masterAddress);
    ASSERT_TRUE(master->say("devices 0200"));
    ASSERT_TRUE(master->waitFor(tabs({"activate", "0x0200"})));
    std::unique_ptr<CLined> client = probe("slave", clientAddress);
    ASSERT_TRUE(client->say("devctrls 5201"));

    // Configuration OK from the master's node: the shadow asks it for the
    // whole central registry.
    ASSERT_TRUE(master->say("send 0101 02 00 A00 C 01"));
    EXPECT_EQ(tabs({"msg", "0x0101", masterAddress, "0x02", "0x00", "0xA01", "0x1", ""}), master->next("msg\t"));

    // Its answer: an FBlock of the master's node and one of a third device.
    ASSERT_TRUE(master->say("send 0101 02 00 A01 C 0100520101053101"));
    EXPECT_EQ(tabs({"connect", "0x0100", "0x5201"}), client->next("connect\t"));

    endHost(*masterHost, "local");
    endHost(*slaveHost, "slave");
}
