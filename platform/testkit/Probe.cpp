/*
 * Lets a test look at a channel's state and wait for a condition instead of sleeping for a fixed
 * time. The channel queries can serve as the condition given to waitUntil, and time limits are
 * stretched by scaledTimeout.
 */
#include <plat/neutrino.h>
#include <plat/test/Probe.hpp>
#include <plat/test/World.hpp>

#include <chrono>
#include <thread>

extern "C" int plat__channel_probe(int chid, int* queued, int* receiving);
extern "C" int plat__channel_slots(int chid);

namespace plat
{
namespace test
{

// Gives -1 when the probe fails, so that 0 still means an empty queue.
int queuedMessages(int chid)
{
    int queued = 0;
    return plat__channel_probe(chid, &queued, nullptr) == 0 ? queued : -1;
}

int blockedReceivers(int chid)
{
    int receiving = 0;
    return plat__channel_probe(chid, nullptr, &receiving) == 0 ? receiving : -1;
}

int slotMessages(int chid)
{
    return plat__channel_slots(chid);
}

bool waitUntil(const std::function<bool()>& condition, int timeout_ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledTimeout(timeout_ms));
    for (;;)
    {
        // Tested before the deadline, so it runs at least once even with a time-out of 0.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void boundNextWait(unsigned states, int timeout_ms)
{
    const uint64_t ns = uint64_t(scaledTimeout(timeout_ms)) * 1000000ULL;
    plat_timer_timeout(CLOCK_MONOTONIC, states, nullptr, &ns, nullptr);
}

} // namespace test
} // namespace plat
