// discctl's generated configuration answers the drive control component's
// thread requests: asked in "Main" (context 0) as GOptDriveIntCtrl (0, 2),
// the worker's name gives the worker's row and an unknown name the error.
#include <discctl/DevctlTimeout.hpp>

#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

namespace
{
// Brings up the framework with two threads, installs the component infos and then looks up thread
// parameters by name from the "Main" event thread. The lookups go through asDriveControl, which
// sets the calling component before it runs the test's lambda on that thread. The tests read the
// lambda's result right after the call, so they count on runIn returning after the lambda has run.
class DiscctlConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 6, fwtest::defaultParam(), ""}, {"Main", 0, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        mServiceThread = startEventThread("Main");
    }

    void asDriveControl(std::function<void()> fn)
    {
        runIn(mServiceThread,
              [&]
              {
                  CZyComponentReferenceSingleton::setComponentReference(0x00020000u);
                  fn();
              });
    }

    unsigned short mServiceThread = 0xFFFF;
};
} // namespace

TEST_F(DiscctlConfigTest, WorkerRowGivesTheDevctlCeiling)
{
    // The member starts as 0xFFFF, so 0 shows that SetUp got as far as starting "Main" in context
    // 0.
    ASSERT_EQ(0, mServiceThread);
    CZyThreadParam const* worker = nullptr;
    asDriveControl([&] { worker = ZySystemConfig::getThreadParam("SysOptDriveIntCtrlPosixWorker"); });
    ASSERT_NE(nullptr, worker);
    EXPECT_EQ(1, worker->getContextID());
    EXPECT_EQ(30000u, worker->getWatchdogLimit());
    EXPECT_EQ(10, worker->getPriority());
    EXPECT_EQ(32768u, worker->getStackSize());
    EXPECT_EQ(0x00020000u, worker->getComponentReference());
    EXPECT_EQ(10000, discctl::devctlTimeoutMs(static_cast<int>(worker->getWatchdogLimit())));
}

TEST_F(DiscctlConfigTest, UnlistedNameGivesNoRowAndTheError)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    // Starts as a non-null value that is not dereferenced, so a null afterwards comes from the
    // lookup and not from a lambda that did not run.
    CZyThreadParam const* param = reinterpret_cast<CZyThreadParam const*>(1);
    asDriveControl([&] { param = ZySystemConfig::getThreadParam("NoSuchThread"); });
    EXPECT_EQ(nullptr, param);
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component GOptDriveIntCtrl could not create thread NoSuchThread"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
}
