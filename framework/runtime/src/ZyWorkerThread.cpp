// Worker threads: work steps between sleeps on a semaphore.
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyThreadLocalStorage.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>

// Runs execute in a loop and sleeps between steps on the worker's own semaphore, for the time the
// step returned. The watchdog is resumed before each step and suspended before each sleep, so
// waiting does not count as work; waitForSemaphore does the same around a wait inside a step. A
// stop clears mRunning and then posts the worker's semaphore and the one recorded in mpAwaited,
// which reaches the thread in either wait.
CZyTraceScopeDef
    gsTraceServerScopeDef_sys_orvex_comm_itc_CZyWorkerThread_triggerWatchdog("sys_orvex_comm_itc_CZyWorkerThread",
                                                                             "triggerWatchdog");

namespace
{
TZyThreadLocalPtr<CZyWorkerThread> sCurrentWorker;
}

CZyWorkerThread::CZyWorkerThread() : mSemaphore(ZyOSTypes::sInvalidSemHandle), mRunning(true), mpAwaited(nullptr)
{
    // The first worker keeps the thread's slot: a second one is reported and getCurrent goes on
    // returning the first.
    if (sCurrentWorker.get() != nullptr)
    {
        doAssert(__LINE__, "CZyWorkerThread", "a second worker thread in one thread");
    }
    else
    {
        sCurrentWorker.set(this);
    }
    ZySemaphoreAccess::create(mSemaphore, 0, 1, false);
}

CZyWorkerThread::~CZyWorkerThread()
{
    ZySemaphoreAccess::destroy(mSemaphore);
    // A worker that never got the slot must not clear the entry of the one that did.
    if (sCurrentWorker.get() == this)
    {
        sCurrentWorker.set(nullptr);
    }
}

void CZyWorkerThread::run()
{
    while (mRunning.load(std::memory_order_acquire))
    {
        resumeWatchdog();
        int const sleepMs = execute();
        suspendWatchdog();
        if (!mRunning.load(std::memory_order_acquire))
        {
            break;
        }
        // A post during the step stays in the semaphore: the wait returns at once.
        ZySemaphoreAccess::lock(mSemaphore, sleepMs < -1 ? 0 : sleepMs);
    }
}

void CZyWorkerThread::stop()
{
    // The flag goes down before the post; in the other order the woken thread could still read
    // true and go back to sleep.
    mRunning.store(false);
    wakeup();
}

int CZyWorkerThread::wakeup()
{
    ZyOSTypes::SEMHANDLE* const awaited = mpAwaited.load();
    if (awaited != nullptr)
    {
        ZySemaphoreAccess::unlock(*awaited);
    }
    ZySemaphoreAccess::unlock(mSemaphore);
    return 0;
}

unsigned int CZyWorkerThread::waitForSemaphore(ZyOSTypes::SEMHANDLE& semaphore, int timeoutMs)
{
    if (!mRunning.load(std::memory_order_acquire))
    {
        mpAwaited.store(nullptr, std::memory_order_release);
        return WAIT_STOPPED;
    }
    // Sequentially consistent with stop and wakeup: either stop sees the
    // record and posts it, or this sees the cleared flag.
    mpAwaited.store(&semaphore);
    suspendWatchdog();
    bool taken = false;
    if (mRunning.load())
    {
        taken = ZySemaphoreAccess::lock(semaphore, timeoutMs);
    }
    resumeWatchdog();
    mpAwaited.store(nullptr, std::memory_order_release);
    // Checked even when the semaphore was taken, since the post may have come from stop.
    if (!mRunning.load(std::memory_order_acquire))
    {
        return WAIT_STOPPED;
    }
    return taken ? WAIT_TAKEN : WAIT_FAILED;
}

void CZyWorkerThread::triggerWatchdog()
{
    CZyTraceScope(gsTraceServerScopeDef_sys_orvex_comm_itc_CZyWorkerThread_triggerWatchdog)
        .sendWarning("watchdog was resetted manually");
    ZyKernelTrace::traceWDogResume();
    resumeWatchdog();
}

CZyWorkerThread* CZyWorkerThread::getCurrent()
{
    return sCurrentWorker.get();
}
