#include <runtime/ZyProcess.hpp>
#include <runtime/ZyProcessAdmin.hpp>

#include <pthread.h>
#include <signal.h>

CZyCleanupVector CZyProcess::smCleanups;

bool CZyProcess::setUp()
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGPIPE);
    // A signal sent to the process goes to any thread that does not block
    // it; blocked everywhere it waits for the main thread's loop instead of
    // ending the process by its default action in another thread.
    CZyProcessAdmin::addLoopSignals(mask);
    return pthread_sigmask(SIG_SETMASK, &mask, nullptr) == 0;
}

void CZyProcess::addCleanup(void (*function)())
{
    smCleanups.addFunction(function);
}
