#ifndef SQLSTORE_CLIENT_DMSCLIENTBINDINGS_HPP
#define SQLSTORE_CLIENT_DMSCLIENTBINDINGS_HPP

// What the views, the table-state tracker and the transactions of this
// facade build are made of: the role's SQL proxy on the class library, the
// plain consumer and listener interfaces, and the dispatcher's events.
#include <sqlstore_client/DmsClientFacadeImpl.hpp>
#include <sqlstore_client/DmsClientTransactionImpl.hpp>
#include <sqlstore_client/DmsClientViewImpl.hpp>
#include <sqlstore_client/DmsEvents.hpp>

struct SDmsSelectAnswer;
struct SDmsExecuteAnswer;

namespace NDmsFacadeDSI
{
class CDSYSDmsSqlProxyImpl;
class CDmsClientTableImpl;

// The SQL proxy requests the three classes share.
struct SDmsSqlProxyHooks
{
    typedef CDSYSDmsSqlProxyImpl Proxy;
    typedef TZyRefCountPointer<Proxy> ProxyHolder;
    typedef IDSYSDmsSqlNotificationConsumer Consumer;
    typedef IDmsConnectionListener ConnectionListener;
    typedef CDSYSDmsSqlNotificationEvent Event;

    static Proxy* createProxy(CZyString const& role, IDmsConnectionListener* listener);
    static bool isConnected(Proxy const& proxy);
    // How many answers of the consumer it dropped (routes and queued events).
    static int clearAllNotifications(Proxy& proxy, Consumer* consumer);
    static void freeProxy(Proxy& proxy, IDmsConnectionListener* listener);
    // This build writes no trace lines or warnings from these classes.
    static void trace(char const*, ...) {}
    static void warning(char const*, ...) {}
};

struct SDmsClientViewBinding : SDmsSqlProxyHooks
{
    typedef IDmsClientViewImpl Interface;
    typedef CDmsClientTableImpl Tracker;
    typedef IDmsSelectListener SelectListener;
    typedef IDmsClientFacadeImpl Facade;

    static bool const kSendsAtConstruction = true;
    static bool const kAddIgnoresCreationListener = false;
    static bool const kRemoveClearsBoth = true;

    static int requestSelect(Proxy& proxy, Consumer* consumer, CZyBuffer const& query, CZyBuffer const& types,
                             CZyBuffer const& namedParams);
    // A select response of the event, failure answers included.
    static bool readSelect(Proxy const& proxy, void const* view, Event const& event, SDmsSelectAnswer& answer);
};

struct SDmsClientTableBinding : SDmsSqlProxyHooks
{
    typedef IDmsClientViewImpl View;
    typedef IDmsSelectListener SelectListener;

    static bool const kSubscribesAtConstruction = true;
    static bool const kLocks = true;

    static void setNotification(Proxy& proxy, Consumer* consumer, unsigned updateId);
    static int requestGetTableState(Proxy& proxy, Consumer* consumer, CZyBuffer const& tables);
    static bool readTableChange(Proxy const& proxy, void const* tracker, Event const& event,
                                DSYSDmsSql::SZyTableChange& change);
};

struct SDmsClientTransactionBinding : SDmsSqlProxyHooks
{
    typedef IDmsClientTransactionImpl Interface;
    typedef IDmsClientFacadeImpl Facade;
    typedef IDmsTransactionListener Listener;

    static int requestBeginTransaction(Proxy& proxy, Consumer* consumer, DSYSDmsSql::eTransactionMode mode,
                                       TZyVector<CZyString> const& tables);
    static int requestExecuteTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id, CZyBuffer const& query,
                                         CZyBuffer const& namedParams);
    static int requestExecuteTransactionNR(Proxy& proxy, tZyInt32 id, CZyBuffer const& query,
                                           CZyBuffer const& namedParams);
    static int requestCommitTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id);
    static int requestRollbackTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id);
    static int requestExecuteTransactionNRResult(Proxy& proxy, Consumer* consumer, tZyInt32 id);
    // An execute response of the event, failure answers included.
    static bool readExecute(Proxy const& proxy, void const* transaction, Event const& event, SDmsExecuteAnswer& answer);
    // What an item in flight gets when the service goes away.
    static CDmsResult requestError();
};
} // namespace NDmsFacadeDSI

#endif
