// Slave mode across the simulated ring: most-server-host --nal --slave on
// node "slave" and a most-server-host --nal on node "local", where a
// most-probe registers the NetworkMaster FBlock 0x0200 and plays a scripted
// network master. Its Configuration OK makes the shadow ask for the central
// registry, and the entries of its answer reach a probe of the slave node
// that controls one of them.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

namespace
{
using mosttools::CLined;
using mosttools::kWait;
using mosttools::tabs;
using plat::test::World;

class SlaveHost : public ::testing::Test
{
protected:
    SlaveHost() : world("node local 1\nnode slave 2\n") {}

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

    std::unique_ptr<CLined> host(std::string const& node, std::vector<std::string> options)
    {
        options.insert(options.begin(), World::binary("most-server-host"));
        std::unique_ptr<CLined> h(new CLined(
            world.spawn(node, options,
                        {"MOST_INIC_DEVICE=/dev/most/inic0", std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR})));
        EXPECT_TRUE(h->waitFor("ready"));
        return h;
    }

    std::unique_ptr<CLined> probe(std::string const& node, std::string& address)
    {
        std::unique_ptr<CLined> p(new CLined(world.spawn(node, {World::binary("most-probe")})));
        EXPECT_TRUE(p->waitFor("connected"));
        EXPECT_TRUE(p->say("register " + node));
        std::string const line = p->next("client\t");
        address = line.substr(line.rfind('\t') + 1);
        return p;
    }

    World world;
    std::unique_ptr<plat::test::Process> ring;
    std::vector<std::unique_ptr<plat::test::Process>> registries;
};
} // namespace

TEST_F(SlaveHost, TheScriptedMastersRegistryReachesASlaveClient)
{
    std::unique_ptr<CLined> masterHost = host("local", {"--nal"});
    // The slave's server is the main one (0x1000): the NAL hands it the
    // reports of the ring that no local request asked for.
    std::unique_ptr<CLined> slaveHost = host("slave", {"--nal", "--slave", "--subnet=1000"});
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
}
