// The version list of each node's MOST process on the simulated ring: the
// version manager's probe asks most on its node, whose network management
// reads it from the node's INIC through the NAL and the ring-stack
// stand-in; most exports the version interface.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

using mosttools::CLined;

namespace
{
class MostVersionInfo : public mostworld::MostWorld
{
protected:
    // The lines of the probe's one answer, up to its result.
    std::vector<std::string> askVersions(std::string const& node)
    {
        CLined probe(world->spawn(node, {mostworld::World::binary("versioninfo-probe"), "ask", "MOSTSubSystem"}));
        EXPECT_TRUE(probe.waitFor("ready"));
        std::vector<std::string> lines;
        for (;;)
        {
            std::string const line = probe.next("", mostworld::kWait);
            if (line.empty())
                break;
            lines.push_back(line);
            if (line.rfind("result ", 0) == 0)
                break;
        }
        EXPECT_EQ(0, WEXITSTATUS(probe.process().wait(mostworld::kWait)));
        return lines;
    }
};
} // namespace

TEST_F(MostVersionInfo, EachNodeAnswersItsINICVersions)
{
    twoNodeRing("local", "slave");
    std::unique_ptr<CLined> slave = most("slave", {"--devmode=slave"});
    std::unique_ptr<CLined> master = most("local", {"--devmode=master"});
    for (CLined* m : {master.get(), slave.get()})
        EXPECT_TRUE(logged(*m, "MARKER MOST::NET_ON")) << slogText(*m);

    // The simulated INIC's version words are 0; 512 is the result OK.
    std::vector<std::string> const expected = {"SYS: INIC=00.00.00:1", "SYS: INIC CONFIGSTRING=00.00.00:1",
                                               "result 512"};
    EXPECT_EQ(expected, askVersions("local"));
    EXPECT_EQ(expected, askVersions("slave"));

    for (CLined* m : {master.get(), slave.get()})
        EXPECT_EQ(0, terminate(*m)) << slogText(*m);
}
