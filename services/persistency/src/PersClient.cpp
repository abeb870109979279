#include <persistency/PersClient.hpp>
#include <persistency/IoHandler.hpp>

CPersClient::CPersClient(SPersClientKey const& key, int index)
    : releaseCache(false), mSlots(static_cast<std::size_t>(CIoSlotMask::slotCount())), mKey(key), mIndex(index),
      mSessions(1), mFirstRegistration(true)
{
}

void CPersClient::addSession(int id)
{
    if (!hasSession(id))
    {
        mSessions.push_back(id);
    }
}

void CPersClient::removeSession(int id)
{
    mSessions.remove(id);
}

bool CPersClient::hasSession(int id) const
{
    return mSessions.find(id) >= 0;
}

ZyTrackedRef CPersClient::slotRef(int slot) const
{
    if (slot < 0 || slot >= static_cast<int>(mSlots.size()))
    {
        return ZyTrackedRef();
    }
    return mSlots[static_cast<std::size_t>(slot)];
}

CIoHandler* CPersClient::handler(int slot) const
{
    if (slot < 0 || slot >= static_cast<int>(mSlots.size()))
    {
        return nullptr;
    }
    return mSlots[static_cast<std::size_t>(slot)].as<CIoHandler>();
}

void CPersClient::collect(TZyVector<ZyTrackedRef>& out, CIoSlotMask const& mask, CIoHandlerNorGuardianHolder* factory)
{
    int const count = static_cast<int>(mSlots.size());
    for (int slot = mask.nextBelow(count); slot >= 0; slot = mask.nextBelow(slot))
    {
        ZyTrackedRef& ref = mSlots[static_cast<std::size_t>(slot)];
        if (ref.isEmpty())
        {
            if (factory == nullptr || !createIoHandler(ref, *factory, mKey, slot))
            {
                continue;
            }
        }
        out.push_back(ref);
    }
}

CIoSlotMask CPersClient::loadedMask() const
{
    CIoSlotMask mask;
    for (std::size_t slot = 0; slot < mSlots.size(); ++slot)
    {
        CIoHandler const* h = mSlots[slot].as<CIoHandler>();
        if (h != nullptr && h->readAttempted())
        {
            mask.setSlot(static_cast<int>(slot));
        }
    }
    return mask;
}

CIoSlotMask CPersClient::loadedFsMask() const
{
    CIoSlotMask mask = loadedMask();
    for (int slot = 0; slot < CIoSlotMask::sMaxSlots; slot += 2)
    {
        mask.clearSlot(slot);
    }
    return mask.clearSlot(1);
}

bool CPersClient::releaseSlots(CIoSlotMask const& mask)
{
    bool released = false;
    for (std::size_t slot = 0; slot < mSlots.size(); ++slot)
    {
        if (mask.isSet(static_cast<int>(slot)) && !mSlots[slot].isEmpty())
        {
            mSlots[slot].release();
            released = true;
        }
    }
    return released;
}

bool CPersClient::takeFirstRegistration()
{
    bool const first = mFirstRegistration;
    mFirstRegistration = false;
    return first;
}

CPersClient* CPersClientList::at(int index) const
{
    return index >= 0 && index < count() ? mClients[static_cast<std::size_t>(index)].get() : nullptr;
}

CPersClient* CPersClientList::find(SPersClientKey const& key) const
{
    for (auto const& c : mClients)
    {
        if (c->key() == key)
        {
            return c.get();
        }
    }
    return nullptr;
}

CPersClient* CPersClientList::findOrCreate(SPersClientKey const& key)
{
    CPersClient* c = find(key);
    if (c == nullptr)
    {
        mClients.emplace_back(new CPersClient(key, count()));
        c = mClients.back().get();
    }
    return c;
}

CPersClient* CPersClientList::findBySession(int session, int* index) const
{
    for (int i = 0; i < count(); ++i)
    {
        if (mClients[static_cast<std::size_t>(i)]->hasSession(session))
        {
            if (index != nullptr)
            {
                *index = i;
            }
            return mClients[static_cast<std::size_t>(i)].get();
        }
    }
    if (index != nullptr)
    {
        *index = -1;
    }
    return nullptr;
}

CPersClient* CPersClientList::next(int& position, bool withSessions) const
{
    while (position >= 0 && position < count())
    {
        CPersClient* c = mClients[static_cast<std::size_t>(position++)].get();
        if (c->hasSessions() == withSessions)
        {
            return c;
        }
    }
    return nullptr;
}
