// The start-up's small steps over a generated configuration of its own
// (startup_unit.process.toml), in the test process outside framework threads.
#include <startup/ZyGeneratedConfig.hpp>
#include <startup/ZyStartupFunctions.hpp>
#include <startup/ZySystemConfigThreadConfigurator.hpp>

#include <testkit/FrameworkTest.hpp>

#include <model/ZyComponent.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
class StartupUnit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mWorld.enableSlog("local");
        mWorld.writeFile("local", "aps.conf", "media 20\n");
        mWorld.enter();
        ZyStartup::installComponentInfos();
    }

    int slogCount(std::string const& needle) { return fwtest::countSlog(mWorld, needle); }

    plat::test::World mWorld;
};

TEST(StartupArgc, ZeroAndAboveHundredAreReplaced)
{
    std::vector<std::string> texts(120, "arg");
    std::vector<char const*> table;
    for (std::string const& t : texts)
        table.push_back(t.c_str());
    table.push_back(nullptr);
    char const* const shortTable[] = {"prog", "one", nullptr};
    struct SCase
    {
        int runtime;
        int argc;
        char const* const* table;
        int expected;
    } const cases[] = {
        {0, 7, table.data(), 7},
        {101, 7, table.data(), 7},
        {1, 7, table.data(), 1},
        {100, 7, table.data(), 100},
        // Never beyond the entries the table holds.
        {0, 7, shortTable, 2},
        {101, 7, nullptr, 0},
    };
    for (SCase const& c : cases)
        EXPECT_EQ(c.expected, ZyStartup::chooseProcessArgc(c.runtime, c.argc, c.table)) << c.runtime;
}

TEST_F(StartupUnit, ParameterTableFollowsTheRegisteredPositions)
{
    fwtest::setTraceLevel("sys_orvex_appbase_application_base_ZyApplication", "startup", 0xFF);
    struct SCase
    {
        char const* name;
        unsigned short contextId;
        std::uint32_t watchdog;
        int priority;
        std::uint32_t stack;
        std::uint32_t reference;
        int partition;
    } const cases[] = {
        {"Beta", 2, 700, 14, 49152, 0xFFFF0000u, 1},
        {"Root", 0, 0, 10, 65536, 0xFFFF0000u, -1},
        {"Alpha", 1, 500, 12, 32768, 0x00010000u, 1},
        {"Gamma", 3, 0, 10, 65536, 0xFFFF0000u, -1},
    };
    for (SCase const& c : cases)
    {
        SCOPED_TRACE(c.name);
        CZyThreadParam const* const p = ZySystemConfig::getThreadParam(c.name);
        ASSERT_NE(nullptr, p);
        EXPECT_EQ(c.contextId, p->getContextID());
        EXPECT_EQ(c.watchdog, p->getWatchdogLimit());
        EXPECT_EQ(c.priority, p->getPriority());
        EXPECT_EQ(c.stack, p->getStackSize());
        EXPECT_EQ(c.reference, p->getComponentReference());
        EXPECT_EQ(c.partition, p->getPartitionId());
    }
    // The process's table is made once, at its first use. A table of four
    // rows looks up each partition name once.
    int const found = slogCount("Retrieve APSID Name: media MappedName:media ID: 1");
    int const missing = slogCount("APS partition name:  could not be found");
    ZyStartup::SZyThreadRow const rows[] = {
        {2, 700, 14, 49152, 0xFFFF, 0, "media"},
        {0, 0, 10, 65536, 0xFFFF, 0, ""},
        {1, 500, 12, 32768, 1, 0, "media"},
        {3, 0, 10, 65536, 0xFFFF, 0, ""},
    };
    ZyStartup::CZyThreadParamTable const table(rows, 4, "startup_unit");
    EXPECT_EQ(found + 1, slogCount("Retrieve APSID Name: media MappedName:media ID: 1"));
    EXPECT_EQ(missing + 1, slogCount("APS partition name:  could not be found"));
}

TEST_F(StartupUnit, ConfiguratorAnswersByContextId)
{
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    CZySystemConfigThreadConfigurator configurator;
    // 32767 is "no thread", never an assertion.
    EXPECT_EQ(nullptr, configurator.getThreadParam(CZyThread::INVALID_CONTEXT_ID));
    EXPECT_EQ(before, CZyAsserter::getOccuredAssertions());
    // A valid id that was never configured, and one outside the table.
    EXPECT_EQ(nullptr, configurator.getThreadParam(1));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(nullptr, configurator.getThreadParam(4));
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());

    ASSERT_EQ(1, configurator.configureThread("Alpha"));
    ZyOSTypes::SZyThreadParam const* const first = configurator.getThreadParam(1);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(500u, first->watchdogLimit);
    EXPECT_EQ(0u, first->componentRefThread);
    EXPECT_EQ(1u, first->componentRefIndex);
    // Configured again: the first entry stays.
    ASSERT_EQ(1, configurator.configureThread("Alpha"));
    EXPECT_EQ(first, configurator.getThreadParam(1));
    EXPECT_EQ(500u, configurator.getThreadParam(1)->watchdogLimit);
    // Another thread is its own entry.
    ASSERT_EQ(2, configurator.configureThread("Beta"));
    EXPECT_EQ(700u, configurator.getThreadParam(2)->watchdogLimit);
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());

    EXPECT_STREQ("Worker_Unit", configurator.getMappedThreadName("Worker"));
    EXPECT_STREQ("Alpha", configurator.getMappedThreadName("Alpha"));
}

TEST_F(StartupUnit, UnknownThreadNameGivesNoThreadAndTheTraceError)
{
    fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF);
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    CZySystemConfigThreadConfigurator configurator;
    EXPECT_EQ(CZyThread::INVALID_CONTEXT_ID, configurator.configureThread("Nobody"));
    EXPECT_EQ(1, slogCount("Component Bootstrap could not create thread Nobody"));
    EXPECT_EQ(before + 1u, CZyAsserter::getOccuredAssertions());
    // A null name is asserted without the trace error.
    EXPECT_EQ(nullptr, ZySystemConfig::getThreadParam(nullptr));
    EXPECT_EQ(before + 2u, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(1, slogCount("could not create thread"));
}

TEST_F(StartupUnit, SystemConfigCountsTheThreadsOfItsProcess)
{
    ZySystemConfig::SZySystemConfig config;
    std::memset(&config, 0xA5, sizeof config);
    ZySystemConfig::buildSystemConfig(config, 50u);
    EXPECT_EQ(50u, config.warningPercentage);
    EXPECT_EQ(1, config.processIndex);
    // Process 1 owns none of the four threads.
    EXPECT_EQ(0u, config.numThreads);
    ASSERT_EQ(2u, config.processConfig.count);
    EXPECT_STREQ("unitB", ZySystemConfig::processNameOf(config));
    ASSERT_EQ(4u, config.threadConfig.count);
    EXPECT_STREQ("Beta", config.threadConfig.threads[2].name);
    EXPECT_EQ(0u, config.threadConfig.threads[2].processIndex);
    EXPECT_EQ(0u, config.threadConfig.threads[2].reserved);
    for (std::uint32_t word : config.reserved)
        EXPECT_EQ(0u, word);
    EXPECT_EQ(0u, config.last);

    config.processIndex = 0;
    EXPECT_STREQ("unitA", ZySystemConfig::processNameOf(config));
    config.processIndex = 2;
    EXPECT_STREQ("<unknown>", ZySystemConfig::processNameOf(config));
    config.processIndex = -1;
    EXPECT_STREQ("<unknown>", ZySystemConfig::processNameOf(config));

    ZySystemConfig::freeSystemConfig(config);
    EXPECT_EQ(nullptr, config.threadConfig.threads);
    EXPECT_EQ(nullptr, config.processConfig.names);
    EXPECT_EQ(0u, config.threadConfig.count);
}
} // namespace
