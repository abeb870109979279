#ifndef RUNTIME_ZYABORTTIMER_HPP
#define RUNTIME_ZYABORTTIMER_HPP

// Ends a process whose shutdown hangs: a one-shot monotonic timer whose
// expiry raises SIGABRT.
#include <ctime>

class CZyAbortTimer
{
public:
    CZyAbortTimer();
    ~CZyAbortTimer();

    // Arms the timer once; a timer that cannot be created or armed ends the
    // process at once.
    void start(int milliseconds);
    bool isCreated() const { return mCreated; }

private:
    CZyAbortTimer(CZyAbortTimer const&) = delete;
    CZyAbortTimer& operator=(CZyAbortTimer const&) = delete;
    bool create();

    timer_t mTimer;
    bool mCreated;
};

#endif
