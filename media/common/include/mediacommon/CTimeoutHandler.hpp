// A time budget for one work step, and kernel time-outs that bound the
// calling thread's next blocking call (open, read, write, devctl of a
// served path): arm (isAllowed or armTimeout), call, clearTimeout. An
// armed time-out makes that call fail with ETIMEDOUT. One per thread.
#pragma once

#include <cstdint>

class CTimeoutHandler
{
public:
    // Nanoseconds of a monotonic clock.
    using tClock = std::uint64_t (*)();

    CTimeoutHandler();
    // A budget on another clock (the tests' settable one).
    explicit CTimeoutHandler(tClock clock);
    ~CTimeoutHandler();

    static std::uint64_t monotonicNs();
    // The kernel time-out of the calling thread's next send or reply; -1
    // with errno.
    static int armKernelTimeout(std::uint64_t ns);

    void start(std::uint32_t ms);
    std::uint32_t elapsedMs() const;
    // 0 when nothing is left.
    std::uint32_t remainingMs() const;
    // True when a budget runs and elapsed + ms stays below it; then a
    // kernel time-out of ms is armed for the next blocking call.
    bool isAllowed(std::uint32_t ms);
    // Arms the kernel time-out without asking the budget.
    void armTimeout(std::uint32_t ms);
    // Cancels an armed kernel time-out; errno is kept.
    void clearTimeout();
    // Forgets the budget and clears the time-out.
    void reset();

protected:
    std::uint64_t budgetNs() const { return mBudgetNs; }
    std::uint64_t startNs() const { return mStartNs; }
    std::uint64_t nowNs() const { return mClock(); }

private:
    CTimeoutHandler(CTimeoutHandler const&) = delete;
    CTimeoutHandler& operator=(CTimeoutHandler const&) = delete;

    tClock mClock;
    std::uint64_t mBudgetNs;
    std::uint64_t mStartNs; // 0: no budget started
};
