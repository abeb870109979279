// The test kit's load factor: every bound of its waits, times
// ZY_TEST_TIME_FACTOR.
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

using plat::test::World;

namespace
{

// Sets ZY_TEST_TIME_FACTOR for one scope, the earlier value back after it.
class FactorSetting
{
public:
    explicit FactorSetting(const char* value)
    {
        const char* old = getenv("ZY_TEST_TIME_FACTOR");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        if (value)
            setenv("ZY_TEST_TIME_FACTOR", value, 1);
        else
            unsetenv("ZY_TEST_TIME_FACTOR");
    }
    ~FactorSetting()
    {
        if (m_had)
            setenv("ZY_TEST_TIME_FACTOR", m_old.c_str(), 1);
        else
            unsetenv("ZY_TEST_TIME_FACTOR");
    }

private:
    bool m_had = false;
    std::string m_old;
};

long long msOf(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

TEST(TestKitTime, TheFactorIsAWholeNumberFromOneToAHundred)
{
    struct Case
    {
        const char* value;
        int factor;
    } const cases[] = {{nullptr, 1}, {"", 1},   {"1", 1},   {"3", 3},  {"100", 100},
                       {"0", 1},     {"-2", 1}, {"101", 1}, {"2x", 1}, {"99999999999999999999", 1}};
    for (const Case& c : cases)
    {
        FactorSetting setting(c.value);
        EXPECT_EQ(c.factor, plat::test::timeFactor()) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(250 * c.factor, plat::test::scaledTimeout(250)) << (c.value ? c.value : "(unset)");
        // No wait stays no wait; a bound near the largest stays the largest.
        EXPECT_EQ(0, plat::test::scaledTimeout(0));
        EXPECT_EQ(-1, plat::test::scaledTimeout(-1));
        EXPECT_EQ(2147483647, plat::test::scaledTimeout(2147483647));
    }
}

TEST(TestKitTime, EveryWaitOfTheKitLastsItsBoundTimesTheFactor)
{
    World w;
    // cat says nothing and runs until its input closes.
    auto quiet = w.spawn("local", {"/bin/cat"});
    FactorSetting setting("4");
    const int bound = 100;
    const long long lengthened = 4 * bound - 5; // the clock's and the poll's grain
    std::string line;
    struct Wait
    {
        const char* name;
        std::function<bool()> timesOut;
    } const waits[] = {
        {"readLine", [&] { return !quiet->readLine(line, bound); }},
        {"expect", [&] { return !quiet->expect("never", &line, bound); }},
        {"wait", [&] { return quiet->wait(bound) == -1; }},
        {"waitUntil", [&] { return !plat::test::waitUntil([] { return false; }, bound); }},
    };
    for (const Wait& wait : waits)
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(wait.timesOut()) << wait.name;
        EXPECT_GE(msOf(std::chrono::steady_clock::now() - start), lengthened) << wait.name;
    }
    // What comes ends the wait at once, however long its bound.
    ASSERT_TRUE(quiet->writeLine("said"));
    ASSERT_TRUE(quiet->expect("said", &line, 60000));
    ASSERT_TRUE(quiet->kill(SIGTERM));
    EXPECT_NE(-1, quiet->wait(60000));
}
