#include <runtime/ZyProcess.hpp>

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
    return pthread_sigmask(SIG_SETMASK, &mask, nullptr) == 0;
}

void CZyProcess::addCleanup(void (*function)())
{
    smCleanups.addFunction(function);
}
