/*
 * Runs one epoll set that holds the watched descriptors and two of its own: an eventfd that
 * onWakeup writes and a timerfd that the timer service arms through CTimerFd. doPoll takes a batch
 * of ready descriptors, drains the two internal ones itself and sends the rest to evalWatch, which
 * finds the watch by descriptor and dispatches it. The watch map and the timer service have
 * separate locks, because adds and removes can come from other threads than the polling one.
 */
#include "ZyPrivate.hpp"

#include "MonotonicClock.hpp"

#include <someip/Logger.hpp>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

namespace SomeIP
{

namespace
{

uint32_t epollEvents(int mask)
{
    uint32_t ev = EPOLLRDHUP;
    // Bits 0x0001 and 0x0004 both ask for input and 0x0002 asks for output, so a mask of 0x0006
    // waits for both.
    if (mask & 0x0005)
        ev |= EPOLLIN;
    if (mask & 0x0002)
        ev |= EPOLLOUT;
    return ev;
}

unsigned int readinessWord(uint32_t ev)
{
    unsigned int w = 0;
    if (ev & EPOLLIN)
        w |= OS_Specific::READY_DATA;
    if (ev & EPOLLOUT)
        w |= OS_Specific::READY_OUTPUT;
    // EPOLLHUP and EPOLLERR are reported by epoll even though epollEvents never asks for them.
    if (ev & (EPOLLHUP | EPOLLRDHUP))
        w |= OS_Specific::READY_HANGUP;
    if (ev & EPOLLERR)
        w |= OS_Specific::READY_ERROR;
    return w;
}

void addInternal(int ep, int fd)
{
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    const int rc = epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    assert(rc != -1 && "rc != -1");
    (void)rc;
}
} // namespace

int CDispatcher::CZyPrivate::CTimerFd::arm(int, unsigned int waitMs)
{
    itimerspec its{};
    // 2500 ms becomes 2 s and 500000000 ns, which keeps tv_nsec below one second as
    // timerfd_settime demands. A wait of 0 ms gives a zero it_value, which disarms the timer.
    its.it_value.tv_sec = waitMs / 1000;
    its.it_value.tv_nsec = static_cast<long>(waitMs % 1000) * 1000000L;
    its.it_interval = its.it_value;
    return timerfd_settime(mFd, 0, &its, nullptr);
}

// The initialisers depend on the declaration order in the class: mTimerFd must exist before
// mKernelTimer copies it, and mKernelTimer before mTimer gets its address.
CDispatcher::CZyPrivate::CZyPrivate()
    : mObserver(&CDispatcherInternalCounter::defaultInstance()), mEpoll(epoll_create1(EPOLL_CLOEXEC)),
      mWakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      mTimerFd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), mKernelTimer(mTimerFd),
      mTimer(monotonicNs, &mKernelTimer)
{
    assert(mEpoll != -1 && "mpDispatch");
    assert(mWakeFd != -1 && "mWakeupPulseCode != -1");
    assert(mTimerFd != -1 && "mConnID != -1");
    addInternal(mEpoll, mWakeFd);
    addInternal(mEpoll, mTimerFd);
    mTimer.initTimer(this);
}

CDispatcher::CZyPrivate::~CZyPrivate()
{
    // The timer service stops first, while the descriptor it arms is still open.
    mTimer.shutdownTimer(this);
    ::close(mTimerFd);
    ::close(mWakeFd);
    ::close(mEpoll);
    if (CLogger::mLogLevel >= 3)
        logDebug() << "CDispatcher::CZyPrivate::dtor  " << CLogger::_ENDLOG;
}

int CDispatcher::CZyPrivate::onAddWatch(const SWatch& w)
{
    int rc;
    {
        TLockGuard<CRecursiveMutex> g(mWatchLock);
        // Must be read before the assignment below, which inserts the key. A second add for the
        // same descriptor replaces its watch and needs EPOLL_CTL_MOD, since EPOLL_CTL_ADD would
        // fail with EEXIST.
        const bool known = mWatches.count(w.mFd) != 0;
        mWatches[w.mFd] = w;
        epoll_event ev{};
        ev.events = epollEvents(w.mEvents);
        ev.data.fd = w.mFd;
        rc = epoll_ctl(mEpoll, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, w.mFd, &ev);
    }
    mObserver->addWatch();
    if (rc != 0)
        logError() << "CDispatcher::CZyPrivate::onAddWatch: select_attach failed:  " << strerror(errno)
                   << CLogger::_ENDLOG;
    return rc;
}

int CDispatcher::CZyPrivate::onRemoveWatch(int fd)
{
    TLockGuard<CRecursiveMutex> g(mWatchLock);
    auto it = mWatches.find(fd);
    if (it == mWatches.end())
        return -1;
    mWatches.erase(it);
    epoll_ctl(mEpoll, EPOLL_CTL_DEL, fd, nullptr);
    mObserver->removeWatch();
    return 0;
}

int CDispatcher::CZyPrivate::onAddTimeout(const STimeout& t)
{
    mObserver->addTimer();
    TLockGuard<CRecursiveMutex> g(mTimerLock);
    return mTimer.addTimer(static_cast<int>(t.mInternalId), t.mIntervalMs, t.mHandler, t.mCyclic);
}

int CDispatcher::CZyPrivate::onRemoveTimeout(int timerId)
{
    mObserver->removeTimer();
    TLockGuard<CRecursiveMutex> g(mTimerLock);
    return mTimer.deleteTimer(static_cast<unsigned int>(timerId));
}

void CDispatcher::CZyPrivate::onWakeup()
{
    // The eventfd sums what is written, so three wake-ups before the next poll end as one event
    // and one read.
    const uint64_t one = 1;
    ssize_t n = ::write(mWakeFd, &one, sizeof one);
    (void)n;
}

uint64_t CDispatcher::CZyPrivate::nowMs()
{
    return monotonicNs() / 1000000ull;
}

int CDispatcher::CZyPrivate::doPoll(int timeoutMs)
{
    epoll_event events[16];
    const int n = epoll_wait(mEpoll, events, 16, timeoutMs);
    if (n < 0)
    {
        // A wait cut short by a signal counts as a normal round with nothing ready.
        if (errno == EINTR)
            return 1;
        // Logging may change errno, so the value from epoll_wait is put back for the caller.
        const int keep = errno;
        logError() << "CDispatcher::CZyPrivate::doPoll: dispatch_block returned NULL:  " << strerror(errno)
                   << CLogger::_ENDLOG;
        errno = keep;
        return 0;
    }
    for (int i = 0; i < n; ++i)
    {
        const int fd = events[i].data.fd;
        uint64_t count;
        if (fd == mWakeFd)
        {
            // The read resets the counter; without it the level-triggered set would report the
            // descriptor again at once.
            ssize_t r = ::read(mWakeFd, &count, sizeof count);
            (void)r;
            mObserver->wakeup();
        }
        else if (fd == mTimerFd)
        {
            ssize_t r = ::read(mTimerFd, &count, sizeof count);
            (void)r;
            TLockGuard<CRecursiveMutex> g(mTimerLock);
            mTimer.exec(1, 0);
        }
        else
            evalWatch(fd, readinessWord(events[i].events));
    }
    return 1;
}

int CDispatcher::CZyPrivate::evalWatch(int fd, unsigned int flags)
{
    SWatch copy;
    {
        // The watch is copied so that its handler runs without the lock. A watch removed by an
        // earlier handler of the same batch is no longer found, and its event is dropped.
        TLockGuard<CRecursiveMutex> g(mWatchLock);
        auto it = mWatches.find(fd);
        if (it == mWatches.end())
            return 0;
        copy = it->second;
    }
    if (copy.mDispatcher)
        CDispatcher::SWatchDispatch(copy, flags);
    return 0;
}

} // namespace SomeIP
