// The built-in watcher: epoll (level-triggered) for the descriptors, an
// eventfd for wake-ups and one timerfd for the timer service, in a wait
// bounded by 3 s.
#pragma once

#include <someip/Dispatcher.hpp>
#include <someip/TimerQNX.hpp>

#include <atomic>
#include <map>

namespace SomeIP
{

class CDispatcher::CZyPrivate : public IWatcher
{
public:
    static const int kBlockMs = 3000;

    CZyPrivate();
    ~CZyPrivate() override;

    int onAddWatch(const SWatch& w) override;
    int onRemoveWatch(int fd) override;
    int onAddTimeout(const STimeout& t) override;
    int onRemoveTimeout(int timerId) override;
    void onWakeup() override;
    uint64_t nowMs() override;

    // Waits up to timeoutMs and handles what became ready; 1, or 0 when the wait failed.
    int doPoll(int timeoutMs);
    int evalWatch(int fd, unsigned int flags);

    // Set by a stop from any thread while no loop runs.
    std::atomic<bool> mStop{false};
    CDispatcherInternalCounter* mObserver;

private:
    class CTimerFd : public IKernelTimer
    {
    public:
        explicit CTimerFd(int fd) : mFd(fd) {}
        int create() override { return mFd; }
        int arm(int id, unsigned int waitMs) override;
        int destroy(int) override { return 0; }

    private:
        int mFd;
    };

    int mEpoll;
    int mWakeFd;
    int mTimerFd;
    std::map<int, SWatch> mWatches;
    CRecursiveMutex mWatchLock;
    // Timer calls may come from any thread while no dispatchable is registered.
    CRecursiveMutex mTimerLock;
    CTimerFd mKernelTimer;
    CTimerQNX mTimer;
};

} // namespace SomeIP
