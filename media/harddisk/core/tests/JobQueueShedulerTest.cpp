// The job queues' rings and the choice of the queue a free worker serves.
#include <hddmgr_core/JobQueueSheduler.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{

using TSheduler = NHddMgrGeneral::TJobQueueSheduler<int>;

// Each step: 'a'..'c' puts a job into queue 0..2, 'w' lets a free worker
// choose (the chosen queue, or '-' for none, goes to the trace), '0'..'2'
// ends a job of that queue.
std::string run(const char* steps)
{
    TSheduler s(5);
    std::string trace;
    int next = 0;
    for (const char* p = steps; *p; ++p)
    {
        if (*p >= 'a' && *p <= 'c')
            EXPECT_TRUE(s.put(*p - 'a', next++));
        else if (*p >= '0' && *p <= '2')
            s.finished(*p - '0');
        else if (*p == 'w')
        {
            const int q = s.choose();
            trace += q < 0 ? '-' : char('0' + q);
            if (q >= 0)
                s.take(q);
        }
    }
    return trace;
}

TEST(JobQueueSheduler, OneThreadStaysReservedForEachOtherQueue)
{
    struct
    {
        const char* steps;
        const char* trace;
    } const cases[] = {
        {"aaaaaawwww", "000-"},        // one priority alone takes three of five
        {"aaaaaawwwwcwbw", "000-21"},  // then the others start at once
        {"aaaaaawwwwcw0w", "000-20"},  // a finished job lets the next one of its queue run
        {"cccccwwwwbaww", "222-10"},   // the highest queue first, for each other one its reserve
        {"abcwww", "210"},             // higher priority first
        {"cccbbbaaawwwwww", "22210-"}, // never more than five at once
        {"aaaaaawwwbbww1w", "0001-1"}, // the last free thread stays with queue 2
        {"w", "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.trace, run(c.steps)) << c.steps;
}

TEST(JobQueueSheduler, ARingOfTwentyPerQueueInArrivalOrder)
{
    TSheduler s(5);
    // Wrap the ring of queue 1 once before filling it.
    for (int i = 0; i < 7; ++i)
    {
        ASSERT_TRUE(s.put(1, 100 + i));
        ASSERT_EQ(1, s.choose());
        EXPECT_EQ(100 + i, s.take(1));
        s.finished(1);
    }
    for (int i = 0; i < TSheduler::QUEUE_LEN; ++i)
        ASSERT_TRUE(s.put(1, i)) << i;
    EXPECT_FALSE(s.put(1, 99));
    EXPECT_TRUE(s.put(0, 50));
    EXPECT_TRUE(s.put(2, 60));
    EXPECT_FALSE(s.put(3, 0));
    EXPECT_FALSE(s.put(-1, 0));
    for (int i = 0; i < TSheduler::QUEUE_LEN; ++i)
    {
        ASSERT_FALSE(s.empty(1));
        EXPECT_EQ(i, s.take(1));
        if (i == 0)
        {
            EXPECT_TRUE(s.put(1, 20)); // room again after one read
        }
    }
    EXPECT_EQ(20, s.take(1));
    EXPECT_TRUE(s.empty(1));
}

TEST(JobQueueSheduler, BrokenCountsAreFatal)
{
    EXPECT_EXIT(TSheduler(2), ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            TSheduler s(5);
            s.finished(0);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            TSheduler s(5);
            s.take(2);
        },
        ::testing::ExitedWithCode(255), "");
    EXPECT_EXIT(
        {
            TSheduler s(5);
            s.finished(3);
        },
        ::testing::ExitedWithCode(255), "");
}

} // namespace
