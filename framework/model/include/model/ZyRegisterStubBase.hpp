#ifndef MODEL_ZYREGISTERSTUBBASE_HPP
#define MODEL_ZYREGISTERSTUBBASE_HPP

// The stub base with register sessions: a proxy holds several registrations,
// each named by its register id and given a session id; before an answer the
// subscriptions of the chosen sessions become ordinary listeners, so the
// fan-out reaches exactly those sessions.
#include <model/ZyStubBase.hpp>

#include <corekit/ZyPair.hpp>
#include <corekit/ZyVector.hpp>

class CZyRegisterStubBase : public CZyStubBase
{
public:
    class RegistryEntry
    {
    public:
        RegistryEntry(int registerId, CZyProxyAddress const& proxy) : mRegisterId(registerId), mProxy(proxy) {}
        RegistryEntry(RegistryEntry const& other) = default;
        RegistryEntry& operator=(RegistryEntry const& other) = default;
        bool operator>(RegistryEntry const& other) const;
        bool operator==(RegistryEntry const& other) const;

        int mRegisterId;
        CZyProxyAddress mProxy;
    };

    // Update id -1: any.
    class RegistryValue
    {
    public:
        RegistryValue() : mSessionId(-1), mUpdateId(-1) {}
        RegistryValue(int sessionId, int updateId) : mSessionId(sessionId), mUpdateId(updateId) {}
        bool operator>(RegistryValue const& other) const;
        bool operator==(RegistryValue const& other) const;

        int mSessionId;
        int mUpdateId;
    };

    typedef TZyPair<RegistryValue, CZyStubBase::Listener> tSubscription;
    struct SSubscriptionOrder
    {
        int operator()(tSubscription const& a, tSubscription const& b) const
        {
            return TZyBefore<RegistryValue>()(a.first, b.first);
        }
    };
    typedef TZyMap<RegistryEntry, RegistryValue, TZyBefore<RegistryEntry>> tRegistrations;
    typedef TZySortedVector<tSubscription, SSubscriptionOrder> tSubscriptions;

    CZyRegisterStubBase(char const* name, int capacity, ZyServices::SZyServiceInterfaceData& data,
                        ZyServices::DataStateType* states);

    void clearListenerList() override;
    virtual void unRegisterAll(RegistryValue const& value);
    void unRegisterAll(TZyVector<RegistryValue> const& values);

    void prepareRegister(CZyStubBase::Listener& listener, int registerId, int responseId);
    void insertCurrentRegisterSession(CZyStubBase::Listener const& listener);
    int setUpdateIDNotification(CZyStubBase::Listener& listener, int registerId, int updateId);
    int clearUpdateIDNotification(CZyStubBase::Listener& listener, int registerId, int updateId);
    RegistryValue clearAllSessionListener(CZyProxyAddress const& proxy, int registerId);
    void clearAllRegistryListener(CZyProxyAddress const& proxy, TZyVector<RegistryValue>& removed);
    void stopAllRegisterNotify(CZyServiceRequestEvent const& event);

    void addActiveSession(int session);
    void clearActiveSessions() { mActiveSessions.clear(); }
    void prepareNextAnswer(int responseId);

    int getCurrentSession() const { return mCurrentSession; }
    void setCurrentSession(int session) { mCurrentSession = session; }
    tRegistrations const& getRegistrations() const { return mRegistrations; }

protected:
    bool isIdInUse(int id) const override;

    tRegistrations mRegistrations;
    tSubscriptions mSubscriptions;
    TZyVector<int> mActiveSessions;
    int mCurrentSession;

private:
    void removeSubscriptionsOf(int session);
};

#endif
