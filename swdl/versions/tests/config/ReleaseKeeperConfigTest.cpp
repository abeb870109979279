// ReleaseKeeper's generated configuration answers its components' thread
// requests: the administrator's receive thread and the collector's worker
// by their logical names, nothing for a name the component does not know.
#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace
{
class ReleaseKeeperConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 7, fwtest::defaultParam(), ""}, {"RootThread", 0, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        mRootThread = startEventThread("RootThread");
    }

    // fn as the component of index in "RootThread".
    void asComponent(std::uint32_t index, std::function<void()> fn)
    {
        runIn(mRootThread,
              [&]
              {
                  CZyComponentReferenceSingleton::setComponentReference(index << 16);
                  fn();
              });
    }

    unsigned short mRootThread = 0xFFFF;
};
} // namespace

TEST_F(ReleaseKeeperConfigTest, WorkerThreadsByLogicalName)
{
    ASSERT_EQ(0, mRootThread);
    CZyThreadParam const* rx = nullptr;
    CZyThreadParam const* worker = nullptr;
    asComponent(4, [&] { rx = ZySystemConfig::getThreadParam("NameregistryRxThread"); });
    asComponent(3, [&] { worker = ZySystemConfig::getThreadParam("VersionPersistencyHandler"); });
    ASSERT_NE(nullptr, rx);
    EXPECT_EQ(2, rx->getContextID());
    EXPECT_EQ(60000u, rx->getWatchdogLimit());
    EXPECT_EQ(0x00040000u, rx->getComponentReference());
    ASSERT_NE(nullptr, worker);
    EXPECT_EQ(1, worker->getContextID());
    EXPECT_EQ(80000u, worker->getWatchdogLimit());
    EXPECT_EQ(0x00030000u, worker->getComponentReference());
}

TEST_F(ReleaseKeeperConfigTest, UnknownNameGivesNoParameters)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    CZyThreadParam const* param = reinterpret_cast<CZyThreadParam const*>(1);
    asComponent(3, [&] { param = ZySystemConfig::getThreadParam("NoSuchThread"); });
    EXPECT_EQ(nullptr, param);
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component GReleaseKeeper could not create thread NoSuchThread"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
}
