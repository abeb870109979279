// The one world of every case of svclink_bench: two linked nodes, this
// process on A. The process-wide name-registry handle serves one world, and
// the cases take turns, so they all live in the same world; closing the
// handle to reach another would detach every server and client attached
// through it.
#pragma once

#include "../tests/helpers/IpcWorld.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace benchworld
{
// Node of this process and of the single-node cases' peers.
char const* const kNode = "A";

struct Setup
{
    ipcworld::TwoNodes nodes;
    plat::test::World& world = nodes.world;
    // Ends of the long-lived sides of the cases, run by finish() in reverse.
    std::vector<std::function<void()>> ends;
};

inline Setup& setup()
{
    static Setup s; // entered on A as it starts
    return s;
}

// Run once at the end of main, while the world and its daemons still run:
// a side left to the static destructors would stop its threads after the
// world went away.
inline void finish()
{
    Setup& s = setup();
    while (!s.ends.empty())
    {
        std::function<void()> const end = s.ends.back();
        s.ends.pop_back();
        end();
    }
}
} // namespace benchworld
