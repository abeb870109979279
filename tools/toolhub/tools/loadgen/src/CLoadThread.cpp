#include "CLoadThread.h"

#include "CArgumentParser.h"
#include "CHelperFunctions.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/neutrino.h>
#include <plat/sched.h>

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

CLoadThread::CLoadThread(int number, int prio, int period, int cpu, int part, CMonitorThread* monitor)
    : mPriority(prio), mMonitor(monitor), mPeriod(period), mCpuTime(cpu), mPartition(part), mNumber(number),
      mToolId(CHelperFunctions::mToolId)
{
}

CLoadThread::~CLoadThread()
{
    stop();
    _tbox_printf(mToolId, "Thread_%02d (tid:%d) terminated. Overloaded cycles: %4d", mNumber, mTid.load(),
                 mOverloadedCycles.load());
}

bool CLoadThread::launch()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, plat_thread_stack_size(0));
    const int rc = pthread_create(&mHandle, &attr, Begin, this);
    pthread_attr_destroy(&attr);
    mStarted = rc == 0;
    if (!mStarted && CHelperFunctions::mVerbosity >= 2)
        _tbox_printf(mToolId, "CThread::launch() %s", strerror(rc));
    return mStarted;
}

void CLoadThread::stop()
{
    mRunning.store(0);
    if (mStarted)
        pthread_join(mHandle, nullptr);
    mStarted = false;
}

void* CLoadThread::Begin(void* self)
{
    static_cast<CLoadThread*>(self)->run();
    return nullptr;
}

void CLoadThread::run()
{
    const int tid = (int)syscall(SYS_gettid);
    mTid.store(tid);
    pthread_setname_np(pthread_self(), "loadgen_worker");
    if (!CArgumentParser::mApsSchedulerNotRunning)
    {
        struct plat_aps_join_parms j = {mPartition, 0, 0};
        if (plat_sched_ctl(PLAT_SCHED_APS_JOIN_PARTITION, &j, sizeof j) != 0)
        {
            _tbox_printf(mToolId, "Thread%02d (tid:%d): Couldn't join partition %d: %s (%d).", mNumber, tid, mPartition,
                         strerror(errno), errno);
            _tbox_printf(mToolId, "-> Starting Thread%02d (tid:%d) in parent partition", mNumber, tid);
        }
    }
    plat_thread_set_priority(plat_thread_self(), mPriority);
    clockid_t cid = 0;
    while (pthread_getcpuclockid(pthread_self(), &cid) != 0 || cid == 0)
    {
        _tbox_printf(mToolId, "Thread_%02d (tid:%d) clockid=0", mNumber, tid);
        CHelperFunctions::sleepMs(1);
    }
    mClockId.store(cid);
    if (CHelperFunctions::mVerbosity >= 2)
        _tbox_printf(mToolId, "Thread_%02d (tid:%d) started", mNumber, tid);
    // volatile: the busy loop is the load and must not be dropped
    volatile uint32_t counter = 0;
    while (mRunning.load(std::memory_order_relaxed) == 1)
    {
        while (mWaitTime.load(std::memory_order_relaxed) == 0 && mOverloaded.load(std::memory_order_relaxed) == 0 &&
               mRunning.load(std::memory_order_relaxed) == 1)
        {
            counter = counter + 1;
            if (counter >= 100000000u)
                counter = 0;
        }
        const int wait = mWaitTime.load();
        if (wait > 0)
        {
            if (CHelperFunctions::mVerbosity >= 2)
                _tbox_printf(mToolId, "T%d waiting for %d ms", mNumber, wait);
            CHelperFunctions::sleepMs(wait);
        }
        else if (mOverloaded.load() != 0)
        {
            mOverloadedCycles.fetch_add(1);
            if (CHelperFunctions::mVerbosity >= 2)
                _tbox_printf(mToolId, "T%d overloaded cpu: %d ms", mNumber, mOverloadValue.load());
        }
        mWaitTime.store(0);
        mOverloadValue.store(0);
        mOverloaded.store(0);
    }
}
