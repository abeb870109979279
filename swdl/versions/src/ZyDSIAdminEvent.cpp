// The administrator's change event.
#include <versions/ZyDSIAdminEvent.hpp>

CZyClassID const CZyDSIAdminEvent::sClassID("CZyDSIAdminEvent");

void* CZyDSIAdminEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CZyDSIAdminEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    deliverEvent(dispatcher, sClassID, &deliver);
}

// The casts are unchecked: they hold because consumers are registered under sClassID as
// IZyDSIAdminEventConsumer references, so no other type may be added under that id.
void CZyDSIAdminEvent::deliver(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyDSIAdminEventConsumer&>(consumer).processEvent(static_cast<CZyDSIAdminEvent const&>(event));
}
