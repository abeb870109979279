// Two nodes on the simulated ring: most-ringsim, a name registry and a
// most-server-host --nal on each node, whose NAL drives the node's INIC
// through the ring-stack stand-in, and most-probe clients. A request of a
// probe on one node reaches the FBlock a probe on the other serves, and the
// answer comes back over the ring.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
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
    NalHost() : world("node local 1\nnode slave 2\n") {}

    void SetUp() override
    {
        world.enter("local");
        ring = world.spawn("local", {World::binary("most-ringsim"), "--ring", "local,slave"});
        ASSERT_TRUE(ring->expect("ready", nullptr, kWait));
        for (char const* node : {"local", "slave"})
        {
            registries.push_back(world.spawn(node, {World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"}));
            std::string const path = std::string("/net/") + node + "/srv/nameregistry";
            ASSERT_TRUE(fwtest::waitUntil(
                [&]
                {
                    int const fd = plat_open(path.c_str(), O_RDONLY);
                    if (fd >= 0)
                        plat_close(fd);
                    return fd >= 0;
                },
                kWait));
        }
    }

    std::unique_ptr<CLined> host(std::string const& node)
    {
        std::unique_ptr<CLined> h(new CLined(world.spawn(
            node, {World::binary("most-server-host"), "--nal"},
            {std::string("MOST_INIC_DEVICE=") + kInic, std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR})));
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

    // Ends a host with SIGTERM: 0, and its node's INIC is free again.
    void endHost(CLined& h, std::string const& node)
    {
        ASSERT_TRUE(h.process().kill(SIGTERM));
        int const status = h.process().wait(kWait);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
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

    endHost(*localHost, "local");
    endHost(*slaveHost, "slave");
}
