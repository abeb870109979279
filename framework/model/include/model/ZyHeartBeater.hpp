#ifndef MODEL_ZYHEARTBEATER_HPP
#define MODEL_ZYHEARTBEATER_HPP

// The process's heartbeat to the system watchdog service, beaten on a timer
// of the timer server; while the service cannot be reached the connection
// is retried at every interval. One instance per process.
#include <atomic>
#include <cstdint>

namespace ZyTimer
{
struct SZyTimerServer;
}
struct bio_probe;

class CZyHeartBeater
{
public:
    static constexpr std::uint32_t NO_TIMER = 2147483647u;

    // False when already set up, for a null name, without a free timer and
    // for a probe name of 256 characters or more.
    static bool setUp(ZyTimer::SZyTimerServer& server, int processId, char const* processName,
                      unsigned int intervalSeconds, unsigned int startupDelaySeconds);
    // Nothing when not set up.
    static void tearDown(ZyTimer::SZyTimerServer& server);
    // The next timer call ends the beats.
    static void stop();
    static bool isActivated();
    static bool isConnected();
    // The next period in ms, -1 to end the timer.
    static int timercallback(void* self);

    static CZyHeartBeater sBeater;

private:
    CZyHeartBeater();
    CZyHeartBeater(CZyHeartBeater const&) = delete;
    CZyHeartBeater& operator=(CZyHeartBeater const&) = delete;

    int beat();
    bool connect(char const* name, std::uint64_t periodNs);

    std::atomic<std::uint32_t> mTimerId;
    std::atomic<bio_probe*> mpProbe;
    std::atomic<char*> mpPendingName;
    std::atomic<std::uint32_t> mInterval; // ms; 0: stopped
    std::atomic<std::uint32_t> mFailureShift;
};

#endif
