// The one world of every case of svclink_bench: two linked nodes, this
// process on A. The process-wide name-registry handle serves one world, and
// the cases take turns, so they all live in the same world; closing the
// handle to reach another would detach every server and client attached
// through it.
#pragma once

#include "../tests/helpers/IpcWorld.hpp"

#include <chrono>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

namespace benchworld
{
// Node of this process and of the single-node cases' peers.
char const* const kNode = "A";

// Until a name registered on A can be attached to on A, within 20 s. A
// server of this process registers once, when its connection starts, and
// stays unknown if no registry answers then: the world is up before any
// case starts one.
inline bool awaitForwarding()
{
    int const handle = SBOpen("/srv/nameregistry");
    bool found = false;
    for (int i = 0; handle >= 0 && i < 800 && !found; ++i)
    {
        SPartyID server = {0u, 0u};
        if (SBRegisterInterface(handle, "BenchProbe", 1, 0, 1, &server) == 0)
        {
            SConnectionInfo info;
            found = SBAttachInterface(handle, "BenchProbe", 1, 0, &info) == 0;
            if (found)
                SBDetachInterface(handle, &info.clientId);
            SBUnregisterInterface(handle, &server);
        }
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (handle >= 0)
        SBClose(handle);
    return found;
}

struct Setup
{
    ipcworld::TwoNodes nodes;
    bool up = nodes.up && awaitForwarding();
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
