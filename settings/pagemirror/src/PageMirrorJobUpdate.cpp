#include <pagemirror/PageMirrorJobUpdate.hpp>
#include <pagemirror/PageMirrorTrace.hpp>
#include <pagemirror/SysetPageUpd.h>

namespace NSyset
{
CZyClassID const CPageMirrorJobUpdateEvent::sClassID("NSyset::CPageMirrorJobUpdateEvent");

void* CPageMirrorJobUpdateEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyInternalEvent::castToPtr(id);
}

void CPageMirrorJobUpdateEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

void CPageMirrorJobUpdateEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IPageMirrorJobConsumer&>(consumer).processEvent(static_cast<CPageMirrorJobUpdateEvent const&>(event));
}

void CPageMirrorJobUpdateEvent::sendTo(IPageMirrorJobConsumer& consumer, CPageMirrorJobResult const& result)
{
    CPageMirrorJobUpdateEvent* const event = new CPageMirrorJobUpdateEvent(result);
    event->setTargetConsumer(&consumer);
    if (!event->send(consumer.getContextID()))
    {
        NSyset::traceErrorLog("CPageMirrorJobUpdate::execute result of changeId %u not delivered",
                              result.getChangeId());
    }
}
} // namespace NSyset

CPageMirrorJobUpdate::CPageMirrorJobUpdate(SysetPageBld_Context* context, std::uint32_t changeId,
                                           TZyVector<DSYSSysetTypes::KeyValue> const& keyValues,
                                           DSYSSysetTypes::DataVersion const& dataVersion, SPageMirrorTarget target,
                                           NSyset::IPageMirrorJobConsumer& consumer)
    : mpContext(context), mChangeId(changeId), mKeyValues(keyValues), mDataVersion(dataVersion), mTarget(target),
      mpConsumer(&consumer)
{
}

bool CPageMirrorJobUpdate::update()
{
    // A context never prepared would write an empty image over the page.
    if (mpContext == nullptr || mpContext->handle == nullptr)
    {
        NSyset::traceErrorLog("CPageMirrorJobUpdate::execute no prepared image, changeId: %u", mChangeId);
        return false;
    }
    for (unsigned int i = 0; i < mKeyValues.size(); ++i)
    {
        DSYSSysetTypes::KeyValue const& kv = mKeyValues[i];
        CZyBuffer value = kv.value;
        if ((kv.id & 0xC0000000u) == 0)
        {
            prependDataVersion(mDataVersion.codingBlock, value);
        }
        int const res = SysetPageBld_setItem(mpContext, kv.id, value.getData(), value.getSize());
        if (res != 0)
        {
            NSyset::traceErrorLog("CPageMirrorJobUpdate::execute Failed add id: 0x%08X, size: %u, buildRes: %d", kv.id,
                                  value.getSize(), res);
            return false;
        }
    }
    int res = SysetPageUpd_attachShMemInternal(mTarget.page, mTarget.lock);
    if (res != 0)
    {
        NSyset::traceErrorLog("CPageMirrorJobUpdate::execute Failed attach page: '%s' pagelock: '%s', updRes: %d",
                              mTarget.page, mTarget.lock, res);
        return false;
    }
    res = SysetPageUpd_write(mpContext->image);
    if (res != 0)
    {
        NSyset::traceErrorLog("CPageMirrorJobUpdate::execute Failed write page: '%s', updRes: %d", mTarget.page, res);
        return false;
    }
    return true;
}

bool CPageMirrorJobUpdate::execute(int&)
{
    NSyset::CPageMirrorJobUpdateEvent::sendTo(*mpConsumer, CPageMirrorJobResult(update(), mChangeId));
    return true;
}

CPageMirrorJobClean::CPageMirrorJobClean(SysetPageBld_Context* context, std::uint32_t itemCount)
    : mpContext(context), mItemCount(itemCount)
{
}

bool CPageMirrorJobClean::execute(int&)
{
    SysetPageBld_release(mpContext);
    int const res = SysetPageBld_init(mpContext, mItemCount);
    if (res != 0)
    {
        NSyset::traceErrorLog("CPageMirror::doInitPageBuildContext Failed init, result: %d, lookupItemCount: %u", res,
                              mItemCount);
    }
    return true;
}
