// Mountables' generated configuration: the thread parameters the component
// infos hand out by thread name (workers by their logical names), and
// nothing for a name a component does not map.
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
class MountablesConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 11, fwtest::defaultParam(), ""},
                 {"Main", 0, fwtest::defaultParam(), ""},
                 {"DSISend", 7, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        ASSERT_EQ(0, startEventThread("Main"));
        ASSERT_EQ(7, startEventThread("DSISend"));
    }
};
} // namespace

TEST_F(MountablesConfigTest, ThreadParametersByName)
{
    struct
    {
        unsigned short thread;
        std::uint32_t index;
        char const* name;
        unsigned short context;
        std::uint32_t watchdog, reference;
    } const cases[] = {
        // The device control component's workers and jobs, by logical name.
        {0, 1, "MountablesWorker", 1, 240000, 0x10000u},
        {0, 1, "UnplugMountablesJob", 2, 120000, 0x10000u},
        {0, 1, "USBPowerMonitorWorker", 3, 120000, 0x10000u},
        {0, 1, "GetPowerStateJob", 5, 120000, 0x10000u},
        {0, 1, "RemountPathJob", 6, 240000, 0x10000u},
        // The framework's threads, the main thread's.
        {11, 0xFFFFu, "Main", 0, 60000, 0xFFFF000Bu},
        {11, 0xFFFFu, "DSISend", 7, 60000, 0xFFFF000Bu},
        {11, 0xFFFFu, "Trace", 12, 600000, 0xFFFF000Bu},
        {11, 0xFFFFu, "Watchdog", 13, 0, 0xFFFF000Bu},
        // The receivers, the sender's.
        {7, 0xFFFFu, "DSIReceive", 8, 60000, 0xFFFF0007u},
        {7, 0xFFFFu, "DSIIPCReceive", 10, 60000, 0xFFFF0007u},
        {32767, 0xFFFFu, "MainThread", 11, 0, 0xFFFF000Bu},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CZyThreadParam const* p = fwtest::threadParamOf(c.thread, c.index, c.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.context, p->getContextID());
        EXPECT_EQ(c.watchdog, p->getWatchdogLimit());
        EXPECT_EQ(10, p->getPriority());
        EXPECT_EQ(c.reference, p->getComponentReference());
    }
}

TEST_F(MountablesConfigTest, ANameTheComponentDoesNotMapGivesNoParameters)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    // The real worker name is the framework's, not the component's own.
    EXPECT_EQ(nullptr, fwtest::threadParamOf(0, 1, "RemountPathJob_GMountablesDevCtrl"));
    // The root component maps no thread.
    EXPECT_EQ(nullptr, fwtest::threadParamOf(0, 2, "Main"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component GMountablesDevCtrl could not create thread "
                                            "RemountPathJob_GMountablesDevCtrl"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component MountablesRoot could not create thread Main"));
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());
}
