#ifndef RUNTIME_ZYTYPEDEVENT_HPP
#define RUNTIME_ZYTYPEDEVENT_HPP

// An internal event class E of its own class id (E::sClassID), delivered to
// consumers of that one class: the shape most of a service's internal events
// take, written once.
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

template <class E> class IZyTypedEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(E const& event) = 0;
};

template <class E> class TZyTypedEvent : public CZyInternalEvent
{
public:
    void* castToPtr(CZyClassID const& id) override
    {
        return id == E::sClassID ? this : CZyInternalEvent::castToPtr(id);
    }
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        CZyEvent::dispatchSelf(dispatcher);
        deliverEvent(dispatcher, E::sClassID, &deliverFunc);
    }
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
    {
        static_cast<IZyTypedEventConsumer<E>&>(consumer).processEvent(static_cast<E const&>(event));
    }
    static bool addListener(IZyTypedEventConsumer<E>& consumer) { return CZyEvent::addListener(E::sClassID, consumer); }
    static bool removeListener(IZyTypedEventConsumer<E> const& consumer)
    {
        return CZyEvent::removeListener(E::sClassID, consumer);
    }
};

#endif
