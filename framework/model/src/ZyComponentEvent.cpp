// Events addressed to components.
#include <model/ZyComponentEvent.hpp>
#include <model/ZyApplication.hpp>
#include <model/ZyComponent.hpp>
#include <model/ZyComponentMux.hpp>
#include <model/ZyComponentRegistry.hpp>

#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

CZyClassID const CZyComponentEvent::sClassID("CZyComponentEvent");

CZyComponentEvent::CZyComponentEvent() : mSenderReference(CZyComponent::getCurrentComponentReference()) {}

CZyComponentEvent::CZyComponentEvent(CZyProxyAddress const& source, CZyComponentAddress const& target)
    : mSource(source), mTarget(target), mSenderReference(CZyComponent::getCurrentComponentReference())
{
}

CZyComponentEvent::CZyComponentEvent(IZyIStream const& stream) : CZyIPCEvent(stream), mSenderReference(0)
{
    stream >> mSource >> mTarget >> mSenderReference;
}

void* CZyComponentEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyIPCEvent::castToPtr(id);
}

bool CZyComponentEvent::send(CZyProxyAddress const& source, CZyComponentAddress const& target)
{
    mSource = source;
    mTarget = target;
    return send();
}

bool CZyComponentEvent::send()
{
    if (mTarget == CZyComponentAddress::invalid || mSource == CZyProxyAddress::invalid)
    {
        doAssert(__LINE__, "CZyComponentEvent", "send with invalid source or target address");
        return CZyEvent::send(CZyThread::INVALID_CONTEXT_ID);
    }
    return CZyEvent::send(mTarget.getContextID(), true);
}

void CZyComponentEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyComponentMux* const mux = CZyComponentMux::getMux();
    if (mux != nullptr)
    {
        mux->processEvent(*this);
        return;
    }
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

void CZyComponentEvent::writeToStream(IZyOStream& stream, bool withEventInfo) const
{
    CZyIPCEvent::writeToStream(stream, withEventInfo);
    stream << mSource << mTarget << mSenderReference;
}

void CZyComponentEvent::readFromStream(IZyIStream const& stream)
{
    CZyIPCEvent::readFromStream(stream);
    stream >> mSource >> mTarget >> mSenderReference;
}

void CZyComponentEvent::skipDeletion() const
{
    CZyDispatcher* const dispatcher = CZyDispatcher::current();
    if (dispatcher != nullptr)
    {
        dispatcher->setSkipDeletion();
    }
}

void CZyComponentEvent::pushInInternalQueue()
{
    CZyDispatcher* const dispatcher = CZyDispatcher::current();
    if (ZY_ASSERT(dispatcher != nullptr))
    {
        dispatcher->pushIntEvent(*this, true);
    }
}

namespace
{
char const* orUnknown(char const* name)
{
    return name == nullptr || *name == '\0' ? "???" : name;
}
} // namespace

CZyString CZyComponentEvent::dumpOrigin(CZyComponentRegistry const& registry) const
{
    CZyComponentAddress const sender(static_cast<unsigned short>(mSenderReference & 0xFFFFu),
                                     static_cast<int>(mSenderReference >> 16));
    char const* name = CZyComponentRegistry::getComponentInterfaceName(registry, sender);
    char const* const thread = ZyApplication::getThreadName(mSource.getContextID(), "");
    char const* const process = ZyApplication::getProcessName(mSource.getContextID());
    CZyString text;
    text.format("%s in Thread %s in Process %s", orUnknown(name), orUnknown(thread), orUnknown(process));
    return text;
}

void CZyComponentEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyComponentConsumer&>(consumer).processEvent(static_cast<CZyComponentEvent const&>(event));
}
