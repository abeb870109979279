#ifndef RUNTIME_ZYPOSIXDEVICEEVENT_HPP
#define RUNTIME_ZYPOSIXDEVICEEVENT_HPP

// Carries one client request of a component device from its server thread
// into the thread that owns the device.
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyPOSIXDeviceTable.hpp>

#include <cstddef>
#include <cstdint>
#include <new>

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

    // Blocks of one event, kept for reuse: a device's server thread takes
    // them and its component thread gives them back, so the allocator would
    // otherwise see every block freed by another thread.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, std::nothrow_t const&) noexcept;
    static void operator delete(void* block);
    // Null when no block is to be had.
    static void* takeBlock();
    static void giveBlock(void* block);

    static CZyClassID const sClassID;

private:
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);

    ZyPOSIXDevice::SZyIORequestInfo mInfo;
    std::uint32_t mDeviceId;
    std::uint32_t mReason;
};

#endif
