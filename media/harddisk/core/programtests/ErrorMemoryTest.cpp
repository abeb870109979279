// The error memory: tests on request, an empty request, a restarted error
// memory, and the version manager's list.
#include "Fixture.hpp"

namespace
{

using namespace program_test;

class ErrorMemoryTest : public ProgramTest
{
protected:
    // Waits for the manager's reports before the asker connects, so that a test starts after
    // start-up traffic. A failed ASSERT leaves only this helper, not the test that called it.
    void toReady()
    {
        startWorld();
        startManager();
        Process& p = probe();
        p.writeLine("notify");
        ASSERT_TRUE(see(p, "DriveState 2 5"));
        ASSERT_TRUE(see(*errmem, "set 4b2bc63/"));
        errmem->writeLine("start");
        ASSERT_TRUE(see(*errmem, "asker connected"));
    }
};

TEST_F(ErrorMemoryTest, TestsOnRequestSendTheirEntriesAndAnEmptyListNothing)
{
    toReady();
    // Only what comes after the earlier reports counts.
    errmem->writeLine("sync");
    ASSERT_TRUE(see(*errmem, "synced"));
    // By "synced" the earlier reports have been read, and see() has put them aside in the history.
    // Dropping them keeps them from matching later.
    history.erase(errmem->pid());
    errmem->writeLine("doTest");
    ASSERT_TRUE(waitLogged("Requested to test 0 DTC entries"));
    errmem->writeLine("doTest 4b20050 4b20004");
    ASSERT_TRUE(waitLogged("Requested to test 2 DTC entries"));
    // The reports come in order: the empty request sent nothing before them.
    std::string a, b;
    // expect() reads new lines and does not search the history. The request names 4b20050 first,
    // yet 4b20004 is expected first: the order of the request does not decide the order of the
    // reports.
    ASSERT_TRUE(errmem->expect("set ", &a, kWait));
    ASSERT_TRUE(errmem->expect("set ", &b, kWait));
    EXPECT_EQ(a, "set 4b20004/0/1.1//HDDMgr");
    EXPECT_EQ(b, "set 4b20050/0/1.0//HDDMgr");
}

TEST_F(ErrorMemoryTest, ARestartedErrorMemoryGetsEveryKnownResultAgain)
{
    toReady();
    errmem->writeLine("quit");
    errmem->wait();
    // The new process has its own pid and so an empty history: the lines below can only come from
    // reports sent after the restart. see() keeps what it skips, so their order does not matter.
    startErrorMemory();
    for (const char* id : {"set 4b20004/0/", "set 4b20003/0/", "set 4b20050/0/", "set 4b200a0/0/"})
        EXPECT_TRUE(see(*errmem, id)) << id;
}

TEST_F(ErrorMemoryTest, TheVersionListHasTheDrivesThreeEntries)
{
    toReady();
    const std::vector<std::string> v = versions();
    // Three entries and the closing result line.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].rfind("HDDModel=TEST DISK", 0), 0u) << v[0];
    EXPECT_EQ(v[1].rfind("HDDSerialNumber=S1", 0), 0u) << v[1];
    EXPECT_EQ(v[2].rfind("HDDFirmwareRevision=F1", 0), 0u) << v[2];
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(v[i].substr(v[i].size() - 2), ":0") << v[i];
    EXPECT_EQ(v[3], "result 512");
}

TEST_F(ProgramTest, ADriveNeverPoweredIsStillInitialising)
{
    // The world is put together step by step here, because "stuck" has to reach the periphery
    // before the manager starts and asks for power.
    startModel(SModel{false});
    startPeriphery();
    periphery->writeLine("stuck");
    startSettings();
    startErrorMemory();
    startManager();
    EXPECT_TRUE(periphery->expect("power on", nullptr, kWait));
    EXPECT_EQ(versions(), (std::vector<std::string>{"HDDModel=@$INITIALISING$9000:0", "result 512"}));
}

} // namespace
