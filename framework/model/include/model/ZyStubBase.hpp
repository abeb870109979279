#ifndef MODEL_ZYSTUBBASE_HPP
#define MODEL_ZYSTUBBASE_HPP

// The server half of a service interface: the sorted table of listening
// proxies (pending requests and subscriptions), the busy rule, deferred
// answers and the fan-out of responses and notifications, one cloned event
// per proxy. Used in the thread of its component; the Ts variant guards the
// tables with a recursive mutex.
#include <model/ZyComponentAddress.hpp>
#include <model/ZyComponentEvent.hpp>
#include <model/ZyServices.hpp>

#include <corekit/ZyMap.hpp>
#include <corekit/ZyMutex.hpp>
#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyString.hpp>

class CZyServiceRequestEvent;
class CZyServiceResponseEvent;

class CZyStubBase : public IZyComponentConsumer
{
public:
    // Sequence 0: a subscription; positive: a pending request; negative: the
    // pending request of a proxy also subscribed to the id. -1 in a key: any.
    class Listener
    {
    public:
        Listener() : mUpdateId(0), mSequence(0), mProxy() {}
        Listener(int updateId, int sequence, CZyProxyAddress const& proxy)
            : mUpdateId(updateId), mSequence(sequence), mProxy(proxy)
        {
        }
        Listener(Listener const& other) = default;
        Listener& operator=(Listener const& other) = default;

        // Update id, sequence (-1 ends as equal), context id, index.
        bool operator>(Listener const& other) const;
        bool operator==(Listener const& other) const;

        int mUpdateId;
        int mSequence;
        CZyProxyAddress mProxy;
    };

    typedef TZySortedVector<Listener, TZyBefore<Listener>> tListenerTable;
    typedef TZyMap<int, Listener, TZyBefore<int>> tDeferredTable;

    CZyStubBase(char const* name, int capacity, ZyServices::SZyServiceInterfaceData& data,
                ZyServices::DataStateType* states);
    ~CZyStubBase() override;

    void processEvent(CZyComponentEvent const& event) override;
    virtual void sendServiceResponseEvent(CZyServiceResponseEvent* event);
    virtual void reportLastNotifcationCleared(int updateId);
    virtual void clearListenerList();

    bool isBusy(int updateId) const;
    int findFirstListener(int updateId) const;
    void prepareRequest(Listener& listener, int sequence, int responseId);
    // The deferral id of the current request, -1 when none is current.
    int unblockRequest();
    void prepareResponse(int deferralId);
    // The generated dispatch clears the current request after the handler.
    void clearCurrentRequest() { mpCurrentRequest = nullptr; }
    Listener const* getCurrentRequest() const { return mpCurrentRequest; }

    void sendDataNotification(int first, CZyServiceResponseEvent* event);
    void sendResponseNotification(int first, CZyServiceResponseEvent* event);
    void sendErrorNotification(int first, CZyServiceResponseEvent* event);

    void stopNotify(CZyServiceRequestEvent const& event);
    void stopAllNotify(CZyServiceRequestEvent const& event);
    // count: room in ids on entry, ids written on return.
    void clearAllNotificationListener(CZyProxyAddress const& proxy, int* ids, int& count);
    void invalidateAllResponseListener(CZyProxyAddress const& proxy);
    void clearAllListener(CZyProxyAddress const& proxy, int* ids, int& count);

    void setAllStates(ZyServices::DataStateType state);
    CZyString getDSIExportName(char const* interfaceName);

    CZyComponentAddress const& getComponentAddress() const { return mComponentAddress; }
    tListenerTable const& getListeners() const { return mListeners; }
    ZyServices::SZyServiceInterfaceData const& getInterfaceData() const { return mData; }

protected:
    // The next deferral or session id: 1 ... 0x7FFFFFFF, wrapping past ids
    // still in use.
    int nextId();
    virtual bool isIdInUse(int id) const;
    // Lets tests reach the wrap without 2^31 requests.
    void presetIdCounter(int value) { mIdCounter = value; }

    tListenerTable mListeners;
    CZyComponentAddress mComponentAddress;
    tDeferredTable mDeferred;
    Listener* mpCurrentRequest;
    int mIdCounter;
    ZyServices::SZyServiceInterfaceData& mData;
    ZyServices::DataStateType* mpStates;
    bool mQueueRemoteResponses;
    bool mIdWrapped;

private:
    CZyStubBase(CZyStubBase const&) = delete;
    CZyStubBase& operator=(CZyStubBase const&) = delete;
};

class CZyStubBaseTs : public CZyStubBase
{
public:
    CZyStubBaseTs(char const* name, int capacity, ZyServices::SZyServiceInterfaceData& data,
                  ZyServices::DataStateType* states);

    virtual void clearListenerListTs();
    void sendDataNotificationTs(int first, CZyServiceResponseEvent* event);
    void sendResponseNotificationTs(int first, CZyServiceResponseEvent* event);
    void sendErrorNotificationTs(int first, CZyServiceResponseEvent* event);
    void invalidateAllResponseListenerTs(CZyProxyAddress const& proxy);
    void clearAllNotificationListenerTs(CZyProxyAddress const& proxy, int* ids, int& count);
    void clearAllListenerTs(CZyProxyAddress const& proxy, int* ids, int& count);
    void stopAllNotifyTs(CZyServiceRequestEvent const& event);
    // The hook of a last listener runs outside the lock.
    void stopNotifyTs(CZyServiceRequestEvent const& event);
    int findFirstListenerTs(int updateId);
    int findFirstListenerInstanceTs(int updateId, Listener& out);
    void prepareRequestTs(Listener& listener, int sequence, int responseId);
    void prepareResponseTs(int deferralId);
    int unblockRequestTs();
    bool isBusyTs(int updateId);

    CZyMutex& getMutex() { return mMutex; }

protected:
    CZyMutex mMutex;
};

#endif
