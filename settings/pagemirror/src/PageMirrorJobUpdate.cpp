#include <pagemirror/PageMirrorJobUpdate.hpp>
#include <pagemirror/SysetPageUpd.h>

#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZySyslog.hpp>

#include <cerrno>
#include <cstdarg>
#include <string>

namespace
{
void sysetLog(ZySyslog::Severity severity, char const* format, va_list args)
{
    int const saved = errno;
    char const* const program = ZyCommandLineOptions::getARG(0);
    std::string const line = std::string(program != nullptr ? program : "PageMirror") + " : " + format;
    ZySyslog::vlogMsg(0, severity, line.c_str(), args);
    errno = saved;
}
} // namespace

void sysetLogInfo(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    sysetLog(ZySyslog::INFO, format, args);
    va_end(args);
}

void sysetLogError(char const* format, ...)
{
    va_list args;
    va_start(args, format);
    sysetLog(ZySyslog::CRITICAL, format, args);
    va_end(args);
}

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
        sysetLogError("CPageMirrorJobUpdate::execute result of changeId %u not delivered", result.getChangeId());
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
        sysetLogError("CPageMirrorJobUpdate::execute no prepared image, changeId: %u", mChangeId);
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
            sysetLogError("CPageMirrorJobUpdate::execute Failed add id: 0x%08X, size: %u, buildRes: %d", kv.id,
                          value.getSize(), res);
            return false;
        }
    }
    int res = SysetPageUpd_attachShMemInternal(mTarget.page, mTarget.lock);
    if (res != 0)
    {
        sysetLogError("CPageMirrorJobUpdate::execute Failed attach page: '%s' pagelock: '%s', updRes: %d", mTarget.page,
                      mTarget.lock, res);
        return false;
    }
    res = SysetPageUpd_write(mpContext->image);
    if (res != 0)
    {
        sysetLogError("CPageMirrorJobUpdate::execute Failed write page: '%s', updRes: %d", mTarget.page, res);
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
        sysetLogError("CPageMirror::doInitPageBuildContext Failed init, result: %d, lookupItemCount: %u", res,
                      mItemCount);
    }
    return true;
}
