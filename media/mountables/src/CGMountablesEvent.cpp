#include <mountables/CGMountablesEvent.hpp>

CZyClassID const CGMountablesEvent::sClassID("CGMountablesEvent");

void CGMountablesEvent::post(std::vector<mountables::LauncherEventEntry> const& entries)
{
    (new CGMountablesEvent(entries))->send();
}

void* CGMountablesEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CGMountablesEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IGMountablesEventConsumer&>(consumer).processEvent(static_cast<CGMountablesEvent const&>(event));
}

void CGMountablesEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

bool CGMountablesEvent::addListener(IGMountablesEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CGMountablesEvent::removeListener(IGMountablesEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}
