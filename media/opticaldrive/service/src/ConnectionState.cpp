/*
 * Derives two failure limits from the poll period and works out the next connection state from the
 * current state, its counter and one poll result. Nothing is stored here, so a caller must pass
 * the returned state and counter back in at the next poll.
 */
#include <loadercontrol/ConnectionState.hpp>

namespace loadercontrol
{

PollLimits pollLimits(uint32_t periodMs)
{
    if (periodMs == 0)
        return {1000, 5};
    // The division truncates before the multiplication, so 300 ms gives 3 * 180 = 540 and 3 * 3 =
    // 9.
    if (periodMs <= 1000)
        return {(1000 / periodMs) * 180, (1000 / periodMs) * 3};
    // 1000 / period truncates to 0 here: no failing poll would ever reach it.
    auto atLeastOne = [](uint32_t v) { return v ? v : 1u; };
    return {atLeastOne(180000 / periodMs), atLeastOne(3000 / periodMs)};
}

ConnectionStep stepConnection(uint32_t state, uint32_t counter, bool pollOk, const PollLimits& limits)
{
    ConnectionStep s{state, counter, false, 0, false};
    switch (state)
    {
    case CONNECTION_START:
        s.state = pollOk ? CONNECTION_OK : CONNECTION_NEVER;
        if (!pollOk)
            s.counter = 0;
        break;
    case CONNECTION_OK:
        if (!pollOk)
        {
            s.state = CONNECTION_PROBLEM;
            s.counter = 0;
        }
        break;
    case CONNECTION_PROBLEM:
    case CONNECTION_NEVER:
    {
        if (pollOk)
        {
            s.state = CONNECTION_OK;
            s.counter = 0;
            break;
        }
        uint32_t const limit = state == CONNECTION_PROBLEM ? limits.problem : limits.reopen;
        s.counter = counter + 1;
        // The counter already includes this failure. With a reopen limit of 6, CONNECTION_NEVER
        // asks for a reopen on failures one to five, and the sixth changes the state instead.
        if (s.counter >= limit)
        {
            s.state = CONNECTION_INTERRUPTED;
            s.counter = 0;
        }
        else
        {
            s.countdown = limit - s.counter;
            s.reopen = state == CONNECTION_NEVER;
        }
        break;
    }
    case CONNECTION_INTERRUPTED:
        if (pollOk)
        {
            s.state = CONNECTION_OK;
            s.counter = 0;
            break;
        }
        s.counter = counter + 1;
        if (s.counter >= limits.reopen)
        {
            // The state stays as it is and the counter restarts, so the request recurs after
            // another limits.reopen failures.
            s.reopen = true;
            s.counter = 0;
        }
        else
            s.countdown = limits.reopen - s.counter;
        break;
    default:
        s.state = CONNECTION_START;
        s.counter = 0;
        s.unknown = true;
        break;
    }
    return s;
}

} // namespace loadercontrol
