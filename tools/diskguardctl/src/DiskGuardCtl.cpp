// diskguardctl: examines and changes the hard disk's safe mode, power pin
// and safe-mode settings key through the services, and the drive's power
// mode and APM level directly on the disk device. One command a run; every
// outcome is an exit code.
#include "CLInput.hpp"
#include "CommonHelpers.hpp"
#include "JobControl.hpp"
#include "Jobs.hpp"
#include "PowerMonitor.hpp"

#include <hddmgr_common/HMCommon.hpp>

#include <corekit/ZyError.hpp>

#include <plat/neutrino.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <pthread.h>

using namespace CommonHelpers;

namespace
{

// Only this thread takes signals: SIGINT ends the tool, the rest are logged.
void* signalThread(void*)
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    plat_thread_set_name(plat_thread_self(), "SignalHandlingThread");
    for (;;)
    {
        siginfo_t info;
        int const sig = sigwaitinfo(&all, &info);
        if (sig < 0)
        {
            if (errno == EINTR)
                continue;
            int const e = errno;
            DGC_FATAL(EXIT_FATAL_SYSTEM, "sigwaitinfo() failed with <%s>\n", strerror(e));
        }
        DGC_ERROR("Warning: Got <%s>(%i) signal, %s...\n", strsignal(sig), sig, sig == SIGINT ? "terminate" : "ignore");
        if (sig == SIGINT)
            exitTool(EXIT_INTERRUPTED);
    }
    return nullptr;
}

void baseLibraryFatal(void*)
{
    DGC_FATAL(EXIT_FATAL_BASE_LIBRARY, "Process exit requested by Marlock library\n");
}

void hddmgrFatal(int)
{
    exitTool(EXIT_FATAL_HDDMGR);
}

void setUpSignalsAndErrors()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_t thread;
    int const status = pthread_create(&thread, nullptr, signalThread, nullptr);
    if (status != 0)
    {
        DGC_ERROR("Error: Test runtime error: '%s' is NOT TRUE! Terminate...\n", "EOK == status");
        exitTool(EXIT_FATAL_SYSTEM);
    }
    pthread_detach(thread);
    ZyError::setErrorHandler(baseLibraryFatal, nullptr);
    HMCommon::setTerminateHook(hddmgrFatal);
    plat_thread_set_name(plat_thread_self(), "MainThread");
}

} // namespace

int main(int argc, char** argv)
{
    HMCommon::setProcessName("diskguardctl");
    HMCommon::setVerbosity(0);
    DGC_INFO("Info: diskguardctl version %u.%u.%u (build '%s')\n", kVersionMajor, kVersionMinor, kVersionPatch,
             kBuildId);
    setUpSignalsAndErrors();
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0))
    {
        DGC_PRINT("%s", CLInput::usageText());
        exitTool(EXIT_OK);
    }
    CLInput::SCLInput input;
    CLInput::initRoleTable(input);
    CLInput::parseCommandLine(argc, argv, input);

    std::unique_ptr<IJob> job(createJob(input));
    if (job)
    {
        CJobManager manager("JobExecutor", job.get());
        manager.execute();
        exitTool(EXIT_OK);
    }
    switch (input.command)
    {
    case CLInput::CMD_APMLEVEL_SET:
    case CLInput::CMD_APMLEVEL_GET:
    case CLInput::CMD_APMLEVEL_MONITOR:
    {
        CPowerMonitor monitor(input);
        monitor.run();
        return 0;
    }
    default:
        DGC_ERROR("Error: <%s> command is not supported!\n", CLInput::commandName(input.command));
        exitTool(EXIT_NOT_SUPPORTED);
    }
}
