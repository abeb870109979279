#ifndef RUNTIME_ZYSPINSEAT_HPP
#define RUNTIME_ZYSPINSEAT_HPP

// The CPU on which a framework thread spins for its next event, for the
// threads that hand it one. A spinner gives its CPU up only every few
// microseconds, so a waiter whose waker runs on the same CPU would notice
// the event that much later: the waker gives the CPU up instead, as soon as
// it waits itself (events it sends meanwhile still go out in one go).
#include <plat/neutrino.h>

#include <cstdint>

class CZySpinSeat
{
public:
    CZySpinSeat() : mCpu(0) {}

    // The waiter: before its spin and on each of its tries (it may move).
    // Written only when it moves.
    void take() { plat_spin_mark(&mCpu); }
    // The waiter sleeps: a wake finds it a CPU. A waiter that got its
    // event keeps the seat, so a hand-off writes nothing the waker reads.
    void leave() { __atomic_store_n(&mCpu, 0, __ATOMIC_RELAXED); }
    // The waker, after its signal: a waiter spinning on the calling
    // thread's CPU gets the CPU at the caller's next wait.
    void signalled() const;

    // Before each wait of a thread that hands events on: yields once if
    // it signalled a waiter on its own CPU since its last wait.
    static void handOver();

    CZySpinSeat(CZySpinSeat const&) = delete;
    CZySpinSeat& operator=(CZySpinSeat const&) = delete;

private:
    // On a cache line of its own: the waker reads it after each signal, and
    // it must not bring the waiter's own state over with it.
    char mBefore[60];
    std::int32_t mCpu; // CPU + 1 as plat_spin_mark writes it; 0: none
    char mAfter[60];
};

#endif
