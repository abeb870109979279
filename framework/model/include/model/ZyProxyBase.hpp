#ifndef MODEL_ZYPROXYBASE_HPP
#define MODEL_ZYPROXYBASE_HPP

// The client half of a service interface: found or created by role in its
// thread's proxy mux, a sorted table of listening consumers, the connection
// state told to connect listeners one dispatch later, the attribute states,
// requests sent as events or through the sender thread, and an instance
// count that keeps the proxy alive while anyone holds it.
#include <model/ZyComponentAddress.hpp>
#include <model/ZyProxyEvent.hpp>
#include <model/ZyServices.hpp>

#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>
#include <corekit/ZyVersion.hpp>

#include <cstdint>

class CZyProxyBase;
class CZyServiceProxyInfo;
class CZyServiceRequestEvent;
class CZyServiceResponseEvent;

class IZyProxyConnectListener
{
public:
    // Records the component reference current at construction; the proxy
    // makes it current again before each callback.
    IZyProxyConnectListener();
    virtual ~IZyProxyConnectListener();
    virtual void componentConnected(CZyProxyBase& proxy) = 0;
    virtual void componentDisconnected(CZyProxyBase& proxy) = 0;

    std::uint32_t getListenerComponentReference() const { return mComponentReference; }

private:
    std::uint32_t mComponentReference;
};

class CZyProxyBase : public IZyProxyConsumer
{
public:
    // Sequence 0: a notification listener; positive: waits for the response
    // of that request. -1 in a key: any sequence.
    class Listener
    {
    public:
        Listener() : mUpdateId(0), mSequence(0), mConsumer(nullptr) {}
        Listener(int updateId, int sequence, void* consumer)
            : mUpdateId(updateId), mSequence(sequence), mConsumer(consumer)
        {
        }
        bool operator>(Listener const& other) const;
        bool operator==(Listener const& other) const;

        int mUpdateId;
        int mSequence;
        void* mConsumer;
    };

    enum ConnectListenState : std::uint32_t
    {
        CONNECT_INFORMED = 0,
        CONNECT_NEW = 1,
        CONNECT_CHANGED = 2
    };

    struct ConnectListener
    {
        void* mListener;
        ConnectListenState mState;
        bool operator==(ConnectListener const& other) const { return mListener == other.mListener; }
    };

    typedef TZySortedVector<Listener, TZyBefore<Listener>> tListenerTable;
    typedef CZyProxyBase* (*tCreateFunction)(char const* fullName, CZyComponentAddress const& stub);

    CZyProxyBase(char const* name, CZyComponentAddress const& stub, int capacity,
                 ZyServices::SZyServiceInterfaceData& data, ZyServices::DataStateType* states);

    // Creation and lifetime.
    static CZyProxyBase* findOrCreateProxy(char const* interfaceName, char const* roleName, tCreateFunction create,
                                           bool fatal, bool markConnected, bool allowWildcard, bool& wildcardUsed);
    static CZyProxyBase* findOrCreateProxy(char const* interfaceName, char const* roleName, tCreateFunction create,
                                           IZyProxyConnectListener& listener, bool fatal, bool allowWildcard);
    void freeProxyInstance(IZyProxyConnectListener* listener);
    static CZyString generateComponentName(char const* interfaceName, char const* roleName);
    static void load(char const* interfaceName, char const* roleName);
    static void getAvailableRoles(CZyString const& interfaceName, TZyVector<CZyString>& roles);

    // Queries.
    char const* getServiceName() const;
    CZyServiceProxyInfo getProxyInfo() const;
    bool existsListener(int updateId) const;
    bool existsNotificationListener(int updateId) const;
    bool isRequestPossible(int requestId, char const* requestName) const;
    CZyProxyEvent const* checkEvent(CZyProxyEvent const& event, CZyProxyEvent const* cast) const;

    // Listener tables.
    bool addListener(int updateId, int sequence, void* consumer);
    bool removeListener(int updateId, int sequence, void* consumer);
    static bool addListListener(tListenerTable& table, int updateId, void* consumer);
    static bool removeListListener(tListenerTable& table, int updateId, void* consumer);
    static void removeSinkListListener(tListenerTable& table, void* consumer);

    // Notifications.
    void setNotification(int updateId, void* consumer);
    void clearNotification(int updateId, void* consumer);
    void clearAllNotifications(void* consumer, bool tellStub);
    void clearAllNotifications(void* consumer) { clearAllNotifications(consumer, false); }
    void clearConsumer(void* consumer) override;
    void startNotification(int updateId);
    void stopNotification(int updateId);
    void stopAllServiceNotifications();
    void notifyListeners(int listenerId, int eventId, ZyServices::ResultType result, int sequence, bool countResponse);
    void decrementResponse();
    void setStates(unsigned int updateId, ZyServices::DataStateType state);
    void setAllStates(ZyServices::DataStateType state);
    ZyServices::DataStateType getState(unsigned int updateId) const;

    // Connection.
    void setConnectListener(IZyProxyConnectListener& listener, bool wildcardUsed, char const* interfaceName,
                            char const* roleName);
    void addConnectListener(void* listener, ConnectListenState state);
    void removeConnectListener(void* listener);
    virtual void clearConnect();
    void processGenericResponseEvent(CZyServiceResponseEvent const& event);

    // Sending.
    void sendRequestEvent(CZyServiceRequestEvent* event) const;
    void sendInternGenericRequestEvent(ZyServices::RequestType kind, int updateId);
    virtual void sendGenericRequestEvent(ZyServices::RequestType kind, int updateId);
    void onInvalidParameterAccessed(char const* className, char const* parameterName) const;

    // What generated proxies fill.
    virtual void releaseResponse() = 0;
    virtual void sendNotificationEvent(int eventId, ZyServices::ResultType result, int sequence, void* consumer) = 0;

    CZyProxyAddress const& getProxyAddress() const { return mProxyAddress; }
    CZyComponentAddress const& getStubAddress() const { return mStubAddress; }
    CZyVersion const& getImplVersion() const { return mImplVersion; }
    void setImplVersion(CZyVersion const& version) { mImplVersion = version; }
    bool isConnected() const { return mConnected; }
    int getInstanceCount() const { return mInstanceCount; }
    int getOutstandingResponses() const { return mOutstandingResponses; }
    bool isSendAsEvent() const { return mSendAsEvent; }
    tListenerTable const& getListeners() const { return mListeners; }
    TZyVector<ConnectListener> const& getConnectListeners() const { return mConnectListeners; }
    ZyServices::SZyServiceInterfaceData const& getInterfaceData() const { return mData; }

protected:
    // The lookup of both create-function kinds; source names the fatal error.
    typedef CZyProxyBase* (*tCreateThunk)(void (*create)(), char const* fullName, CZyComponentAddress const& stub);
    static CZyProxyBase* lookUpProxy(char const* interfaceName, char const* roleName, tCreateThunk thunk,
                                     void (*create)(), bool fatal, bool markConnected, bool allowWildcard,
                                     bool& wildcardUsed, char const* source);
    // Deleted through freeProxyInstance or by the proxy mux at thread end.
    ~CZyProxyBase() override;
    void informConnectListeners(ConnectListenState state);
    bool isKnownStateId(unsigned int updateId) const;

    CZyProxyAddress mProxyAddress;
    CZyComponentAddress mStubAddress;
    CZyVersion mImplVersion;
    ZyServices::DataStateType mVersionState;
    tListenerTable mListeners;
    int mInstanceCount;
    ZyServices::SZyServiceInterfaceData& mData;
    ZyServices::DataStateType* mpStates;
    bool mConnected;
    TZyVector<ConnectListener> mConnectListeners;
    int mOutstandingResponses;
    bool mSendAsEvent;

private:
    CZyProxyBase(CZyProxyBase const&) = delete;
    CZyProxyBase& operator=(CZyProxyBase const&) = delete;
};

#endif
