// The load generator's options: the workers' parameters and the controller's
// priority.
#pragma once

#include <cstdint>

#define LOADGEN_MAX_THREADS 30
#define LOADGEN_MAX_PRIO 62

class CArgumentParser
{
public:
    CArgumentParser(int argc, char** argv);
    // 0 parsed, 1 help shown, -1 error (printed)
    int parse();

    int32_t mThreadCount = 0;
    int32_t mPartitions = 0;
    int32_t mControllerPrio = 10;
    int32_t mPrio[LOADGEN_MAX_THREADS];
    int32_t mPeriod[LOADGEN_MAX_THREADS];
    int32_t mCpu[LOADGEN_MAX_THREADS];
    int32_t mPart[LOADGEN_MAX_THREADS];
    int32_t mArgc;
    char** mArgv;

    static int32_t mApsSchedulerNotRunning;

private:
    int parseThread(char* text, int index);
    int check();
};
