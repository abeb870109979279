#include <most/ZyDeviceBase.hpp>
#include <most/ZyLogDevBase.hpp>
#include <most/ZyMOSTClientImpl.hpp>

#include <algorithm>

namespace
{
// A device's and a logical device's observers: the consumer first, then
// each observer once.
template <class C> void addObserver(std::vector<C*>& observers, C const* consumer, C& observer)
{
    if (&observer != consumer && std::find(observers.begin(), observers.end(), &observer) == observers.end())
    {
        observers.push_back(&observer);
    }
}

template <class C, class F> void reportTo(C* consumer, std::vector<C*> const& observers, F const& call)
{
    if (consumer != nullptr)
    {
        call(*consumer);
    }
    // A copy: an observer may remove itself.
    std::vector<C*> const copy = observers;
    for (C* o : copy)
    {
        call(*o);
    }
}
} // namespace

CZyDeviceBase::CZyDeviceBase(tZyUInt8 fblockID, tZyUInt8 instanceID, IZyDeviceInfoConsumer* consumer,
                             CZyMOSTClientImpl& client, tZyUInt8 flags)
    : CZyFunctionHost(fblockID, instanceID, client), mConsumer(consumer), mFlags(flags),
      mNetworkOn(client.isNetworkOn())
{
}

CZyDeviceBase::~CZyDeviceBase() = default;

void CZyDeviceBase::addGroupObserver(IZyDeviceInfoConsumer& observer)
{
    addObserver(mObservers, mConsumer, observer);
}

void CZyDeviceBase::removeGroupObserver(IZyDeviceInfoConsumer& observer)
{
    mObservers.erase(std::remove(mObservers.begin(), mObservers.end(), &observer), mObservers.end());
}

void CZyDeviceBase::report(CZyDeviceInfoEvent const& event)
{
    reportTo(mConsumer, mObservers, [&](IZyDeviceInfoConsumer& c) { c.onDeviceInfoEvent(event); });
}

void CZyDeviceBase::setNetworkOn(bool on)
{
    if (on == mNetworkOn)
    {
        return;
    }
    mNetworkOn = on;
    update();
    if (!on)
    {
        resetFunctions();
        reportEvent(KIND_NETOFF_CLEANUP);
    }
}

void CZyDeviceBase::setRegistered(bool visible)
{
    mRegistered = visible;
    update();
}

void CZyDeviceBase::update()
{
    bool const active = mNetworkOn && mRegistered;
    if (active == mActive)
    {
        return;
    }
    mActive = active;
    reportEvent(active ? KIND_ACTIVE : KIND_INACTIVE);
}

void CZyDeviceBase::requestChangeInstId(tZyUInt8 instance)
{
    if (instance != getInstanceID())
    {
        getClient().requestChangeInstId(getFBlockKey(), instance);
    }
}

void CZyDeviceBase::onInstanceChanged(tZyUInt8 instance)
{
    setInstanceID(instance);
}

CZyLogDevBase::CZyLogDevBase(tZyUInt16 id, IZyLogDevInfoConsumer* consumer, CZyMOSTClientImpl& client)
    : CZyFunctionHost(static_cast<tZyUInt8>(id >> 8), static_cast<tZyUInt8>(id), client), mConsumer(consumer)
{
    answerAsRequested();
}

CZyLogDevBase::~CZyLogDevBase() = default;

void CZyLogDevBase::addGroupObserver(IZyLogDevInfoConsumer& observer)
{
    addObserver(mObservers, mConsumer, observer);
}

void CZyLogDevBase::report(CZyDeviceInfoEvent const& event)
{
    reportTo(mConsumer, mObservers, [&](IZyLogDevInfoConsumer& c) { c.onLogDevInfoEvent(event); });
}
