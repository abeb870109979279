// TechMenuHost's generated configuration answers its component's thread
// requests: asked in "EngineerigThread" (context 0) as the component
// GEngineering (0, 1), the worker's name gives the worker's parameters and
// an unknown name the trace error.
#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

namespace
{
class TechMenuHostConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 6, fwtest::defaultParam(), ""}, {"EngineerigThread", 0, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        mServiceThread = startEventThread("EngineerigThread");
    }

    // Runs fn in the service thread under the component's reference, which is set first because
    // the lookup depends on who asks. The tests read locals captured by reference right after this
    // returns, so runIn must have finished the lambda by then.
    void asComponent(std::function<void()> fn)
    {
        runIn(mServiceThread,
              [&]
              {
                  CZyComponentReferenceSingleton::setComponentReference(0x00010000u);
                  fn();
              });
    }

    // Starts as a value other than the context 0 that the first test asserts, so a thread that was
    // not started shows up.
    unsigned short mServiceThread = 0xFFFF;
};
} // namespace

TEST_F(TechMenuHostConfigTest, WorkerParametersInTheComponentsThread)
{
    ASSERT_EQ(0, mServiceThread);
    CZyThreadParam const* worker = nullptr;
    asComponent([&] { worker = ZySystemConfig::getThreadParam("EngineeringFileIOWorkerThread"); });
    // Stops the test on null, as the lines below dereference the pointer.
    ASSERT_NE(nullptr, worker);
    EXPECT_EQ(1, worker->getContextID());
    EXPECT_EQ(60000u, worker->getWatchdogLimit());
    EXPECT_EQ(10, worker->getPriority());
    EXPECT_EQ(32768u, worker->getStackSize());
    EXPECT_EQ(0x00010000u, worker->getComponentReference());
}

TEST_F(TechMenuHostConfigTest, UnknownNameGivesTheTraceError)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    // The assertion counter may already be above zero, so only a rise of one is checked.
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    // A non-null dummy that is never dereferenced: the null expected below can then only come from
    // the call.
    CZyThreadParam const* param = reinterpret_cast<CZyThreadParam const*>(1);
    asComponent([&] { param = ZySystemConfig::getThreadParam("NoSuchThread"); });
    EXPECT_EQ(nullptr, param);
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component GEngineering could not create thread NoSuchThread"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
}
