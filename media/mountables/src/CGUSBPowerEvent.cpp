#include <mountables/CGUSBPowerEvent.hpp>

CZyClassID const CGUSBPowerEvent::sClassID("CGUSBPowerEvent");

void CGUSBPowerEvent::post(mountables::DevicePowerStatus const& status)
{
    (new CGUSBPowerEvent(status))->send();
}

void* CGUSBPowerEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CGUSBPowerEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IGUSBPowerEventConsumer&>(consumer).processEvent(static_cast<CGUSBPowerEvent const&>(event));
}

void CGUSBPowerEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

bool CGUSBPowerEvent::addListener(IGUSBPowerEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CGUSBPowerEvent::removeListener(IGUSBPowerEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}
