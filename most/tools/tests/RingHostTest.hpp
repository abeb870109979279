// The fixture of the tests of hosts on the simulated ring: most-ringsim
// over nodes local and slave, and a name registry on each node.
#pragma once

#include "HostTestSupport.hpp"

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

namespace mosttools
{
class RingHostTest : public ::testing::Test
{
protected:
    RingHostTest() : world("node local 1\nnode slave 2\n") {}

    void SetUp() override
    {
        world.enter("local");
        ring = world.spawn("local", {plat::test::World::binary("most-ringsim"), "--ring", "local,slave"});
        ASSERT_TRUE(ring->expect("ready", nullptr, kWait));
        for (char const* node : {"local", "slave"})
        {
            registries.push_back(
                world.spawn(node, {plat::test::World::binary("nameregistry"), "-d", "-p", "/srv/nameregistry"}));
            ASSERT_TRUE(pathServed(std::string("/net/") + node + "/srv/nameregistry"));
        }
    }

    // most-server-host with the options on the node's simulated INIC.
    std::unique_ptr<CLined> host(std::string const& node, std::vector<std::string> const& options)
    {
        std::vector<std::string> argv = {plat::test::World::binary("most-server-host")};
        argv.insert(argv.end(), options.begin(), options.end());
        return std::unique_ptr<CLined>(new CLined(world.spawn(
            node, argv,
            {std::string("MOST_INIC_DEVICE=") + kInic, std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR})));
    }

    // Whether the host said "ready" and then saw the network on (NAL event 4).
    static bool readyAndOn(CLined& h) { return h.waitFor("ready") && h.waitFor("nal\t4\t"); }

    // A most-probe on the node, registered as "tester"; null when it did not
    // come so far.
    std::unique_ptr<CLined> tester(std::string const& node)
    {
        std::unique_ptr<CLined> probe(new CLined(world.spawn(node, {plat::test::World::binary("most-probe")})));
        if (!probe->waitFor("connected") || !probe->say("register tester") || !probe->waitFor("client\t"))
            return nullptr;
        return probe;
    }

    // The lines of the ring's transaction log that hold every one of the parts.
    std::vector<std::string> ringLines(std::vector<std::string> const& parts)
    {
        return mosttools::ringLines(world, parts);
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

    static constexpr char const* kInic = "/dev/most/inic0";

    plat::test::World world;
    std::unique_ptr<plat::test::Process> ring;
    std::vector<std::unique_ptr<plat::test::Process>> registries;
};
} // namespace mosttools
