// The load run: the workers, the monitor thread and the 1 ms controller.
#pragma once

#include "CArgumentParser.h"
#include "CLoadThread.h"
#include "CMonitorThread.h"

#include <atomic>
#include <ctime>

class CSimulateCPULoad
{
public:
    explicit CSimulateCPULoad(CArgumentParser& parser);
    ~CSimulateCPULoad();
    void run();

    static std::atomic<uint8_t> mRunning;

private:
    void controlThreads();

    CArgumentParser& mParser;
    CLoadThread* mThreads[LOADGEN_MAX_THREADS] = {};
    CMonitorThread* mMonitor = nullptr;
    int mThreadCount;
    timespec mPeriodStart[LOADGEN_MAX_THREADS];
    timespec mCpuStart[LOADGEN_MAX_THREADS];
    timespec mCpuLast[LOADGEN_MAX_THREADS];
    unsigned mRotation = 0;
    bool mInitialised = false;
};
