// A watcher for tests: its timers run on a manual clock that advance()
// moves, and pump() polls its descriptors without waiting. Installed with
// CDispatcher::setWatcher; the test's thread is the dispatching one.
#pragma once

#include <someip/Dispatcher.hpp>
#include <someip/TimerQNX.hpp>

#include <cstdint>
#include <map>

namespace SomeIP
{
namespace test
{

class ManualClockWatcher : public IWatcher
{
public:
    explicit ManualClockWatcher(CDispatcher& d);
    ~ManualClockWatcher() override;

    int onAddWatch(const SWatch& w) override;
    int onRemoveWatch(int fd) override;
    int onAddTimeout(const STimeout& t) override;
    int onRemoveTimeout(int timerId) override;
    void onWakeup() override {}
    uint64_t nowMs() override { return mNowNs / 1000000ull; }

    // Moves the clock by ms, firing every timer due on the way at its own
    // expiry, in order. The number of handlers called.
    int advance(unsigned int ms);
    // Calls the handlers of ready descriptors once, then drains the
    // dispatchable through singleDispatch. The number of handlers called.
    int pump();

    CTimerQNX& timer() { return mTimer; }

private:
    CDispatcher& mDisp;
    uint64_t mNowNs;
    std::map<int, SWatch> mWatches;
    // When each descriptor was last watched: a pump skips a descriptor
    // closed and reused by a handler since its poll.
    std::map<int, uint64_t> mWatchedAt;
    uint64_t mWatchCount = 0;
    CTimerQNX mTimer;
};

} // namespace test
} // namespace SomeIP
