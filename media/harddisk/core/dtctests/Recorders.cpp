#include "Recorders.hpp"

#include <hddmgr_core/EnvironmentController.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>

#include <plat/test/World.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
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

void SRecorder::add(const std::string& call)
{
    std::lock_guard<std::mutex> g(mutex);
    calls.push_back(call);
    cond.notify_all();
}

std::vector<std::string> SRecorder::take()
{
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
}

size_t SRecorder::count(const std::string& call)
{
    std::lock_guard<std::mutex> g(mutex);
    return size_t(std::count(calls.begin(), calls.end(), call));
}

bool SRecorder::waitFor(const std::string& call)
{
    std::unique_lock<std::mutex> l(mutex);
    return cond.wait_for(l, std::chrono::milliseconds(plat::test::scaledTimeout(5000)),
                         [&] { return std::count(calls.begin(), calls.end(), call) > 0; });
}

} // namespace dtcrec

using dtcrec::rec;

void NHddMgrGeneral::CEnvironmentController::persistSectorCounts(uint32_t reallocated, uint32_t pending)
{
    rec().add("persist " + std::to_string(reallocated) + " " + std::to_string(pending));
}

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
