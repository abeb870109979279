#include "CMonitorThread.h"

#include "CHelperFunctions.h"

#include <toolhub/toolhub_plugin.h>

#include <plat/neutrino.h>

#include <sys/syscall.h>
#include <unistd.h>

CMonitorThread::~CMonitorThread()
{
    stop();
    _tbox_printf(CHelperFunctions::mToolId, "Monitor Thread terminated");
}

bool CMonitorThread::start(int prio)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, plat_thread_stack_size(0));
    mStarted = pthread_create(&mHandle, &attr, Begin, this) == 0;
    pthread_attr_destroy(&attr);
    (void)prio; // set by the thread itself, below
    return mStarted;
}

void CMonitorThread::stop()
{
    mRunning.store(0);
    if (mStarted)
        pthread_join(mHandle, nullptr);
    mStarted = false;
}

void* CMonitorThread::Begin(void* arg)
{
    auto* self = static_cast<CMonitorThread*>(arg);
    const int tid = (int)syscall(SYS_gettid);
    self->mTid.store(tid);
    // the monitor evaluation names the tool by the calling thread
    instance_mapping_add_entry(tid, CHelperFunctions::mToolId);
    pthread_setname_np(pthread_self(), "loadgen_monitor");
    _tbox_printf(CHelperFunctions::mToolId, "CMonitorThread::Begin() called");
    while (self->mRunning.load())
    {
        const int w = self->mLastWaiting.exchange(0);
        if (w > 0)
            waitingtime_observer_func(w);
        const int r = self->mLastRunning.exchange(0);
        if (r > 0)
            runningtime_observer_func(r);
        CHelperFunctions::sleepMs(5);
    }
    instance_mapping_remove_entry(tid);
    return nullptr;
}
