// most-server-host --nal --netmgmt on both nodes of the simulated ring: the
// version manager's probe asks each node's MOST process for its version
// list, which the network management reads from the node's INIC through
// the NAL and the ring-stack stand-in.
#include "HostTestSupport.hpp"

#include <testkit/FrameworkTest.hpp>

#include <plat/fd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>

using mosttools::CLined;
using mosttools::kWait;
using plat::test::World;

namespace
{
class NetworkManagementHost : public ::testing::Test
{
protected:
    NetworkManagementHost() : world("node local 1\nnode slave 2\n") {}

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
        std::vector<std::string> argv = {World::binary("most-server-host")};
        argv.insert(argv.end(), options.begin(), options.end());
        return std::unique_ptr<CLined>(new CLined(world.spawn(
            node, argv, {"MOST_INIC_DEVICE=/dev/most/inic0", std::string("LD_LIBRARY_PATH=") + MOST_RINGSTACK_DIR})));
    }

    // The lines of the probe's one answer, up to its result.
    std::vector<std::string> askVersions(std::string const& node)
    {
        CLined probe(world.spawn(node, {World::binary("versioninfo-probe"), "ask", "MOSTSubSystem"}));
        EXPECT_TRUE(probe.waitFor("ready"));
        std::vector<std::string> lines;
        for (;;)
        {
            std::string const line = probe.next("", kWait);
            if (line.empty())
                break;
            lines.push_back(line);
            if (line.rfind("result ", 0) == 0)
                break;
        }
        EXPECT_EQ(0, WEXITSTATUS(probe.process().wait(kWait)));
        return lines;
    }

    World world;
    std::unique_ptr<plat::test::Process> ring;
    std::vector<std::unique_ptr<plat::test::Process>> registries;
};
} // namespace

TEST_F(NetworkManagementHost, EachNodeAnswersItsINICVersions)
{
    std::unique_ptr<CLined> local = host("local", {"--nal", "--netmgmt"});
    std::unique_ptr<CLined> slave = host("slave", {"--nal", "--netmgmt"});
    ASSERT_TRUE(local->waitFor("ready"));
    ASSERT_TRUE(slave->waitFor("ready"));
    EXPECT_TRUE(local->waitFor("nal\t4\t"));
    EXPECT_TRUE(slave->waitFor("nal\t4\t"));

    // The simulated INIC's version words are 0; the version event is 50;
    // 512 is the result OK.
    std::vector<std::string> const expected = {"SYS: INIC=00.00.00:1", "SYS: INIC CONFIGSTRING=00.00.00:1",
                                               "result 512"};
    EXPECT_EQ(expected, askVersions("local"));
    EXPECT_TRUE(local->sawOrWaitFor("nal\t50\t"));
    EXPECT_EQ(expected, askVersions("slave"));

    for (CLined* h : {local.get(), slave.get()})
    {
        ASSERT_TRUE(h->process().kill(SIGTERM));
        int const status = h->process().wait(kWait);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(0, WEXITSTATUS(status));
    }
}

TEST_F(NetworkManagementHost, NetmgmtNeedsTheNal)
{
    std::unique_ptr<CLined> h = host("local", {"--netmgmt"});
    int const status = h->process().wait(kWait);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(2, WEXITSTATUS(status));
}
