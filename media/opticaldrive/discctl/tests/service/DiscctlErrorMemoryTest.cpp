// discctl's trouble codes reaching the error memory (errmem-standin asking
// on discctl's role): the reports on connection and on an explicit test.
#include "DiscctlService.hpp"

namespace
{
using discctltest::CLines;
using discctltest::DiscctlService;

class DiscctlErrorMemory : public DiscctlService
{
protected:
    void startErrorMemory()
    {
        memory.reset(new CLines(
            world.spawn("local", {plat::test::World::binary("errmem-standin"), "--asker=GOptDriveIntCtrl"})));
        ASSERT_TRUE(memory->waitFor("ready"));
    }
    void TearDown() override
    {
        if (HasFailure() && memory)
            memory->dump("errmem");
        memory.reset();
        DiscctlService::TearDown();
    }

    // The id of a "set" line: "set ID/RESULT/...".
    static std::string idOf(std::string const& line) { return line.substr(4, line.find('/') - 4); }

    std::unique_ptr<CLines> memory;
};
} // namespace

TEST_F(DiscctlErrorMemory, ReportsAllCodesOnConnectionAndAKnownTestAgain)
{
    startErrorMemory();
    startAll();
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i)
    {
        std::string line;
        ASSERT_TRUE(memory->waitFor("set ", &line)) << i;
        ids.push_back(idOf(line));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<std::string>{"24b34002", "24b37c04", "4b30005", "4b37c03"}), ids);

    ASSERT_TRUE(memory->send("start"));
    ASSERT_TRUE(memory->waitFor("asker connected"));
    // An unknown id reports nothing: the known one's report is the next line.
    ASSERT_TRUE(memory->send("doTest 1234"));
    ASSERT_TRUE(memory->send("doTest 24B34002"));
    std::string line;
    ASSERT_TRUE(memory->waitFor("set ", &line));
    EXPECT_EQ("24b34002", idOf(line));
}

TEST_F(DiscctlErrorMemory, ADriveInformationFailureKeepsTheServiceFromOperating)
{
    startStandin();
    // Every attempt fails on the extended drive information.
    for (int i = 0; i < 3; ++i)
        tell("fail DCMD_ZYDRV_GETDRIVEINFO_EXTENDED EIO");
    startProbe();
    startService();
    ASSERT_TRUE(probe->waitFor("attr state Init"));
    EXPECT_EQ("RESULT_WRONG_STATE", ask("insert 0 1", "insert"));
    EXPECT_EQ("RESULT_WRONG_STATE", ask("stop", "stop"));
}
