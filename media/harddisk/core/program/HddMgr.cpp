// diskwardd: the hard-disk manager. main reads the options and builds the
// service, the state machine's start-up brings it up, and the main thread
// then only takes the process's signals.
#include "GFactory.hpp"
#include "Termination.hpp"

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_core/ITCGate.hpp>
#include <hddmgr_safemode/HMTCBController.hpp>
#include <hddmgr_safemode/HMTimer.hpp>

#include <corekit/ZyError.hpp>
#include <plat/neutrino.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace NHddMgrGeneral;
using HMCommon::LOG_ERROR;
using HMCommon::LOG_MILESTONE;
using HMCommon::LOG_NOTICE;
using HMCommon::LOG_WARNING;

namespace
{

// Both ends are allowed. 0 and -1 lie outside the range, which leaves them free to mean a bad
// argument and "ignore".
const int kApmMin = 1;
const int kApmMax = 254;

const char kUsage[] =
    "usage: diskwardd [-d N] [-v N] [-p] [-x] [-z] [-f] [-r] [-b LEVEL|ignore] [-s CURVE] [-q LIMITS]\n"
    "The hard-disk manager: runs the drive, its partitions and its service interfaces.\n"
    "  -d N       dummy mode when N is not 0 (no drive)\n"
    "  -v N       verbosity 0 to 3 (debug level 0 to 4)\n"
    "  -p         leave the heads as they are on exit\n"
    "  -x         end the process on every termination (no persistent mode)\n"
    "  -z         strict on/off model: mount only once FullyOperable is requested\n"
    "  -f         ignore extreme cold\n"
    "  -r         reduced functionality (no safe-mode control)\n"
    "  -b LEVEL   the drive's APM level, 1 to 254, or \"ignore\"\n"
    "  -s CURVE   simulated temperature start:end:step:delay,...\n"
    "  -q LIMITS  the safe mode's switch limits\n";

// The argument of -b: -1 for "ignore", 0 for a bad one.
int parseApmLevel(const char* arg)
{
    if (std::strcmp(arg, "ignore") == 0)
        return -1;
    // Base 0 below accepts decimal, hex and octal: "128" and "0x80" both give 128, "010" gives 8.
    // A minus sign passes this check, but "-1" then fails the range and returns 0, so only the
    // word "ignore" yields -1.
    const char c0 = arg[0];
    if (c0 == '\0' || !(std::isdigit(static_cast<unsigned char>(c0)) || c0 == '-'))
        return 0;
    // Readable because the check above has excluded the empty string. The test on it rejects "9k",
    // while "12k" passes and is read as 12, since strtol stops at the first character that does
    // not fit.
    const char c1 = arg[1];
    if (c1 != '\0' && !(std::isdigit(static_cast<unsigned char>(c1)) || c1 == 'x'))
        return 0;
    const long v = std::strtol(arg, nullptr, 0);
    return v >= kApmMin && v <= kApmMax ? int(v) : 0;
}

void signalHandlerFunc(int signal, siginfo_t*, void*)
{
    // Every signal is blocked and taken by the signal loop: none arrives here.
    HM_LOG(LOG_ERROR, "%s : ERROR: [tid: %d] Got unexpected signal <%d>.", HMCommon::processName(), plat_thread_self(),
           signal);
}

void marlockErrorsHandler(void*);

} // namespace

namespace
{

void marlockErrorsHandler(void*)
{
    HM_LOG(LOG_ERROR, "%s : ERROR: MarLock reported fatal error!", HMCommon::processName());
    // A code other than 0 makes terminateHddMgr() end the process without destroying the factory.
    terminateHddMgr(-1);
}

// The main thread's last stop: it takes signals synchronously, so the cases below may log, lock
// and call into the factory, which an asynchronous handler could not do.
[[noreturn]] void signalHandler()
{
    sigset_t all;
    sigfillset(&all);
    // sigwaitinfo() needs its signals blocked in the calling thread. main has done this already;
    // here it is made certain for this thread.
    int rc = pthread_sigmask(SIG_BLOCK, &all, nullptr);
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: pthread_sigmask() failed with <%s>.", HMCommon::processName(), strerror(rc));
        terminateHddMgr(rc);
    }
    // The handler is not meant to run, but it replaces the default action. For SIGCHLD that
    // default is to ignore it, and a blocked signal that is ignored may be discarded instead of
    // staying pending for sigwaitinfo().
    const int serviced[] = {SIGTERM, SIGINT, SIGQUIT, SIGABRT, SIGSEGV, SIGALRM, SIGCHLD};
    for (int s : serviced)
    {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = &signalHandlerFunc;
        sa.sa_flags = SA_SIGINFO;
        sigfillset(&sa.sa_mask);
        if (sigaction(s, &sa, nullptr) != 0)
        {
            const int e = errno;
            HM_LOG(LOG_ERROR, "%s : ERROR: sigaction() on sig <%d> failed with <%s>.", HMCommon::processName(), s,
                   strerror(e));
            terminateHddMgr(e);
        }
    }
    for (;;)
    {
        siginfo_t info;
        const int sig = sigwaitinfo(&all, &info);
        // A failed wait, such as one interrupted with EINTR, delivers no signal and is simply
        // repeated.
        if (sig < 0)
            continue;
        // Signals taken once the process is ending are dropped: after destroy(), the checkValid()
        // in the SIGCHLD case would find no factory.
        if (terminationRunning())
            continue;
        switch (sig)
        {
        case SIGINT:
        case SIGQUIT:
        case SIGABRT:
        case SIGTERM:
            // Usually this only raises a trigger and returns. The state machine's thread then does
            // the stopping while this loop keeps taking signals.
            requestTermination();
            break;
        case SIGCHLD:
            // The child is not reaped here. SIGCHLD is not queued, so several children that end
            // close together may produce a single pulse, and its receiver cannot count on one
            // pulse per child.
            CGFactory::checkValid().gate().sendPartitionEventPulse(3);
            break;
        case SIGSEGV:
            HM_LOG(LOG_ERROR, "%s : ERROR: Got SIGSEGV ...", HMCommon::processName());
            terminateHddMgr(22);
            break;
        case SIGALRM:
            terminateHddMgr(1);
            break;
        // Every signal that can be blocked ends up in this loop, so one such as SIGHUP, which
        // would end a process by default, is only logged.
        default:
            HM_LOG(LOG_ERROR, "%s : ERROR: Got unservicable signal <%d>", HMCommon::processName(), sig);
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Searched for ahead of everything else, so "-x -h" prints the usage and returns 0 before
    // anything is logged, blocked or built.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)
        {
            std::fputs(kUsage, stdout);
            return 0;
        }
    HM_LOG(LOG_MILESTONE, "Starting diskwardd [ver. %u.%u.%u]. pid: %u, build '%s'", kHddMgrVersion[0],
           kHddMgrVersion[1], kHddMgrVersion[2], unsigned(getpid()), kHddMgrBuild);
    // Must come before the first thread starts: threads inherit the mask, and a thread with a
    // signal unblocked could receive it in place of the signal loop.
    sigset_t all;
    sigfillset(&all);
    if (sigprocmask(SIG_BLOCK, &all, nullptr) != 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Signals masking failed with <%s>", HMCommon::processName(), strerror(errno));
        return 1;
    }
    // From here on a fatal error in the base library ends the process through terminateHddMgr().
    HMCommon::setTerminateHook(&terminateHook);

    SProgramSettings& settings = programSettings();
    CGFactory::Config config;
    // Unknown options are counted rather than ending the loop, so each of them is logged before
    // main returns 1.
    int errors = 0;
    // Silences getopt's own message; the default case below logs instead.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "d:v:s:q:b:pxzfr")) != -1)
    {
        switch (c)
        {
        case 'd':
            // Text that is not a number converts to 0 and leaves dummy mode off.
            settings.dummyMode = std::strtoul(optarg, nullptr, 0) != 0;
            break;
        case 'v':
            HMCommon::setVerbosity(int(std::strtol(optarg, nullptr, 0)));
            break;
        case 'p':
            settings.parkOnExit = false;
            break;
        case 'x':
            settings.stayResident = false;
            break;
        case 'z':
            config.waitForOnOffPermit = 1;
            break;
        case 'f':
            config.ignoreExtremeCold = 1;
            break;
        case 'r':
            config.reducedFunctionality = 1;
            HM_LOG(LOG_NOTICE, "Activate reduced functionality mode");
            break;
        case 'b':
        {
            const int level = parseApmLevel(optarg);
            if (level == 0)
            {
                HM_LOG(LOG_ERROR, "%s : ERROR: Invalid parameter <%s>: expect (%i - %i) integer value",
                       HMCommon::processName(), optarg, kApmMin, kApmMax);
                terminateHddMgr(-1);
            }
            // Has to be set before the factory is created, since services() copies the level for
            // the state machine. -1 is stored as it is and means that the drive keeps its own
            // level.
            settings.apmLevel = level;
            HM_LOG(LOG_MILESTONE, "apm_level: set by CL to <%i>", level);
            break;
        }
        case 's':
        case 'q':
            break; // read by the temperature simulation and the safe mode
        default:
            HM_LOG(LOG_ERROR, "%s : ERROR: Unknown command line option.", HMCommon::processName());
            ++errors;
            break;
        }
    }
    if (errors > 0)
    {
        HM_LOG(LOG_ERROR, "%s : ERROR: Options parsing failed with <%s>", HMCommon::processName(), strerror(EINVAL));
        return 1;
    }

    ZyError::setErrorHandler(&marlockErrorsHandler, nullptr);
    // Lives as long as the process: its thread serves the safe mode's timers.
    static CHMTimerService* timerService = new CHMTimerService();
    // Registered and started ahead of the factory, because the safe mode whose timers it serves is
    // built there.
    const int rc = CHMTCBController::instance().registerService(timerService);
    if (rc != 0)
    {
        HM_LOG(LOG_ERROR, "%s: FATAL ERROR[file=%s,line=%i]: CHMTCBController::registerService() failed with <%i|%s>\n",
               HMCommon::processName(), "HddMgr", 155, rc, strerror(rc));
        terminateHddMgr(-1);
    }
    timerService->start();

    CGFactory::create(config, settings.dummyMode, argc, argv);
    CGFactory& f = CGFactory::checkValid();
    // The job processor needs the thread pool and the two settings before initFSM() starts the
    // work that uses them.
    f.jobProcessor().setServiceInfo(&f.threadPool(), settings.dummyMode, settings.parkOnExit);
    CHddMgrFsm::Config fsmConfig;
    fsmConfig.waitForOnOffPermit = config.waitForOnOffPermit;
    fsmConfig.stackSize = 16384;
    fsmConfig.jobProcessorMaxThreadsCnt = uint8_t(config.jobProcessorThreads);
    const int frc = f.fsm().initFSM(fsmConfig);
    // The state machine's error code becomes the exit code.
    if (frc != 0)
        terminateHddMgr(frc);
    // Does not return, so main needs no return value here: the process ends through
    // terminateHddMgr(), on this thread or another.
    signalHandler();
}
