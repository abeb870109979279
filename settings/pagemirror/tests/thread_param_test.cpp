// PageMirror's generated configuration answers its component's thread
// requests: asked in the component's thread ("ProxyThread", context 0,
// component 1), the worker's logical name gives the worker's parameters.
#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

namespace
{
class PageMirrorConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        // The test thread is the root; the component's thread is context 0.
        bringUp({{"MainThread", 6, fwtest::defaultParam(), ""}, {"ProxyThread", 0, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        mProxyThread = startEventThread("ProxyThread");
    }

    // fn as PageMirror's component (0, 1) in its thread.
    void asComponent(std::function<void()> fn)
    {
        runIn(mProxyThread,
              [&]
              {
                  CZyComponentReferenceSingleton::setComponentReference(0x00010000u);
                  fn();
              });
    }

    unsigned short mProxyThread = 0xFFFF;
};
} // namespace

TEST_F(PageMirrorConfigTest, WorkerParametersInTheComponentsThread)
{
    ASSERT_EQ(0, mProxyThread);
    CZyThreadParam const* worker = nullptr;
    asComponent([&] { worker = ZySystemConfig::getThreadParam("PageMirrorWorkerThread"); });
    ASSERT_NE(nullptr, worker);
    EXPECT_EQ(1, worker->getContextID());
    EXPECT_EQ(1000000u, worker->getWatchdogLimit());
    EXPECT_EQ(10, worker->getPriority());
    EXPECT_EQ(32768u, worker->getStackSize());
    // owner thread 0 in the low half, component index 1 in the high half
    EXPECT_EQ(0x00010000u, worker->getComponentReference());
}

TEST_F(PageMirrorConfigTest, UnregisteredNameGivesTheTraceError)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    CZyThreadParam const* param = reinterpret_cast<CZyThreadParam const*>(1);
    // "ProxyThread" is registered under another component's info only.
    asComponent([&] { param = ZySystemConfig::getThreadParam("ProxyThread"); });
    EXPECT_EQ(nullptr, param);
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component PageMirror could not create thread ProxyThread"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
}
