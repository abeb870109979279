// The file-closed event and its delivery to the consumers of its class.
#include <swdl_modules/FileClosedEvent.hpp>

CZyClassID const CFileClosedEvent::sClassID("CFileClosedEvent");

void* CFileClosedEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CFileClosedEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyEvent::dispatchSelf(dispatcher);
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

void CFileClosedEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IFileClosedEventConsumer&>(consumer).processFileClosedEvent(
        static_cast<CFileClosedEvent const&>(event));
}

bool CFileClosedEvent::addListener(IFileClosedEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CFileClosedEvent::removeListener(IFileClosedEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}
