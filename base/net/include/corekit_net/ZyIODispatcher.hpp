#ifndef COREKIT_NET_ZYIODISPATCHER_HPP
#define COREKIT_NET_ZYIODISPATCHER_HPP

// The single-threaded reactor of the networking library, on epoll(7) with
// one timerfd(2) per native timer.
//
// One turn of the loop (poll) waits for exactly one event and runs it:
//   * A ready descriptor serves one direction per turn. Input goes first;
//     when input and output are both ready on consecutive turns the two
//     alternate, so a busy reader cannot starve the writers of its own
//     descriptor. An error or hang-up condition without readiness is handed
//     to the read handler and to the head of the write queue.
//   * Each descriptor has one read slot (read, accept or any read-kind
//     handler) and a FIFO of write-kind handlers of which only the head is
//     evaluated. A handler returning false is finished and deleted.
//   * While a descriptor is dispatched its handlers sit in a side entry:
//     callbacks may queue, cancel or clear operations on any descriptor,
//     their own included. Writes queued from inside a callback run after
//     the writes that were queued before. A handler cancelled (or whose
//     descriptor is cleared) by its own callback is deleted after it
//     returns and never called again.
//   * The kernel registration of a descriptor changes only when its mask
//     (read slot used / write queue not empty) changes.
//   * A timer expiry runs the timer's handler once; it is armed again only
//     when its callback returns true. Expiries of a timer that was stopped,
//     restarted or destroyed in the meantime are ignored.
// Every operation, cancellation included, belongs to the loop's thread;
// other threads reach the loop by making one of its descriptors readable.
#include <corekit_net/ZyIOErrorCode.hpp>

#include <poll.h>

namespace ZyIO
{
// One pending operation. Queued handlers belong to the dispatcher.
class HandlerBase
{
public:
    HandlerBase() : next(nullptr), id(0) {}
    virtual ~HandlerBase() {}
    HandlerBase(HandlerBase const&) = delete;
    HandlerBase& operator=(HandlerBase const&) = delete;

    // (descriptor, poll bits that occurred) true: stay registered.
    virtual bool eval(int fd, short revents) = 0;

    HandlerBase* next; // write-queue link
    unsigned int id;   // operation id, never 0 once queued
};

// The kind of a handler type: handlers name one of these as EventTraits.
struct ReadEventTraits
{
    static const short READY_BITS = POLLIN;
    static const bool IS_WRITE = false;
};
struct WriteEventTraits
{
    static const short READY_BITS = POLLOUT;
    static const bool IS_WRITE = true;
};

template <class TDispatcher> class DispatcherBase
{
public:
    // Runs turns until a handler stops the loop (its exit value) or a
    // turn fails (-1).
    int run()
    {
        mStopped = false;
        mExitValue = 0;
        for (;;)
        {
            if (self().poll(1000) != 0)
            {
                mExitValue = -1;
                return -1;
            }
            if (mStopped)
            {
                return mExitValue;
            }
        }
    }

    // Ends run() after the current turn with the given value.
    void stop(int exitValue = 0)
    {
        mExitValue = exitValue;
        mStopped = true;
    }
    bool isStopped() const { return mStopped; }
    int getExitValue() const { return mExitValue; }

    // Queues a heap handler for fd; the handler type's EventTraits give
    // the kind. Returns the operation id; on fd -1 the handler is
    // deleted unused and the result is 0.
    template <class THandler> unsigned int enqueueEvent(int fd, THandler* handler)
    {
        if (fd == -1)
        {
            delete handler;
            return 0;
        }
        unsigned int const id = nextId();
        handler->id = id;
        self().doEnqueueEvent(fd, handler, THandler::EventTraits::IS_WRITE ? short(POLLOUT) : short(POLLIN));
        return id;
    }

    unsigned int getLastId() const { return mLastId; }

protected:
    unsigned int nextId()
    {
        ++mLastId;
        if (mLastId == 0)
        {
            mLastId = 1;
        }
        return mLastId;
    }

    bool mStopped = false;
    int mExitValue = 0;
    unsigned int mLastId = 0;

private:
    TDispatcher& self() { return static_cast<TDispatcher&>(*this); }
};

class Dispatcher;
class NativeTimer;

namespace ZyPrivate
{
struct EventEntry;
struct DispatcherMaps;

// The pending action of one native timer.
class NativeTimerHandlerBase
{
public:
    explicit NativeTimerHandlerBase(unsigned int intervalMs) : mIntervalMs(intervalMs) {}
    virtual ~NativeTimerHandlerBase() {}
    NativeTimerHandlerBase(NativeTimerHandlerBase const&) = delete;
    NativeTimerHandlerBase& operator=(NativeTimerHandlerBase const&) = delete;

    // (platform timer id) runs the callback; true: fire again.
    virtual bool eval(int timerId) = 0;

    // Fires once after the interval.
    error_code arm(int timerId);
    unsigned int getInterval() const { return mIntervalMs; }

private:
    unsigned int mIntervalMs;
};

template <class TCallback> class NativeTimerHandler : public NativeTimerHandlerBase
{
public:
    NativeTimerHandler(unsigned int intervalMs, TCallback const& callback)
        : NativeTimerHandlerBase(intervalMs), mCallback(callback)
    {
    }
    // The dispatcher re-arms the timer when this returns true.
    bool eval(int) override { return mCallback(error_code(0)); }

private:
    TCallback mCallback;
};
} // namespace ZyPrivate

class Dispatcher : public DispatcherBase<Dispatcher>
{
public:
    // capacity: descriptors expected (the map is reserved for them).
    explicit Dispatcher(unsigned int capacity = 32);
    ~Dispatcher();
    Dispatcher(Dispatcher const&) = delete;
    Dispatcher& operator=(Dispatcher const&) = delete;

    // False when construction failed (reported by an assertion).
    bool isValid() const { return mEpollFd != -1; }

    // One turn: waits without limit for one event and runs it. The
    // argument is not used: time-outs are native timers. 0 on success
    // and on interruption, -1 on any other failure.
    int poll(int unusedTimeoutMs = -1);

    // (descriptor, handler, mask) POLLIN: read slot; else write queue.
    int doEnqueueEvent(int fd, HandlerBase* handler, short mask);
    // Cancels one pending operation without its callback; 1 when
    // something was removed, 0 otherwise.
    int removeEvent(int fd, unsigned int id);
    // Detaches fd and deletes all its pending handlers without calls.
    int doRemoveAll(int fd);

    // False when the timer already has a handler (it is not taken).
    bool enqueueTimer(NativeTimer& timer, ZyPrivate::NativeTimerHandlerBase* handler);
    void removeTimer(NativeTimer& timer);
    bool hasTimer(NativeTimer const& timer) const;

    // Mask of the pending operations of fd (POLLIN, POLLOUT, both, 0).
    short getMask(int fd) const;
    // Number of kernel registration changes so far (diagnostics).
    unsigned long getAttachCount() const { return mAttachCount; }

private:
    friend class NativeTimer;

    ZyPrivate::EventEntry* findEntry(int fd) const;
    void updateAttachment(ZyPrivate::EventEntry& entry);
    void dispatchEntry(ZyPrivate::EventEntry& entry, unsigned int events);
    void dispatchTimer(NativeTimer* timer);
    bool attachTimer(NativeTimer& timer);
    void detachTimer(NativeTimer& timer);

    int mEpollFd = -1;
    ZyPrivate::DispatcherMaps* mMaps = nullptr;
    unsigned long mAttachCount = 0;
    // The handler whose eval runs right now and whether it was cancelled.
    HandlerBase* mCurrent = nullptr;
    int mCurrentFd = -1;
    bool mCurrentCancelled = false;
    NativeTimer* mCurrentTimer = nullptr;
    bool mCurrentTimerRemoved = false;
};

// A one-shot timer of a dispatcher (monotonic clock); its callback runs
// in the dispatcher's thread. The object belongs to the caller; one that
// outlives its dispatcher is left idle and never fires. Each timer holds a
// descriptor: with descriptors exhausted it is made without one
// (getTimerId() -1, errno kept) and never starts.
class NativeTimer
{
public:
    explicit NativeTimer(Dispatcher* dispatcher);
    explicit NativeTimer(Dispatcher& dispatcher) : NativeTimer(&dispatcher) {}
    ~NativeTimer();
    NativeTimer(NativeTimer const&) = delete;
    NativeTimer& operator=(NativeTimer const&) = delete;

    // Fires once after intervalMs; the callback (bool (error_code))
    // returning true fires it again one interval later. False when the
    // timer is already running or cannot be armed.
    template <class TCallback> bool start(unsigned int intervalMs, TCallback const& callback)
    {
        if (mDispatcher == nullptr || mTimerId == -1)
        {
            return false;
        }
        ZyPrivate::NativeTimerHandlerBase* handler = new ZyPrivate::NativeTimerHandler<TCallback>(intervalMs, callback);
        if (!mDispatcher->enqueueTimer(*this, handler))
        {
            delete handler;
            return false;
        }
        if (handler->arm(mTimerId) != 0)
        {
            mDispatcher->removeTimer(*this);
            return false;
        }
        return true;
    }

    // Cancels a pending expiry; the callback is not called.
    void stop();
    bool isPending() const { return mDispatcher != nullptr && mDispatcher->hasTimer(*this); }

    int getTimerId() const { return mTimerId; }
    Dispatcher* getDispatcher() const { return mDispatcher; }

private:
    friend class Dispatcher;

    int mTimerId = -1;
    Dispatcher* mDispatcher;
};
} // namespace ZyIO

#endif
