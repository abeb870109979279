#include "Recorders.hpp"

#include <hddmgr_core/HDDMgrDSIManager.hpp>

#include <signal.h>

#include <string>

namespace dtcrec
{

SRecorder& rec()
{
    static SRecorder r;
    return r;
}

void SRecorder::reset()
{
    std::lock_guard<std::mutex> g(mutex);
    calls.clear();
    stopped = false;
    stopCode = 0;
    signalsBlocked = false;
}

} // namespace dtcrec

using dtcrec::rec;

void NHddMgrGeneral::publishDTCList()
{
    rec().add("publish");
}

int NHDDMgrDSI::CHDDMgrDSIManager::start(TDSIStartupCallback callback)
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    bool all = true;
    for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD, SIGPIPE, SIGALRM, SIGRTMIN})
        all = all && sigismember(&mask, sig) == 1;
    {
        std::lock_guard<std::mutex> g(rec().mutex);
        rec().signalsBlocked = all;
    }
    rec().add("start");
    if (callback != nullptr)
        callback();
    // The dispatch loop runs until stop.
    std::unique_lock<std::mutex> l(rec().mutex);
    rec().cond.wait(l, [] { return rec().stopped; });
    return rec().stopCode;
}

void NHDDMgrDSI::CHDDMgrDSIManager::stop(int exitCode)
{
    rec().add("stop " + std::to_string(exitCode));
    std::lock_guard<std::mutex> g(rec().mutex);
    rec().stopped = true;
    rec().stopCode = exitCode;
    rec().cond.notify_all();
}
