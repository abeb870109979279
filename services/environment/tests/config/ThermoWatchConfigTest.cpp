// ThermoWatch's generated configuration: the thread parameters its
// component infos hand out by thread name, and nothing for a name they do
// not register.
#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/ConfigQuery.hpp>

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace
{
class ThermoWatchConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 5, fwtest::defaultParam(), ""},
                 {"ThermoWatch", 0, fwtest::defaultParam(), ""},
                 {"DSISend", 1, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        ASSERT_EQ(0, startEventThread("ThermoWatch"));
        ASSERT_EQ(1, startEventThread("DSISend"));
    }
};
} // namespace

TEST_F(ThermoWatchConfigTest, ThreadParametersByName)
{
    struct
    {
        unsigned short thread;
        char const* name;
        unsigned short context;
        std::uint32_t watchdog, stack, reference;
        int partition;
    } const cases[] = {
        // The framework's threads, registered by "Orvexv2" (the main thread's).
        {5, "ThermoWatch", 0, 120000, 100000, 0xFFFF0005u, 0},
        {5, "DSISend", 1, 120000, 10204, 0xFFFF0005u, -1},
        {5, "Trace", 6, 1200000, 10204, 0xFFFF0005u, -1},
        {5, "Watchdog", 7, 0, 10204, 0xFFFF0005u, -1},
        // The receivers, registered by the sender's.
        {1, "DSIReceive", 2, 120000, 10204, 0xFFFF0001u, -1},
        {1, "DSIIPCReceive", 4, 120000, 10204, 0xFFFF0001u, -1},
        // The main thread, the bootstrap's.
        {32767, "MainThread", 5, 0, 10204, 0xFFFF0005u, -1},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CZyThreadParam const* p = fwtest::threadParamOf(c.thread, 0xFFFFu, c.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.context, p->getContextID());
        EXPECT_EQ(c.watchdog, p->getWatchdogLimit());
        EXPECT_EQ(10, p->getPriority());
        EXPECT_EQ(c.stack, p->getStackSize());
        EXPECT_EQ(c.reference, p->getComponentReference());
        // The world knows the partition "System" (id 0), not "interaction".
        EXPECT_EQ(c.partition, p->getPartitionId());
    }
}

TEST_F(ThermoWatchConfigTest, AThreadTheInfoDoesNotRegisterGivesNoParameters)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    // The component "ThermoWatch" registers no thread.
    EXPECT_EQ(nullptr, fwtest::threadParamOf(0, 1, "ThermoWatch"));
    EXPECT_EQ(nullptr, fwtest::threadParamOf(1, 0xFFFFu, "ThermoWatch"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component ThermoWatch could not create thread ThermoWatch"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component DSISend could not create thread ThermoWatch"));
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());
}
