// Framework and transport options, each case a helper process with its own
// arguments and environment (the options are read once per process).
#include <gtest/gtest.h>
#include <plat/test/World.hpp>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct SCase
{
    char const* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<std::string> expected; // key=value tokens of the line
};
} // namespace

TEST(Options, CommandLineAndEnvironment)
{
    std::vector<SCase> const cases = {
        {"defaults",
         {},
         {},
         {"trace=0", "mount=/srv/nameregistry", "usetcp=1", "forcetcp=0", "useipc=0", "forceipc=0", "waitboot=0",
          "sbwait=0", "watchdog=1", "kernel=0", "interval=0", "delay=0", "app=0", "export=Nav.IfMap",
          "import=Nav.IfMap", "import2=Poi.IfPoi"}},
        {"trace level above 7 ignored", {"--dsitrace=8"}, {}, {"trace=0"}},
        {"trace level taken", {"--dsitrace=5"}, {}, {"trace=5"}},
        {"environment trace level wins", {"--dsitrace=5"}, {"ORVEX_DSITRACE=3"}, {"trace=3"}},
        {"use TCP 2 switches it off", {"--dsiusetcp=2"}, {}, {"usetcp=0"}},
        {"use TCP letter switches it off", {"--dsiusetcp=x"}, {}, {"usetcp=0"}},
        {"force TCP 2 leaves it", {"--dsiforcetcp=2"}, {}, {"forcetcp=0"}},
        {"force TCP 1",
         {"--dsiforcetcp=1", "--dsiuseipc=1", "--dsiforceipc=1", "--dsiwaitforboot=1"},
         {},
         {"forcetcp=1", "useipc=1", "forceipc=1", "waitboot=1"}},
        {"environment use TCP wins", {"--dsiusetcp=1"}, {"DSI_USE_TCP=0"}, {"usetcp=0"}},
        {"wait time 5000 taken", {"--SBWaitTime=5000"}, {}, {"sbwait=5000"}},
        {"wait time 5001 ignored", {"--SBWaitTime=5001"}, {}, {"sbwait=0"}},
        {"mount point", {"--dsinameregistry=/srv/other"}, {}, {"mount=/srv/other"}},
        {"watchdog options match exactly", {"--disable-watchdogX"}, {}, {"watchdog=1"}},
        {"watchdog off, later on",
         {"--disable-watchdog", "--enable-watchdog", "--disable-watchdog"},
         {},
         {"watchdog=0"}},
        {"heartbeat letters give 0", {"--heartbeat-interval=7", "--heartbeat-interval=abc"}, {}, {"interval=0"}},
        {"heartbeat interval and delay",
         {"--heartbeat-interval=7", "--heartbeat-startup-delay=3"},
         {},
         {"interval=7", "delay=3"}},
        {"environment heartbeat wins", {"--heartbeat-interval=7"}, {"ORVEX_HEARTBEAT_INTERVAL=9"}, {"interval=9"}},
        {"application id", {"--applicationID=42", "--applicationID=x"}, {}, {"app=42"}},
        {"map matching export and import changes the export",
         {"--mapNav.IfMap=Car.IfMap"},
         {},
         {"export=Car.IfMap", "import=Nav.IfMap"}},
        {"map of an import",
         {"--mapPoi.IfPoi=Other.IfPoi", "--mapNone=X", "--mapPoi.IfPoi"},
         {},
         {"import2=Other.IfPoi", "export=Nav.IfMap"}},
        {"kernel trace option", {"--enable-kernel-trace"}, {}, {"kernel=1"}},
        {"kernel trace true", {}, {"ORVEX_ENABLE_KERNEL_TRACE=true"}, {"kernel=1"}},
        {"kernel trace TrUeX", {}, {"ORVEX_ENABLE_KERNEL_TRACE=TrUeX"}, {"kernel=1"}},
        {"kernel trace tru", {"--enable-kernel-trace"}, {"ORVEX_ENABLE_KERNEL_TRACE=tru"}, {"kernel=0"}},
        {"kernel trace false", {"--enable-kernel-trace"}, {"ORVEX_ENABLE_KERNEL_TRACE=false"}, {"kernel=0"}},
    };
    plat::test::World world;
    for (SCase const& c : cases)
    {
        std::vector<std::string> argv = {"fw_model_options"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::unique_ptr<plat::test::Process> const p = world.spawn("local", argv, c.env);
        std::string line;
        ASSERT_TRUE(p->expect("options ", &line)) << c.name;
        EXPECT_EQ(0, p->wait()) << c.name;
        std::vector<std::string> tokens;
        std::istringstream in(line);
        for (std::string t; in >> t;)
        {
            tokens.push_back(t);
        }
        for (std::string const& e : c.expected)
        {
            EXPECT_NE(tokens.end(), std::find(tokens.begin(), tokens.end(), e))
                << c.name << ": " << e << " in " << line;
        }
    }
}
