// The thread-safe proxy base.
#include <model/ZyProxyBaseTs.hpp>
#include <model/ZyComponent.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>

namespace
{
// Lets several threads share one proxy: the locking methods take the proxy's own mutex and then
// call the base class method that does the work. Setting a notification also decides, under that
// lock, between starting it and joining one that already has a listener. The lookup functions at
// the end find or create a proxy through the base class and return it as this type, or null if it
// is of another class.
typedef TZyAutoLock<CZyMutex> tProxyLock;
} // namespace

// The mutex is recursive so that a thread already holding it can enter another locking method, for
// instance from a callback run inside notifyListeners. A plain mutex would block that thread on
// itself.
CZyProxyBaseTs::CZyProxyBaseTs(char const* name, CZyComponentAddress const& stub, int capacity,
                               ZyServices::SZyServiceInterfaceData& data, ZyServices::DataStateType* states)
    : CZyProxyBase(name, stub, capacity, data, states), mMutex(true, CZyMutex::RECURSIVE)
{
}

bool CZyProxyBaseTs::existsListenerTs(int updateId)
{
    tProxyLock const lock(mMutex);
    return existsListener(updateId);
}

bool CZyProxyBaseTs::existsNotificationListenerTs(int updateId)
{
    tProxyLock const lock(mMutex);
    return existsNotificationListener(updateId);
}

bool CZyProxyBaseTs::addListenerTs(int updateId, int sequence, void* consumer)
{
    tProxyLock const lock(mMutex);
    return addListener(updateId, sequence, consumer);
}

bool CZyProxyBaseTs::removeListenerTs(int updateId, int sequence, void* consumer)
{
    tProxyLock const lock(mMutex);
    return removeListener(updateId, sequence, consumer);
}

void CZyProxyBaseTs::notifyListenersTs(int listenerId, int eventId, ZyServices::ResultType result, int sequence,
                                       bool countResponse)
{
    tProxyLock const lock(mMutex);
    notifyListeners(listenerId, eventId, result, sequence, countResponse);
}

void CZyProxyBaseTs::clearAllNotificationsTs(void* consumer, bool tellStub)
{
    // Runs before the lock is taken; the lock below covers just the notification part.
    removeConnectListener(consumer);
    tProxyLock const lock(mMutex);
    clearAllNotifications(consumer, tellStub);
}

void CZyProxyBaseTs::setNotificationTs(int updateId, void* consumer)
{
    char const* const name = getServiceName();
    // A refused request ends the call before the lock is taken or a listener is touched. The
    // fallback text keeps a null name out of the check.
    if (!isRequestPossible(static_cast<int>(ZyServices::REQUEST_NOTIFY), name != nullptr ? name : "<unknown>"))
    {
        return;
    }
    tProxyLock const lock(mMutex);
    // The checks inside run again under the lock; the request above passed.
    bool const first = !existsNotificationListener(updateId);
    // Test and registration happen under one lock, so two threads cannot both find no listener and
    // start the same notification twice. The first consumer is entered with sequence 0.
    if (first)
    {
        startNotification(updateId);
        addListener(updateId, 0, consumer);
        return;
    }
    setNotification(updateId, consumer);
}

void CZyProxyBaseTs::clearNotificationTs(int updateId, void* consumer)
{
    tProxyLock const lock(mMutex);
    clearNotification(updateId, consumer);
}

namespace
{
CZyProxyBase* callTsCreate(void (*create)(), char const* fullName, CZyComponentAddress const& stub)
{
    // The pointer was cast to void (*)() to pass through lookUpProxy. It must regain its real type
    // before the call, since calling through a different function type is undefined.
    return reinterpret_cast<CZyProxyBaseTs::tCreateFunctionTs>(create)(fullName, stub);
}
} // namespace

CZyProxyBaseTs* CZyProxyBaseTs::findOrCreateProxyTs(char const* interfaceName, char const* roleName,
                                                    tCreateFunctionTs create, bool fatal, bool markConnected,
                                                    bool allowWildcard, bool& wildcardUsed)
{
    CZyProxyBase* const proxy =
        lookUpProxy(interfaceName, roleName, &callTsCreate, reinterpret_cast<void (*)()>(create), fatal, markConnected,
                    allowWildcard, wildcardUsed, "CZyProxyBaseTs");
    CZyProxyBaseTs* const ts = dynamic_cast<CZyProxyBaseTs*>(proxy);
    // A proxy of another class fails the cast. It is released here because the caller gets null
    // and could not release it.
    if (proxy != nullptr && ts == nullptr)
    {
        doAssert(__LINE__, "CZyProxyBaseTs", "the proxy of the role is not thread-safe");
        proxy->freeProxyInstance(nullptr);
    }
    return ts;
}

CZyProxyBaseTs* CZyProxyBaseTs::findOrCreateProxyTs(char const* interfaceName, char const* roleName,
                                                    tCreateFunctionTs create, IZyProxyConnectListener& listener,
                                                    bool fatal, bool allowWildcard)
{
    bool wildcardUsed = false;
    CZyProxyBaseTs* const proxy =
        findOrCreateProxyTs(interfaceName, roleName, create, fatal, false, allowWildcard, wildcardUsed);
    if (proxy != nullptr)
    {
        // The lookup has filled in wildcardUsed by now. Without a proxy the listener is not
        // attached and the caller gets null.
        proxy->setConnectListener(listener, wildcardUsed, interfaceName, roleName);
    }
    return proxy;
}
