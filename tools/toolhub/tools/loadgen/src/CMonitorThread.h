// Feeds the controller's reports to the waiting-time and running-time
// monitors, off the controller's 1 ms path.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

class CMonitorThread
{
public:
    ~CMonitorThread();
    bool start(int prio);
    void stop();
    void reportWaiting(int ms) { mLastWaiting.store(ms, std::memory_order_relaxed); }
    void reportRunning(int ms) { mLastRunning.store(ms, std::memory_order_relaxed); }

    std::atomic<int32_t> mRunning{1};
    std::atomic<int32_t> mLastWaiting{0};
    std::atomic<int32_t> mLastRunning{0};
    std::atomic<int32_t> mTid{0};

private:
    static void* Begin(void* self);
    pthread_t mHandle{};
    bool mStarted = false;
};

extern "C" void waitingtime_observer_func(int ms);
extern "C" void runningtime_observer_func(int ms);
