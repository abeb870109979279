#include <model/ZyApplicationEvents.hpp>
#include <model/ZyBootRequestEvent.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

CZyClassID const CZyTerminateRequestEvent::sClassID("CZyTerminateRequestEvent");
CZyClassID const CZyErrorNotificationEvent::sClassID("CZyErrorNotificationEvent");

IZyOStream& operator<<(IZyOStream& stream, CZyTerminateParameter const& parameter)
{
    return stream << parameter.mReason;
}

IZyIStream const& operator>>(IZyIStream const& stream, CZyTerminateParameter& parameter)
{
    return stream >> parameter.mReason;
}

// ---- terminate request ----

CZyTerminateRequestEvent::CZyTerminateRequestEvent(unsigned short targetContextId, std::uint32_t reason)
    : mTargetContextId(targetContextId), mParameter(reason)
{
}

CZyTerminateRequestEvent::CZyTerminateRequestEvent(IZyIStream const& stream)
    : CZyIPCEvent(stream), mTargetContextId(32767), mParameter(CZyTerminateParameter::TERMINATE_REQUEST)
{
    stream >> mTargetContextId >> mParameter;
}

CZyTerminateRequestEvent* CZyTerminateRequestEvent::createEvent(IZyIStream const& stream)
{
    return new CZyTerminateRequestEvent(stream);
}

void* CZyTerminateRequestEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyIPCEvent::castToPtr(id);
}

bool CZyTerminateRequestEvent::send()
{
    return CZyEvent::send(mTargetContextId);
}

void CZyTerminateRequestEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyIPCEvent::dispatchSelf(dispatcher);
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

void CZyTerminateRequestEvent::writeToStream(IZyOStream& stream, bool withEventInfo) const
{
    CZyIPCEvent::writeToStream(stream, withEventInfo);
    stream << mTargetContextId << mParameter;
}

void CZyTerminateRequestEvent::readFromStream(IZyIStream const& stream)
{
    CZyIPCEvent::readFromStream(stream);
    stream >> mTargetContextId >> mParameter;
}

bool CZyTerminateRequestEvent::addListener(IZyTerminateRequestEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CZyTerminateRequestEvent::removeListener(IZyTerminateRequestEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}

void CZyTerminateRequestEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyTerminateRequestEventConsumer&>(consumer).processEvent(
        static_cast<CZyTerminateRequestEvent const&>(event));
}

// ---- error notification ----

CZyErrorNotificationEvent::CZyErrorNotificationEvent(unsigned short targetContextId, std::uint32_t errorCode,
                                                     std::uint32_t argument)
    : mTargetContextId(targetContextId), mErrorCode(errorCode), mArgument(argument)
{
}

CZyErrorNotificationEvent::CZyErrorNotificationEvent(IZyIStream const& stream)
    : CZyIPCEvent(stream), mTargetContextId(32767), mErrorCode(0), mArgument(0)
{
    std::uint16_t zero = 0;
    stream >> mTargetContextId >> zero >> mErrorCode >> mArgument;
}

CZyErrorNotificationEvent* CZyErrorNotificationEvent::createEvent(IZyIStream const& stream)
{
    return new CZyErrorNotificationEvent(stream);
}

void* CZyErrorNotificationEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyIPCEvent::castToPtr(id);
}

bool CZyErrorNotificationEvent::send()
{
    return CZyEvent::send(mTargetContextId);
}

void CZyErrorNotificationEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyIPCEvent::dispatchSelf(dispatcher);
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

void CZyErrorNotificationEvent::writeToStream(IZyOStream& stream, bool withEventInfo) const
{
    CZyIPCEvent::writeToStream(stream, withEventInfo);
    stream << mTargetContextId << static_cast<std::uint16_t>(0) << mErrorCode << mArgument;
}

void CZyErrorNotificationEvent::readFromStream(IZyIStream const& stream)
{
    CZyIPCEvent::readFromStream(stream);
    std::uint16_t zero = 0;
    stream >> mTargetContextId >> zero >> mErrorCode >> mArgument;
}

bool CZyErrorNotificationEvent::addListener(IZyErrorNotificationEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CZyErrorNotificationEvent::removeListener(IZyErrorNotificationEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}

void CZyErrorNotificationEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyErrorNotificationEventConsumer&>(consumer).processEvent(
        static_cast<CZyErrorNotificationEvent const&>(event));
}

// ---- serialisers ----

void ZyApplicationEvents::serializeErrorNotificationEvent(IZyOStream& stream, CZyIPCEvent const& event)
{
    CZyErrorNotificationEvent const* const e =
        runtime_cast<CZyErrorNotificationEvent const>(const_cast<CZyIPCEvent*>(&event));
    if (e == nullptr)
    {
        doAssert(37, "ZyApplicationEvents", "not an error notification event");
        return;
    }
    e->writeToStream(stream);
}

void ZyApplicationEvents::serializeBootRequestEvent(IZyOStream& stream, CZyIPCEvent const& event)
{
    CZyBootRequestEvent const* const e = runtime_cast<CZyBootRequestEvent const>(const_cast<CZyIPCEvent*>(&event));
    if (e == nullptr)
    {
        doAssert(63, "ZyApplicationEvents", "not a boot request event");
        return;
    }
    e->writeToStream(stream);
}

void ZyApplicationEvents::serializeTerminateRequestEvent(IZyOStream& stream, CZyIPCEvent const& event)
{
    CZyTerminateRequestEvent const* const e =
        runtime_cast<CZyTerminateRequestEvent const>(const_cast<CZyIPCEvent*>(&event));
    if (e == nullptr)
    {
        doAssert(89, "ZyApplicationEvents", "not a terminate request event");
        return;
    }
    e->writeToStream(stream);
}

CZyIPCEvent* ZyApplicationEvents::deserializeTerminateRequestEvent(IZyIStream const& stream)
{
    return CZyTerminateRequestEvent::createEvent(stream);
}

CZyIPCEvent* ZyApplicationEvents::deserializeBootRequestEvent(IZyIStream const& stream)
{
    return CZyBootRequestEvent::createEvent(stream);
}

CZyIPCEvent* ZyApplicationEvents::deserializeErrorNotificationEvent(IZyIStream const& stream)
{
    return CZyErrorNotificationEvent::createEvent(stream);
}
