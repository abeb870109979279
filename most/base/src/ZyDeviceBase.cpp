#include <most/ZyDeviceBase.hpp>
#include <most/ZyLogDevBase.hpp>
#include <most/ZyMOSTClientImpl.hpp>

#include <algorithm>

CZyDeviceBase::CZyDeviceBase(tZyUInt8 fblockID, tZyUInt8 instanceID, IZyDeviceInfoConsumer* consumer,
                             CZyMOSTClientImpl& client, tZyUInt8 flags)
    : CZyFunctionHost(fblockID, instanceID, client), mConsumer(consumer), mFlags(flags),
      mNetworkOn(client.isNetworkOn())
{
}

CZyDeviceBase::~CZyDeviceBase() = default;

void CZyDeviceBase::addGroupObserver(IZyDeviceInfoConsumer& observer)
{
    if (&observer != mConsumer && std::find(mObservers.begin(), mObservers.end(), &observer) == mObservers.end())
    {
        mObservers.push_back(&observer);
    }
}

void CZyDeviceBase::removeGroupObserver(IZyDeviceInfoConsumer& observer)
{
    mObservers.erase(std::remove(mObservers.begin(), mObservers.end(), &observer), mObservers.end());
}

void CZyDeviceBase::report(CZyDeviceInfoEvent const& event)
{
    if (mConsumer != nullptr)
    {
        mConsumer->onDeviceInfoEvent(event);
    }
    // A copy: an observer may remove itself.
    std::vector<IZyDeviceInfoConsumer*> const observers = mObservers;
    for (IZyDeviceInfoConsumer* o : observers)
    {
        o->onDeviceInfoEvent(event);
    }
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
    if (&observer != mConsumer && std::find(mObservers.begin(), mObservers.end(), &observer) == mObservers.end())
    {
        mObservers.push_back(&observer);
    }
}

void CZyLogDevBase::report(CZyDeviceInfoEvent const& event)
{
    if (mConsumer != nullptr)
    {
        mConsumer->onLogDevInfoEvent(event);
    }
    std::vector<IZyLogDevInfoConsumer*> const observers = mObservers;
    for (IZyLogDevInfoConsumer* o : observers)
    {
        o->onLogDevInfoEvent(event);
    }
}
