// Register sessions of the stub base.
#include <model/ZyRegisterStubBase.hpp>
#include <model/ZyServiceEvents.hpp>

// Keeps the stub side of register sessions. A registration maps a proxy and the register id it
// sends to a session id made here; a subscription ties a session and an update id to the listener
// to be answered. Register and notify requests both create the registration on demand, so they may
// come in either order, and the stop requests take the entries out again. For an answer,
// addActiveSession first collects the sessions concerned, then prepareNextAnswer copies their
// matching listeners into mListeners.
bool CZyRegisterStubBase::RegistryEntry::operator>(RegistryEntry const& other) const
{
    if (mRegisterId != other.mRegisterId)
    {
        return mRegisterId > other.mRegisterId;
    }
    if (mProxy.getContextID() != other.mProxy.getContextID())
    {
        return mProxy.getContextID() > other.mProxy.getContextID();
    }
    return mProxy.getIndex() > other.mProxy.getIndex();
}

bool CZyRegisterStubBase::RegistryEntry::operator==(RegistryEntry const& other) const
{
    return mRegisterId == other.mRegisterId && mProxy == other.mProxy;
}

// Entries of one session tie when either update id is -1, in step with operator==, so
// RegistryValue(7, -1) stands for whichever id session 7 has.
bool CZyRegisterStubBase::RegistryValue::operator>(RegistryValue const& other) const
{
    if (mSessionId != other.mSessionId)
    {
        return mSessionId > other.mSessionId;
    }
    if (mUpdateId == -1 || other.mUpdateId == -1)
    {
        return false;
    }
    return mUpdateId > other.mUpdateId;
}

bool CZyRegisterStubBase::RegistryValue::operator==(RegistryValue const& other) const
{
    return mSessionId == other.mSessionId && (mUpdateId == -1 || other.mUpdateId == -1 || mUpdateId == other.mUpdateId);
}

CZyRegisterStubBase::CZyRegisterStubBase(char const* name, int capacity, ZyServices::SZyServiceInterfaceData& data,
                                         ZyServices::DataStateType* states)
    : CZyStubBase(name, capacity, data, states), mRegistrations(), mSubscriptions(capacity, true), mActiveSessions(4),
      mCurrentSession(-1)
{
}

void CZyRegisterStubBase::clearListenerList()
{
    mRegistrations.clear();
    mSubscriptions.clear();
    mActiveSessions.clear();
    CZyStubBase::clearListenerList();
}

// Session ids share one number range with the ids the base class checks, so a number stays taken
// as long as a registration holds it.
bool CZyRegisterStubBase::isIdInUse(int id) const
{
    if (CZyStubBase::isIdInUse(id))
    {
        return true;
    }
    for (std::size_t i = 0; i < mRegistrations.size(); ++i)
    {
        if (mRegistrations[i].second.mSessionId == id)
        {
            return true;
        }
    }
    return false;
}

void CZyRegisterStubBase::unRegisterAll(RegistryValue const&) {}

void CZyRegisterStubBase::unRegisterAll(TZyVector<RegistryValue> const& values)
{
    // clearAllRegistryListener gathers from back to front and this loop turns that round again:
    // registrations 0, 1, 2 are collected as 2, 1, 0 and handed on as 0, 1, 2.
    for (int i = static_cast<int>(values.size()) - 1; i >= 0; --i)
    {
        unRegisterAll(values[static_cast<std::size_t>(i)]);
    }
}

void CZyRegisterStubBase::prepareRegister(CZyStubBase::Listener& listener, int registerId, int responseId)
{
    // Both fields have to be set before the call below, which builds its key from mSequence and
    // stores mUpdateId.
    listener.mSequence = registerId;
    listener.mUpdateId = responseId;
    insertCurrentRegisterSession(listener);
}

void CZyRegisterStubBase::insertCurrentRegisterSession(CZyStubBase::Listener const& listener)
{
    mCurrentSession = -1;
    RegistryEntry const key(listener.mSequence, listener.mProxy);
    int const pos = mRegistrations.find(key);
    // A repeated register from the same proxy with the same id keeps its session and only replaces
    // the response id, so subscriptions already filed under that session still apply.
    if (pos >= 0)
    {
        RegistryValue& value = mRegistrations[static_cast<std::size_t>(pos)].second;
        mCurrentSession = value.mSessionId;
        value.mUpdateId = listener.mUpdateId;
        return;
    }
    mCurrentSession = nextId();
    mRegistrations.insert(key, RegistryValue(mCurrentSession, listener.mUpdateId));
}

int CZyRegisterStubBase::setUpdateIDNotification(CZyStubBase::Listener& listener, int registerId, int updateId)
{
    RegistryEntry const key(registerId, listener.mProxy);
    int session = -1;
    int const pos = mRegistrations.find(key);
    if (pos >= 0)
    {
        session = mRegistrations[static_cast<std::size_t>(pos)].second.mSessionId;
    }
    else
    {
        session = nextId();
        // No register request has been seen for this key, so the response id is held as -1. When
        // the register request arrives later, insertCurrentRegisterSession finds this entry, fills
        // in the response id and keeps the session.
        mRegistrations.insert(key, RegistryValue(session, -1));
    }
    // The listener carries the proxy's own register id, whereas the subscription is filed under
    // the session id; the two must not be mixed up.
    listener.mSequence = registerId;
    listener.mUpdateId = updateId;
    mSubscriptions.insert(tSubscription(RegistryValue(session, updateId), listener));
    return session;
}

// Removes at most one subscription and leaves the registration in place. The session is returned
// even if no subscription matched; -1 means that the proxy has no registration under this id.
int CZyRegisterStubBase::clearUpdateIDNotification(CZyStubBase::Listener& listener, int registerId, int updateId)
{
    int const pos = mRegistrations.find(RegistryEntry(registerId, listener.mProxy));
    if (pos < 0)
    {
        return -1;
    }
    int const session = mRegistrations[static_cast<std::size_t>(pos)].second.mSessionId;
    // The default Listener only fills the second half of the pair; session and update id carry the
    // search.
    int const sub = mSubscriptions.find(tSubscription(RegistryValue(session, updateId), CZyStubBase::Listener()));
    if (sub >= 0)
    {
        mSubscriptions.erase(sub);
    }
    return session;
}

void CZyRegisterStubBase::removeSubscriptionsOf(int session)
{
    for (int i = static_cast<int>(mSubscriptions.size()) - 1; i >= 0; --i)
    {
        if (mSubscriptions[static_cast<std::size_t>(i)].first.mSessionId == session)
        {
            mSubscriptions.erase(i);
        }
    }
}

// Returns a pair of -1 if the proxy has no such registration, and stopAllRegisterNotify passes
// that pair on to unRegisterAll too.
CZyRegisterStubBase::RegistryValue CZyRegisterStubBase::clearAllSessionListener(CZyProxyAddress const& proxy,
                                                                                int registerId)
{
    int const pos = mRegistrations.find(RegistryEntry(registerId, proxy));
    if (pos < 0)
    {
        return RegistryValue(-1, -1);
    }
    // Copied, not referenced, because the erase below removes the entry and the caller still needs
    // its value.
    RegistryValue const value = mRegistrations[static_cast<std::size_t>(pos)].second;
    removeSubscriptionsOf(value.mSessionId);
    mRegistrations.erase(pos);
    return value;
}

void CZyRegisterStubBase::clearAllRegistryListener(CZyProxyAddress const& proxy, TZyVector<RegistryValue>& removed)
{
    for (int i = static_cast<int>(mRegistrations.size()) - 1; i >= 0; --i)
    {
        tRegistrations::Entry const e = mRegistrations[static_cast<std::size_t>(i)];
        if (e.first.mProxy == proxy)
        {
            // Appended to what the caller passed in; the vector is not emptied first.
            removed.push_back(e.second);
            removeSubscriptionsOf(e.second.mSessionId);
            mRegistrations.erase(i);
        }
    }
}

void CZyRegisterStubBase::stopAllRegisterNotify(CZyServiceRequestEvent const& event)
{
    int const registerId = static_cast<int>(event.getRequestSequenceNumber());
    // The event holds the number unsigned: 4294967295 becomes -1 here and drops all sessions of
    // the sending proxy. Zero and above name a single register id.
    if (registerId < 0)
    {
        TZyVector<RegistryValue> removed;
        clearAllRegistryListener(event.getSource(), removed);
        unRegisterAll(removed);
        return;
    }
    unRegisterAll(clearAllSessionListener(event.getSource(), registerId));
}

void CZyRegisterStubBase::addActiveSession(int session)
{
    // Listing a session once keeps prepareNextAnswer from inserting its listener twice.
    if (mActiveSessions.find(session) < 0)
    {
        mActiveSessions.push_back(session);
    }
}

void CZyRegisterStubBase::prepareNextAnswer(int responseId)
{
    for (int session : mActiveSessions)
    {
        // A session without a subscription for responseId adds nothing to the answer. The list of
        // active sessions itself is left unchanged.
        int const pos = mSubscriptions.find(tSubscription(RegistryValue(session, responseId), CZyStubBase::Listener()));
        if (pos >= 0)
        {
            mListeners.insert(mSubscriptions[static_cast<std::size_t>(pos)].second);
        }
    }
}
