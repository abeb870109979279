// most-server-host --nal --netmgmt on both nodes of the simulated ring: the
// version manager's probe asks each node's MOST process for its version
// list, which the network management reads from the node's INIC through
// the NAL and the ring-stack stand-in.
#include "RingHostTest.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

using mosttools::CLined;
using mosttools::kWait;
using plat::test::World;

namespace
{
class NetworkManagementHost : public mosttools::RingHostTest
{
protected:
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

    endHost(*local, "local");
    endHost(*slave, "slave");
}

TEST_F(NetworkManagementHost, NetmgmtNeedsTheNal)
{
    std::unique_ptr<CLined> h = host("local", {"--netmgmt"});
    int const status = h->process().wait(kWait);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(2, WEXITSTATUS(status));
}
