#include <someip/Dispatcher.hpp>
#include <someip/Logger.hpp>
#include <someip/Semaphore.hpp>

#include "MonotonicClock.hpp"
#include "ZyPrivate.hpp"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace SomeIP
{

namespace
{
const unsigned int kReplyTimeoutMs = 2000;

} // namespace

// The completion of one waiting event; shared, so a reply that comes after
// its waiter gave up touches only that waiter's completion.
struct InternalCompletion
{
    CSemaphore mDone;
};

void SWatchInit(SWatch& w, int fd, short events)
{
    w.mFd = fd;
    w.mEvents = events;
    w.mDispatcher = nullptr;
}

void SWatchInit(SWatch& w, int fd, short events, std::weak_ptr<CHandler> handler, CDispatcher& d)
{
    w.mFd = fd;
    w.mEvents = events;
    w.mHandler = std::move(handler);
    w.mDispatcher = &d;
}

void STimeoutInit(STimeout& t, int intervalMs, bool cyclic, std::weak_ptr<CHandler> handler, CDispatcher& d)
{
    t.mInternalId = d.createInternalTimerId();
    t.mIntervalMs = static_cast<uint32_t>(intervalMs);
    t.mCyclic = cyclic;
    t.mHandler = std::move(handler);
    t.mDispatcher = &d;
}

uint64_t IWatcher::nowMs()
{
    return monotonicNs() / 1000000ull;
}

void Dispatchable::registerDispatcherToThis(CDispatcher& d)
{
    d.mDispatchable.store(this);
}

void Dispatchable::unregisterDispatcherFromThis(CDispatcher& d)
{
    Dispatchable* self = this;
    d.mDispatchable.compare_exchange_strong(self, nullptr);
}

CDispatcherInternalCounter& CDispatcherInternalCounter::defaultInstance()
{
    static CDispatcherInternalCounter c;
    return c;
}

class CDispatcher::CInternalHandler : public CHandler
{
public:
    explicit CInternalHandler(CDispatcher& d) : mDisp(d) {}

    int exec(int fd, int flags) override
    {
        if (!OS_Specific::isDataAvailable(flags))
            return 0;
        assert(fd == mDisp.mPipeFDs[0]);
        (void)fd;
        if (!pop_and_evaluate_queue())
        {
            // Readable with nothing queued: a stray wake, taken out so that
            // the level-triggered watch stops reporting it.
            TLockGuard<CRecursiveMutex> g(mDisp.mLoopLock);
            if (mDisp.mPosted.empty())
                mDisp.readWake();
        }
        return 0;
    }

    bool pop_and_evaluate_queue()
    {
        InternalEvent* e = mDisp.takePosted();
        if (!e)
            return false;
        mDisp.evaluateQueuedEvent(*e);
        delete e;
        return true;
    }

    CDispatcher& mDisp;
};

CDispatcher::CDispatcher(int) : mInternalHandler(std::make_shared<CInternalHandler>(*this))
{
    createInternalPipe();
    // Set up here, before any other thread can add to it.
    initRun();
}

CDispatcher::~CDispatcher()
{
    if (mWatcher)
        mWatcher->onRemoveWatch(mPipeFDs[0]);
    mWatcher = nullptr;
    delete d;
    d = nullptr;
    // Events still queued are never handled; free them.
    for (InternalEvent* e : mPosted)
        delete e;
    mPosted.clear();
    destroyInternalPipe();
}

void CDispatcher::createInternalPipe()
{
    mPipeFDs[0] = mPipeFDs[1] = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
    {
        logError() << "CDispatcher::CDispatcher: While doing socketpair(): " << strerror(errno) << CLogger::_ENDLOG;
        return;
    }
    // The write end too: a full pipe already holds a pending wake.
    for (const int fd : fds)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    mPipeFDs[0] = fds[0];
    mPipeFDs[1] = fds[1];
}

void CDispatcher::destroyInternalPipe()
{
    for (int& fd : mPipeFDs)
    {
        if (fd >= 0)
            while (::close(fd) != 0 && errno == EINTR)
            {
            }
        fd = -1;
    }
}

void CDispatcher::initRun()
{
    if (mWatcher)
        return;
    if (!d)
        d = new CZyPrivate();
    mWatcher = d;
    wakeup();
    SWatch w;
    SWatchInit(w, mPipeFDs[0], WATCH_READ, mInternalHandler, *this);
    mWatcher->onAddWatch(w);
}

void CDispatcher::setWatcher(IWatcher* w)
{
    if (d && mWatcher == d)
    {
        // The built-in watcher made by the constructor gives way.
        d->onRemoveWatch(mPipeFDs[0]);
        delete d;
        d = nullptr;
        mWatcher = nullptr;
    }
    assert(!d);
    if (w)
    {
        SWatch pw;
        SWatchInit(pw, mPipeFDs[0], WATCH_READ, mInternalHandler, *this);
        w->onAddWatch(pw);
    }
    else if (mWatcher)
        mWatcher->onRemoveWatch(mPipeFDs[0]);
    mWatcher = w;
}

void CDispatcher::setInternalCounter(CDispatcherInternalCounter& c)
{
    initRun();
    if (d)
        d->mObserver = &c;
}

void CDispatcher::run()
{
    initRun();
    if (!d)
        return;
    // The stop flag is not cleared here: a stop made before this thread got
    // here ends this run at once (postRun clears it for the next one).
    becomeLoopThread();
    while (!d->mStop)
        step();
    postRun();
}

void CDispatcher::becomeLoopThread()
{
    const pthread_t self = currentThreadId();
    if (pthread_equal(mThreadId.load(), self))
        return;
    // Posters decide under this lock whether a loop takes their events.
    TLockGuard<CRecursiveMutex> g(mLoopLock);
    mThreadId = self;
}

void CDispatcher::postRun()
{
    // The loop has ended: from now on callers apply their changes
    // themselves; what was posted before is applied here. A stop posted to
    // this run ends with it; one made from now on is for the next run.
    TLockGuard<CRecursiveMutex> g(mLoopLock);
    mThreadId = 0;
    drainInternalEvents();
    d->mStop = false;
}

void CDispatcher::step()
{
    if (!d)
        return;
    becomeLoopThread();
    // Work the dispatchable queued for itself runs in the next step, without
    // waiting for an unrelated event.
    d->doPoll(haveDataToDispatch() ? 0 : CZyPrivate::kBlockMs);
    while (!d->mStop && singleNoTimeoutDispatch() != 0)
    {
    }
}

int CDispatcher::singleNoTimeoutDispatch()
{
    Dispatchable* x = mDispatchable.load();
    return x ? x->singleDispatch() : 0;
}

bool CDispatcher::haveDataToDispatch()
{
    Dispatchable* x = mDispatchable.load();
    return x ? x->isReadyToDispatch() : false;
}

int CDispatcher::singleDispatch()
{
    if (!mInSequence)
    {
        mInSequence = true;
        mSequenceStartNs = mLastDispatchNs = monotonicNs();
    }
    const int r = singleNoTimeoutDispatch();
    const uint64_t now = monotonicNs();
    if (now - mLastDispatchNs > 50000000ull)
        logWarning() << "CDispatcher::CZyPrivate::single dispatch elapsed : "
                     << static_cast<unsigned long>((now - mLastDispatchNs) / 1000000ull) << CLogger::_ENDLOG;
    if (r == 0)
    {
        mInSequence = false;
        return 0;
    }
    mLastDispatchNs = now;
    if (now - mSequenceStartNs > 20000000000ull)
    {
        logWarning() << "CDispatcher::CZyPrivate::dispatch elapsed : "
                     << static_cast<unsigned long>((now - mSequenceStartNs) / 1000000ull) << CLogger::_ENDLOG;
        wakeup();
        mInSequence = false;
        return 0;
    }
    return r;
}

void CDispatcher::stop()
{
    assert(d);
    // Only the running thread stops directly: a flag set by another thread
    // would wait for the blocking wait's time-out to be seen.
    if (pthread_equal(mThreadId.load(), currentThreadId()))
    {
        internalStop();
        return;
    }
    // Decided under the loop's lock: a run that starts or ends meanwhile
    // either finds the flag set or takes the posted stop in its last drain.
    TLockGuard<CRecursiveMutex> g(mLoopLock);
    if (mThreadId.load() == 0)
    {
        internalStop();
        return;
    }
    auto* e = new InternalEvent;
    e->mType = InternalEventType_STOP;
    sendInternalEvent(e);
}

void CDispatcher::internalStop()
{
    if (!d)
        return;
    // The thread stays the loop's until run() has returned.
    d->mStop = true;
}

void CDispatcher::wakeup()
{
    if (mWatcher)
        mWatcher->onWakeup();
}

void CDispatcher::drainInternalEvents()
{
    while (mInternalHandler->pop_and_evaluate_queue())
    {
    }
}

int CDispatcher::addFD(int fd, int events, std::weak_ptr<CHandler> handler)
{
    initRun();
    SWatch w;
    SWatchInit(w, fd, static_cast<short>(events), std::move(handler), *this);
    if (canDispatchInThisThread())
    {
        if (mQueuedWatchEvents.load() != 0)
            drainInternalEvents();
        return mWatcher ? mWatcher->onAddWatch(w) : -1;
    }
    auto* e = new InternalEvent;
    e->mType = InternalEventType_ADD_NODE;
    e->mWatch = w;
    return sendInternalEvent(e);
}

int CDispatcher::removeFD(int fd)
{
    if (canDispatchInThisThread())
    {
        if (mQueuedWatchEvents.load() != 0)
            drainInternalEvents();
        return mWatcher ? mWatcher->onRemoveWatch(fd) : -1;
    }
    auto* e = new InternalEvent;
    e->mType = InternalEventType_REMOVE_NODE;
    e->mValue = fd;
    return sendInternalEvent(e);
}

int CDispatcher::addTimer(unsigned int intervalMs, std::weak_ptr<CHandler> handler, bool cyclic)
{
    initRun();
    STimeout t;
    STimeoutInit(t, static_cast<int>(intervalMs), cyclic, std::move(handler), *this);
    if (canDispatchInThisThread())
    {
        const int r = mWatcher ? mWatcher->onAddTimeout(t) : -1;
        if (r < 0)
            return -1;
        TLockGuard<CRecursiveMutex> g(mTimersLock);
        assert(mTimersMapping.find(t.mInternalId) == mTimersMapping.end());
        mTimersMapping[t.mInternalId] = r;
        return static_cast<int>(t.mInternalId);
    }
    {
        TLockGuard<CRecursiveMutex> g(mTimersLock);
        assert(mTimersMapping.find(t.mInternalId) == mTimersMapping.end());
        mTimersMapping[t.mInternalId] = -1;
    }
    auto* e = new InternalEvent;
    e->mType = InternalEventType_ADD_TIMEOUT;
    e->mTimeout = t;
    if (sendInternalEvent(e) > 0)
        return static_cast<int>(t.mInternalId);
    TLockGuard<CRecursiveMutex> g(mTimersLock);
    mTimersMapping.erase(t.mInternalId);
    return -1;
}

int CDispatcher::deleteTimer(int internalId)
{
    const unsigned int key = static_cast<unsigned int>(internalId);
    int mapped;
    {
        TLockGuard<CRecursiveMutex> g(mTimersLock);
        auto it = mTimersMapping.find(key);
        if (it == mTimersMapping.end())
            return -1;
        mapped = it->second;
    }
    if (!canDispatchInThisThread())
    {
        auto* e = new InternalEvent;
        e->mType = InternalEventType_REMOVE_TIMEOUT;
        e->mValue = internalId;
        return sendInternalEvent(e);
    }
    if (mapped == -1)
        drainInternalEvents();
    {
        TLockGuard<CRecursiveMutex> g(mTimersLock);
        auto it = mTimersMapping.find(key);
        if (it == mTimersMapping.end())
            return -1;
        mapped = it->second;
        mTimersMapping.erase(it);
    }
    if (mapped == -1 || !mWatcher)
        return -1;
    return mWatcher->onRemoveTimeout(mapped);
}

bool CDispatcher::canDispatchInThisThread() const
{
    return mDispatchable.load() == nullptr || pthread_equal(mThreadId.load(), currentThreadId());
}

bool CDispatcher::isRunningInThisThread() const
{
    const pthread_t t = mThreadId.load();
    return t == 0 || pthread_equal(t, currentThreadId());
}

pthread_t CDispatcher::currentThreadId()
{
    return pthread_self();
}

uint32_t CDispatcher::createInternalTimerId()
{
    return mInternalIds.fetch_add(1) + 1;
}

uint64_t CDispatcher::nowMs()
{
    return mWatcher ? mWatcher->nowMs() : monotonicNs() / 1000000ull;
}

int CDispatcher::sendInternalEvent(const InternalEvent* ce)
{
    auto* e = const_cast<InternalEvent*>(ce);
    if (mPipeFDs[1] < 0)
    {
        delete e;
        return -1;
    }
    const bool waiting = e->mType == InternalEventType_REMOVE_NODE || e->mType == InternalEventType_REMOVE_TIMEOUT;
    const bool watchEvent = e->mType == InternalEventType_ADD_NODE || e->mType == InternalEventType_REMOVE_NODE;
    std::shared_ptr<InternalCompletion> done;
    {
        // Nothing under this lock blocks: the queue takes any number of
        // events while no loop runs, and the pipe holds one wake byte.
        TLockGuard<CRecursiveMutex> g(mLoopLock);
        if (waiting && mThreadId.load() == 0)
        {
            // No loop runs to answer it: applied here, after what was posted
            // before, rather than waited for.
            if (watchEvent)
                ++mQueuedWatchEvents;
            drainInternalEvents();
            evaluateQueuedEvent(*e);
            delete e;
            return static_cast<int>(sizeof e);
        }
        if (mPosted.empty() && !writeWake())
        {
            logError() << "CDispatcher::sendInternalEvent: While writing to pipe: " << strerror(errno)
                       << CLogger::_ENDLOG;
            delete e;
            return -1;
        }
        if (waiting)
            e->mDone = done = std::make_shared<InternalCompletion>();
        if (watchEvent)
            ++mQueuedWatchEvents;
        mPosted.push_back(e);
    }
    if (!done)
        return static_cast<int>(sizeof e);
    const int keep = errno;
    if (done->mDone.waitFor(kReplyTimeoutMs) != 0)
    {
        logError() << "CSemaphore::Sem wait failed :  " << errno << CLogger::_ENDLOG;
        errno = keep;
        return -1;
    }
    errno = keep;
    return static_cast<int>(sizeof e);
}

bool CDispatcher::writeWake()
{
    const char wake = 1;
    ssize_t n;
    while ((n = ::write(mPipeFDs[1], &wake, 1)) < 0 && errno == EINTR)
    {
    }
    return n == 1 || (n < 0 && errno == EAGAIN);
}

void CDispatcher::readWake()
{
    char bytes[64];
    ssize_t n;
    while ((n = ::read(mPipeFDs[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR))
    {
    }
    if (n < 0 && errno != EAGAIN)
        logError() << "CDispatcher::CInternalHandler::exec: While reading from internal event 'pipe': "
                   << strerror(errno) << CLogger::_ENDLOG;
}

InternalEvent* CDispatcher::takePosted()
{
    TLockGuard<CRecursiveMutex> g(mLoopLock);
    if (mPosted.empty())
        return nullptr;
    InternalEvent* e = mPosted.front();
    mPosted.pop_front();
    // The wake byte stays while events are queued.
    if (mPosted.empty())
        readWake();
    return e;
}

void CDispatcher::evaluateQueuedEvent(InternalEvent& e)
{
    static const char* const names[] = {"InternalEventType_NOOP",           "InternalEventType_ADD_NODE",
                                        "InternalEventType_REMOVE_NODE",    "InternalEventType_ADD_TIMEOUT",
                                        "InternalEventType_REMOVE_TIMEOUT", "InternalEventType_STOP"};
    if (e.mType != InternalEventType_REMOVE_NODE && e.mType >= 0 && e.mType <= 5 && CLogger::mLogLevel >= 3)
        logDebug() << "----------CDispatcher::CInternalHandler exec  " << names[e.mType] << "----------- "
                   << CLogger::_ENDLOG;
    if (!mWatcher)
    {
        if (e.mDone)
            e.mDone->mDone.post();
        return;
    }
    switch (e.mType)
    {
    case InternalEventType_NOOP:
        break;
    case InternalEventType_ADD_NODE:
        mWatcher->onAddWatch(e.mWatch);
        --mQueuedWatchEvents;
        break;
    case InternalEventType_REMOVE_NODE:
        mWatcher->onRemoveWatch(e.mValue);
        --mQueuedWatchEvents;
        break;
    case InternalEventType_ADD_TIMEOUT:
    {
        const int r = mWatcher->onAddTimeout(e.mTimeout);
        TLockGuard<CRecursiveMutex> g(mTimersLock);
        // A removal made meanwhile in the dispatching thread took the entry.
        auto it = mTimersMapping.find(e.mTimeout.mInternalId);
        if (it != mTimersMapping.end())
            it->second = r;
        else if (r >= 0)
            mWatcher->onRemoveTimeout(r);
        break;
    }
    case InternalEventType_REMOVE_TIMEOUT:
    {
        int mapped = -1;
        {
            TLockGuard<CRecursiveMutex> g(mTimersLock);
            auto it = mTimersMapping.find(static_cast<unsigned int>(e.mValue));
            if (it != mTimersMapping.end())
            {
                mapped = it->second;
                mTimersMapping.erase(it);
            }
        }
        if (mapped != -1)
            mWatcher->onRemoveTimeout(mapped);
        break;
    }
    case InternalEventType_STOP:
        internalStop();
        break;
    default:
        logDebug() << "Unknown internal event occured" << CLogger::_ENDLOG;
    }
    if (e.mDone)
        e.mDone->mDone.post();
}

void CDispatcher::SWatchDispatch(SWatch& w, unsigned int flags)
{
    if (w.mDispatcher && w.mDispatcher->mThreadId.load() == 0)
        w.mDispatcher->becomeLoopThread();
    if (auto h = w.mHandler.lock())
        h->exec(w.mFd, static_cast<int>(flags));
    else if (CLogger::mLogLevel >= 3)
        logDebug() << "invalid self.mHandler" << CLogger::_ENDLOG;
}

} // namespace SomeIP
