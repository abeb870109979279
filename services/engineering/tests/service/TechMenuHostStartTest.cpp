// Start-up, the configuration read and registration: the attribute values
// right after start, the queue before the configuration, the path checks
// and the configuration's effect on the answers.
#include "TechMenuHostKit.hpp"

#include <sys/wait.h>

namespace tmhtest
{
TEST_F(TechMenuHostTest, FirstValuesOnBothInterfacesAndSigtermEndsWithZero)
{
    startHost();
    std::unique_ptr<Process> h = hmi();
    std::unique_ptr<Process> a = probe({"--app"});
    for (Process* p : {h.get(), a.get()})
    {
        EXPECT_EQ("debugMode\ttrue currentView\tinvalid rootMenu\t1", attributes(*p));
    }
    ASSERT_TRUE(host->kill(SIGTERM));
    int const status = host->wait(kBound);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(TechMenuHostTest, RegistrationsWaitForTheConfigurationAndOneReadServesThemAll)
{
    writeConfig("<Engineering><ZYAS/><Customer/></Engineering>\n");
    startHost();
    // Both before the read: the second one in ReadConfig starts no read.
    std::unique_ptr<Process> a = probe({"--app", "--static=/early/one", "--dynamic=/dyn/first"});
    EXPECT_EQ("registered\t-100\t/dyn/first\t/dyn/first:/dyn/first", next(*a, "registered\t"));
    ASSERT_TRUE(waitHost("triggerState ReadConfig->FullyOperable"));
    EXPECT_EQ(1, hostLines("CCfgReadJob::execute"));
    // The static view was entered first, the answer only after the read.
    std::vector<std::string> const span = hostSpan("triggerState Unloaded->ReadConfig", "<< registerDynamicView");
    auto at = [&](std::string const& needle)
    {
        for (std::size_t i = 0; i < span.size(); ++i)
            if (span[i].find(needle) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(at("Unloaded->ReadConfig"), at("CCfgReadJob::execute"));
    EXPECT_LT(at("CCfgReadJob::execute"), at("ZYAS Menu: menu /early/one registered"));
    EXPECT_LT(at("ZYAS Menu: menu /early/one registered"), at("ZYAS Menu: menu /dyn/first registered"));
    EXPECT_LT(at("ZYAS Menu: menu /dyn/first registered"), at("<< registerDynamicView : -100, /dyn/first"));
}

TEST_F(TechMenuHostTest, PathsTheTreeCannotTakeAreRefused)
{
    fwtest::CTraceTool tool(world);
    ASSERT_TRUE(tool.start());
    startHost();
    std::string const many = []
    {
        std::string p;
        for (int i = 0; i < 33; ++i)
            p += "/c" + std::to_string(i);
        return p;
    }();
    std::string const longPath = "/" + std::string(1999, 'x');
    std::unique_ptr<Process> a = probe({"--app", "--static=/good"});
    ASSERT_TRUE(waitHost("ZYAS Menu: menu /good registered"));
    struct SCase
    {
        std::string path;
        bool dynamic;
    };
    for (SCase const& c : {SCase{"", false}, SCase{"/", false}, SCase{many, false}, SCase{longPath, false},
                           SCase{"", true}, SCase{many, true}, SCase{longPath, true}})
    {
        // A long path's message is cut short in the trace: its start is enough.
        std::string const needle = c.path.size() < 40 ? "ZYAS Menu: " + c.path + "  error in path specification"
                                                      : "ZYAS Menu: " + c.path.substr(0, 40);
        int const before = hostLines(needle);
        ASSERT_TRUE(a->writeLine((c.dynamic ? "dynamic " : "static ") + c.path));
        EXPECT_TRUE(waitHost(needle, before + 1)) << c.path.substr(0, 20);
        if (c.dynamic)
        {
            EXPECT_EQ("registered\t-1\tfailure\tfailure", next(*a, "registered\t")) << c.path.substr(0, 20);
        }
    }
    // Nothing was added: the maker menu holds the one good view.
    ASSERT_TRUE(tool.waitForProcess(host->pid(), kBound));
    EXPECT_TRUE(tool.call(host->pid(), "Engineering_App_dumpTree", 0).answered);
    ASSERT_TRUE(waitHost("/good:"));
    EXPECT_EQ(1, hostLines(":SN"));
    EXPECT_EQ(0, hostLines(":DN"));
    EXPECT_EQ(0, hostLines("/c0:"));
    EXPECT_EQ(0, hostLines("xxxxxxxx:"));
}
} // namespace tmhtest
