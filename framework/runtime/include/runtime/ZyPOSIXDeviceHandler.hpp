#ifndef RUNTIME_ZYPOSIXDEVICEHANDLER_HPP
#define RUNTIME_ZYPOSIXDEVICEHANDLER_HPP

// A component's hooks of its device, called in the thread that created the
// device. Each read, write and devctl is answered exactly once, at once or
// later, through the device's reply operations.
#include <runtime/ZyPOSIXDeviceTable.hpp>

#include <cstdint>

class CZyPOSIXDevice;

class CZyPOSIXDeviceHandler
{
public:
    virtual ~CZyPOSIXDeviceHandler() {}

    virtual void open(CZyPOSIXDevice& device, std::uint32_t openId);
    virtual void close(CZyPOSIXDevice& device, std::uint32_t openId);
    // By default: ENOSYS.
    virtual void read(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id,
                      ZyPOSIXDevice::SZyReadRequestInfo const& info);
    virtual void write(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id,
                       ZyPOSIXDevice::SZyWriteRequestInfo const& info);
    virtual void devctl(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id,
                        ZyPOSIXDevice::SZyDevctlRequestInfo const& info);
    // Nothing by default; the device then answers EINTR.
    virtual void unblock(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyRequestID const& id);
    // By default every armed notification fires at once.
    virtual void ionotify(CZyPOSIXDevice& device, ZyPOSIXDevice::SZyIONotifyRequestInfo const& info);
};

#endif
