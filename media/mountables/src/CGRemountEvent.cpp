#include <mountables/CGRemountEvent.hpp>

CZyClassID const CGRemountEvent::sClassID("CGRemountEvent");

void CGRemountEvent::post(tZyUInt32 status, CZyString const& path, tZyUInt8 readOnly)
{
    (new CGRemountEvent(status, path, readOnly))->send();
}

void* CGRemountEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CGRemountEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IGRemountEventConsumer&>(consumer).processEvent(static_cast<CGRemountEvent const&>(event));
}

void CGRemountEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

bool CGRemountEvent::addListener(IGRemountEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CGRemountEvent::removeListener(IGRemountEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}
