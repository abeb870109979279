// Events, consumers and the consumer registry of a dispatcher.
#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyConsumerReg.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyInterThreadComm.hpp>
#include <runtime/ZyThread.hpp>

#include "ZyRuntimePrivate.hpp"

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

#include <cstring>

CZyClassID const CZyEvent::sClassID("CZyEvent");
CZyClassID const CZyInternalEvent::sClassID("CZyInternalEvent");
CZyClassID const CZyIPCEvent::sClassID("CZyIPCEvent");
CZyClassID const CZyDirectedEvent::sClassID("CZyDirectedEvent");
CZyClassID const IZyRTTIEventConsumer::sClassID("IZyRTTIEventConsumer");

std::atomic<std::uint32_t> CZyEvent::siEventCount(0);

namespace
{
// The component reference is the consumer's while its handler runs.
inline void deliverToConsumer(CZyEvent const& event, CZyEvent::tDeliverFunc func, IZyEventConsumer& consumer)
{
    std::uint32_t const reference = consumer.getComponentReference();
    if (!CZyComponentReferenceSingleton::trySetComponentReference(reference))
    {
        CZyComponentReferenceSingleton::setComponentReference(reference);
    }
    func(event, consumer);
}

// Numbers may repeat when threads create events at once; a locked increment
// on every event would buy nothing the numbers are used for.
inline std::uint32_t nextSequenceNumber()
{
    std::uint32_t const next = CZyEvent::siEventCount.load(std::memory_order_relaxed) + 1;
    CZyEvent::siEventCount.store(next, std::memory_order_relaxed);
    return next;
}
} // namespace

// ---- events ----

CZyEvent::CZyEvent()
    : mCreatorComponentIndex(0), mpTargetConsumer(nullptr), mpNext(nullptr), mSequenceNumber(nextSequenceNumber()),
      mCreatorContextId(CZyThread::currentContextID())
{
}

CZyEvent::CZyEvent(IZyIStream const& stream)
    : mCreatorComponentIndex(0), mpTargetConsumer(nullptr), mpNext(nullptr), mSequenceNumber(0), mCreatorContextId(0)
{
    readEventInfo(stream);
}

CZyEvent::~CZyEvent()
{
    mpTargetConsumer = nullptr;
    mpNext = nullptr;
    mSequenceNumber = 0;
}

void* CZyEvent::castToPtr(CZyClassID const& id)
{
    if (id == sClassID)
    {
        return this;
    }
    return id == IZyRuntimeInfo::sClassID ? static_cast<IZyRuntimeInfo*>(this) : nullptr;
}

// send() lives beside the dispatcher table it reads (ZyInterThreadComm.cpp).

void CZyEvent::readEventInfo(IZyIStream const& stream)
{
    unsigned char info[8] = {0};
    stream.doRead(info, sizeof info);
    std::memcpy(&mSequenceNumber, info, 4);
    std::memcpy(&mCreatorContextId, info + 4, 4);
}

void CZyEvent::writeEventInfo(IZyOStream& stream) const
{
    unsigned char info[8];
    std::memcpy(info, &mSequenceNumber, 4);
    std::memcpy(info + 4, &mCreatorContextId, 4);
    stream.doWrite(info, sizeof info);
}

bool CZyEvent::addListener(CZyClassID const& id, IZyEventConsumer& consumer)
{
    CZyDispatcher* const dispatcher = CZyDispatcher::current();
    if (dispatcher == nullptr)
    {
        doAssert(__LINE__, "CZyEvent", "addListener without dispatcher");
        return false;
    }
    return dispatcher->addConsumer(id, consumer);
}

bool CZyEvent::removeListener(CZyClassID const& id, IZyEventConsumer const& consumer)
{
    CZyDispatcher* const dispatcher = CZyDispatcher::current();
    if (dispatcher == nullptr)
    {
        doAssert(__LINE__, "CZyEvent", "removeListener without dispatcher");
        return false;
    }
    return dispatcher->removeConsumer(id, consumer);
}

CZyDispatcher* CZyEvent::getDispatcher()
{
    return CZyDispatcher::current();
}

void CZyEvent::deliverEventChecked(CZyDispatcher& dispatcher, CZyClassID const& id, tDeliverFunc func) const
{
    dispatcher.deliverEvent(*this, id, func, mpTargetConsumer);
}

void CZyEvent::deliverEvent(CZyDispatcher& dispatcher, CZyClassID const& id, tDeliverFunc func,
                            IZyEventConsumer& consumer) const
{
    dispatcher.deliverEvent(*this, id, func, &consumer);
}

CZyInternalEvent::CZyInternalEvent()
{
    mCreatorComponentIndex = CZyComponentReferenceSingleton::getComponentReference() >> 16;
}

void* CZyInternalEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyEvent::castToPtr(id);
}

void* CZyIPCEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyEvent::castToPtr(id);
}

void CZyIPCEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyEvent::dispatchSelf(dispatcher);
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

CZyClassID const& CZyIPCEvent::getClassID() const
{
    doAssert(__LINE__, "CZyIPCEvent", "CZyIPCEvent::getClassID should never be called");
    return sClassID;
}

char const* CZyIPCEvent::getClassName() const
{
    char const* const name = getClassID().getName();
    return name != nullptr ? name : "anonymous";
}

void CZyIPCEvent::writeToStream(IZyOStream& stream, bool) const
{
    writeEventInfo(stream);
}

void CZyIPCEvent::readFromStream(IZyIStream const& stream)
{
    readEventInfo(stream);
}

bool CZyIPCEvent::addListener(IZyIPCEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CZyIPCEvent::removeListener(IZyIPCEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}

void CZyIPCEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyIPCEventConsumer&>(consumer).processEvent(static_cast<CZyIPCEvent const&>(event));
}

CZyDirectedEvent::CZyDirectedEvent(IZyEventConsumer& consumer) : mpConsumer(&consumer) {}

CZyDirectedEvent::~CZyDirectedEvent()
{
    mpConsumer = nullptr;
}

void* CZyDirectedEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CZyDirectedEvent::deliverEvent(CZyDispatcher& dispatcher, CZyClassID const& id, tDeliverFunc func) const
{
    if (mpConsumer != nullptr)
    {
        CZyEvent::deliverEvent(dispatcher, id, func, *mpConsumer);
    }
}

// ---- consumers ----

IZyEventConsumer::IZyEventConsumer()
    : mRegistered(0), mComponentReference(CZyComponentReferenceSingleton::getComponentReference()), mPendingCount(0)
{
}

IZyEventConsumer::~IZyEventConsumer()
{
    CZyDispatcher* const dispatcher = CZyDispatcher::current();
    if (dispatcher == nullptr)
    {
        return;
    }
    if (mPendingCount.load(std::memory_order_relaxed) != 0)
    {
        dispatcher->removeInternalQueueRefs(this);
    }
    if (mRegistered != 0)
    {
        dispatcher->removeListener(this);
    }
}

void* IZyRTTIEventConsumer::castToPtr(CZyClassID const& id)
{
    if (id == sClassID)
    {
        return this;
    }
    return id == IZyRuntimeInfo::sClassID ? static_cast<IZyRuntimeInfo*>(this) : nullptr;
}

// ---- registry ----

CZyConsumerReg::CZyConsumerReg() : mRegistrations(0, true), mpDelivery(nullptr) {}

CZyConsumerReg::~CZyConsumerReg() {}

bool CZyConsumerReg::add(CZyClassID const& id, IZyEventConsumer& consumer)
{
    Pair const key = {&id, &consumer};
    int const first = mRegistrations.lower_bound(key);
    for (std::size_t i = static_cast<std::size_t>(first); i < mRegistrations.size() && mRegistrations[i].classId == &id;
         ++i)
    {
        if (mRegistrations[i].consumer == &consumer)
        {
            return false;
        }
    }
    mRegistrations.insert(key);
    return true;
}

bool CZyConsumerReg::remove(CZyClassID const& id, IZyEventConsumer const& consumer)
{
    Pair const key = {&id, nullptr};
    int const first = mRegistrations.lower_bound(key);
    for (std::size_t i = static_cast<std::size_t>(first); i < mRegistrations.size() && mRegistrations[i].classId == &id;
         ++i)
    {
        if (mRegistrations[i].consumer == &consumer)
        {
            mRegistrations.erase(static_cast<int>(i));
            invalidate(consumer, &id);
            return true;
        }
    }
    return false;
}

int CZyConsumerReg::remove(IZyEventConsumer const& consumer)
{
    int removed = 0;
    for (int i = static_cast<int>(mRegistrations.size()) - 1; i >= 0; --i)
    {
        if (mRegistrations[static_cast<std::size_t>(i)].consumer == &consumer)
        {
            mRegistrations.erase(i);
            ++removed;
        }
    }
    invalidate(consumer, nullptr);
    return removed;
}

bool CZyConsumerReg::contains(IZyEventConsumer const& consumer) const
{
    for (std::size_t i = 0; i < mRegistrations.size(); ++i)
    {
        if (mRegistrations[i].consumer == &consumer)
        {
            return true;
        }
    }
    return false;
}

void CZyConsumerReg::invalidate(IZyEventConsumer const& consumer)
{
    invalidate(consumer, nullptr);
}

void CZyConsumerReg::invalidate(IZyEventConsumer const& consumer, CZyClassID const* id)
{
    IZyEventConsumer* const p = const_cast<IZyEventConsumer*>(&consumer);
    for (SDelivery* d = mpDelivery; d != nullptr; d = d->outer)
    {
        if (id == nullptr || d->classId == id)
        {
            d->pending->remove(p);
        }
    }
}

std::size_t CZyConsumerReg::classRange(CZyClassID const& id, std::size_t& first) const
{
    Pair const key = {&id, nullptr};
    first = static_cast<std::size_t>(mRegistrations.lower_bound(key));
    std::size_t end = first;
    while (end < mRegistrations.size() && mRegistrations[end].classId == &id)
    {
        ++end;
    }
    return end;
}

void CZyConsumerReg::get(CZyClassID const& id, TZyPtrVector<IZyEventConsumer>& consumers) const
{
    consumers.clear();
    std::size_t first = 0;
    std::size_t const end = classRange(id, first);
    for (std::size_t i = first; i < end; ++i)
    {
        consumers.push_back(mRegistrations[i].consumer);
    }
}

void CZyConsumerReg::deliverEvent(CZyEvent const& event, CZyClassID const& id, CZyEvent::tDeliverFunc func,
                                  IZyEventConsumer* target) const
{
    if (func == nullptr)
    {
        return;
    }
    if (target != nullptr)
    {
        deliverToConsumer(event, func, *target);
        return;
    }
    std::uint32_t const creatorIndex = event.getCreatorComponentIndex();
    auto const accepts = [creatorIndex](IZyEventConsumer const& consumer)
    {
        std::uint32_t const consumerIndex = consumer.getComponentIndex();
        return creatorIndex == 0 || consumerIndex == 0xFFFFu || creatorIndex == 0xFFFFu ||
               creatorIndex == consumerIndex;
    };
    std::size_t first = 0;
    std::size_t const end = classRange(id, first);
    if (end - first == 1)
    {
        // Once the only consumer is taken nothing is left that a handler
        // could invalidate: no pending list.
        IZyEventConsumer* const consumer = mRegistrations[first].consumer;
        if (accepts(*consumer))
        {
            deliverToConsumer(event, func, *consumer);
        }
        return;
    }
    // The outermost delivery reuses the member list; one started by a
    // handler gets its own.
    TZyPtrVector<IZyEventConsumer> nested;
    SDelivery delivery = {&id, mpDelivery == nullptr ? &mPending : &nested, mpDelivery};
    delivery.pending->clear();
    for (std::size_t i = first; i < end; ++i)
    {
        delivery.pending->push_back(mRegistrations[i].consumer);
    }
    mpDelivery = &delivery;
    while (!delivery.pending->empty())
    {
        int const last = static_cast<int>(delivery.pending->size()) - 1;
        IZyEventConsumer* const consumer = delivery.pending->get(last);
        delivery.pending->erase(last);
        if (accepts(*consumer))
        {
            deliverToConsumer(event, func, *consumer);
        }
    }
    mpDelivery = delivery.outer;
}
