#include <capi_runtime/MainLoop.hpp>
#include <capi_runtime/Types.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace CommonAPI
{
MainLoopContext::MainLoopContext(std::string name)
    : mName(std::move(name)), mWakeupFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

MainLoopContext::~MainLoopContext()
{
    if (mWakeupFd >= 0)
        close(mWakeupFd);
}

template <class T> void MainLoopContext::add(tList<T>& list, T* item, DispatchPriority priority)
{
    if (item == nullptr || contains(list, item))
        return;
    // Kept by priority, in the order of registration within one.
    auto const at = std::upper_bound(list.begin(), list.end(), priority,
                                     [](DispatchPriority p, std::pair<DispatchPriority, T*> const& e)
                                     { return static_cast<int>(p) < static_cast<int>(e.first); });
    list.insert(at, std::make_pair(priority, item));
}

template <class T> void MainLoopContext::drop(tList<T>& list, T* item)
{
    list.erase(std::remove_if(list.begin(), list.end(),
                              [item](std::pair<DispatchPriority, T*> const& e) { return e.second == item; }),
               list.end());
}

template <class T> std::vector<T*> MainLoopContext::items(tList<T> const& list)
{
    std::vector<T*> out;
    out.reserve(list.size());
    for (auto const& e : list)
        out.push_back(e.second);
    return out;
}

template <class T> bool MainLoopContext::contains(tList<T> const& list, T* item)
{
    return std::any_of(list.begin(), list.end(),
                       [item](std::pair<DispatchPriority, T*> const& e) { return e.second == item; });
}

template <class T> void MainLoopContext::enter(tList<T>& list, T* item, DispatchPriority priority)
{
    {
        std::lock_guard<std::mutex> guard(mMutex);
        add(list, item, priority);
    }
    // A loop waiting in poll takes the new source into its next round.
    wakeup();
}

template <class T> void MainLoopContext::leave(tList<T>& list, T* item)
{
    std::lock_guard<std::mutex> guard(mMutex);
    drop(list, item);
}

void MainLoopContext::registerDispatchSource(DispatchSource* source, DispatchPriority priority)
{
    enter(mSources, source, priority);
}

void MainLoopContext::deregisterDispatchSource(DispatchSource* source)
{
    leave(mSources, source);
}

void MainLoopContext::registerWatch(Watch* watch, DispatchPriority priority)
{
    enter(mWatches, watch, priority);
}

void MainLoopContext::deregisterWatch(Watch* watch)
{
    leave(mWatches, watch);
}

void MainLoopContext::registerTimeoutSource(Timeout* timeout, DispatchPriority priority)
{
    enter(mTimeouts, timeout, priority);
}

void MainLoopContext::deregisterTimeoutSource(Timeout* timeout)
{
    leave(mTimeouts, timeout);
}

void MainLoopContext::wakeup()
{
    std::uint64_t const one = 1u;
    if (mWakeupFd >= 0)
    {
        ssize_t const written = write(mWakeupFd, &one, sizeof one);
        (void)written; // a full counter wakes the loop as well
    }
}

void MainLoopContext::clearWakeup()
{
    std::uint64_t value = 0u;
    if (mWakeupFd >= 0)
    {
        ssize_t const got = read(mWakeupFd, &value, sizeof value);
        (void)got; // nothing to read: nothing to clear
    }
}

std::vector<DispatchSource*> MainLoopContext::getDispatchSources() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return items(mSources);
}

std::vector<Watch*> MainLoopContext::getWatches() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return items(mWatches);
}

std::vector<Timeout*> MainLoopContext::getTimeouts() const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return items(mTimeouts);
}

bool MainLoopContext::isRegistered(DispatchSource* source) const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return contains(mSources, source);
}

bool MainLoopContext::isRegistered(Watch* watch) const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return contains(mWatches, watch);
}

bool MainLoopContext::isRegistered(Timeout* timeout) const
{
    std::lock_guard<std::mutex> guard(mMutex);
    return contains(mTimeouts, timeout);
}

MainLoop::MainLoop(std::shared_ptr<MainLoopContext> context) : mContext(std::move(context)), mRunning(true) {}

void MainLoop::runOnce(std::int64_t timeoutMs)
{
    std::int64_t wait = timeoutMs;
    auto lower = [&wait](std::int64_t t)
    {
        if (t >= 0 && (wait < 0 || t < wait))
            wait = t;
    };
    std::int64_t const now = getCurrentTimeInMs();
    for (Timeout* t : mContext->getTimeouts())
        lower(std::max<std::int64_t>(t->getReadyTime() - now, 0));
    for (DispatchSource* s : mContext->getDispatchSources())
    {
        std::int64_t t = -1;
        if (s->prepare(t))
            wait = 0;
        else
            lower(t);
    }
    std::vector<Watch*> const watches = mContext->getWatches();
    std::vector<pollfd> fds;
    fds.push_back(pollfd{mContext->getWakeupFd(), POLLIN, 0});
    for (Watch* w : watches)
    {
        pollfd p = w->getAssociatedFileDescriptor();
        p.revents = 0;
        fds.push_back(p);
    }
    int const waitMs = wait < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(wait, 60000));
    int r = poll(fds.data(), fds.size(), waitMs);
    if (r < 0 && errno != EINTR)
        return;
    if (fds[0].revents != 0)
        mContext->clearWakeup();
    // A source may go while another is dispatched: each is checked first.
    for (std::size_t i = 0; i < watches.size(); ++i)
    {
        if (fds[i + 1].revents != 0 && mContext->isRegistered(watches[i]))
            watches[i]->dispatch(static_cast<unsigned>(fds[i + 1].revents));
    }
    std::int64_t const after = getCurrentTimeInMs();
    for (Timeout* t : mContext->getTimeouts())
    {
        if (mContext->isRegistered(t) && t->getReadyTime() <= after)
            t->dispatch();
    }
    for (DispatchSource* s : mContext->getDispatchSources())
    {
        if (!mContext->isRegistered(s) || !s->check())
            continue;
        while (s->dispatch() && mContext->isRegistered(s))
        {
        }
    }
}

void MainLoop::run()
{
    while (mRunning)
        runOnce(-1);
}

void MainLoop::stop()
{
    mRunning = false;
    mContext->wakeup();
}
} // namespace CommonAPI
