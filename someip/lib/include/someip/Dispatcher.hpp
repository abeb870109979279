// The single-threaded event loop of the library. Descriptors, timers and
// the one Dispatchable run in the thread that calls run() or step(); other
// threads post watches, timers and a stop to a queue; an internal pipe the
// loop watches holds one wake byte while that queue is not empty.
#pragma once

#include <someip/RecursiveMutex.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <pthread.h>

namespace SomeIP
{

class CHandler
{
public:
    virtual ~CHandler() = default;
    // fd: the watched descriptor (flags: its readiness word) or the timer id.
    virtual int exec(int fd, int flags) = 0;
};

// The readiness word passed to a descriptor's handler.
namespace OS_Specific
{
const int READY_DATA = 0x10000000;
const int READY_OUTPUT = 0x20000000;
const int READY_HANGUP = 0x00000002;
const int READY_ERROR = 0x00000020;
inline bool isDataAvailable(int w)
{
    return (w & READY_DATA) != 0;
}
inline bool isOutputBufAvaialable(int w)
{
    return (w & READY_OUTPUT) != 0;
}
inline bool isHangUP(int w)
{
    return (w & READY_HANGUP) != 0;
}
inline bool isError(int w)
{
    return (w & READY_ERROR) != 0;
}
} // namespace OS_Specific

// Interest masks of a watch.
const short WATCH_READ = 0x0005;
const short WATCH_WRITE = 0x0002;
const short WATCH_READ_WRITE = 0x0007;
const short WATCH_HANGUP = 0x0040;

class CDispatcher;

struct SWatch
{
    int mFd = -1;
    int mEvents = 0;
    std::weak_ptr<CHandler> mHandler;
    CDispatcher* mDispatcher = nullptr;
};
void SWatchInit(SWatch& w, int fd, short events);
void SWatchInit(SWatch& w, int fd, short events, std::weak_ptr<CHandler> handler, CDispatcher& d);

struct STimeout
{
    uint32_t mInternalId = 0;
    uint32_t mIntervalMs = 0;
    bool mCyclic = false;
    std::weak_ptr<CHandler> mHandler;
    CDispatcher* mDispatcher = nullptr;
};
void STimeoutInit(STimeout& t, int intervalMs, bool cyclic, std::weak_ptr<CHandler> handler, CDispatcher& d);

enum InternalEventType
{
    InternalEventType_NOOP = 0,
    InternalEventType_ADD_NODE = 1,
    InternalEventType_REMOVE_NODE = 2,
    InternalEventType_ADD_TIMEOUT = 3,
    InternalEventType_REMOVE_TIMEOUT = 4,
    InternalEventType_STOP = 5,
};

struct InternalCompletion;

struct InternalEvent
{
    int mType = InternalEventType_NOOP;
    SWatch mWatch;
    STimeout mTimeout;
    int mValue = 0;
    // The waiting poster's own completion (removals only).
    std::shared_ptr<InternalCompletion> mDone;
};

class IWatcher
{
public:
    virtual ~IWatcher() = default;
    virtual int onAddWatch(const SWatch& w) = 0;
    virtual int onRemoveWatch(int fd) = 0;
    virtual int onAddTimeout(const STimeout& t) = 0;
    virtual int onRemoveTimeout(int timerId) = 0;
    virtual void onWakeup() = 0;
    // The time of this watcher's timers, in milliseconds.
    virtual uint64_t nowMs();
};

class Dispatchable
{
public:
    virtual ~Dispatchable() = default;
    // Non-zero: one unit of work was done and more may follow.
    virtual int singleDispatch() = 0;
    virtual bool isReadyToDispatch() = 0;

    void registerDispatcherToThis(CDispatcher& d);
    void unregisterDispatcherFromThis(CDispatcher& d);
};

class CDispatcherInternalCounter
{
public:
    virtual ~CDispatcherInternalCounter() = default;
    virtual void wakeup() {}
    virtual void addWatch() {}
    virtual void removeWatch() {}
    virtual void addTimer() {}
    virtual void removeTimer() {}

    static CDispatcherInternalCounter& defaultInstance();
};

class CDispatcher
{
public:
    explicit CDispatcher(int unused = 128);
    ~CDispatcher();
    CDispatcher(const CDispatcher&) = delete;
    CDispatcher& operator=(const CDispatcher&) = delete;

    void initRun();
    void setWatcher(IWatcher* w);
    void setInternalCounter(CDispatcherInternalCounter& c);

    void run();
    void step();
    int singleNoTimeoutDispatch();
    bool haveDataToDispatch();
    int singleDispatch();
    void stop();
    void wakeup();

    // Applied directly in a thread that may dispatch; posted from others
    // (a positive byte count). A posted removal returns once it was applied,
    // or -1 when that took longer than 2 s. While no loop thread is known
    // (before the first dispatch, after run() returned) a removal is applied
    // by its caller, after what was posted before, instead of waited for.
    int addFD(int fd, int events, std::weak_ptr<CHandler> handler);
    int removeFD(int fd);
    int addTimer(unsigned int intervalMs, std::weak_ptr<CHandler> handler, bool cyclic);
    int deleteTimer(int internalId);

    bool canDispatchInThisThread() const;
    bool isRunningInThisThread() const;
    static pthread_t currentThreadId();
    CDispatcher& self() { return *this; }
    uint32_t createInternalTimerId();
    // Takes ownership of e.
    int sendInternalEvent(const InternalEvent* e);
    // The time of the current watcher's timers.
    uint64_t nowMs();

    // Calls a watch's handler with the readiness word, for any watcher;
    // records the calling thread as the dispatching one while none is known.
    static void SWatchDispatch(SWatch& w, unsigned int flags);

    std::atomic<pthread_t> mThreadId{0};

    class CInternalHandler;
    class CZyPrivate;

private:
    friend class Dispatchable;
    void internalStop();
    void becomeLoopThread();
    void postRun();
    void createInternalPipe();
    void destroyInternalPipe();
    void drainInternalEvents();
    // The oldest posted event (the caller owns it), or null.
    InternalEvent* takePosted();
    bool writeWake();
    void readWake();
    void evaluateQueuedEvent(InternalEvent& e);

    IWatcher* mWatcher = nullptr;
    int mPipeFDs[2] = {-1, -1};
    CRecursiveMutex mTimersLock;
    // Held while the loop's thread is set or cleared, while a poster
    // decides between posting and applying, and over the posted queue.
    CRecursiveMutex mLoopLock;
    // Posted events, oldest first.
    std::deque<InternalEvent*> mPosted;
    std::shared_ptr<CInternalHandler> mInternalHandler;
    CZyPrivate* d = nullptr;
    std::atomic<Dispatchable*> mDispatchable{nullptr};
    std::map<unsigned int, int> mTimersMapping;
    std::atomic<uint32_t> mInternalIds{0x10000000u};
    std::atomic<uint32_t> mQueuedWatchEvents{0};
    bool mInSequence = false;
    uint64_t mSequenceStartNs = 0;
    uint64_t mLastDispatchNs = 0;
};

} // namespace SomeIP
