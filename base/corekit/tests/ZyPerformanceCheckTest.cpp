/*
 * Tests the stopwatch CZyPerformanceCheck through its start, pause, resume and stop cycle, for
 * wall-clock time, thread processor time and process processor time. The wall-clock cases sleep
 * for known spans, while the processor case burns a fixed amount in a helper that polls the
 * thread's own clock. Calls made in the wrong state are checked through the global assertion
 * count, and the splitting of nanoseconds into units through a table.
 */
#include <corekit/ZyAssert.hpp>
#include <corekit/ZyPerformanceCheck.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace
{
tZyUInt64 threadCpuNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // The seconds are widened before the multiplication, so the product is not formed in a
    // narrower type.
    return static_cast<tZyUInt64>(ts.tv_sec) * 1000000000u + static_cast<tZyUInt64>(ts.tv_nsec);
}

// Works until this thread has used ms of processor time.
void busy(unsigned int ms)
{
    const tZyUInt64 end = threadCpuNs() + ms * 1000000ull;
    volatile unsigned long sink = 0;
    while (threadCpuNs() < end)
    {
        sink = sink + 1;
    }
}
} // namespace

TEST(PerformanceCheckTest, RealTimeCountsOnlyRunningParts)
{
    CZyPerformanceCheck check;
    check.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    check.pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // not counted
    check.resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const tZyUInt64 ns = check.stop();
    // Two running parts of 10 ms give the lower bound. The upper bound lies below the 300 ms
    // pause, so counting the pause would fail here.
    EXPECT_GE(ns, 20000000u);
    EXPECT_LT(ns, 250000000u);

    // A stop while paused adds nothing more.
    check.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    check.pause();
    const tZyUInt64 paused = check.getAccumulated();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(paused, check.stop());
}

TEST(PerformanceCheckTest, ProcessorTimeFollowsWorkNotSleep)
{
    CZyPerformanceCheck thread(0);
    CZyPerformanceCheck process(0, true);
    thread.start();
    process.start();
    busy(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // no processor time
    const tZyUInt64 threadNs = thread.stop();
    const tZyUInt64 processNs = process.stop();
    EXPECT_GE(threadNs, 30000000u);
    // A clock that also ran during the 200 ms sleep would exceed this bound.
    EXPECT_LT(threadNs, 150000000u);
    EXPECT_GE(processNs, 29000000u); // the process clock may lag the thread clock slightly
    EXPECT_GT(thread.getThreadTime(), 0u);
}

TEST(PerformanceCheckTest, DisallowedOperationsAssertAndProceed)
{
    CZyPerformanceCheck check;
    // Earlier tests may have raised assertions already, so the checks below compare against this
    // starting value.
    const unsigned int before = CZyAsserter::getOccuredAssertions();
    check.stop(); // new: not allowed
    EXPECT_EQ(before + 1, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(CZyPerformanceCheck::STATE_STOPPED, check.getState());
    EXPECT_EQ(0u, check.getAccumulated());
    check.pause(); // stopped: not allowed
    EXPECT_EQ(before + 2, CZyAsserter::getOccuredAssertions());
    check.resume();
    check.start(); // resumed: not allowed, restarts
    // The one new assertion comes from start(); resume() is accepted in the stopped state.
    EXPECT_EQ(before + 3, CZyAsserter::getOccuredAssertions());
    EXPECT_EQ(CZyPerformanceCheck::STATE_STARTED, check.getState());
}

TEST(PerformanceCheckTest, TranslateSplitsNanoseconds)
{
    struct SCase
    {
        unsigned long long ns;
        tZyUInt32 s, ms, us, n;
    };
    // Each unit holds what the next larger one leaves over: 1234567890 ns is 1 s, 234 ms, 567 us
    // and 890 ns. Seconds are not wrapped, hence 5000 in the last row.
    const SCase cases[] = {{1234567890ull, 1, 234, 567, 890},
                           {0, 0, 0, 0, 0},
                           {999999999ull, 0, 999, 999, 999},
                           {5000000000123ull, 5000, 0, 0, 123}};
    for (const auto& c : cases)
    {
        const CZyPerformanceCheck::STime t = CZyPerformanceCheck::translate(c.ns);
        EXPECT_EQ(c.s, t.seconds);
        EXPECT_EQ(c.ms, t.milliseconds);
        EXPECT_EQ(c.us, t.microseconds);
        EXPECT_EQ(c.n, t.nanoseconds);
    }
}
