#include <storeinfo/CMediaInfoEvent.hpp>

CZyClassID const CMediaInfoEvent::sClassID("CMediaInfoEvent");

CMediaInfoEvent::CMediaInfoEvent(int requestId, int token, std::unique_ptr<storeinfo::SNandResult> nand,
                                 std::unique_ptr<storeinfo::SPartitionResult> partitions)
    : mRequestId(requestId), mToken(token), mNand(std::move(nand)), mPartitions(std::move(partitions))
{
}

void* CMediaInfoEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CMediaInfoEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IMediaInfoEventConsumer&>(consumer).processEvent(static_cast<CMediaInfoEvent const&>(event));
}

void CMediaInfoEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

bool CMediaInfoEvent::addListener(IMediaInfoEventConsumer& consumer)
{
    return CZyEvent::addListener(sClassID, consumer);
}

bool CMediaInfoEvent::removeListener(IMediaInfoEventConsumer const& consumer)
{
    return CZyEvent::removeListener(sClassID, consumer);
}
