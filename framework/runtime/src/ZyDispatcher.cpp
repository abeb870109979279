// Event queues, the dispatcher of a thread and the queue statistics.
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyThread.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>
#include <corekit/ZySyslog.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>

CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_itc_CZyEventQueue_size("sys_orvex_comm_itc_CZyEventQueue",
                                                                             "size");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_itc_CZyDispatcher_general("sys_orvex_comm_itc_CZyDispatcher",
                                                                                "general");
CZyTraceScopeDef gsTraceServerScopeDef_sys_orvex_comm_itc_CZyDispatcher_addIntEvent("sys_orvex_comm_itc_CZyDispatcher",
                                                                                    "addIntEvent");

namespace
{
CZyTraceScope const sQueueTrace(gsTraceServerScopeDef_sys_orvex_comm_itc_CZyEventQueue_size);
CZyTraceScope const sDispatcherTrace(gsTraceServerScopeDef_sys_orvex_comm_itc_CZyDispatcher_general);
CZyTraceScope const sAddIntTrace(gsTraceServerScopeDef_sys_orvex_comm_itc_CZyDispatcher_addIntEvent);
} // namespace

// ---- queue ----

CZyEventQueue::CZyEventQueue() : mpHead(nullptr), mpInsertPos(&mpHead), mSize(0) {}

CZyEventQueue::~CZyEventQueue()
{
    while (CZyEvent* const event = pop())
    {
        delete event;
    }
}

int CZyEventQueue::insertCorrupt(CZyEvent& event)
{
    displayCorruptedInsertPos("insert");
    if (*mpInsertPos != nullptr)
    {
        doAssert(__LINE__, "CZyEventQueue", "insert position not null");
    }
    event.mpNext = *mpInsertPos;
    *mpInsertPos = &event;
    mpInsertPos = &event.mpNext;
    return addSize(1);
}

int CZyEventQueue::push(CZyEvent& event)
{
    if (mpHead == nullptr)
    {
        return insert(event);
    }
    event.mpNext = mpHead;
    mpHead = &event;
    return addSize(1);
}

void CZyEventQueue::checkAfterPop()
{
    if (getSize() == 0)
    {
        if (mpHead != nullptr)
        {
            displayCorrupt("size or head", "pop");
            if (mpHead != nullptr)
            {
                displayCorruptedInsertPos("pop");
            }
        }
    }
    else if (getSize() < 0)
    {
        displayOutput("pop");
        if (getSize() < 0)
        {
            doAssert(__LINE__, "CZyEventQueue", "negative size");
        }
        mpInsertPos = &mpHead;
        mSize.store(0, std::memory_order_relaxed);
    }
}

int CZyEventQueue::removeMatching(IZyEventConsumer const* consumer, tPredicate predicate, void* argument,
                                  char const* operation)
{
    int removed = 0;
    CZyEvent** link = &mpHead;
    while (*link != nullptr)
    {
        CZyEvent* const event = *link;
        if (event->mpTargetConsumer != consumer || (predicate != nullptr && !predicate(*event, argument)))
        {
            link = &event->mpNext;
            continue;
        }
        *link = event->mpNext;
        if (mpInsertPos == &event->mpNext)
        {
            mpInsertPos = link;
        }
        event->mpNext = nullptr;
        if (addSize(-1) < 0)
        {
            displayOutput(operation);
            doAssert(__LINE__, "CZyEventQueue", "negative size");
            mSize.store(0, std::memory_order_relaxed);
        }
        IZyEventConsumer* const target = event->mpTargetConsumer;
        if (target != nullptr)
        {
            CZyDispatcher::changePending(*target, -1);
        }
        ZyRuntimePrivate::releaseEvent(event);
        ++removed;
    }
    return removed;
}

int CZyEventQueue::removeConsumer(IZyEventConsumer const* consumer)
{
    return removeMatching(consumer, nullptr, nullptr, "removeConsumer");
}

int CZyEventQueue::removeSpecificConsumer(IZyEventConsumer const* consumer, tPredicate const* predicate, void* argument)
{
    if (predicate == nullptr || *predicate == nullptr)
    {
        return 0;
    }
    return removeMatching(consumer, *predicate, argument, "removeSpecificConsumer");
}

void swap(CZyEventQueue& a, CZyEventQueue& b)
{
    CZyEvent* const head = a.mpHead;
    CZyEvent** const pos = a.mpInsertPos;
    int const size = a.getSize();
    int const otherSize = b.getSize();
    a.mpHead = b.mpHead;
    a.mpInsertPos = otherSize == 0 ? &a.mpHead : b.mpInsertPos;
    a.mSize.store(otherSize, std::memory_order_relaxed);
    b.mpHead = head;
    b.mpInsertPos = size == 0 ? &b.mpHead : pos;
    b.mSize.store(size, std::memory_order_relaxed);
}

void CZyEventQueue::displayCorrupt(char const* what, char const* operation) const
{
    CZyDispatcher const* const dispatcher = CZyDispatcher::current();
    int const context = CZyThread::currentContextID();
    if (dispatcher != nullptr)
    {
        sQueueTrace.sendFormattedError("CZyEventQueue::%s corrupted %s in context %d using Dispatcher of %d", operation,
                                       what, context, static_cast<int>(dispatcher->getContextID()));
    }
    else
    {
        sQueueTrace.sendFormattedError("ZyEventQueue::%s corrupted %s in context %d outside servicethread", operation,
                                       what, context);
    }
}

void CZyEventQueue::displayOutput(char const* operation) const
{
    CZyDispatcher const* const dispatcher = CZyDispatcher::current();
    int const context = CZyThread::currentContextID();
    if (dispatcher != nullptr)
    {
        sQueueTrace.sendFormattedError("CZyEventQueue::%s negative size in context %d using Dispatcher of %d",
                                       operation, context, static_cast<int>(dispatcher->getContextID()));
    }
    else
    {
        sQueueTrace.sendFormattedError("CZyEventQueue::%s negative size in context %d outside servicethread", operation,
                                       context);
    }
}

void CZyEventQueue::displayCorruptedInsertPos(char const* operation) const
{
    CZyEvent const* const found = *mpInsertPos;
    if (found == nullptr)
    {
        return;
    }
    char description[128];
    bool const aligned = (reinterpret_cast<std::uintptr_t>(found) & 3u) == 0;
    if (aligned)
    {
        std::snprintf(description, sizeof description, " E_Id: %d C_Id %d Co_Id %d",
                      static_cast<int>(found->getSequenceNumber()), static_cast<int>(found->getCreatorContextID()),
                      static_cast<int>(found->getCreatorComponentIndex()));
    }
    else
    {
        std::snprintf(description, sizeof description, " mpInsertPos %p ", static_cast<void const*>(found));
    }
    CZyDispatcher const* const dispatcher = CZyDispatcher::current();
    int const context = CZyThread::currentContextID();
    if (dispatcher != nullptr)
    {
        int const owner = dispatcher->getContextID();
        sQueueTrace.sendFormattedError(
            "CZyEventQueue::%s corrupted insertPos (%s) in context %d using Dispatcher of %d", operation, description,
            context, owner);
        std::printf("CZyEventQueue::%s corrupted insertPos (%s) in context %d using Dispatcher of %d", operation,
                    description, context, owner);
    }
    else
    {
        sQueueTrace.sendFormattedError("CZyEventQueue::%s corrupted insertPos in context %d outside servicethread",
                                       operation, context);
        std::printf("CZyEventQueue::%s corrupted insertPos (%s) in context %d outside servicethread", operation,
                    description, context);
    }
    if (aligned)
    {
        std::snprintf(description, sizeof description, " mpInsertPos Event %s ", "CZyEvent");
        sQueueTrace.sendFormattedError("CZyEventQueue InsertPos %s corrupted ", description);
        std::printf("CZyEventQueue InsertPos %s corrupted \n", description);
    }
}

// ---- dispatcher ----

char const CZyDispatcher::sNoOwner = 0;

CZyDispatcher::CZyDispatcher()
    : CZyOwnEventQueues(CZyThread::INVALID_CONTEXT_ID, noOwner()), mExternalHighWater(0),
      mTrigger(ZyOSTypes::sInvalidTriggerHandle), mpDirect(nullptr), mDirectBacklog(0), mSpin(), mSkipDeletion(false)
{
    ZyTriggerAccess::create(mTrigger);
}

CZyDispatcher::~CZyDispatcher()
{
    // Senders must no longer find this dispatcher.
    CZyInterThreadComm::sInstance.unregisterDispatcher(*this);
    // A loop that was stopped before it took them (a shutdown right after
    // they were sent) leaves its events here; they go with the queues, but
    // never unseen.
    mLock.lock();
    int const external = mIncoming.getSize() + mWorking.getSize();
    mLock.unlock();
    int const left = external + mInternal1.getSize() + mInternal2.getSize();
    if (left > 0)
    {
        ZySyslog::logMsg(ZyRuntimePrivate::sSyslogCode, ZySyslog::WARNING,
                         "thread %d ended with %d unhandled events (%d from other threads), discarded",
                         static_cast<int>(getContextID()), left, external);
    }
    ZyTriggerAccess::destroy(mTrigger);
}

void CZyDispatcher::checkTarget(CZyEvent const& event) const
{
    IZyEventConsumer const* const target = event.getTargetConsumer();
    if (target != nullptr && target->getContextID() != getContextID())
    {
        doAssert(__LINE__, "CZyDispatcher", "target consumer of another thread");
    }
}

int CZyDispatcher::addIntEventChecked(CZyEvent& event, bool secondQueue)
{
    checkTarget(event);
    if (sAddIntTrace.getScopeDef()->isFlagSet(sAddIntDetailBit))
    {
        unsigned short const calling = CZyThread::currentContextID();
        if (event.getCreatorContextID() != calling)
        {
            sAddIntTrace.sendErrorUnconditionally(
                "CZyDispatcher::addIntEvent:  event created in Thread %d and used in Thread %d",
                static_cast<int>(event.getCreatorContextID()), static_cast<int>(calling));
        }
    }
    IZyEventConsumer* const target = event.getTargetConsumer();
    if (target != nullptr)
    {
        CZyDispatcher::changePending(*target, 1);
    }
    if (secondQueue)
    {
        ZyKernelTrace::traceEventPush(&event);
    }
    int const size = secondQueue ? mInternal2.insert(event) : mInternal1.insert(event);
    noteInternalWaiting(mInternal1.getSize() + mInternal2.getSize());
    return size;
}

int CZyDispatcher::pushIntEvent(CZyEvent& event, bool secondQueue)
{
    int const size = secondQueue ? mInternal2.push(event) : mInternal1.push(event);
    noteInternalWaiting(mInternal1.getSize() + mInternal2.getSize());
    return size;
}

void CZyDispatcher::addExtEvent(CZyEvent& event)
{
    checkTarget(event);
    if (mpDirect.load(std::memory_order_acquire) != nullptr && takeDirect(event))
    {
        return;
    }
    mLock.lock();
    mIncoming.insert(event);
    std::uint32_t const waiting = static_cast<std::uint32_t>(mIncoming.getSize() + mWorking.getSize());
    if (waiting > mExternalHighWater)
    {
        mExternalHighWater = waiting;
    }
    ZyKernelTrace::traceEventPush(&event);
    mLock.unlock();
    ZyTriggerAccess::signal(mTrigger);
    mSeat.signalled();
}

void CZyDispatcher::setDirectDelivery(IZyDirectDelivery* direct)
{
    mDeliveryLock.lock();
    mpDirect.store(direct, std::memory_order_release);
    mDeliveryLock.unlock();
}

bool CZyDispatcher::takeDirect(CZyEvent& event)
{
    // Never waits: while another transfer is in hand the event queues.
    if (pthread_mutex_trylock(&mDeliveryLock.getHandle()) == 0)
    {
        IZyDirectDelivery* const direct = mpDirect.load(std::memory_order_relaxed);
        // An event still queued or in hand goes first: this one queues behind.
        bool const taken =
            direct != nullptr && mDirectBacklog.load(std::memory_order_acquire) == 0 && direct->deliverDirect(event);
        mDeliveryLock.unlock();
        if (taken)
        {
            return true;
        }
    }
    // Counted before it is queued, so a later event of the same poster
    // cannot overtake it.
    mDirectBacklog.fetch_add(1, std::memory_order_acq_rel);
    return false;
}

void CZyDispatcher::finishedExternal()
{
    unsigned int backlog = mDirectBacklog.load(std::memory_order_relaxed);
    while (backlog > 0 && !mDirectBacklog.compare_exchange_weak(backlog, backlog - 1, std::memory_order_acq_rel))
    {
    }
}

bool CZyDispatcher::dispatch()
{
    CZyEvent* event = mWorking.pop();
    if (event == nullptr)
    {
        mLock.lock();
        swap(mIncoming, mWorking);
        mLock.unlock();
        event = mWorking.pop();
        if (event == nullptr)
        {
            return false;
        }
    }
    ZyKernelTrace::traceEventPop(event);
    dispatchOne(*event);
    if (mpDirect.load(std::memory_order_relaxed) != nullptr)
    {
        finishedExternal();
    }
    dispatchInternalEvents();
    return !mWorking.empty();
}

void CZyDispatcher::waitForTrigger()
{
    // A signal that comes while the owner spins costs no wake-up from sleep.
    // The owner spins as the platform's waiters do (not at all on one CPU,
    // nor while its waits are mostly longer than a spin), so a hand-off
    // stays as cheap as the message that brought it. Its seat tells a
    // poster on the same CPU to give the CPU up at the poster's next wait;
    // this thread does so first for the waiters it posted to.
    mSeat.take();
    CZySpinSeat::handOver();
    auto const signalled = [](void* d)
    {
        CZyDispatcher* const self = static_cast<CZyDispatcher*>(d);
        self->mSeat.take();
        return ZyTriggerAccess::tryWait(self->mTrigger) == 1 ? 1 : 0;
    };
    if (plat_spin_until(plat_spin_begin(&mSpin), signalled, this) == 0)
    {
        mSeat.leave();
        ZyTriggerAccess::wait(mTrigger);
    }
    plat_spin_end(&mSpin);
}

void CZyDispatcher::signalTrigger()
{
    ZyTriggerAccess::signal(mTrigger);
}

bool CZyDispatcher::addConsumer(CZyClassID const& id, IZyEventConsumer& consumer)
{
    if (consumer.getContextID() != getContextID())
    {
        doAssert(__LINE__, "CZyEvent", "consumer of another thread");
        return false;
    }
    if (!mConsumers.add(id, consumer))
    {
        outputWarning(" could not add consumer");
        return false;
    }
    consumer.mRegistered = 1;
    return true;
}

bool CZyDispatcher::removeConsumer(CZyClassID const& id, IZyEventConsumer const& consumer)
{
    if (!mConsumers.remove(id, consumer))
    {
        outputWarning(" could not remove consumer");
        return false;
    }
    if (!mConsumers.contains(consumer))
    {
        const_cast<IZyEventConsumer&>(consumer).mRegistered = 0;
    }
    return true;
}

void CZyDispatcher::removeListener(IZyEventConsumer* consumer)
{
    if (consumer == nullptr)
    {
        return;
    }
    if (mConsumers.remove(*consumer) == 0)
    {
        sDispatcherTrace.sendFormattedWarning("%s", "CZyDispatcher listener could not be removed");
    }
    consumer->mRegistered = 0;
}

void CZyDispatcher::removeInternalQueueRefs(IZyEventConsumer const* consumer)
{
    mInternal1.removeConsumer(consumer);
    mInternal2.removeConsumer(consumer);
}

void CZyDispatcher::removeCheckInternalQueueRefs(IZyEventConsumer const* consumer,
                                                 CZyEventQueue::tPredicate const* predicate, void* argument)
{
    mInternal1.removeSpecificConsumer(consumer, predicate, argument);
    mInternal2.removeSpecificConsumer(consumer, predicate, argument);
}

void CZyDispatcher::getInternalQueueState(CZyQueueState& state) const
{
    state.maximum = mInternalHighWater.load(std::memory_order_relaxed);
    state.current = static_cast<std::uint32_t>(mInternal1.getSize() + mInternal2.getSize());
    state.external = false;
}

void CZyDispatcher::getExternalQueueState(CZyQueueState& state)
{
    mLock.lock();
    state.maximum = mExternalHighWater;
    state.current = static_cast<std::uint32_t>(mIncoming.getSize() + mWorking.getSize());
    mLock.unlock();
    state.external = true;
}

void CZyDispatcher::getInformation(SZyDispatcherInfo& info) const
{
    CZyQueueState internal;
    getInternalQueueState(internal);
    CZyQueueState external;
    const_cast<CZyDispatcher*>(this)->getExternalQueueState(external);
    info.internalMaximum = internal.maximum;
    info.internalCurrent = internal.current;
    info.externalMaximum = external.maximum;
    info.externalCurrent = external.current;
    info.contextId = getContextID();
}

CZyDispatcher* CZyDispatcher::current()
{
    return CZyInterThreadComm::sInstance.getCurrentDispatcher();
}

void CZyDispatcher::outputWarning(char const* text)
{
    sDispatcherTrace.sendFormattedWarning("CZyDispatcher: %s", text);
}

// ---- statistics ----

CZyDispatcherInfoVector::CZyDispatcherInfoVector(SZyDispatcherInfoArray const& array)
    : mBlock(array.count > 0 ? static_cast<unsigned int>(array.count) : 0u,
             [&array](unsigned int i)
             {
                 SZyDispatcherInfo const* const records = array.infos;
                 return CZyDispatcherInfo(records[i]);
             })
{
}

CZyDispatcherInfo const& CZyDispatcherInfoVector::operator[](int index) const
{
    CZyDispatcherInfo const* const record = mBlock.get(index);
    if (record == nullptr)
    {
        doAssert(__LINE__, "CZyDispatcherInfoVector", "index out of range");
        return *this;
    }
    return *record;
}
