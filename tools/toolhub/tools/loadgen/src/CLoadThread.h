// One worker: burns CPU until the controller tells it to sleep or that its
// period was overloaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <pthread.h>

class CMonitorThread;

class CLoadThread
{
public:
    CLoadThread(int number, int prio, int period, int cpu, int part, CMonitorThread* monitor);
    ~CLoadThread();
    bool launch();
    void stop();

    int32_t mPriority;
    std::atomic<int32_t> mOverloadedCycles{0};
    std::atomic<int32_t> mRunning{1};
    std::atomic<int32_t> mWaitTime{0};      // set by the controller; 0 = keep burning
    std::atomic<int32_t> mOverloadValue{0}; // set by the controller
    // set with it: a period in which the worker got no CPU at all is
    // overloaded too, though its value is 0
    std::atomic<int32_t> mOverloaded{0};
    CMonitorThread* mMonitor;
    int32_t mPeriod;
    int32_t mCpuTime;
    int32_t mPartition;
    std::atomic<int32_t> mTid{0};
    int32_t mNumber;
    std::atomic<clockid_t> mClockId{0};
    int32_t mToolId;

private:
    static void* Begin(void* self);
    void run();
    pthread_t mHandle{};
    bool mStarted = false;
};
