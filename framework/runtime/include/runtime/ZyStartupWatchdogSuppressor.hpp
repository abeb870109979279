#ifndef RUNTIME_ZYSTARTUPWATCHDOGSUPPRESSOR_HPP
#define RUNTIME_ZYSTARTUPWATCHDOGSUPPRESSOR_HPP

// Keeps the software watchdogs quiet for a time after start-up: a timer at
// the timer server enables them when it expires.
#include <atomic>
#include <cstdint>

namespace ZyTimer
{
struct SZyTimerServer;
}

class CZyStartupWatchdogSuppressor
{
public:
    static CZyStartupWatchdogSuppressor& getInstance();

    // Without suppression, or with a timer present, true and no change.
    bool setUp(bool suppress, unsigned int seconds, ZyTimer::SZyTimerServer& server);
    bool tearDown(ZyTimer::SZyTimerServer& server);
    // Timer callback: enables the instance given; -1 (not re-armed).
    static int enableWatchdogs(void* instance);

    bool isEnabled() const { return mEnabled.load(std::memory_order_relaxed); }
    std::uint32_t getTimerId() const { return mTimerId; }

private:
    CZyStartupWatchdogSuppressor() : mEnabled(true), mTimerId(0x7FFFFFFFu) {}

    std::atomic<bool> mEnabled;
    std::uint32_t mTimerId;
};

#endif
