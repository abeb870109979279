// RpmKeeper's generated configuration answers the thread parameters of the
// component asking: the worker's logical name in the package manager's
// thread, the service threads' names in the framework's own.
#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

namespace
{
class RpmKeeperConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 7, fwtest::defaultParam(), ""}, {"RpmKeeperApp", 0, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        mAppThread = startEventThread("RpmKeeperApp");
    }

    // Asked in the thread of the reference's context: the test's own
    // ("MainThread", 7) or "RpmKeeperApp" (0).
    CZyThreadParam const* paramAs(std::uint32_t reference, char const* name)
    {
        CZyThreadParam const* param = reinterpret_cast<CZyThreadParam const*>(1);
        auto const ask = [&]
        {
            CZyComponentReferenceSingleton::setComponentReference(reference);
            param = ZySystemConfig::getThreadParam(name);
        };
        if ((reference & 0xFFFFu) == 7u)
        {
            ask();
        }
        else
        {
            runIn(mAppThread, ask);
        }
        return param;
    }

    unsigned short mAppThread = 0xFFFF;
};
} // namespace

TEST_F(RpmKeeperConfigTest, ParametersByTheAskingComponent)
{
    ASSERT_EQ(0, mAppThread);
    // The package manager (0, 1) and its worker's logical name.
    CZyThreadParam const* worker = paramAs(0x00010000u, "CPackageManagerWorkerThread");
    ASSERT_NE(nullptr, worker);
    EXPECT_EQ(1, worker->getContextID());
    EXPECT_EQ(1000000u, worker->getWatchdogLimit());
    EXPECT_EQ(10, worker->getPriority());
    EXPECT_EQ(0x00010000u, worker->getComponentReference());
    // The framework's own manifest (7, any).
    CZyThreadParam const* app = paramAs(0xFFFF0007u, "RpmKeeperApp");
    ASSERT_NE(nullptr, app);
    EXPECT_EQ(0, app->getContextID());
    EXPECT_EQ(60000u, app->getWatchdogLimit());
    EXPECT_EQ(0xFFFF0007u, app->getComponentReference());

    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    EXPECT_EQ(nullptr, paramAs(0x00010000u, "RpmKeeperApp"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component RpmKeeper could not create thread RpmKeeperApp"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
}
