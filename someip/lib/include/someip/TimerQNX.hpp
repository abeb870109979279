// The timer service of a dispatcher's watcher: any number of one-shot and
// cyclic software timers on one kernel timer, fired in the dispatching
// thread. The clock and the kernel timer are given at construction; without
// a kernel timer (tests) the owner calls exec when its clock moves.
#pragma once

#include <someip/Dispatcher.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

namespace SomeIP
{

// The one kernel timer of a watcher, programmed as a periodic wait.
class IKernelTimer
{
public:
    virtual ~IKernelTimer() = default;
    // A timer id (>= 0) or -1.
    virtual int create() = 0;
    // 0, or -1 with errno.
    virtual int arm(int id, unsigned int waitMs) = 0;
    virtual int destroy(int id) = 0;
};

class CTimerQNX : public CHandler, public std::enable_shared_from_this<CTimerQNX>
{
public:
    // clock: nanoseconds of a monotonic clock; kernel may be null.
    CTimerQNX(std::function<uint64_t()> clock, IKernelTimer* kernel);
    ~CTimerQNX() override;

    int initTimer(void* dispatchHandle);
    int addTimer(int userId, unsigned int intervalMs, std::weak_ptr<CHandler> handler, bool cyclic);
    int deleteTimer(unsigned int id);
    // One firing pass: the number of handlers called.
    int exec(int, int flags) override;
    int shutdownTimer(void* dispatchHandle);

    // The last programmed wait of the kernel timer, in ms.
    unsigned int lastWaitMs() const { return mLastWaitMs; }
    // The expiry of the first pending timer in ns of the clock, or 0.
    uint64_t nextExpiryNs() const;

    struct list_timer_struct
    {
        std::weak_ptr<CHandler> handler;
        int state = 0;
        uint32_t id = 0;
        int userId = 0;
        uint64_t expiry = 0;
        uint64_t period = 0;
    };

    static std::atomic<uint32_t> mContCounter;
    static const int kTimerMarker = 0x10000000;

private:
    uint64_t sinceStart() const;
    void initialTimer();
    void registerTimerStruct(list_timer_struct* t);
    void unregisterTimerStruct(uint32_t id);
    void resort();
    void rearm(uint64_t now);
    int deinitTimer();

    bool mInitialised = false;
    int mTimerId = -1;
    int mIdleMs = 1000;
    int mStartMs = 2000;
    std::function<uint64_t()> mClock;
    IKernelTimer* mKernel;
    uint64_t mStartNs;
    unsigned int mLastWaitMs = 0;
    // When the kernel timer expires next, in ns since the start.
    uint64_t mNextFireNs = 0;
    std::list<list_timer_struct*> mTimers;
};

// Wall-clock milliseconds, truncated to 32 bits.
uint32_t getcurrentmillis();
// A value in [min, max), or min when min >= max.
int random(int min, int max);

} // namespace SomeIP
