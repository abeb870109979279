// The program's thread parameters, looked up from a thread of the component
// that registers "Trace" (context 6), over the generated configuration.
#include <startup/ZyGeneratedConfig.hpp>

#include <testkit/FrameworkTest.hpp>

#include <gtest/gtest.h>

namespace
{
class PersThreadParam : public fwtest::FrameworkTest
{
protected:
    // The generated configuration is installed before any lookup. The thread must get context 6,
    // because the lookup in the test is made on behalf of the component the calling thread belongs
    // to.
    void SetUp() override
    {
        std::vector<fwtest::SThreadRow> rows;
        rows.push_back({"Root", 0, fwtest::defaultParam(), ""});
        rows.push_back({"Six", 6, fwtest::defaultParam(), ""});
        bringUp(rows);
        ZyStartup::installComponentInfos();
        six = startEventThread("Six");
        ASSERT_EQ(6, six);
    }
    unsigned short six = 32767;
};

TEST_F(PersThreadParam, TraceRowAndAnUnknownName)
{
    ASSERT_TRUE(fwtest::setTraceLevel("framework_core_oswrapper_ZySystemConfig", "getThreadParam", 0xFF));
    CZyThreadParam const* trace = nullptr;
    // Starts as a non-null dummy that is never dereferenced, so the null check below proves that
    // the lookup itself returned null.
    CZyThreadParam const* unknown = reinterpret_cast<CZyThreadParam const*>(1);
    runIn(six,
          [&]
          {
              trace = ZySystemConfig::getThreadParam("Trace");
              unknown = ZySystemConfig::getThreadParam("NoSuchThread");
          });
    ASSERT_NE(nullptr, trace);
    // This is the context of the thread looked up, not the 6 of the calling thread.
    EXPECT_EQ(7, trace->getContextID());
    EXPECT_EQ(600000u, trace->getWatchdogLimit());
    EXPECT_EQ(10, trace->getPriority());
    EXPECT_EQ(0xFFFFu, trace->getStackSize());
    EXPECT_EQ(nullptr, unknown);
    // Polls because the line may reach the log late; a second such line would make the count miss
    // 1.
    EXPECT_TRUE(fwtest::waitUntil(
        [&] { return fwtest::countSlog(world(), "Component Orvexv2 could not create thread NoSuchThread") == 1; }));
}
} // namespace
