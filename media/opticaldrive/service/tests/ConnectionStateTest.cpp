/*
 * Checks pollLimits() and stepConnection() against tables of inputs and expected results, then
 * runs the two together for a long poll period. The step function keeps no state, so each row
 * stands alone and the rows can be in any order.
 */
#include <loadercontrol/ConnectionState.hpp>

#include <gtest/gtest.h>

using namespace loadercontrol;

TEST(ConnectionState, PollLimits)
{
    struct Row
    {
        // The periods cover each branch: 0 takes the fixed defaults, 1000 is the last to use the
        // first formula, and 2000 gives 180000 / 2000 = 90 and 3000 / 2000 = 1. At 400000 both
        // divisions give 0 and are raised to 1.
        uint32_t period, problem, reopen;
    } const rows[] = {
        {0, 1000, 5}, {300, 540, 9}, {500, 360, 6}, {1000, 180, 3}, {2000, 90, 1}, {5000, 36, 1}, {400000, 1, 1},
    };
    for (auto const& r : rows)
    {
        PollLimits const l = pollLimits(r.period);
        EXPECT_EQ(l.problem, r.problem) << r.period;
        EXPECT_EQ(l.reopen, r.reopen) << r.period;
    }
}

TEST(ConnectionState, StepTable)
{
    PollLimits const l = pollLimits(500); // 360, 6
    // States 0 to 4 are start, OK, problem, never and interrupted. Rows come in pairs around a
    // limit: in state 2 a counter of 358 becomes 359 with one poll left, while 359 reaches 360 and
    // moves to state 4. States 5 and 99 fall back to 0 whatever the poll result.
    struct Row
    {
        uint32_t state, counter;
        bool ok;
        uint32_t newState, newCounter;
        bool reopen;
        uint32_t countdown;
        bool unknown;
    } const rows[] = {
        {0, 0, true, 1, 0, false, 0, false},    {0, 7, false, 3, 0, false, 0, false},
        {1, 0, true, 1, 0, false, 0, false},    {1, 0, false, 2, 0, false, 0, false},
        {2, 0, false, 2, 1, false, 359, false}, {2, 358, false, 2, 359, false, 1, false},
        {2, 359, false, 4, 0, false, 0, false}, {2, 100, true, 1, 0, false, 0, false},
        {3, 0, false, 3, 1, true, 5, false},    {3, 4, false, 3, 5, true, 1, false},
        {3, 5, false, 4, 0, false, 0, false},   {3, 2, true, 1, 0, false, 0, false},
        {4, 0, false, 4, 1, false, 5, false},   {4, 5, false, 4, 0, true, 0, false},
        {4, 3, true, 1, 0, false, 0, false},    {5, 3, true, 0, 0, false, 0, true},
        {99, 3, false, 0, 0, false, 0, true},
    };
    for (auto const& r : rows)
    {
        ConnectionStep const s = stepConnection(r.state, r.counter, r.ok, l);
        SCOPED_TRACE(::testing::Message() << "state " << r.state << " counter " << r.counter << " ok " << r.ok);
        EXPECT_EQ(s.state, r.newState);
        EXPECT_EQ(s.counter, r.newCounter);
        EXPECT_EQ(s.reopen, r.reopen);
        EXPECT_EQ(s.countdown, r.countdown);
        EXPECT_EQ(s.unknown, r.unknown);
    }
}

TEST(ConnectionState, LongPeriodStillReopensInterruptedLibrary)
{
    // The reopen limit is 1 here, so a single failure both requests the reopen and resets the
    // counter.
    PollLimits const l = pollLimits(2000);
    for (uint32_t i = 0; i < 3; ++i)
    {
        ConnectionStep const s = stepConnection(CONNECTION_INTERRUPTED, 0, false, l);
        EXPECT_EQ(s.state, CONNECTION_INTERRUPTED);
        EXPECT_TRUE(s.reopen);
        EXPECT_EQ(s.counter, 0u);
    }
    // From state 1 the problem window of 90 polls ends in state 4.
    ConnectionStep s = stepConnection(CONNECTION_OK, 0, false, l);
    // The step above only enters CONNECTION_PROBLEM with counter 0, so it is not among the 90.
    uint32_t polls = 0;
    // The bound of 1000 ends the loop even if the state never changes, so the test fails instead
    // of hanging.
    while (s.state == CONNECTION_PROBLEM && polls < 1000)
    {
        s = stepConnection(s.state, s.counter, false, l);
        ++polls;
    }
    EXPECT_EQ(s.state, CONNECTION_INTERRUPTED);
    EXPECT_EQ(polls, 90u);
}
