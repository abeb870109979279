// Worker threads: work steps between sleeps on a semaphore.
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZyThreadLocalStorage.hpp>
#include <runtime/ZyWorkerThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <tapclient/ZyTraceScope.hpp>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_itc_CZyWorkerThread_triggerWatchdog(
    "sys_orvex_comm_itc_CZyWorkerThread", "triggerWatchdog");

namespace
{
    TZyThreadLocalPtr<CZyWorkerThread> sCurrentWorker;
}

CZyWorkerThread::CZyWorkerThread() : mSemaphore(ZyOSTypes::sInvalidSemHandle), mRunning(true), mpAwaited(nullptr)
{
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
    mRunning.store(false, std::memory_order_release);
    wakeup();
}

int CZyWorkerThread::wakeup()
{
    ZyOSTypes::SEMHANDLE* const awaited = mpAwaited.load(std::memory_order_acquire);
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
    mpAwaited.store(&semaphore, std::memory_order_release);
    suspendWatchdog();
    // A stop between the test above and the record posts nothing here:
    // look again before blocking.
    bool taken = false;
    if (mRunning.load(std::memory_order_acquire))
    {
        taken = ZySemaphoreAccess::lock(semaphore, timeoutMs);
    }
    resumeWatchdog();
    mpAwaited.store(nullptr, std::memory_order_release);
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

CZyWorkerThread* CZyWorkerThread::getCurrent() { return sCurrentWorker.get(); }
