// The signals a send holds while it spins: whether any handler can end the
// send (a generation of the process's dispositions, kept by interposed
// sigaction and signal), holding them, and the sleep with them held.
#include "kern_internal.hpp"

#include <sys/signalfd.h>

// libc's own: the interposed ones call it straight, as they also run while
// a sanitizer's runtime starts, before it could run code it instruments
extern "C" int __sigaction(int, const struct sigaction*, struct sigaction*);

namespace plat_k
{
namespace
{
// Bumped by every change of a disposition; g_seen holds the generation last
// looked at (shifted by one) and whether a handler that can end a send was
// there then. Starts apart, so the first send looks at what was set before
// this library was loaded.
uint64_t g_changes = 1; // __atomic builtins: the interposed ones call nothing
std::atomic<uint64_t> g_seen{0};

thread_local uint64_t t_holds = 0;

// Whether the process's calls reach the interposed sigaction: not so where
// libc comes before this library in the lookup order, and then no change
// is seen and every spinning send holds.
bool g_bound = false;

// The signals a send holds: all but the faults, which are the thread's own
// and would end the process held.
void held_set(sigset_t* all)
{
    sigfillset(all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(all, s);
}

// Whether signal s's handler ends a futex sleep: a caught one without
// SA_RESTART, or any caught one when the sleep is timed.
bool ends_sleep(int s, bool timed)
{
    struct sigaction sa;
    if (__sigaction(s, nullptr, &sa) != 0)
        return false;
    const bool caught =
        sa.sa_flags & SA_SIGINFO ? sa.sa_sigaction != nullptr : sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
    return caught && (timed || !(sa.sa_flags & SA_RESTART));
}

// Whether a signal a send holds has a handler that would end an untimed
// sleep: looked up again only after a disposition changed.
bool can_end_send()
{
    const uint64_t gen = __atomic_load_n(&g_changes, __ATOMIC_ACQUIRE);
    const uint64_t seen = g_seen.load(std::memory_order_acquire);
    if (seen >> 1 == gen)
        return seen & 1;
    struct sigaction probe;
    if (!__atomic_load_n(&g_bound, __ATOMIC_RELAXED))
        sigaction(SIGUSR1, nullptr, &probe);
    sigset_t all;
    held_set(&all);
    bool any = !__atomic_load_n(&g_bound, __ATOMIC_RELAXED);
    for (int s = 1; s < NSIG && !any; ++s)
        any = sigismember(&all, s) == 1 && ends_sleep(s, false);
    g_seen.store(gen << 1 | uint64_t(any), std::memory_order_release);
    return any;
}
} // namespace

void signals_changed()
{
    __atomic_fetch_add(&g_changes, 1, __ATOMIC_ACQ_REL);
}

void SpinSignals::hold_for_spin()
{
    // Without a handler that could end the send a signal in the spin
    // changes nothing: the common send makes no system call for them.
    if (plat_spin_us() > 0 && can_end_send())
        hold();
}

void SpinSignals::hold()
{
    sigset_t all;
    held_set(&all);
    held_ = pthread_sigmask(SIG_BLOCK, &all, &old_) == 0;
    ++t_holds;
    slept_ = false;
}

bool SpinSignals::release()
{
    if (!held_)
        return false;
    held_ = false;
    bool ends = false;
    sigset_t pending;
    if (sigpending(&pending) == 0)
        for (int s = 1; s < NSIG && !ends; ++s)
            ends = sigismember(&pending, s) == 1 && sigismember(&old_, s) == 0 && ends_sleep(s, false);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    close_fd(sigfd_);
    sigfd_ = -1;
    return ends;
}

int SpinSignals::sleep(int fd, int64_t deadline)
{
    if (!slept_)
    {
        sigset_t all;
        held_set(&all);
        sigemptyset(&taken_);
        for (int s = 1; s < NSIG; ++s)
            if (sigismember(&all, s) == 1 && sigismember(&old_, s) == 0)
                sigaddset(&taken_, s);
        sigfd_ = signalfd(-1, &taken_, SFD_NONBLOCK | SFD_CLOEXEC);
        fd_track(sigfd_);
    }
    // Those that came are let in alone: one that comes meanwhile stays
    // held until the next look, so none is handled unseen.
    sigset_t pending, came;
    sigemptyset(&came);
    bool any = false, ends = false;
    if (sigpending(&pending) == 0)
        for (int s = 1; s < NSIG; ++s)
            if (sigismember(&pending, s) == 1 && sigismember(&taken_, s) == 1)
            {
                sigaddset(&came, s);
                any = true;
                ends = ends || ends_sleep(s, slept_ && deadline);
            }
    slept_ = true;
    if (any)
    {
        pthread_sigmask(SIG_UNBLOCK, &came, nullptr);
        pthread_sigmask(SIG_BLOCK, &came, nullptr);
        if (!ends)
            return 1;
        errno = EINTR;
        return -1;
    }
    const int sfd = sigfd_;
    pollfd p[2] = {{fd, POLLIN, 0}, {sfd, POLLIN, 0}};
    timespec ts;
    if (deadline)
        ts = ns_ts(ms_left(deadline));
    // Without a signalfd every handler that runs in the sleep ends it.
    const int r = ppoll(p, sfd >= 0 ? 2 : 1, deadline ? &ts : nullptr, sfd >= 0 ? nullptr : &old_);
    if (r == 0)
        return 0;
    if (r < 0 && errno == EINTR && sfd < 0)
        return -1;
    return 1;
}

} // namespace plat_k

using namespace plat_k;

extern "C"
{
    // Both run in a sanitizer's start too (through its own interposed
    // ones): uninstrumented, and calling only libc.
    __attribute__((visibility("default"), no_sanitize("thread"))) int sigaction(int sig, const struct sigaction* act,
                                                                                struct sigaction* old)
    {
        __atomic_store_n(&g_bound, true, __ATOMIC_RELAXED);
        const int r = __sigaction(sig, act, old);
        if (act && r == 0)
            __atomic_fetch_add(&g_changes, 1, __ATOMIC_ACQ_REL);
        return r;
    }

    // libc's signal: a handler that restarts calls, its signal blocked while it runs
    __attribute__((visibility("default"), no_sanitize("thread"))) sighandler_t signal(int sig, sighandler_t handler)
    {
        struct sigaction sa, old;
        __builtin_memset(&sa, 0, sizeof sa);
        sa.sa_handler = handler;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaddset(&sa.sa_mask, sig);
        __atomic_store_n(&g_bound, true, __ATOMIC_RELAXED);
        if (__sigaction(sig, &sa, &old) != 0)
            return SIG_ERR;
        __atomic_fetch_add(&g_changes, 1, __ATOMIC_ACQ_REL);
        return old.sa_handler;
    }

    uint64_t plat__signal_holds(void)
    {
        return t_holds;
    }
} // extern "C"
