// The heartbeat against the test watchdog service.
#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One beat as the service reports it: its time in microseconds and whether it was answered with
// "ok".
struct SBeat
{
    long long us = 0;
    bool ok = false;
};

// Tests start the service and the heart as separate processes and judge the heartbeat by the lines
// both print and by the system log.
class AppHeartbeat : public ::testing::Test
{
protected:
    AppHeartbeat() { mWorld.enableSlog("local"); }

    std::unique_ptr<plat::test::Process> startService()
    {
        std::unique_ptr<plat::test::Process> service =
            mWorld.spawn("local", {plat::test::World::binary("fwt_watchdogd")});
        // Waiting for "ready" keeps a heart started afterwards from trying to connect too early.
        EXPECT_TRUE(service->expect("ready"));
        return service;
    }

    // Interval and delay are seconds as text. The heart prints "setup", its result and a time,
    // then "second" with the result of another set-up; both lines are awaited even when the set-up
    // is refused.
    std::unique_ptr<plat::test::Process> startHeart(char const* interval, char const* delay, std::string const& name,
                                                    long long* setupUs = nullptr)
    {
        std::unique_ptr<plat::test::Process> heart =
            mWorld.spawn("local", {plat::test::World::binary("fw_app_heart"), interval, delay, name});
        std::string line;
        EXPECT_TRUE(heart->expect("setup ", &line));
        if (setupUs != nullptr)
        {
            *setupUs = std::atoll(line.substr(line.rfind(' ') + 1).c_str());
        }
        mSetupOk = line.rfind("setup 1 ", 0) == 0;
        EXPECT_TRUE(heart->expect("second ", &line));
        mSecondOk = line != "second 0";
        return heart;
    }

    // Splits a line such as "beat name 123 ok" into its four words; the third is the time and the
    // last the result.
    static bool nextBeat(plat::test::Process& service, SBeat& beat)
    {
        std::string line;
        if (!service.expect("beat ", &line, 15000))
        {
            return false;
        }
        std::istringstream in(line);
        std::string word, name, result;
        in >> word >> name >> beat.us >> result;
        beat.ok = result == "ok";
        return true;
    }

    // Fetches the log anew on each call, so it can be polled for a record that is yet to come.
    bool slogHas(std::string const& needle)
    {
        for (plat::test::SlogRecord const& record : mWorld.slog("local"))
        {
            if (record.text.find(needle) != std::string::npos)
            {
                return true;
            }
        }
        return false;
    }

    // A member of the fixture, so it outlives the processes that the tests hold in local
    // variables.
    plat::test::World mWorld;
    // The starting values are the opposite of what a good start reports, so they cannot pass for a
    // result.
    bool mSetupOk = false;
    bool mSecondOk = true;
};

TEST_F(AppHeartbeat, BeatsAtItsIntervalAndAQuarterOfItAfterAnEagain)
{
    std::unique_ptr<plat::test::Process> service = startService();
    std::unique_ptr<plat::test::Process> heart = startHeart("2", "0", "beater");
    EXPECT_TRUE(mSetupOk);
    // A second set-up fails and leaves the first running.
    EXPECT_FALSE(mSecondOk);
    std::string create;
    ASSERT_TRUE(service->expect("create ", &create));
    // The probe name is built from the process ID, "_0_" and the given name. The interval of 2
    // seconds arrives as 2000000000 nanoseconds.
    EXPECT_EQ(0u, create.find("create " + std::to_string(heart->pid()) + "_0_beater 2000000000 50000000 ")) << create;

    SBeat first, second;
    ASSERT_TRUE(nextBeat(*service, first));
    ASSERT_TRUE(nextBeat(*service, second));
    // Two seconds with 50 ms of tolerance below and more above, for a loaded machine.
    EXPECT_GE(second.us - first.us, 1950000);
    EXPECT_LT(second.us - first.us, 3000000);

    ASSERT_TRUE(service->writeLine("eagain 1"));
    SBeat busy, retry, back;
    ASSERT_TRUE(nextBeat(*service, busy));
    // Must hold before going on, since the next interval is measured from the failed beat.
    ASSERT_FALSE(busy.ok);
    ASSERT_TRUE(nextBeat(*service, retry));
    EXPECT_TRUE(retry.ok);
    // A quarter of 2 seconds is 500 ms. The upper bound stays below the full interval, so an
    // ordinary beat cannot pass as the retry.
    EXPECT_GE(retry.us - busy.us, 450000);
    EXPECT_LT(retry.us - busy.us, 1500000);
    ASSERT_TRUE(nextBeat(*service, back));
    // One good beat brings back the full interval.
    EXPECT_GE(back.us - retry.us, 1950000);
    EXPECT_LT(back.us - retry.us, 3000000);

    ASSERT_TRUE(heart->writeLine("quit"));
    ASSERT_TRUE(heart->expect("down"));
    EXPECT_TRUE(service->expect("close "));
}

// Set-up reports success before any connection exists; the delay of 1 second lies between its time
// and that of the "create" line.
TEST_F(AppHeartbeat, AStartupDelayPutsOffTheFirstConnection)
{
    std::unique_ptr<plat::test::Process> service = startService();
    long long setupUs = 0;
    std::unique_ptr<plat::test::Process> heart = startHeart("1", "1", "late", &setupUs);
    EXPECT_TRUE(mSetupOk);
    std::string create;
    ASSERT_TRUE(service->expect("create ", &create));
    long long const createUs = std::atoll(create.substr(create.rfind(' ') + 1).c_str());
    EXPECT_GE(createUs - setupUs, 1000000);
}

// A missing service is no set-up error. The service is started after the log shows a failed
// attempt, so the connection must come from a retry.
TEST_F(AppHeartbeat, WithoutTheServiceItRetriesUntilTheServiceAppears)
{
    std::unique_ptr<plat::test::Process> heart = startHeart("1", "0", "waiting");
    EXPECT_TRUE(mSetupOk);
    std::function<bool()> const notAvailable = [this] { return slogHas("Watchdog not available"); };
    bool seen = false;
    // Polls up to 15000 times with a 1 ms pause, at least 15 seconds before giving up.
    for (int i = 0; i < 15000 && !seen; ++i)
    {
        seen = notAvailable();
        if (!seen)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_TRUE(seen);
    std::unique_ptr<plat::test::Process> service = startService();
    ASSERT_TRUE(service->expect("create ", nullptr, 15000));
    SBeat beat;
    EXPECT_TRUE(nextBeat(*service, beat));
    EXPECT_TRUE(slogHas("Successfully connected watchdog server"));
}

TEST_F(AppHeartbeat, AProbeNameOf256CharactersIsRefused)
{
    std::unique_ptr<plat::test::Process> refused = startHeart("1", "0", "@256");
    // Checked before the next start, which overwrites the flag. No service runs here, and set-up
    // does not need one.
    EXPECT_FALSE(mSetupOk);
    std::unique_ptr<plat::test::Process> longest = startHeart("1", "0", "@255");
    EXPECT_TRUE(mSetupOk);
}
} // namespace
