#ifndef RUNTIME_ZYEVENTQUEUE_HPP
#define RUNTIME_ZYEVENTQUEUE_HPP

// Intrusive FIFO over the events' next links: no allocation, constant time.
// Also the own-thread queues of a dispatcher and the inline send that
// appends to them (ZyEvent.hpp includes this file at its end).
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyInterThreadComm.hpp>

#include <atomic>

class CZyThread;
namespace ZyThreadCurrent
{
extern __thread CZyThread* tpThread __attribute__((tls_model("initial-exec")));
}

class CZyEventQueue
{
public:
    typedef bool (*tPredicate)(CZyEvent&, void*);

    CZyEventQueue();
    // Deletes every queued event.
    ~CZyEventQueue();

    int insert(CZyEvent& event)
    {
        if (__builtin_expect(*mpInsertPos != nullptr, 0))
        {
            return insertCorrupt(event);
        }
        event.mpNext = nullptr;
        *mpInsertPos = &event;
        mpInsertPos = &event.mpNext;
        return addSize(1);
    }
    int push(CZyEvent& event);
    CZyEvent* pop()
    {
        CZyEvent* const event = mpHead;
        if (event == nullptr)
        {
            return nullptr;
        }
        CZyEvent* const next = event->mpNext;
        mpHead = next;
        event->mpNext = nullptr;
        int const size = addSize(-1);
        if (size == 0)
        {
            mpInsertPos = &mpHead;
            if (__builtin_expect(next != nullptr, 0))
            {
                checkAfterPop();
            }
        }
        else if (__builtin_expect(size < 0, 0))
        {
            checkAfterPop();
        }
        return event;
    }
    int removeConsumer(IZyEventConsumer const* consumer);
    int removeSpecificConsumer(IZyEventConsumer const* consumer, tPredicate const* predicate, void* argument);

    // Statistics read the size of a queue that another thread changes.
    int getSize() const { return mSize.load(std::memory_order_relaxed); }
    bool empty() const { return mpHead == nullptr; }
    CZyEvent* getHead() const { return mpHead; }

    friend void swap(CZyEventQueue& a, CZyEventQueue& b);

    void displayCorrupt(char const* what, char const* operation) const;
    void displayOutput(char const* operation) const;
    void displayCorruptedInsertPos(char const* operation) const;

private:
    CZyEventQueue(CZyEventQueue const&) = delete;
    CZyEventQueue& operator=(CZyEventQueue const&) = delete;
    int insertCorrupt(CZyEvent& event);
    void checkAfterPop();
    int removeMatching(IZyEventConsumer const* consumer, tPredicate predicate, void* argument, char const* operation);

    int addSize(int delta)
    {
        int const size = mSize.load(std::memory_order_relaxed) + delta;
        mSize.store(size, std::memory_order_relaxed);
        return size;
    }

    CZyEvent* mpHead;
    CZyEvent** mpInsertPos;
    std::atomic<int> mSize;
};

// The part of a dispatcher its own thread's sends append to, apart from the
// rest so that CZyEvent::send appends without a call into the library.
class CZyOwnEventQueues
{
public:
    unsigned short getContextID() const { return mContextId.load(std::memory_order_acquire); }
    void setContextID(unsigned short contextId) { mContextId.store(contextId, std::memory_order_release); }
    // True in the thread that registered this dispatcher as its own, while
    // it stays registered: one load and one compare on the send path.
    bool isOwnedByCallingThread() const
    {
        return mpOwnerThread.load(std::memory_order_relaxed) == ZyThreadCurrent::tpThread;
    }
    // An event of the thread that the table names as these queues' owner
    // (owner: their context id, the event's creator) to the first queue;
    // false (nothing changed) when its target belongs to another thread.
    bool appendFromOwner(CZyEvent& event, unsigned short owner)
    {
        int size;
        return appendOwnTarget(event, owner, size);
    }

    // Only the thread that owns the queues changes a consumer's count (its
    // internal queues are its own), so no locked read-modify-write is needed.
    static void changePending(IZyEventConsumer& consumer, int delta)
    {
        consumer.mPendingCount.store(consumer.mPendingCount.load(std::memory_order_relaxed) + delta,
                                     std::memory_order_relaxed);
    }

protected:
    CZyOwnEventQueues(unsigned short contextId, CZyThread const* owner)
        : mInternalHighWater(0), mContextId(contextId), mpOwnerThread(owner)
    {
    }
    ~CZyOwnEventQueues() {}
    // To the first queue unless the target belongs to another thread
    // (false, nothing changed); size is the queue's new size.
    bool appendOwnTarget(CZyEvent& event, unsigned short owner, int& size)
    {
        IZyEventConsumer* const target = event.getTargetConsumer();
        if (target != nullptr)
        {
            if (__builtin_expect(target->getContextID() != owner, 0))
            {
                return false;
            }
            changePending(*target, 1);
        }
        size = mInternal1.insert(event);
        noteInternalWaiting(size + mInternal2.getSize());
        return true;
    }
    void noteInternalWaiting(int total)
    {
        std::uint32_t const waiting = static_cast<std::uint32_t>(total);
        // only the owner writes it; the queue-state debug command reads it
        if (waiting > mInternalHighWater.load(std::memory_order_relaxed))
        {
            mInternalHighWater.store(waiting, std::memory_order_relaxed);
        }
    }

    CZyEventQueue mInternal1;
    CZyEventQueue mInternal2;
    std::atomic<std::uint32_t> mInternalHighWater;
    std::atomic<unsigned short> mContextId;
    std::atomic<CZyThread const*> mpOwnerThread;

private:
    CZyOwnEventQueues(CZyOwnEventQueues const&) = delete;
    CZyOwnEventQueues& operator=(CZyOwnEventQueues const&) = delete;
};

// The own thread's event inline; every other case through the table, which
// counts the sender in while it uses another thread's dispatcher.
inline bool CZyEvent::send()
{
    std::uint32_t const creator = mCreatorContextId;
    CZyOwnEventQueues* const queues = CZyInterThreadComm::sInstance.getOwnQueues(creator, ZyThreadCurrent::tpThread);
    if (__builtin_expect(queues != nullptr && queues->appendFromOwner(*this, static_cast<unsigned short>(creator)), 1))
    {
        return true;
    }
    return send(CURRENT_CONTEXT_ID, false);
}

#endif
