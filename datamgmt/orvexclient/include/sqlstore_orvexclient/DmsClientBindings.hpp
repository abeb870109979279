#ifndef SQLSTORE_ORVEXCLIENT_DMSCLIENTBINDINGS_HPP
#define SQLSTORE_ORVEXCLIENT_DMSCLIENTBINDINGS_HPP

// What the views, the table-state tracker and the transactions of this
// facade build are made of: the role's generated SQL proxy, made in the
// calling thread with the object as its connect listener, answers read from
// the proxy while their notification is delivered, and trace lines on the
// facade log's scope.
#include <sqlstore_orvexclient/DmsClientFacadeImpl.hpp>
#include <sqlstore_orvexclient/DmsClientTransactionImpl.hpp>
#include <sqlstore_orvexclient/DmsClientViewImpl.hpp>
#include <sqlstore_orvexclient/DmsProxyConnectEntry.hpp>

#include <interfaces/DSYSDmsSqlProxy.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <cstddef>

struct SDmsSelectAnswer;
struct SDmsExecuteAnswer;
class CDmsClientTableImpl;

namespace NDmsOrvexLog
{
// The facade log's trace points "debug" and "major".
CZyTraceScope const& debugScope();
CZyTraceScope const& majorScope();
} // namespace NDmsOrvexLog

// A framework proxy is owned by the framework and freed by its holder, not
// counted: a plain pointer with the few operations the shared classes use.
template <class P> class TDmsProxyPointer
{
public:
    TDmsProxyPointer() : mProxy(nullptr) {}
    TDmsProxyPointer& operator=(P* proxy)
    {
        mProxy = proxy;
        return *this;
    }
    bool isNull() const { return mProxy == nullptr; }
    P& operator*() const { return *mProxy; }
    P* operator->() const { return mProxy; }

private:
    P* mProxy;
};

// The SQL proxy calls the three classes share.
struct SDmsOrvexSqlHooks
{
    typedef CDSYSDmsSqlProxy Proxy;
    typedef TDmsProxyPointer<CDSYSDmsSqlProxy> ProxyHolder;
    typedef IDSYSDmsSqlNotificationConsumer Consumer;
    typedef CDmsProxyConnectEntry ConnectionListener;
    typedef CDSYSDmsSqlNotificationEvent Event;

    static Proxy* createProxy(CZyString const& role, IZyProxyConnectListener* listener);
    static bool isConnected(Proxy const& proxy);
    // How many answers of the consumer it dropped: its routes still waiting.
    static int clearAllNotifications(Proxy& proxy, Consumer* consumer);
    static void freeProxy(Proxy& proxy, IZyProxyConnectListener* listener);
    template <class... A> static void trace(char const* format, A... args)
    {
        NDmsOrvexLog::debugScope().sendFormattedMessage(format, args...);
    }
    template <class... A> static void warning(char const* format, A... args)
    {
        NDmsOrvexLog::majorScope().sendFormattedWarning(format, args...);
    }
};

struct SDmsOrvexViewBinding : SDmsOrvexSqlHooks
{
    typedef IDmsClientViewImpl Interface;
    typedef CDmsClientTableImpl Tracker;
    typedef IDmsSelectListener SelectListener;
    typedef IDmsClientFacadeImpl Facade;

    // The first select and the notify tables wait for the proxy's connect.
    static bool const kSendsAtConstruction = false;
    static bool const kAddIgnoresCreationListener = true;
    static bool const kRemoveClearsBoth = false;

    static int requestSelect(Proxy& proxy, Consumer* consumer, CZyBuffer const& query, CZyBuffer const& types,
                             CZyBuffer const& namedParams);
    // A select answer from the proxy; a busy or error answer as its failure
    // result, another notification dropped with a warning.
    static bool readSelect(Proxy const& proxy, void const* view, Event const& event, SDmsSelectAnswer& answer);
};

struct SDmsOrvexTableBinding : SDmsOrvexSqlHooks
{
    typedef IDmsClientViewImpl View;
    typedef IDmsSelectListener SelectListener;

    // Subscribed at the proxy's connect only; used in one thread, unlocked.
    static bool const kSubscribesAtConstruction = false;
    static bool const kLocks = false;

    static void setNotification(Proxy& proxy, Consumer* consumer, unsigned updateId);
    // The states come back as tableChange values: no consumer waits.
    static int requestGetTableState(Proxy& proxy, Consumer* consumer, CZyBuffer const& tables);
    static bool readTableChange(Proxy const& proxy, void const* tracker, Event const& event,
                                DSYSDmsSql::SZyTableChange& change);
};

struct SDmsOrvexTransactionBinding : SDmsOrvexSqlHooks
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
    // An execute answer from the proxy; a busy or error answer as its
    // failure result, another notification dropped with a warning.
    static bool readExecute(Proxy const& proxy, void const* transaction, Event const& event, SDmsExecuteAnswer& answer);
    // What an item in flight gets when the service goes away.
    static CDmsResult requestError();
};

#endif
