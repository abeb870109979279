// The real periods: the HDD wait of a drive that is never powered, and the
// four confirmation polls of a critical temperature.
#include "Fixture.hpp"

namespace
{

using namespace program_test;

TEST_F(ProgramTest, WaitsTheHddWaitForADriveNeverPowered)
{
    startModel(SModel{false});
    startPeriphery();
    periphery->writeLine("stuck");
    startSettings();
    startErrorMemory();
    startManager();
    // 32 s: the wait expires and the start-up DTC fails.
    EXPECT_TRUE(see(*errmem, "set 4b20004/1/", nullptr, 60000));
    EXPECT_EQ(logged("HDD wait timer has expired!"), 1);
}

TEST_F(ProgramTest, WaitsFourPollsOfACriticalTemperatureBeforeItsDtcFails)
{
    startWorld();
    startManager();
    Process& p = probe();
    p.writeLine("notify");
    ASSERT_TRUE(see(p, "DriveState 2 5"));
    cmd("temperature 87");
    EXPECT_TRUE(see(*errmem, "set 4b20050/1/", nullptr, 90000));
}

} // namespace
