// The event of a component device's client request.
#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyPOSIXDeviceEvent.hpp>

#include <corekit/ZySpareBlocks.hpp>

namespace
{
// Enough for a few requests in flight; a block beyond them goes back to the allocator.
TZySpareBlocks<8> gSpareBlocks;
} // namespace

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

void* CZyPOSIXDeviceEvent::takeBlock()
{
    void* const block = gSpareBlocks.take();
    return block != nullptr ? block : ::operator new(sizeof(CZyPOSIXDeviceEvent), std::nothrow);
}

void CZyPOSIXDeviceEvent::giveBlock(void* block)
{
    if (block != nullptr && !gSpareBlocks.give(block))
    {
        ::operator delete(block);
    }
}

void* CZyPOSIXDeviceEvent::operator new(std::size_t size)
{
    void* const block = size == sizeof(CZyPOSIXDeviceEvent) ? takeBlock() : ::operator new(size, std::nothrow);
    if (block == nullptr)
    {
        throw std::bad_alloc();
    }
    return block;
}

void* CZyPOSIXDeviceEvent::operator new(std::size_t size, std::nothrow_t const&) noexcept
{
    return size == sizeof(CZyPOSIXDeviceEvent) ? takeBlock() : ::operator new(size, std::nothrow);
}

void CZyPOSIXDeviceEvent::operator delete(void* block)
{
    giveBlock(block);
}
