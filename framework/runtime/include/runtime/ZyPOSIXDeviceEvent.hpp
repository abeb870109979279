#ifndef RUNTIME_ZYPOSIXDEVICEEVENT_HPP
#define RUNTIME_ZYPOSIXDEVICEEVENT_HPP

// Carries one client request of a component device from its server thread
// into the thread that owns the device.
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyPOSIXDeviceTable.hpp>

#include <cstdint>

class CZyPOSIXDevice;

class CZyPOSIXDeviceEvent : public CZyInternalEvent
{
public:
    enum Reason
    {
        OPEN = 0,
        CLOSE = 1,
        UNBLOCK = 2,
        READ = 3,
        WRITE = 4,
        DEVCTL = 5,
        IONOTIFY = 6
    };

    CZyPOSIXDeviceEvent(std::uint32_t deviceId, std::uint32_t reason, ZyPOSIXDevice::SZyIORequestInfo const& info);
    ~CZyPOSIXDeviceEvent() override;

    void* castToPtr(CZyClassID const& id) override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;

    static bool addListener(CZyPOSIXDevice& device);
    static bool removeListener(CZyPOSIXDevice const& device);

    ZyPOSIXDevice::SZyIORequestInfo const& getInfo() const { return mInfo; }
    std::uint32_t getDeviceId() const { return mDeviceId; }
    std::uint32_t getReason() const { return mReason; }

    static CZyClassID const sClassID;

private:
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);

    ZyPOSIXDevice::SZyIORequestInfo mInfo;
    std::uint32_t mDeviceId;
    std::uint32_t mReason;
};

#endif
