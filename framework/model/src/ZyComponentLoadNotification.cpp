// Load notifications, the service proxy info and the kernel-trace records
// of service traffic.
#include <model/ZyComponentLoadNotification.hpp>
#include <model/ZyServiceEvents.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIStream.hpp>
#include <runtime/ZyKernelTrace.hpp>
#include <corekit/ZyOStream.hpp>

#include <pthread.h>

CZyClassID const CZyComponentLoadNotificationEvent::sClassID("CZyComponentLoadNotificationEvent");

// ---- loaded component info ----

CZyLoadedComponentInfo::CZyLoadedComponentInfo(char const* interfaceName, char const* loadedBy)
    : mInterfaceName(interfaceName != nullptr ? interfaceName : ""), mLoadedBy(loadedBy != nullptr ? loadedBy : "")
{
}

IZyOStream& operator<<(IZyOStream& stream, CZyLoadedComponentInfo const& info)
{
    return stream << info.getInterfaceName() << info.getLoadedBy();
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyLoadedComponentInfo& info)
{
    return stream >> info.mInterfaceName >> info.mLoadedBy;
}

// ---- load notification ----

CZyComponentLoadNotificationEvent::CZyComponentLoadNotificationEvent(unsigned short targetContextId,
                                                                     CZyLoadedComponentInfo const& info)
    : mTargetContextId(targetContextId), mInfo(info)
{
}

CZyComponentLoadNotificationEvent::CZyComponentLoadNotificationEvent(IZyIStream const& stream)
    : CZyIPCEvent(stream), mTargetContextId(32767)
{
    stream >> mTargetContextId >> mInfo;
}

CZyComponentLoadNotificationEvent* CZyComponentLoadNotificationEvent::createEvent(IZyIStream const& stream)
{
    return new CZyComponentLoadNotificationEvent(stream);
}

void* CZyComponentLoadNotificationEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyIPCEvent::castToPtr(id);
}

bool CZyComponentLoadNotificationEvent::send()
{
    return CZyEvent::send(mTargetContextId);
}

void CZyComponentLoadNotificationEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyIPCEvent::dispatchSelf(dispatcher);
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

void CZyComponentLoadNotificationEvent::writeToStream(IZyOStream& stream, bool withEventInfo) const
{
    CZyIPCEvent::writeToStream(stream, withEventInfo);
    stream << mTargetContextId << mInfo;
}

void CZyComponentLoadNotificationEvent::readFromStream(IZyIStream const& stream)
{
    CZyIPCEvent::readFromStream(stream);
    stream >> mTargetContextId >> mInfo;
}

bool CZyComponentLoadNotificationEvent::addListener(IZyComponentLoadNotificationEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CZyComponentLoadNotificationEvent::removeListener(IZyComponentLoadNotificationEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}

void CZyComponentLoadNotificationEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyComponentLoadNotificationEventConsumer&>(consumer).processEvent(
        static_cast<CZyComponentLoadNotificationEvent const&>(event));
}

// ---- service proxy info ----

CZyServiceProxyInfo::CZyServiceProxyInfo(CZyProxyAddress const& proxy, CZyComponentAddress const& stub)
    : mProxy(proxy), mStub(stub)
{
    if (mProxy == CZyProxyAddress::invalid || mStub == CZyComponentAddress::invalid)
    {
        doAssert(__LINE__, "CZyServiceProxyInfo", "invalid proxy or stub address");
    }
}

// ---- kernel-trace records ----

namespace
{
void addFrameworkEvent(ZyKernelTrace::OrvexCodes code, std::uint32_t const* words, unsigned int count)
{
    ZyKernelTrace::addFrameworkUserEvent(code, words, count * 4u);
}

std::uint32_t addressWord(int index, unsigned short contextId)
{
    return ((static_cast<std::uint32_t>(index) & 0xFFFFu) << 16) | contextId;
}

// Bytes of stack left below the current frame, or a large value when
// the thread's stack cannot be told.
std::size_t stackLeft()
{
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
    {
        return ~static_cast<std::size_t>(0);
    }
    void* base = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attr, &base, &size);
    pthread_attr_destroy(&attr);
    char probe = 0;
    std::uintptr_t const here = reinterpret_cast<std::uintptr_t>(&probe);
    std::uintptr_t const low = reinterpret_cast<std::uintptr_t>(base);
    return here > low ? here - low : 0;
}
} // namespace

void ZyKernelTrace::traceServiceRequest(CZyServiceRequestEvent const& event)
{
    if (USE_KERNEL_EVENTS)
    {
        traceServiceRequest_internal(event);
    }
}

void ZyKernelTrace::traceServiceRequest_internal(CZyServiceRequestEvent const& event)
{
    std::uint32_t words[3] = {addressWord(event.getTarget().getIndex(), event.getTarget().getContextID()),
                              event.getUpdateId(), static_cast<std::uint32_t>(event.getRequestType())};
    addFrameworkEvent(ZyKernelTrace::ORVEX_SERVICE_REQUEST, words, 3);
}

void ZyKernelTrace::traceServiceResposeEvent_internal(CZyServiceResponseEvent const& event,
                                                      CZyComponentAddress const& address)
{
    std::uint32_t words[3] = {addressWord(address.getIndex(), address.getContextID()), event.getUpdateId(),
                              static_cast<std::uint32_t>(event.getResultType())};
    addFrameworkEvent(ZyKernelTrace::ORVEX_SERVICE_RESPONSE, words, 3);
}

void ZyKernelTrace::traceComponentCreated_internal(unsigned int const& reference)
{
    if (USE_KERNEL_EVENTS && stackLeft() > 136)
    {
        std::uint32_t word = reference;
        addFrameworkEvent(ZyKernelTrace::ORVEX_COMPONENT_CREATED, &word, 1);
    }
}

void ZyKernelTrace::traceComponentActive_internal(unsigned int const& reference)
{
    std::uint32_t word = reference;
    addFrameworkEvent(ZyKernelTrace::ORVEX_COMPONENT_ACTIVE, &word, 1);
}
