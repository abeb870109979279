/*
 * Starts, joins, names, prioritises and ends threads by their integer id. startThread hands the
 * runnable to runThread, which calls run on the new thread, and the id it returns is what the
 * other methods take.
 */
#include <corekit/ZyThreadCtrl.hpp>

#include <corekit/ZyOperatingSystem.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>

namespace
{
void* runThread(void* arg)
{
    static_cast<CZyThreadCtrl::IRunnable*>(arg)->run();
    return nullptr;
}
} // namespace

// Returns the thread id, or 0 on failure. Just the address of runnable is passed on, so the object
// must live until run has ended.
int CZyThreadCtrl::startThread(IRunnable& runnable, bool detached, int priority, int stackSize)
{
    sched_param param;
    std::memset(&param, 0, sizeof(param));
    if (sched_getparam(0, &param) != 0)
    {
        return 0;
    }
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
    {
        return 0;
    }
    // The new thread inherits the creator's scheduling; a given priority is
    // applied after creation.
    pthread_attr_setinheritsched(&attr, PTHREAD_INHERIT_SCHED);
    pthread_attr_setdetachstate(&attr, detached ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    if (stackSize > 0)
    {
        pthread_attr_setstacksize(&attr, plat_thread_stack_size(static_cast<std::size_t>(stackSize)));
    }
    int tid = 0;
    int rc;
    do
    {
        rc = plat_thread_create(&tid, &attr, &runThread, &runnable);
    } while (rc == EINTR);
    pthread_attr_destroy(&attr);
    if (rc != 0)
    {
        errno = rc;
        return 0;
    }
    // The thread may already be running at the inherited priority here. The result is ignored, so
    // a priority that cannot be set does not make the start fail.
    if (priority != INHERITPRIORITY)
    {
        setPriority(tid, priority);
    }
    return tid;
}

int CZyThreadCtrl::join(int threadId, int timeoutMs)
{
    std::uint64_t deadline = 0;
    if (timeoutMs >= 1)
    {
        // Computed once, outside the loop, so that a retry after EINTR does not lengthen the wait.
        // A timeoutMs below 1 leaves the deadline at 0, meaning no limit.
        deadline = ZyOperatingSystem::calculateKernelTimeout(timeoutMs);
    }
    for (;;)
    {
        if (deadline != 0)
        {
            ZyOperatingSystem::setKernelTimeout(deadline, ZyOperatingSystem::sTimeoutJoin);
        }
        void* value = nullptr;
        const int rc = plat_thread_join(threadId, &value);
        // After EINTR the next round sets the same deadline again; every other outcome clears it
        // before returning.
        if (deadline != 0 && rc != EINTR)
        {
            ZyOperatingSystem::resetKernelTimeout();
        }
        if (rc == 0)
        {
            // Threads made by startThread yield 0 here, because runThread returns null.
            return static_cast<int>(reinterpret_cast<std::intptr_t>(value));
        }
        if (rc == EINTR)
        {
            continue;
        }
        // Set after the timeout reset, which could otherwise overwrite errno.
        errno = rc;
        return rc == ETIMEDOUT ? -2 : -1;
    }
}

int CZyThreadCtrl::getPriority(int threadId)
{
    int priority = -1;
    if (plat_thread_get_priority(threadId, &priority) != 0)
    {
        return -1;
    }
    return priority;
}

int CZyThreadCtrl::setPriority(int threadId, int priority)
{
    // Read first, both to learn whether the thread can be queried and to give the caller a value
    // to restore later.
    const int previous = getPriority(threadId);
    if (previous == -1)
    {
        return -1;
    }
    (void)plat_thread_set_priority(threadId, priority);
    return previous;
}

bool CZyThreadCtrl::setThreadName(int threadId, const char* name)
{
    return name != nullptr && plat_thread_set_name(threadId, name) == 0;
}

int CZyThreadCtrl::getCurrentThreadId()
{
    return plat_thread_self();
}

int CZyThreadCtrl::terminate(int threadId)
{
    return plat_thread_destroy(threadId);
}

void CZyThreadCtrl::terminate()
{
    plat_thread_destroy(plat_thread_self());
    // Reached only if destroying the calling thread comes back, so this method does not return.
    std::abort();
}
