// Events addressed to proxies.
#include <model/ZyProxyEvent.hpp>
#include <model/ZyProxyMux.hpp>

#include <runtime/ZyThread.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

// Carries an event to one proxy, addressed by thread context and index. Sending hands it to the
// target's context; on arrival the proxy mux of that thread looks up the index, or the dispatcher
// delivers it if the thread has no mux.
CZyClassID const CZyProxyEvent::sClassID("CZyProxyEvent");

CZyProxyEvent::CZyProxyEvent() {}

CZyProxyEvent::CZyProxyEvent(CZyProxyAddress const& target) : mTarget(target) {}

CZyProxyEvent::CZyProxyEvent(IZyIStream const& stream) : CZyIPCEvent(stream)
{
    stream >> mTarget;
}

void* CZyProxyEvent::castToPtr(CZyClassID const& id)
{
    return id == sClassID ? this : CZyIPCEvent::castToPtr(id);
}

bool CZyProxyEvent::send()
{
    // Index 0 is valid, as the mux counts from there. A negative index raises the assert and the
    // event goes to the invalid context.
    if (mTarget.getIndex() < 0)
    {
        doAssert(__LINE__, "CZyProxyEvent", "send to a negative proxy index");
        return CZyEvent::send(CZyThread::INVALID_CONTEXT_ID);
    }
    return CZyEvent::send(mTarget.getContextID(), true);
}

bool CZyProxyEvent::send(CZyComponentAddress const&, CZyProxyAddress const& target)
{
    mTarget = target;
    return send();
}

void CZyProxyEvent::dispatchSelf(CZyDispatcher& dispatcher) const
{
    CZyProxyMux* const mux = CZyProxyMux::getMux();
    if (mux != nullptr)
    {
        // With a mux the event ends here, even if no proxy has the index; the dispatcher is not
        // tried afterwards.
        mux->processEvent(*this);
        return;
    }
    deliverEvent(dispatcher, sClassID, &deliverFunc);
}

void CZyProxyEvent::writeToStream(IZyOStream& stream, bool withEventInfo) const
{
    CZyIPCEvent::writeToStream(stream, withEventInfo);
    stream << mTarget;
}

void CZyProxyEvent::readFromStream(IZyIStream const& stream)
{
    CZyIPCEvent::readFromStream(stream);
    // Must keep the order of writeToStream, base data first and then the target, or both parts are
    // misread.
    stream >> mTarget;
}

void CZyProxyEvent::deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
{
    static_cast<IZyProxyConsumer&>(consumer).processEvent(static_cast<CZyProxyEvent const&>(event));
}
