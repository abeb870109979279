// DiscCtlTest's generated configuration: the thread parameters each
// component info hands out by name, nothing for a name it does not map, an
// assertion for a position beyond the table; its watchdog configuration.
#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <model/ZyComponent.hpp>
#include <model/ZyWatchdogConfig.hpp>
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyThreadParam.hpp>

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace
{
class DiscCtlTestConfigTest : public fwtest::FrameworkTest
{
protected:
    void SetUp() override
    {
        // The test's own thread is "MainThread".
        bringUp({{"MainThread", 7, fwtest::defaultParam(), ""},
                 {"RootThread", 0, fwtest::defaultParam(), ""},
                 {"IntOptDriveThread", 2, fwtest::defaultParam(), ""},
                 {"DSISend", 3, fwtest::defaultParam(), ""}});
        ZyStartup::installComponentInfos();
        ASSERT_EQ(0, startEventThread("RootThread"));
        ASSERT_EQ(2, startEventThread("IntOptDriveThread"));
        ASSERT_EQ(3, startEventThread("DSISend"));
    }

    // The parameters for name asked as the component at (thread, index).
    CZyThreadParam const* ask(unsigned short thread, std::uint32_t index, char const* name)
    {
        CZyThreadParam const* param = reinterpret_cast<CZyThreadParam const*>(1);
        auto const query = [&]
        {
            CZyComponentReferenceSingleton::setComponentReference(index << 16 | thread);
            param = ZySystemConfig::getThreadParam(name);
        };
        if (thread == 32767)
            std::thread(query).join();
        else
            runIn(thread, query);
        return param;
    }
};
} // namespace

TEST_F(DiscCtlTestConfigTest, ThreadParametersByName)
{
    struct
    {
        unsigned short thread;
        std::uint32_t index;
        char const* name;
        unsigned short context;
        std::uint32_t watchdog, reference;
    } const cases[] = {
        {7, 0xFFFFu, "RootThread", 0, 3000, 0xFFFF0007u},
        // The drive control component's worker, by its logical name.
        {2, 1, "SysOptDriveIntCtrlPosixWorker", 1, 3000, 0x00010002u},
        {7, 0xFFFFu, "IntOptDriveThread", 2, 5000, 0x00010001u},
        {7, 0xFFFFu, "DSISend", 3, 2000, 0xFFFF0007u},
        {3, 0xFFFFu, "DSIReceive", 4, 2000, 0xFFFF0003u},
        {3, 0xFFFFu, "DSITCPReceive", 5, 2000, 0xFFFF0003u},
        {3, 0xFFFFu, "DSIIPCReceive", 6, 2000, 0xFFFF0003u},
        {32767, 0xFFFFu, "MainThread", 7, 0, 0xFFFF0007u},
        {7, 0xFFFFu, "Trace", 8, 600000, 0xFFFF0007u},
        {7, 0xFFFFu, "Watchdog", 9, 0, 0xFFFF0007u},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CZyThreadParam const* p = ask(c.thread, c.index, c.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.context, p->getContextID());
        EXPECT_EQ(c.watchdog, p->getWatchdogLimit());
        EXPECT_EQ(10, p->getPriority());
        EXPECT_EQ(c.reference, p->getComponentReference());
    }
}

TEST_F(DiscCtlTestConfigTest, ANameTheComponentDoesNotMapGivesNoParameters)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    EXPECT_EQ(nullptr, ask(2, 1, "SysOptDriveIntCtrlPosixWorker_GOptDriveIntCtrl"));
    // The root maps no thread.
    EXPECT_EQ(nullptr, ask(0, 1, "RootThread"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component GOptDriveIntCtrl could not create thread "
                                            "SysOptDriveIntCtrlPosixWorker_GOptDriveIntCtrl"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component IntOptDriveRoot could not create thread RootThread"));
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());
}

TEST_F(DiscCtlTestConfigTest, APositionBeyondTheTableIsAnAssertion)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    // An info of its own that registers index 10 of the ten rows.
    CZyComponentInfo beyond("Beyond");
    ASSERT_TRUE(beyond.registerThreadIndex(10u, "Extra"));
    CZyComponentInfo::tInfoMap map;
    map.insert(0x00030002u, &beyond);
    CZyComponentInfo::tInfoMap const* const generated = CZyComponentInfo::spMap;
    CZyComponentInfo::spMap = &map;
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    CZyThreadParam const* const p = ask(2, 3, "Extra");
    CZyComponentInfo::spMap = generated;
    EXPECT_EQ(nullptr, p);
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(1, fwtest::countSlog(world(), "ASSERTION \"???\" failed in DiscCtlTestMain"));
    EXPECT_EQ(1, fwtest::countSlog(world(), "Component Beyond could not create thread Extra"));
}

TEST_F(DiscCtlTestConfigTest, WatchdogWarnsAtHalfTheLimitFromTheStart)
{
    EXPECT_EQ(50, ZySystemConfig::getWatchdogConfig().getWarningPercentage());
    EXPECT_EQ(0, ZySystemConfig::getWatchdogConfig().getStartupPeriod());
}
