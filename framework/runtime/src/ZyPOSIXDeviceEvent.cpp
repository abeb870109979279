// The event of a component device's client request.
#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyPOSIXDeviceEvent.hpp>

CZyClassID const CZyPOSIXDeviceEvent::sClassID("CZyPOSIXDeviceEvent");

CZyPOSIXDeviceEvent::CZyPOSIXDeviceEvent(std::uint32_t deviceId, std::uint32_t reason,
                                         ZyPOSIXDevice::SZyIORequestInfo const& info)
    : mInfo(info), mDeviceId(deviceId), mReason(reason)
{
}

CZyPOSIXDeviceEvent::~CZyPOSIXDeviceEvent() {}

void* CZyPOSIXDeviceEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CZyPOSIXDeviceEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

bool CZyPOSIXDeviceEvent::addListener(CZyPOSIXDevice& device)
{
    return CZyEvent::addListener(sClassID, device);
}

bool CZyPOSIXDeviceEvent::removeListener(CZyPOSIXDevice const& device)
{
    return CZyEvent::removeListener(sClassID, device);
}

void CZyPOSIXDeviceEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<CZyPOSIXDevice&>(consumer).processEvent(static_cast<CZyPOSIXDeviceEvent const&>(event));
}
