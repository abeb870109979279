// The spin rule: how long a waiter spins before it sleeps, the fading, the
// yield every 5 us, the hand-over of a CPU, and its test counters.
#include "kern_internal.hpp"

#include <sys/eventfd.h>

namespace plat_k
{
namespace
{
std::atomic<int> g_spin_us{-1};

// Microseconds to spin before a futex sleep: PLAT_SPIN_US, else the constant
// when the process may run on two CPUs or more, else 0: on two, the chain of
// a request has its one running thread on one CPU and the next waiter
// spinning on the other, where a sleep would cost a wake on a halted CPU at
// every hop.
int spin_us()
{
    int v = g_spin_us.load(std::memory_order_relaxed);
    if (v >= 0)
        return v;
    const char* e = getenv("PLAT_SPIN_US");
    if (e && *e)
        v = int(std::min<long>(std::max<long>(strtol(e, nullptr, 10), 0), kSpinMaxUs));
    else
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        v = sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 2 ? kSpinUs : 0;
    }
    g_spin_us.store(v, std::memory_order_relaxed);
    return v;
}

// The top bit of a spinner's tries says whether its current wait spins.
constexpr uint32_t kSpunMark = 1u << 31;

// How long a wait of s spins once it does. Waits that regularly outlast the
// base spin (a request's whole chain behind it) are spun through too, up to
// the longest a spin can catch: a sleep there costs a wake on a halted CPU.
// A try asks only whether the base spin catches the events again.
int64_t spin_length(const plat_spinner_t& s, int64_t base)
{
    if (s.misses >= kSpinStop)
        return base;
    const int64_t reach = int64_t(s.reach_ns) + s.reach_ns / 4;
    return std::max(base, std::min(reach, kSpinReachNs));
}

// The calling thread's waits that spun, and that did not because their waker ran on its CPU.
thread_local uint64_t t_spins = 0;
thread_local uint64_t t_spins_held = 0;

} // namespace

WakeFd::~WakeFd()
{
    if (gen == g_generation.load())
        close_fd(fd);
}

bool WakeFd::open()
{
    if (fd < 0 && (fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) >= 0)
    {
        fd_track(fd);
        gen = g_generation.load();
    }
    return fd >= 0;
}

bool wake_drain(int fd)
{
    char b[8];
    for (;;)
    {
        const ssize_t n = read(fd, b, sizeof b);
        if (n == 0)
            return false;
        if (n < 0 && errno != EINTR)
            return true;
    }
}
} // namespace plat_k

using namespace plat_k;

extern "C"
{

    int plat_spin_us(void)
    {
        return spin_us();
    }

    int64_t plat_spin_begin(plat_spinner_t* s)
    {
        const int us = spin_us();
        const int64_t now = now_ns();
        s->start_ns = now;
        s->probes &= ~kSpunMark;
        if (us <= 0)
            return 0;
        const int64_t base = int64_t(us) * 1000;
        const bool trying = s->misses >= kSpinStop;
        if (trying)
        {
            const uint32_t period = uint32_t(now / (base * kSpinPeriod));
            if (period != s->period)
            {
                s->period = period;
                s->probes = kSpinProbes;
            }
            if (s->probes == 0)
                return 0;
            --s->probes;
        }
        ++t_spins;
        s->probes |= kSpunMark;
        return now + spin_length(*s, base);
    }

    void plat_spin_end(plat_spinner_t* s)
    {
        const int us = spin_us();
        if (us <= 0)
            return;
        const int64_t now = now_ns();
        const bool spinning = s->misses < kSpinStop;
        const int64_t wait = now - s->start_ns;
        const int64_t base = int64_t(us) * 1000;
        // what it spun, by the state it began with; a wait that did not spin
        // tells only that a spin would have caught it: one slept through
        // within a spin brings the spin back
        const int64_t spun = s->probes & kSpunMark ? spin_length(*s, base) : 0;
        s->probes &= ~kSpunMark;
        s->reach_ns -= s->reach_ns / 16;
        if (wait > int64_t(s->reach_ns) && wait <= std::min(base * kSpinLong, kSpinReachNs))
            s->reach_ns = uint32_t(wait);
        if (wait <= (spun ? spun : base) + kSpinCaughtNs)
            s->misses -= s->misses / 4;
        else if (spun)
            s->misses += (1024 - s->misses + 3) / 4;
        if (spinning && s->misses >= kSpinStop)
        {
            // the tries begin with the next period
            s->period = uint32_t(now / (base * kSpinPeriod));
            s->probes = 0;
        }
    }

    void plat_spin_mark(int32_t* place)
    {
        // Written only when it moves: the place often shares its cache line
        // with the word a spinning waiter reads.
        const int32_t cpu = sched_getcpu() + 1;
        if (__atomic_load_n(place, __ATOMIC_RELAXED) != cpu)
            __atomic_store_n(place, cpu, __ATOMIC_RELAXED);
    }

    int64_t plat_spin_begin_near(plat_spinner_t* s, const int32_t* place)
    {
        const int32_t waker = __atomic_load_n(place, __ATOMIC_RELAXED);
        if (waker > 0 && waker == sched_getcpu() + 1 && spin_us() > 0)
        {
            s->start_ns = now_ns();
            s->probes &= ~kSpunMark;
            ++t_spins_held;
            return 0;
        }
        return plat_spin_begin(s);
    }

    int plat_spin_until(int64_t end, int (*done)(void*), void* arg)
    {
        if (end == 0)
            return 0;
        int64_t yield_at = 0;
        for (;;)
        {
            if (done(arg))
                return 1;
            if (!spin_step(end, yield_at))
                return 0;
        }
    }

    void plat__spin_counts(uint64_t* spun, uint64_t* held)
    {
        *spun = t_spins;
        *held = t_spins_held;
    }

    int plat__spin_us(int us)
    {
        const int before = spin_us();
        g_spin_us.store(us < 0 ? -1 : std::min(us, kSpinMaxUs));
        return before;
    }
} // extern "C"
