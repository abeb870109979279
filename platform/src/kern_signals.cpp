// The signals a send holds while it spins: whether any handler can end the
// send (a generation of the process's dispositions, kept by interposed
// sigaction and signal), holding them, and the sleep with them held.
#include "kern_internal.hpp"

#include <dlfcn.h>
#include <sys/signalfd.h>

// libc's own name, for a process where no next one is found
extern "C" int __sigaction(int, const struct sigaction*, struct sigaction*);

namespace plat_k
{
namespace
{
using SigactionFn = int (*)(int, const struct sigaction*, struct sigaction*);
using SignalFn = sighandler_t (*)(int, sighandler_t);

// The next definitions after ours (libc's, or a sanitizer's chain): ours
// only note that a disposition changed.
SigactionFn real_sigaction()
{
    static const SigactionFn f = []
    {
        auto g = reinterpret_cast<SigactionFn>(dlsym(RTLD_NEXT, "sigaction"));
        return g ? g : &__sigaction;
    }();
    return f;
}

// signal(2) as libc has it: a handler that restarts calls, blocked while it runs
sighandler_t bsd_signal_fallback(int sig, sighandler_t handler)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, sig);
    return real_sigaction()(sig, &sa, &old) == 0 ? old.sa_handler : SIG_ERR;
}

SignalFn real_signal()
{
    static const SignalFn f = []
    {
        auto g = reinterpret_cast<SignalFn>(dlsym(RTLD_NEXT, "signal"));
        return g ? g : &bsd_signal_fallback;
    }();
    return f;
}

// Bumped by every change of a disposition; g_seen holds the generation last
// looked at (shifted by one) and whether a handler that can end a send was
// there then. Starts apart, so the first send looks at what was set before
// this library was loaded.
std::atomic<uint64_t> g_changes{1};
std::atomic<uint64_t> g_seen{0};

thread_local uint64_t t_holds = 0;

// Whether the process's calls reach the interposed sigaction: not so where
// libc comes before this library in the lookup order, and then no change
// is seen and every spinning send holds.
std::atomic<bool> g_bound{false};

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
    if (real_sigaction()(s, nullptr, &sa) != 0)
        return false;
    const bool caught =
        sa.sa_flags & SA_SIGINFO ? sa.sa_sigaction != nullptr : sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
    return caught && (timed || !(sa.sa_flags & SA_RESTART));
}

// Whether a signal a send holds has a handler that would end an untimed
// sleep: looked up again only after a disposition changed.
bool can_end_send()
{
    const uint64_t gen = g_changes.load(std::memory_order_acquire);
    const uint64_t seen = g_seen.load(std::memory_order_acquire);
    if (seen >> 1 == gen)
        return seen & 1;
    struct sigaction probe;
    if (!g_bound.load(std::memory_order_relaxed))
        sigaction(SIGUSR1, nullptr, &probe);
    sigset_t all;
    held_set(&all);
    bool any = !g_bound.load(std::memory_order_relaxed);
    for (int s = 1; s < NSIG && !any; ++s)
        any = sigismember(&all, s) == 1 && ends_sleep(s, false);
    g_seen.store(gen << 1 | uint64_t(any), std::memory_order_release);
    return any;
}
} // namespace

void signals_changed()
{
    g_changes.fetch_add(1, std::memory_order_acq_rel);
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
    __attribute__((visibility("default"))) int sigaction(int sig, const struct sigaction* act, struct sigaction* old)
    {
        g_bound.store(true, std::memory_order_relaxed);
        const int r = real_sigaction()(sig, act, old);
        if (act && r == 0)
            signals_changed();
        return r;
    }

    __attribute__((visibility("default"))) sighandler_t signal(int sig, sighandler_t handler)
    {
        const sighandler_t r = real_signal()(sig, handler);
        if (r != SIG_ERR)
            signals_changed();
        return r;
    }

    uint64_t plat__signal_holds(void)
    {
        return t_holds;
    }
} // extern "C"
