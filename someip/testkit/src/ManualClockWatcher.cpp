/*
 * Stores what the dispatcher registers and lets nothing fire until the test asks for it. Timeouts
 * go to the timer, which reads the manual clock through a callback; watches go to a map that
 * pump() turns into a poll set. advance() does not look at descriptors and pump() does not move
 * the clock, so a test that needs both must call both.
 */
#include <someip/test/ManualClockWatcher.hpp>

#include <poll.h>
#include <vector>

namespace SomeIP
{
namespace test
{

// The clock starts at one second, so nowMs() first gives 1000, and stays clear of 0, which
// advance() takes as "no timer pending".
ManualClockWatcher::ManualClockWatcher(CDispatcher& d)
    : mDisp(d), mNowNs(1000000000ull), mTimer([this] { return mNowNs; }, nullptr)
{
    mTimer.initTimer(this);
}

ManualClockWatcher::~ManualClockWatcher() = default;

int ManualClockWatcher::onAddWatch(const SWatch& w)
{
    mWatches[w.mFd] = w;
    // Watching the same descriptor again gives it a new stamp, which is how pump() tells a reused
    // number from the one it polled.
    mWatchedAt[w.mFd] = ++mWatchCount;
    return 0;
}

int ManualClockWatcher::onRemoveWatch(int fd)
{
    return mWatches.erase(fd) ? 0 : -1;
}

int ManualClockWatcher::onAddTimeout(const STimeout& t)
{
    return mTimer.addTimer(static_cast<int>(t.mInternalId), t.mIntervalMs, t.mHandler, t.mCyclic);
}

int ManualClockWatcher::onRemoveTimeout(int timerId)
{
    return mTimer.deleteTimer(static_cast<unsigned int>(timerId));
}

int ManualClockWatcher::advance(unsigned int ms)
{
    // A tick is at least 1 ms: nothing is due within the current instant.
    if (ms == 0)
        return 0;
    // With the clock at 1000 ms and a cyclic 100 ms timer just added, advance(250) stops at 1100
    // and 1200, then settles at 1250.
    const uint64_t target = mNowNs + ms * 1000000ull;
    int calls = 0;
    for (;;)
    {
        const uint64_t next = mTimer.nextExpiryNs();
        if (next == 0 || next > target)
            break;
        // An expiry already behind the clock is run without turning time back.
        if (next > mNowNs)
            mNowNs = next;
        calls += mTimer.exec(1, 0);
    }
    mNowNs = target;
    return calls;
}

int ManualClockWatcher::pump()
{
    std::vector<pollfd> fds;
    const std::map<int, uint64_t> watchedAt = mWatchedAt;
    for (const auto& w : mWatches)
    {
        short ev = 0;
        if (w.second.mEvents & 0x0005)
            ev |= POLLIN;
        if (w.second.mEvents & 0x0002)
            ev |= POLLOUT;
        fds.push_back(pollfd{w.first, ev, 0});
    }
    int calls = 0;
    if (!fds.empty() && ::poll(fds.data(), fds.size(), 0) > 0)
        for (const auto& p : fds)
        {
            if (!p.revents)
                continue;
            unsigned int word = 0;
            if (p.revents & POLLIN)
                word |= OS_Specific::READY_DATA;
            if (p.revents & POLLOUT)
                word |= OS_Specific::READY_OUTPUT;
            if (p.revents & (POLLHUP | POLLRDHUP))
                word |= OS_Specific::READY_HANGUP;
            if (p.revents & POLLERR)
                word |= OS_Specific::READY_ERROR;
            // A handler may have removed this or another watch.
            auto it = mWatches.find(p.fd);
            if (it == mWatches.end() || mWatchedAt[p.fd] != watchedAt.at(p.fd))
                continue;
            // A copy, because the handler may remove its own watch and so erase the map entry
            // while it is still running.
            SWatch copy = it->second;
            CDispatcher::SWatchDispatch(copy, word);
            ++calls;
        }
    while (mDisp.singleDispatch() != 0)
    {
    }
    return calls;
}

} // namespace test
} // namespace SomeIP
