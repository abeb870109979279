// storeinfo's generated configuration: the thread parameters the component
// infos hand out by thread name (the worker by its logical name), and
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
class StoreInfoConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        bringUp({{"MainThread", 6, fwtest::defaultParam(), ""},
                 {"Main", 0, fwtest::defaultParam(), ""},
                 {"DSISend", 2, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        ASSERT_EQ(0, startEventThread("Main"));
        ASSERT_EQ(2, startEventThread("DSISend"));
    }
};
} // namespace

TEST_F(StoreInfoConfigTest, ThreadParametersByName)
{
    struct
    {
        unsigned short thread;
        std::uint32_t index;
        char const* name;
        unsigned short context;
        std::uint32_t watchdog, reference;
    } const cases[] = {
        // The job executor of "StoreInfo", by its logical name.
        {0, 2, "StoreInfoWorker", 1, 30000, 0x20000u},        {6, 0xFFFFu, "Main", 0, 30000, 0xFFFF0006u},
        {6, 0xFFFFu, "DSISend", 2, 60000, 0xFFFF0006u},       {6, 0xFFFFu, "Trace", 7, 600000, 0xFFFF0006u},
        {6, 0xFFFFu, "Watchdog", 8, 0, 0xFFFF0006u},          {2, 0xFFFFu, "DSIReceive", 3, 60000, 0xFFFF0002u},
        {2, 0xFFFFu, "DSITCPReceive", 4, 60000, 0xFFFF0002u}, {2, 0xFFFFu, "DSIIPCReceive", 5, 60000, 0xFFFF0002u},
        {32767, 0xFFFFu, "MainThread", 6, 0, 0xFFFF0006u},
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

TEST_F(StoreInfoConfigTest, ANameTheComponentDoesNotMapGivesNoParameters)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    EXPECT_EQ(nullptr, fwtest::threadParamOf(0, 2, "StoreInfoWorker_StoreInfo"));
    // The root component maps no thread.
    EXPECT_EQ(nullptr, fwtest::threadParamOf(0, 1, "Main"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component StoreInfo could not create thread StoreInfoWorker_StoreInfo"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component MediaInfoRoot could not create thread Main"));
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());
}
