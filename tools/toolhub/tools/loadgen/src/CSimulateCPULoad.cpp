#include "CSimulateCPULoad.h"

#include "CHelperFunctions.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/sched.h>

#include <cstring>

std::atomic<uint8_t> CSimulateCPULoad::mRunning{1};

CSimulateCPULoad::CSimulateCPULoad(CArgumentParser& parser) : mParser(parser), mThreadCount(parser.mThreadCount) {}

CSimulateCPULoad::~CSimulateCPULoad()
{
    for (int i = 0; i < mThreadCount; ++i)
        if (mThreads[i])
            mThreads[i]->mRunning.store(0);
    for (int i = 0; i < mThreadCount; ++i)
        delete mThreads[i];
    delete mMonitor;
}

void CSimulateCPULoad::run()
{
    const int id = CHelperFunctions::mToolId;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    mMonitor = new CMonitorThread();
    mMonitor->start(mParser.mControllerPrio);
    for (int i = 0; i < mThreadCount; ++i)
    {
        mThreads[i] =
            new CLoadThread(i + 1, mParser.mPrio[i], mParser.mPeriod[i], mParser.mCpu[i], mParser.mPart[i], mMonitor);
        mThreads[i]->launch();
    }
    if (CHelperFunctions::mVerbosity >= 1)
    {
        _tbox_printf(id, "%s called with %d thread(s)", "loadgen", mThreadCount);
        for (int i = 0; i < mThreadCount; ++i)
        {
            if (CArgumentParser::mApsSchedulerNotRunning)
                _tbox_printf(id, "Thread_%02d: prio:%2d period:%3d cputime:%3d", i + 1, mParser.mPrio[i],
                             mParser.mPeriod[i], mParser.mCpu[i]);
            else
            {
                struct plat_aps_partition_info info;
                memset(&info, 0, sizeof info);
                info.id = mParser.mPart[i];
                plat_sched_ctl(PLAT_SCHED_APS_QUERY_PARTITION, &info, sizeof info);
                _tbox_printf(id, "Thread_%02d: prio:%2d period:%3d cputime:%3d partition:%d(%s)", i + 1,
                             mParser.mPrio[i], mParser.mPeriod[i], mParser.mCpu[i], mParser.mPart[i], info.name);
            }
        }
    }
    timespec next = start;
    while (mRunning.load())
    {
        controlThreads();
        next.tv_nsec += 1000000;
        if (next.tv_nsec >= 1000000000)
        {
            next.tv_nsec -= 1000000000;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (CHelperFunctions::mTerminationTime > 0 &&
            CHelperFunctions::msSince(start, now) > CHelperFunctions::mTerminationTime)
            mRunning.store(0);
    }
    for (int i = 0; i < mThreadCount; ++i)
        mThreads[i]->stop();
    mMonitor->stop();
}

void CSimulateCPULoad::controlThreads()
{
    if (!mInitialised)
    {
        for (int i = 0; i < mThreadCount; ++i)
        {
            clock_gettime(CLOCK_MONOTONIC, &mPeriodStart[i]);
            while (mThreads[i]->mClockId.load() == 0 && mRunning.load())
                CHelperFunctions::sleepMs(1);
            memset(&mCpuStart[i], 0, sizeof mCpuStart[i]);
            clock_gettime(mThreads[i]->mClockId.load(), &mCpuStart[i]);
            mCpuLast[i] = mCpuStart[i];
        }
        mInitialised = true;
    }
    for (int k = 0; k < mThreadCount; ++k)
    {
        const int i = int((mRotation + unsigned(k)) % unsigned(mThreadCount));
        CLoadThread* t = mThreads[i];
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int64_t elapsed = CHelperFunctions::msSince(mPeriodStart[i], now);
        if (elapsed < t->mPeriod)
        {
            timespec cpu;
            if (clock_gettime(t->mClockId.load(), &cpu) != 0)
                continue;
            mCpuLast[i] = cpu;
            const int64_t used = CHelperFunctions::msSince(mCpuStart[i], cpu);
            if (used >= t->mCpuTime && t->mWaitTime.load() == 0)
            {
                const int wait = int(t->mPeriod - elapsed);
                t->mWaitTime.store(wait);
                mMonitor->reportWaiting(wait);
                mPeriodStart[i] = now;
                mPeriodStart[i].tv_nsec += long(wait) * 1000000L;
                mPeriodStart[i].tv_sec += mPeriodStart[i].tv_nsec / 1000000000L;
                mPeriodStart[i].tv_nsec %= 1000000000L;
                mCpuStart[i] = cpu;
            }
        }
        else
        {
            const int used = int(CHelperFunctions::msSince(mCpuStart[i], mCpuLast[i]));
            t->mOverloadValue.store(used);
            t->mOverloaded.store(1);
            mMonitor->reportRunning(used);
            mPeriodStart[i] = now;
            mCpuStart[i] = mCpuLast[i];
        }
    }
    ++mRotation;
}
