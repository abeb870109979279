// The safe mode end to end: an enable is stored in the settings and keeps
// the drive off at the next start.
#include "Fixture.hpp"

namespace
{

using namespace program_test;

TEST_F(ProgramTest, AnEnabledSafeModeKeepsTheDriveOffAfterARestart)
{
    startWorld();
    startManager();
    {
        Process& p = probe({"connected DSYSHDDMgr", "connected DSYSHDDSafeModeAdmin"});
        p.writeLine("notify");
        ASSERT_TRUE(see(p, "DriveState 2 5"));
        p.writeLine("safemode 1");
        ASSERT_TRUE(see(*settings, "store 1"));
        EXPECT_TRUE(see(p, "responseControlHddSafeMode 0x80000000 0"));
        EXPECT_TRUE(waitLogged("[SM] update: HDD SafeMode status : <ON>, ignored=0"));
    }
    manager->kill(SIGTERM);
    ASSERT_EQ(exitCode(), 0);
    probes.clear();

    // The periphery reads the pin at its start.
    cmd("pin off");
    periphery->kill(SIGTERM);
    periphery->wait();
    startPeriphery();
    startManager();
    Process& p = probe({"connected DSYSHDDMgr", "connected DSYSHDDSafeModeAdmin"});
    p.writeLine("notify");
    EXPECT_TRUE(see(p, "CurrentHddSafeMode 2 1"));
    EXPECT_TRUE(waitLogged("[SM] update: HDD SafeMode status : <ON>, ignored=0"));
    // Still off: the engine decided without powering the drive.
    EXPECT_EQ(logged("-> HDD_POWER_ON"), 0);
    EXPECT_EQ(logged("HDD has been detected"), 0);
}

} // namespace
