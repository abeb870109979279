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
#include <runtime/ZyKernelTrace.hpp>
#include <runtime/ZySpinSeat.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyTriggerAccess.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <plat/neutrino.h>

#include <atomic>
#include <cstdint>

extern CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_itc_CZyDispatcher_addIntEvent;

// A dispatcher that stands in for threads of another process may take an
// event in the posting thread itself, which spares the hand-off to its own
// thread. Called under the dispatcher's delivery lock (never waited for:
// when it is taken the event queues), and only while no event of the
// external queue waits or is in hand, so the order holds.
class IZyDirectDelivery
{
public:
    // True: the event was taken (and deleted); false: it is queued.
    virtual bool deliverDirect(CZyEvent& event) = 0;

protected:
    ~IZyDirectDelivery() {}
};

class CZyDispatcher : public CZyOwnEventQueues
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
    // Set before the dispatcher is registered for other threads, cleared
    // (null) before the object goes away; waits for a delivery in hand.
    void setDirectDelivery(IZyDirectDelivery* direct);
    // Held by the direct deliveries; the owner takes it for the work that
    // must not run beside them.
    CZyCriticalSection& getDeliveryLock() { return mDeliveryLock; }
    // One external event, then every internal one; true while external
    // events remain.
    bool dispatch();
    // Inline: the own-thread round (send, then drain) runs without a call
    // into the library apart from the event's own virtual operations.
    void dispatchInternalEvents()
    {
        // The first queue drains completely (events added meanwhile
        // included) before each single event of the second.
        for (;;)
        {
            CZyEvent* event = mInternal1.pop();
            if (event == nullptr)
            {
                event = mInternal2.pop();
                if (event == nullptr)
                {
                    return;
                }
                ZyKernelTrace::traceEventPop(event);
            }
            if (IZyEventConsumer* const target = event->getTargetConsumer())
            {
                changePending(*target, -1);
            }
            dispatchOne(*event);
        }
    }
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

    static CZyDispatcher* current();
    static void outputWarning(char const* text);

private:
    friend class CZyInterThreadComm;
    CZyDispatcher(CZyDispatcher const&) = delete;
    void setOwnerThread(CZyThread const* thread) { mpOwnerThread.store(thread, std::memory_order_relaxed); }
    // Held while no thread owns the dispatcher; never a thread, so neither
    // a framework thread nor a thread outside the framework (null) matches.
    static char const sNoOwner;
    CZyThread const* noOwner() const { return reinterpret_cast<CZyThread const*>(&sNoOwner); }
    CZyDispatcher& operator=(CZyDispatcher const&) = delete;
    // An event that this thread created and sends to itself: the creator
    // diagnostic has nothing to report. owner is this dispatcher's context id.
    int addOwnEvent(CZyEvent& event, bool secondQueue, unsigned short owner)
    {
        return secondQueue ? addIntEventChecked(event, true) : appendInternal1(event, owner);
    }
    int appendInternal1(CZyEvent& event, unsigned short owner)
    {
        int size;
        return __builtin_expect(appendOwnTarget(event, owner, size), 1) ? size : addIntEventChecked(event, false);
    }
    void dispatchOne(CZyEvent& event)
    {
        event.dispatchSelf(*this);
        if (!mSkipDeletion)
        {
            delete &event;
        }
        mSkipDeletion = false;
    }
    int addIntEventChecked(CZyEvent& event, bool secondQueue);
    bool takeDirect(CZyEvent& event);
    void finishedExternal();
    static constexpr unsigned char sAddIntDetailBit = 0x08;
    void checkTarget(CZyEvent const& event) const;

    CZyEventQueue mIncoming;
    CZyEventQueue mWorking;
    CZyCriticalSection mLock;
    std::uint32_t mExternalHighWater;
    CZyConsumerReg mConsumers;
    ZyOSTypes::TRIGGER_HANDLE mTrigger;
    // The hook (changed under mDeliveryLock) and the external events that
    // were queued beside it and are not dispatched yet.
    std::atomic<IZyDirectDelivery*> mpDirect;
    std::atomic<unsigned int> mDirectBacklog;
    CZyCriticalSection mDeliveryLock;
    // The owner's: whether its waits for the trigger are short enough to spin,
    // and where it spins.
    plat_spinner_t mSpin;
    CZySpinSeat mSeat;
    bool mSkipDeletion;
};

#endif
