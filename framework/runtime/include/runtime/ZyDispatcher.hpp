#ifndef RUNTIME_ZYDISPATCHER_HPP
#define RUNTIME_ZYDISPATCHER_HPP

// The dispatcher of one framework thread: two internal queues for events of
// the thread itself (no lock), two external queues for events of other
// threads (the incoming one under the lock, the working one the owner's),
// the consumer registry and the trigger the thread sleeps on.
#include <runtime/ZyConsumerReg.hpp>
#include <runtime/ZyDispatcherInfo.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyEventQueue.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyTriggerAccess.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <atomic>
#include <cstdint>

extern CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_itc_CZyDispatcher_addIntEvent;

class CZyDispatcher
{
public:
    CZyDispatcher();
    ~CZyDispatcher();

    int addIntEvent(CZyEvent& event, bool secondQueue)
    {
        // The common case inline: first queue, the creator diagnostic off.
        // Everything else takes the checked path.
        if (secondQueue ||
            gsTraceServerScopeDef_sys_orvex_comm_itc_CZyDispatcher_addIntEvent.isFlagSet(sAddIntDetailBit))
        {
            return addIntEventChecked(event, secondQueue);
        }
        return appendInternal1(event, getContextID());
    }
    int pushIntEvent(CZyEvent& event, bool secondQueue);
    void addExtEvent(CZyEvent& event);
    // One external event, then every internal one; true while external
    // events remain.
    bool dispatch();
    void dispatchInternalEvents();
    void waitForTrigger();
    // Wakes the owner (from any thread).
    void signalTrigger();

    bool addConsumer(CZyClassID const& id, IZyEventConsumer& consumer);
    bool removeConsumer(CZyClassID const& id, IZyEventConsumer const& consumer);
    void removeListener(IZyEventConsumer* consumer);
    void deliverEvent(CZyEvent const& event, CZyClassID const& id, CZyEvent::tDeliverFunc func,
                      IZyEventConsumer* target)
    {
        mConsumers.deliverEvent(event, id, func, target);
    }
    void removeInternalQueueRefs(IZyEventConsumer const* consumer);
    void removeCheckInternalQueueRefs(IZyEventConsumer const* consumer, CZyEventQueue::tPredicate const* predicate,
                                      void* argument);

    void getInternalQueueState(CZyQueueState& state) const;
    void getExternalQueueState(CZyQueueState& state);
    void getInformation(SZyDispatcherInfo& info) const;

    // Keeps the event being dispatched alive; whoever sets it owns the event.
    void setSkipDeletion() { mSkipDeletion = true; }
    bool getSkipDeletion() const { return mSkipDeletion; }

    unsigned short getContextID() const { return mContextId.load(std::memory_order_acquire); }
    void setContextID(unsigned short contextId) { mContextId.store(contextId, std::memory_order_release); }

    static CZyDispatcher* current();
    // Only the thread that owns the queues changes a consumer's count (its
    // internal queues are its own), so no locked read-modify-write is needed.
    static void changePending(IZyEventConsumer& consumer, int delta)
    {
        consumer.mPendingCount.store(consumer.mPendingCount.load(std::memory_order_relaxed) + delta,
                                     std::memory_order_relaxed);
    }
    static void outputWarning(char const* text);

private:
    friend class CZyInterThreadComm;
    CZyDispatcher(CZyDispatcher const&) = delete;
    CZyDispatcher& operator=(CZyDispatcher const&) = delete;
    // An event that this thread created and sends to itself: the creator
    // diagnostic has nothing to report. owner is this dispatcher's context id.
    int addOwnEvent(CZyEvent& event, bool secondQueue, unsigned short owner)
    {
        return secondQueue ? addIntEventChecked(event, true) : appendInternal1(event, owner);
    }
    int appendInternal1(CZyEvent& event, unsigned short owner)
    {
        IZyEventConsumer* const target = event.getTargetConsumer();
        if (target != nullptr)
        {
            if (target->getContextID() != owner)
            {
                return addIntEventChecked(event, false);
            }
            changePending(*target, 1);
        }
        int const size = mInternal1.insert(event);
        noteInternalWaiting(size + mInternal2.getSize());
        return size;
    }
    void dispatchOne(CZyEvent& event);
    int addIntEventChecked(CZyEvent& event, bool secondQueue);
    void noteInternalWaiting(int total)
    {
        std::uint32_t const waiting = static_cast<std::uint32_t>(total);
        if (waiting > mInternalHighWater)
        {
            mInternalHighWater = waiting;
        }
    }
    static constexpr unsigned char sAddIntDetailBit = 0x08;
    void checkTarget(CZyEvent const& event) const;

    CZyEventQueue mInternal1;
    CZyEventQueue mInternal2;
    CZyEventQueue mIncoming;
    CZyEventQueue mWorking;
    CZyCriticalSection mLock;
    std::uint32_t mExternalHighWater;
    std::uint32_t mInternalHighWater;
    CZyConsumerReg mConsumers;
    ZyOSTypes::TRIGGER_HANDLE mTrigger;
    std::atomic<unsigned short> mContextId;
    bool mSkipDeletion;
};

#endif
