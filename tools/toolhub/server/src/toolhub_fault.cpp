// How toolhub ends: at once on a run-time error, and with a log line when
// a tool's thread faults (tools run as threads of toolhub: their fault ends
// it).
#include "toolhub_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <semaphore.h>
#include <unistd.h>

namespace
{
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

thread_local char t_tool_name[TOOLHUB_NAME_SIZE];

// The faulting thread hands its report to the reporter thread: the log
// call allocates, which a signal handler must not do.
sem_t g_fault_posted;
sem_t g_fault_logged;
volatile sig_atomic_t g_fault_signal = 0;
char g_fault_tool[TOOLHUB_NAME_SIZE];
pid_t g_fault_tid = 0;

void* reporter(void*)
{
    while (sem_wait(&g_fault_posted) != 0)
    {
    }
    const int sig = g_fault_signal;
    if (g_fault_tool[0])
        toolhub_log_error("[toolhub] tool '%s' ended toolhub with signal %d (%s)", g_fault_tool, sig, strsignal(sig));
    else
        toolhub_log_error("[toolhub] thread %d ended toolhub with signal %d (%s)", int(g_fault_tid), sig,
                          strsignal(sig));
    sem_post(&g_fault_logged);
    return nullptr;
}

void onFatal(int sig)
{
    // The first fault reports; a second one (of another thread, or of the
    // report itself) only ends the process.
    static volatile sig_atomic_t reported = 0;
    if (!reported)
    {
        reported = 1;
        memcpy(g_fault_tool, t_tool_name, sizeof g_fault_tool);
        g_fault_tid = pid_t(gettid());
        g_fault_signal = sig;
        sem_post(&g_fault_posted);
        // Bounded: a reporter caught in a lock the faulting thread held
        // must not keep the process alive.
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 2;
        while (sem_timedwait(&g_fault_logged, &until) != 0 && errno == EINTR)
        {
        }
    }
    signal(sig, SIG_DFL);
    raise(sig);
}
} // namespace

void toolhub_exit(int code)
{
    // The exit handlers would destroy objects that threads still block on
    // (the sync thread's condition variable) and wait for them for ever;
    // the log is written as it goes, the standard streams are flushed here.
    fflush(nullptr);
    _exit(code);
}

void toolhub_fault_reporting_start()
{
    sem_init(&g_fault_posted, 0, 0);
    sem_init(&g_fault_logged, 0, 0);
    if (!toolhub_detach_thread(reporter, nullptr, "fault_reporter"))
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onFatal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_NODEFER;
    for (int sig : kFatalSignals)
        sigaction(sig, &sa, nullptr);
}

void toolhub_fault_name_thread(const char* tool_name)
{
    snprintf(t_tool_name, sizeof t_tool_name, "%s", tool_name ? tool_name : "");
}
