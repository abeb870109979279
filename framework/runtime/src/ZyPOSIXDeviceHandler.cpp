// The default hooks of a component device.
#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyPOSIXDeviceHandler.hpp>

#include <cerrno>

void CZyPOSIXDeviceHandler::open(CZyPOSIXDevice&, std::uint32_t) {}

void CZyPOSIXDeviceHandler::close(CZyPOSIXDevice&, std::uint32_t) {}

void CZyPOSIXDeviceHandler::read(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id,
                                 ZyPOSIXDevice::SZyReadRequestInfo const&)
{
    device.readReply(id, ENOSYS);
}

void CZyPOSIXDeviceHandler::write(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id,
                                  ZyPOSIXDevice::SZyWriteRequestInfo const&)
{
    device.writeReply(id, ENOSYS);
}

void CZyPOSIXDeviceHandler::devctl(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id,
                                   ZyPOSIXDevice::SZyDevctlRequestInfo const&)
{
    device.devCtlReply(id, ENOSYS);
}

void CZyPOSIXDeviceHandler::unblock(CZyPOSIXDevice&, ZyPOSIXDevice::SZyRequestID const&) {}

void CZyPOSIXDeviceHandler::ionotify(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyIONotifyRequestInfo const& info)
{
    device.ionotify(info);
}
