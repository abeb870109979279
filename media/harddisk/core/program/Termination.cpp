#include "Termination.hpp"

#include "GFactory.hpp"

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/DSIJob.hpp>
#include <hddmgr_core/DSIThread.hpp>
#include <hddmgr_core/HDDMgrDSIManager.hpp>

#include <plat/neutrino.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

using namespace NHddMgrGeneral;
using HMCommon::LOG_ERROR;
using HMCommon::LOG_MILESTONE;
using HMCommon::LOG_WARNING;

namespace
{

std::atomic<int> terminating{0};
std::atomic<int> residentTerminations{1};
// Set on the state machine's thread while it runs the termination sequence.
thread_local bool tInTerminationSequence = false;

[[noreturn]] void endProcess(int exitCode)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // Other threads may still run: no static destructors.
    _exit(exitCode);
}

void* doPrepareForTermination(void* arg)
{
    const unsigned flags = unsigned(reinterpret_cast<std::uintptr_t>(arg));
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    CGFactory& f = CGFactory::checkValid();
    if (flags & FG_TERM_STOP_SERVICES)
    {
        HM_LOG(LOG_MILESTONE, "[TH] : stop SafeMode service...");
        f.envMux().stop();
        f.safeMode().stop();
        HM_LOG(LOG_MILESTONE, "[TH] : stop ThreadPool service...");
        f.threadPool().stop();
    }
    if (flags & FG_TERM_STOP_DSI)
    {
        HM_LOG(LOG_MILESTONE, "[TH] : stop DSI service...");
        const int rc = NHDDMgrDSI::stopDSIThread();
        if (rc != 0)
            HM_LOG(LOG_ERROR, "%s : ERROR: [TH] : failed to stop DSI service with <%s>", HMCommon::processName(),
                   strerror(rc));
    }
    if (flags & FG_TERM_PARK_HEADS)
    {
        HM_LOG(LOG_MILESTONE, "[TH] : park HDD heads...");
        const int rc = f.drive().setEidePowerMode(EIDE_PM_SLEEP);
        if (rc != 0)
            HM_LOG(LOG_MILESTONE, "[TH] : Parking HDD failed with <%s> ", strerror(rc < 0 ? -rc : rc));
        else
            HM_LOG(LOG_MILESTONE, "[TH] : HDD heads parked ... ");
    }
    return nullptr;
}

} // namespace

const unsigned kHddMgrVersion[3] = {1, 1, 11};
const char kHddMgrBuild[] = "DMBUILDID:DISKWARDD:4";

SProgramSettings& programSettings()
{
    static SProgramSettings s;
    return s;
}

bool terminationRunning()
{
    return terminating.load() != 0;
}

// A fatal path of the libraries: ends the process once; a second one waits
// for the first to end it.
void terminateHook(int exitCode)
{
    terminateHddMgr(exitCode);
    // A second fatal path leaves the ending to the first. That one may be
    // waiting for this very thread: after the bound, the caller ends the
    // process itself.
    for (int i = 0; i < 100; ++i)
        usleep(100000);
}

void requestTermination()
{
    if (programSettings().stayResident && residentTerminations.fetch_add(1) == 0)
    {
        // Resting after a shutdown of its own: this signal ends it.
        HM_LOG(LOG_WARNING, "terminate HddMgr from SIGTERM signal handler (ignore persistent mode)...");
        terminateHddMgr(prepareForTermination(10, 9, FG_TERM_STOP_DSI));
    }
    CHddMgrFsm::raiseTrigger(trigTerminate);
}

void terminateHddMgr(int exitCode)
{
    if (terminating.fetch_add(1) != 0)
    {
        HM_LOG(LOG_WARNING, "Termination process is already running, ignore this request");
        return;
    }
    // The state machine's own thread cannot destroy the state machine it
    // runs in; everything is stopped by then, so the process just ends.
    if (exitCode == 0 && !tInTerminationSequence)
        CGFactory::destroy();
    HM_LOG(LOG_MILESTONE, "terminate HddMgr (exit code %i, ver %u.%u.%u, build '%s')...", exitCode, kHddMgrVersion[0],
           kHddMgrVersion[1], kHddMgrVersion[2], kHddMgrBuild);
    endProcess(exitCode);
}

int prepareForTermination(unsigned warnTimeout, unsigned retriesCnt, unsigned flags)
{
    if (!(warnTimeout > 0 && retriesCnt > 0 && (flags & FG_TERM_STOP_MASK)))
    {
        HM_LOG(LOG_ERROR, "%s %i : Fatal error : '%s' is not true!", HMCommon::baseName(__FILE__), __LINE__,
               "warnTimeout > 0 && retriesCnt > 0 && flags & FG_TERM_STOP_MASK");
        terminateHddMgr(-1);
        return -1;
    }
    int tid = -1;
    int rc =
        plat_thread_create(&tid, nullptr, &doPrepareForTermination, reinterpret_cast<void*>(std::uintptr_t(flags)));
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: [TH] : ThreadCreate() failed with <%s>", HMCommon::processName(), strerror(rc));
        terminateHddMgr(rc);
        return rc;
    }
    for (unsigned round = 1; round <= retriesCnt; ++round)
    {
        const uint64_t ns = uint64_t(warnTimeout) * 1000000000ull;
        if (plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_JOIN, nullptr, &ns, nullptr) < 0)
        {
            const int e = errno;
            HM_LOG(LOG_ERROR, "%s : ERROR: [TH] : TimerTimeout() failed with <%s>", HMCommon::processName(),
                   strerror(e));
            terminateHddMgr(e);
            return e;
        }
        rc = plat_thread_join(tid, nullptr);
        if (rc == 0)
            return 0;
        if (rc != ETIMEDOUT)
        {
            HM_LOG(LOG_ERROR, "%s : ERROR: [TH] : ThreadJoin_r() failed with <%s>", HMCommon::processName(),
                   strerror(rc));
            terminateHddMgr(rc);
            return rc;
        }
        HM_LOG(LOG_MILESTONE,
               "[TH] : termination warning timeout(%u seconds) expired for the %u time. WDog info :", warnTimeout,
               round);
        CGFactory::checkValid().threadPool().printWatchdog();
    }
    HM_LOG(LOG_MILESTONE, "[TH] : termination timeout expired!");
    // Given up: the caller ends the process; nobody joins it any more.
    pthread_detach(plat_thread_handle(tid));
    return ETIMEDOUT;
}

namespace NHddMgrGeneral
{

// Entering Terminating, on the state machine's thread.
void runTerminationSequence()
{
    tInTerminationSequence = true;
    CGFactory& f = CGFactory::checkValid();
    NHDDMgrDSI::CDSIJobManager::reportTermination();
    unsigned flags = 0;
    if (!programSettings().dummyMode)
    {
        if (programSettings().parkOnExit)
            flags = FG_TERM_PARK_HEADS;
        f.environment().saveOnTermination();
    }
    f.jobProcessor().adminReportTermination();
    prepareForTermination(10, 9, flags | FG_TERM_STOP_SERVICES);
    f.onOff().reportTermination();
    if (!programSettings().stayResident)
    {
        terminateHddMgr(prepareForTermination(10, 9, FG_TERM_STOP_DSI));
        return;
    }
    if (residentTerminations.fetch_sub(1) == 1)
        return; // its own shutdown: rests with only the service interfaces
    HM_LOG(LOG_WARNING, "terminate HddMgr due to SIGTERM signal (ignore persistent mode)...");
    terminateHddMgr(prepareForTermination(10, 9, FG_TERM_STOP_DSI));
}

} // namespace NHddMgrGeneral
