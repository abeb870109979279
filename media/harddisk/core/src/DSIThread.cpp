#include <hddmgr_core/DSIThread.hpp>

#include <hddmgr_common/HMCommon.hpp>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace NHDDMgrDSI
{

namespace
{

std::mutex& threadMutex()
{
    static std::mutex m;
    return m;
}
pthread_t gThread;
bool gCreated = false;
bool gStarted = false;

void* dsiThreadBody(void* arg)
{
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    const int code = CHDDMgrDSIManager::start(reinterpret_cast<TDSIStartupCallback>(arg));
    HM_LOG(HMCommon::LOG_MILESTONE, "DSI connection closed with code %i", code);
    return nullptr;
}

} // namespace

int createDSIThread(TDSIStartupCallback callback)
{
    std::lock_guard<std::mutex> g(threadMutex());
    const int rc = pthread_create(&gThread, nullptr, dsiThreadBody, reinterpret_cast<void*>(callback));
    gCreated = rc == 0;
    return rc;
}

void setDSIThreadStarted()
{
    std::lock_guard<std::mutex> g(threadMutex());
    if (gCreated)
        gStarted = true;
}

int stopDSIThread()
{
    pthread_t thread;
    {
        std::lock_guard<std::mutex> g(threadMutex());
        if (!gStarted)
            return EINVAL;
        gStarted = false;
        gCreated = false;
        thread = gThread;
    }
    CHDDMgrDSIManager::stop(0);
    const int rc = pthread_join(thread, nullptr);
    if (rc != 0)
        HM_LOG(HMCommon::LOG_ERROR, "pthread_join() failed with <%s>", strerror(rc));
    return rc;
}

} // namespace NHDDMgrDSI
