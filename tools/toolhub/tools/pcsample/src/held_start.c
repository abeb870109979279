#define _GNU_SOURCE
#include "held_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

pid_t held_start(char* const* words, int how, int* report)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    /* No fork handlers: those of the libraries allocate and lock in the
     * child, where a lock another thread held at the fork stays taken
     * (an allocator's: the child hangs before its exec). */
    const pid_t pid = _Fork();
    if (pid == 0)
    {
        /* only async-signal-safe calls up to the exec */
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, NULL);
        const int out = fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
        if (out < 0)
            _exit(127);
        if (out > 3)
            syscall(SYS_close_range, 3u, (unsigned)out - 1u, 0u);
        syscall(SYS_close_range, (unsigned)out + 1u, ~0u, 0u);
        if (how == HELD_TRACE ? ptrace(PTRACE_TRACEME, 0, 0, 0) == 0 : raise(SIGSTOP) == 0)
            execvp(words[0], words);
        const int e = errno;
        (void)!write(out, &e, sizeof e);
        _exit(127);
    }
    const int e = errno;
    close(fds[1]);
    if (pid < 0)
    {
        close(fds[0]);
        errno = e;
        return -1;
    }
    *report = fds[0];
    return pid;
}
