#ifndef MODEL_ZYPROXYBASETS_HPP
#define MODEL_ZYPROXYBASETS_HPP

// The proxy base whose listener-table operations may be called from other
// threads: each takes the proxy's recursive mutex. Instance count, connection
// and states stay data of the proxy's own thread.
#include <model/ZyProxyBase.hpp>

#include <corekit/ZyMutex.hpp>

class CZyProxyBaseTs : public CZyProxyBase
{
public:
    typedef CZyProxyBaseTs* (*tCreateFunctionTs)(char const* fullName, CZyComponentAddress const& stub);

    CZyProxyBaseTs(char const* name, CZyComponentAddress const& stub, int capacity,
                   ZyServices::SZyServiceInterfaceData& data, ZyServices::DataStateType* states);

    bool existsListenerTs(int updateId);
    bool existsNotificationListenerTs(int updateId);
    bool addListenerTs(int updateId, int sequence, void* consumer);
    bool removeListenerTs(int updateId, int sequence, void* consumer);
    // Holds the mutex over the whole walk, the notification sends included.
    void notifyListenersTs(int listenerId, int eventId, ZyServices::ResultType result, int sequence,
                           bool countResponse);
    void clearAllNotificationsTs(void* consumer, bool tellStub);
    void clearAllNotificationsTs(void* consumer) { clearAllNotificationsTs(consumer, false); }
    void setNotificationTs(int updateId, void* consumer);
    void clearNotificationTs(int updateId, void* consumer);

    void freeProxyInstanceTs(IZyProxyConnectListener* listener) { freeProxyInstance(listener); }
    static CZyProxyBaseTs* findOrCreateProxyTs(char const* interfaceName, char const* roleName,
                                               tCreateFunctionTs create, bool fatal, bool markConnected,
                                               bool allowWildcard, bool& wildcardUsed);
    static CZyProxyBaseTs* findOrCreateProxyTs(char const* interfaceName, char const* roleName,
                                               tCreateFunctionTs create, IZyProxyConnectListener& listener, bool fatal,
                                               bool allowWildcard);

    CZyMutex& getMutex() { return mMutex; }

protected:
    CZyMutex mMutex;
};

#endif
