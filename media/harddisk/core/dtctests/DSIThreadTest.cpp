// The DSI thread's body and its stop.
#include "Recorders.hpp"

#include <hddmgr_core/DSIThread.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cerrno>

namespace
{

using dtcrec::rec;

TEST(DSIThread, BodyRunsTheManagerWithSignalsBlockedUntilStopped)
{
    plat::test::World world;
    world.enter();
    world.enableSlog("local");
    rec().reset();
    EXPECT_EQ(EINVAL, NHDDMgrDSI::stopDSIThread());

    ASSERT_EQ(0, NHDDMgrDSI::createDSIThread([] { rec().add("callback"); }));
    ASSERT_TRUE(rec().waitFor("callback"));
    // Not yet marked started: the stop refuses and the loop goes on.
    EXPECT_EQ(EINVAL, NHDDMgrDSI::stopDSIThread());
    NHDDMgrDSI::setDSIThreadStarted();
    EXPECT_EQ(0, NHDDMgrDSI::stopDSIThread());
    EXPECT_EQ((std::vector<std::string>{"start", "callback", "stop 0"}), rec().take());
    EXPECT_TRUE(rec().signalsBlocked);
    EXPECT_EQ(1, hddmgr_test::logCount(world, "DSI connection closed with code 0"));
    // Stopped once: a second stop has no thread.
    EXPECT_EQ(EINVAL, NHDDMgrDSI::stopDSIThread());
    EXPECT_TRUE(rec().take().empty());
}

} // namespace
