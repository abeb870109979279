// The polling thread's connection state machine, one poll at a time.
#pragma once

#include <cstdint>

namespace loadercontrol
{

enum : uint32_t
{
    CONNECTION_START = 0,
    CONNECTION_OK = 1,
    CONNECTION_PROBLEM = 2,
    CONNECTION_NEVER = 3,
    CONNECTION_INTERRUPTED = 4
};

struct PollLimits
{
    uint32_t problem; // polls in 180 s
    uint32_t reopen;  // polls in 3 s
};

// Up to 1000 ms a window holds 1000 / period (truncated) polls per second;
// above that each window counts its own polls, at least one.
PollLimits pollLimits(uint32_t periodMs);

struct ConnectionStep
{
    uint32_t state;
    uint32_t counter;
    bool reopen;        // close and reopen the library now
    uint32_t countdown; // polls left, 0 when none is traced
    bool unknown;       // the state was not one of the five
};

ConnectionStep stepConnection(uint32_t state, uint32_t counter, bool pollOk, const PollLimits& limits);

} // namespace loadercontrol
