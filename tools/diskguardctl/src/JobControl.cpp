#include "JobControl.hpp"

#include "CommonHelpers.hpp"

#include <plat/neutrino.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

using CommonHelpers::EXIT_FATAL_BUG;
using CommonHelpers::EXIT_FATAL_SYSTEM;

namespace
{
const uint64_t kGraceNs = 2000000000ull; // after the notification

// Arms the kernel time-out of the next join, or ends the process.
void armJoinTimeout(uint64_t ns)
{
    if (plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_JOIN, nullptr, &ns, nullptr) < 0)
    {
        int const e = errno;
        DGC_FATAL(EXIT_FATAL_SYSTEM, "TimerTimeout() failed with <%i|%s>\n", e, strerror(e));
    }
}
} // namespace

CJobManager::CJobManager(const char* threadName, IJob* job)
    : m_threadName(threadName && *threadName ? threadName : "JobExecutor_WorkerThread_NotSpecified"), m_job(job)
{
}

void* CJobManager::worker(void* self)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    IJob* job = static_cast<CJobManager*>(self)->m_job;
    plat_thread_set_name(plat_thread_self(), job->getName().getBuffer());
    job->run();
    return nullptr;
}

void CJobManager::execute()
{
    if (!m_job)
    {
        DGC_ERROR("Warning: CJobManager: nothing to execute!\n");
        return;
    }
    uint32_t const timeout = m_job->getTimeout();
    CZyString const name = m_job->getName();
    DGC_INFO("Info: CJobManager[jobName=%s,jobTimeout=%i]: start\n", name.getBuffer(), int(timeout));
    int tid = 0;
    int rc = plat_thread_create(&tid, nullptr, &CJobManager::worker, this);
    if (rc != 0)
        DGC_FATAL(EXIT_FATAL_SYSTEM, "ThreadCreate() failed with <%i|%s>\n", rc, strerror(rc));
    armJoinTimeout(uint64_t(timeout) * 1000000ull);
    rc = plat_thread_join(tid, nullptr);
    if (rc == ETIMEDOUT)
    {
        DGC_INFO("Info: CJobManager[jobName=%s,jobTimeout=%i]: execution timeout, send notification ...\n",
                 name.getBuffer(), int(timeout));
        m_job->notifyTimeout();
        armJoinTimeout(kGraceNs);
        rc = plat_thread_join(tid, nullptr);
        if (rc == ETIMEDOUT)
            DGC_FATAL(EXIT_FATAL_BUG, "CJobManager[jobName=%s,jobTimeout=%i]: timeout ignored!\n", name.getBuffer(),
                      int(timeout));
    }
    if (rc != 0)
        DGC_FATAL(EXIT_FATAL_SYSTEM, "ThreadJoin_r() failed with <%i|%s>\n", rc, strerror(rc));
    DGC_INFO("Info: CJobManager[jobName=%s,jobTimeout=%i]: done\n", name.getBuffer(), int(timeout));
}
