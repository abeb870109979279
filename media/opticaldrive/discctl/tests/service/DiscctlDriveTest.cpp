// discctl over discmechd and the simulated drive: the loader and pickup
// states a client sees through an eject and insert cycle and slot changes, and the
// service's return after the drive handler restarts.
#include "DiscctlService.hpp"

#include <sys/wait.h>

namespace
{
using discctltest::DiscctlService;
using discctltest::kBound;

class DiscctlDrive : public DiscctlService
{
protected:
    void startAllOnDrive(std::string const& profile)
    {
        startDrive(profile);
        startProbe();
        startService();
        ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    }
};
} // namespace

TEST_F(DiscctlDrive, EjectAndInsertCycleOfTheSimulatedDisc)
{
    startAllOnDrive("1");
    ASSERT_TRUE(probe->waitFor("attr pickup 0 DISCTYPE_DVD"));
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_IDLE"));
    EXPECT_EQ("RESULT_SUCCESS", ask("eject -2 1 1", "eject"));
    // The tray moves out, then holds the disc for the user.
    std::string line;
    ASSERT_TRUE(probe->waitFor("attr loader 0 ", &line));
    EXPECT_EQ("attr loader 0 LOADERSTATUS_EJECTING", line);
    ASSERT_TRUE(probe->waitFor("attr loader 0 ", &line));
    EXPECT_EQ("attr loader 0 LOADERSTATUS_READY_TO_REMOVE", line);

    // Another disc into the open tray: the client's insert takes it in and
    // the drive handler examines it afresh.
    tell("remove");
    tell(std::string("insert ") + DISCS_DIR + "/cd-data.disc");
    std::size_t const mark = probe->mark();
    EXPECT_EQ("RESULT_SUCCESS", ask("insert -2 1", "insert"));
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_IDLE"));
    EXPECT_EQ(std::vector<std::string>{"attr pickup 0 DISCTYPE_CD"}, probe->since(mark, "attr pickup "));
    EXPECT_EQ(
        std::vector<std::string>({"attr loader 0 LOADERSTATUS_RETRACTING", "attr loader 0 LOADERSTATUS_DISC_DETECTION",
                                  "attr loader 0 LOADERSTATUS_IDLE"}),
        probe->since(mark, "attr loader "));
}

TEST_F(DiscctlDrive, SigtermEndsItWhileTheDriveHandlerRuns)
{
    startAllOnDrive("1");
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_IDLE"));
    expectSigtermEndsItSoon();
}

TEST_F(DiscctlDrive, ServesAgainAfterTheDriveHandlerRestarts)
{
    startAllOnDrive("1");
    ASSERT_TRUE(probe->waitFor("attr loader 0 LOADERSTATUS_IDLE"));
    ASSERT_TRUE(daemon->kill(SIGKILL));
    daemon->wait(kBound);
    // Until the handler is back, requests fail with their results.
    EXPECT_NE("no answer", ask("stop", "stop"));
    startDaemon();
    ASSERT_TRUE(probe->waitFor("attr state Connected"));
    ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    EXPECT_EQ("RESULT_SUCCESS", ask("stop", "stop"));
}

TEST_F(DiscctlDrive, ChangerSelectsAnotherSlotThroughATrayChange)
{
    host.reset(new devsim::test::HostProcess(world, "local", {"odd-model", "--profile=2"}));
    ASSERT_TRUE(host->ready());
    ASSERT_EQ("ok", host->command("timing load=300 eject=300"));
    startDaemon();
    startProbe();
    startService();
    ASSERT_TRUE(probe->waitFor("attr state FullyOperable"));
    EXPECT_EQ("RESULT_DRIVE_SLOT_EMPTY", ask("select 1", "select"));
    ASSERT_TRUE(probe->waitFor("attr loader 1 LOADERSTATUS_TRAY_CHANGE"));
}
