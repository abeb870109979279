// From start-up to Ready: the drive powered through the periphery, the
// partitions mounted, the attributes and the trouble codes.
#include "Fixture.hpp"

namespace
{

using namespace program_test;

TEST_F(ProgramTest, StartsToReadyWithMountedPartitionsAndItsDtcs)
{
    startWorld(SModel{false});
    startManager();
    Process& p = probe();
    p.writeLine("notify");
    EXPECT_TRUE(periphery->expect("power on", nullptr, kWait));
    ASSERT_TRUE(see(p, "DriveState 2 5"));
    ASSERT_TRUE(see(p, "PartitionTableState 2 1"));
    // Mounted: the third value of the overview.
    std::string line;
    do
        ASSERT_TRUE(see(p, "StateOverview 2 ", &line));
    while (line.size() < 21 || line.compare(line.rfind(' ') - 1, 1, "3") != 0);
    EXPECT_TRUE(plat::test::waitUntil(
        [&]
        {
            const std::string m = mounts();
            return m.find("/mnt/data") != std::string::npos && m.find("/mnt/share") != std::string::npos;
        },
        plat::test::scaledTimeout(kWait)))
        << mounts();
    // Every DTC with a known result, with its id, result, version and bytes.
    EXPECT_TRUE(see(*errmem, "set 4b20004/0/1.1//HDDMgr"));
    EXPECT_TRUE(see(*errmem, "set 4b2bc63/2/1.0//HDDMgr"));
}

} // namespace
