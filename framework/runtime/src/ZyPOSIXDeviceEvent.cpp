// The event of a component device's client request.
#include <runtime/ZyPOSIXDevice.hpp>
#include <runtime/ZyPOSIXDeviceEvent.hpp>

#include <atomic>

namespace
{
// Enough for a few requests in flight; a block beyond them goes back to the allocator.
constexpr int kSpareBlocks = 8;
std::atomic<void*> gSpareBlocks[kSpareBlocks];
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
    for (std::atomic<void*>& slot : gSpareBlocks)
    {
        if (slot.load(std::memory_order_relaxed) != nullptr)
        {
            if (void* const block = slot.exchange(nullptr, std::memory_order_acquire))
            {
                return block;
            }
        }
    }
    return ::operator new(sizeof(CZyPOSIXDeviceEvent), std::nothrow);
}

void CZyPOSIXDeviceEvent::giveBlock(void* block)
{
    if (block == nullptr)
    {
        return;
    }
    for (std::atomic<void*>& slot : gSpareBlocks)
    {
        void* expected = nullptr;
        if (slot.load(std::memory_order_relaxed) == nullptr &&
            slot.compare_exchange_strong(expected, block, std::memory_order_release, std::memory_order_relaxed))
        {
            return;
        }
    }
    ::operator delete(block);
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
