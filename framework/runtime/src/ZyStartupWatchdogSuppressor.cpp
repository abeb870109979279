// Start-up suppression of the software watchdogs.
#include <runtime/ZyStartupWatchdogSuppressor.hpp>
#include <runtime/ZyTimerServer.hpp>

CZyStartupWatchdogSuppressor& CZyStartupWatchdogSuppressor::getInstance()
{
    static CZyStartupWatchdogSuppressor sInstance;
    return sInstance;
}

// True also when there is nothing to do, because suppression is off or a timer exists already.
bool CZyStartupWatchdogSuppressor::setUp(bool suppress, unsigned int seconds, ZyTimer::SZyTimerServer& server)
{
    if (!suppress || mTimerId != ZyTimer::INVALID_HANDLE)
    {
        return true;
    }
    std::uint32_t const timer = ZyTimer::createTimer(server);
    if (timer == ZyTimer::INVALID_HANDLE)
    {
        return false;
    }
    mTimerId = timer;
    // Disabled before the timer is armed. In the other order a short period could let
    // enableWatchdogs() run first, and this store would then switch the watchdogs off for good.
    mEnabled.store(false, std::memory_order_relaxed);
    // Longer periods than the relative time can carry are cut to its range.
    unsigned long long const ms = static_cast<unsigned long long>(seconds) * 1000u;
    // 30 s give 30000; 3000000 s would give 3000000000, more than an int holds, and become
    // 2147483646.
    int const relative = ms > 0x7FFFFFFEull ? 0x7FFFFFFE : static_cast<int>(ms);
    if (!ZyTimer::setTimer(server, mTimerId, relative, &CZyStartupWatchdogSuppressor::enableWatchdogs, this))
    {
        mEnabled.store(true, std::memory_order_relaxed);
        return false;
    }
    return true;
}

// On failure the handle is kept, so a later call can try again.
bool CZyStartupWatchdogSuppressor::tearDown(ZyTimer::SZyTimerServer& server)
{
    bool const ok = ZyTimer::destroyTimer(server, mTimerId);
    if (ok)
    {
        mTimerId = ZyTimer::INVALID_HANDLE;
    }
    return ok;
}

int CZyStartupWatchdogSuppressor::enableWatchdogs(void* instance)
{
    if (instance != nullptr)
    {
        static_cast<CZyStartupWatchdogSuppressor*>(instance)->mEnabled.store(true, std::memory_order_relaxed);
    }
    return -1;
}
