// most-testconfig's --set POS=VALUE: the answers it may override and the
// values it takes. An accepted set runs the program (a life-cycle watcher
// sees its power state); a refused one ends it with 2.
#include "MostWorld.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using mosttools::CLined;
using mosttools::tabs;

namespace
{
class TestConfigSet : public mostworld::MostWorld
{
protected:
    void SetUp() override
    {
        // The ring of one node, for the version list of the INIC.
        up("node local 1\n", "local");
        registries({"local"});
    }

    std::unique_ptr<CLined> testconfig(std::vector<std::string> const& options, bool inic = false)
    {
        return most("local", options, inic, {}, "most-testconfig");
    }
};
} // namespace

TEST_F(TestConfigSet, SetOverridesOnlyKnownPositionsWithFittingValues)
{
    // Accepted: the sub-system answers the power component's connect.
    std::unique_ptr<CLined> watcher = probe("local");
    std::unique_ptr<CLined> good = testconfig(
        {"--set", "73=1000", "--set=2=1", "--set", "22=0x1", "--set", "variant=0", "--set", "sipctarget=0xFFFF"});
    EXPECT_TRUE(watcher->waitFor(tabs({"state", "Off"}))) << slogText(*good);
    EXPECT_EQ(0, terminate(*good)) << slogText(*good);

    // Refused, each alone: the program ends with 2.
    char const* const bad[] = {"99=1",
                               "19=yes",
                               "19=2",
                               "2",
                               "=1",
                               "73=",
                               "73=4294967296",
                               "0x13=1",
                               "variant=2",
                               "-5=1",
                               "sipctarget=0x10000"};
    for (char const* setting : bad)
    {
        std::unique_ptr<CLined> p = testconfig({"--set", setting});
        int const status = p->process().wait(mostworld::kWait);
        ASSERT_TRUE(WIFEXITED(status)) << setting << " " << status;
        EXPECT_EQ(2, WEXITSTATUS(status)) << setting;
    }
}

TEST_F(TestConfigSet, ItExportsTheNetworkManagementAndTheVersionList)
{
    std::unique_ptr<CLined> p = testconfig({}, true);
    // The network management's attributes reach a probe of another process.
    std::unique_ptr<CLined> watcher = probe("local");
    ASSERT_TRUE(watcher->waitFor(tabs({"state", "Off"}))) << slogText(*p);
    ASSERT_TRUE(watcher->say("nmwatch"));
    EXPECT_TRUE(watcher->waitFor("nm\tNetworkState\t")) << watcher->text();
    // And so does the version list, the INIC's versions once it runs.
    ASSERT_TRUE(logged(*p, "MARKER MOST::NET_ON")) << slogText(*p);
    CLined versions(world->spawn("local", {mostworld::World::binary("versioninfo-probe"), "ask", "MOSTSubSystem"}));
    EXPECT_TRUE(versions.waitFor("ready"));
    EXPECT_TRUE(versions.waitFor("SYS: INIC=")) << versions.text();
    EXPECT_TRUE(versions.waitFor("result 512")) << versions.text(); // OK
    EXPECT_EQ(0, terminate(*p)) << slogText(*p);
}
