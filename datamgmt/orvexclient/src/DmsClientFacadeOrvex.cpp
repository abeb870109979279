/*
 * Carries the SQL, administration and life-cycle requests of one role to three framework proxies
 * and brings the answers back to the listeners. A thread shares one facade per role through the
 * thread-local map. A request is sent at once when its proxy is connected and otherwise becomes a
 * pending action, run when all three proxies are connected. A sent request leaves a route of
 * response id, cookie and listener, which the processEvent methods look up when the answer
 * arrives. No member is locked: the facade must be used on the thread that made it, which
 * verifyUsage checks.
 */
#include <sqlstore_orvexclient/DmsClientFacade.hpp>
#include <sqlstore_orvexclient/DmsClientTransaction.hpp>
#include <sqlstore_orvexclient/DmsClientView.hpp>
#include <sqlstore_orvexclient/DmsProxyMux.hpp>

#include "DmsOrvexAnswers.hpp"

#include <sqlstore_client/DmsClientUtil.hpp>
#include <sqlstore_client/DmsFacadeViews.hpp>
#include <sqlstore_client/DmsFacadeRoutes.hpp>
#include <sqlstore_client/DmsLog.hpp>

#include <model/ZyComponent.hpp>
#include <runtime/ZyThread.hpp>

#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyRefCountPointer.hpp>

#include <sqlstore_values/DmsConverter.hpp>

#include <cstdio>
#include <cstring>

using NDmsClientUtil::convertEnum;

CZyClassID const CDmsComponentConnectedEvent::sClassID("CDmsComponentConnectedEvent");
char const* IDmsClientFacadeImpl::sVersion = "NoVersion";
// The braces matter: for a static member of an explicit specialization, a line without an
// initializer would only declare it, and the program would not link.
template <> TZyThreadLocalPtr<TDmsProxyMux<IDmsClientFacadeImpl>::tMap> TDmsProxyMux<IDmsClientFacadeImpl>::sProxyTLS{};

namespace
{
typedef TZyRefCountPointer<CDmsClientFacade> COrvexGuard;
typedef TDmsProxyMux<IDmsClientFacadeImpl> COrvexFacadeMux;

// Routes hold their ids as signed 32-bit values, so the ids are cast once here. An id with the top
// bit set turns negative, for example 0x80000001 into -2147483647, which does no harm because
// storing and searching use the same cast.
tZyInt32 const kOrvexExecuteResponse = static_cast<tZyInt32>(DSYSDmsSql::UPD_ID_responseExecute);
tZyInt32 const kOrvexUserProcResponse = static_cast<tZyInt32>(DSYSDmsSql::UPD_ID_responseExecuteUserProc);
tZyInt32 const kOrvexOperatingState = static_cast<tZyInt32>(DSYSOnOff::UPD_ID_currentOperatingState);

using NDmsOrvexAnswers::answeredId;
using NDmsOrvexAnswers::failure;
using NDmsOrvexLog::debugScope;
using NDmsOrvexLog::majorScope;

char const* flag(bool b)
{
    return b ? "true" : "false";
}

CDmsResult toResult(DSYSDmsTypes::SDmsResult const& r)
{
    return CDmsResult(r.code, r.message);
}

// One text of a response line: the prefix, then the detail.
struct SOrvexLine
{
    // Holds prefix and detail together, ended by a zero byte; longer text is cut off.
    char text[512];
    std::size_t used;
    template <class... A> SOrvexLine(char const* format, A... args) : text(), used(0)
    {
        int const n = std::snprintf(text, sizeof text, format, args...);
        // snprintf returns the length the full text would have had, or a negative number on error.
        // The clamp keeps used inside the buffer: a prefix of 40 characters gives 40, one of 600
        // gives 511, and an error gives 0.
        used = n > 0 ? std::min(static_cast<std::size_t>(n), sizeof text - 1) : 0;
    }
    template <class... A> char const* detail(char const* format, A... args)
    {
        // Writes behind the prefix each time, so a second call replaces the first detail. The
        // returned pointer leads into this object: send the text before calling detail again and
        // before the line goes out of scope.
        std::snprintf(text + used, sizeof text - used, format, args...);
        return text;
    }
};
} // namespace

// --- registry

IDmsClientFacadeImpl* IDmsClientFacadeImpl::getFacadeImpl(CZyString const& role,
                                                          IDmsConnectionListener* connectionListener,
                                                          IDmsOnOffListener* onOffListener)
{
    return CDmsClientFacade::getFacade(role, connectionListener, onOffListener);
}

// Returns the facade of this role on the calling thread and makes it on first use. A later call
// with the same role on the same thread gives the same object and only adds the listeners; another
// thread gets a facade of its own.
IDmsClientFacadeImpl* CDmsClientFacade::getFacade(CZyString const& role, IDmsConnectionListener* connectionListener,
                                                  IDmsOnOffListener* onOffListener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::getFacade roleName<%s>", role.getBuffer());
    // Tested first because findProxy answers null both for a missing slot and for an unknown role.
    // Without this test a foreign thread would go on and construct a facade that could not be
    // registered.
    if (COrvexFacadeMux::sProxyTLS.getEntry() == nullptr)
    {
        CDmsLog::logCriticalError("CDmsClientFacade::getFacade roleName<%s>, not a framework thread", role.getBuffer());
        return nullptr;
    }
    // Besides searching, this call makes the thread's map when there is none. registerProxy below
    // depends on it, since it silently does nothing without a map.
    IDmsClientFacadeImpl* const found = COrvexFacadeMux::findProxy(role);
    if (found != nullptr)
    {
        // The downcast holds because the objects registered below are of this class.
        CDmsClientFacade* const facade = static_cast<CDmsClientFacade*>(found);
        facade->addPendingOnOffListener(onOffListener);
        facade->addPendingConnectionListener(connectionListener);
        // Sent whatever the two add calls decided, so the caller's component also gets its event
        // consumer through checkListeners when the proxies are connected.
        facade->sendSimulationEvent();
        return found;
    }
    CDmsClientFacade* const facade = new CDmsClientFacade(role, connectionListener, onOffListener);
    // Registered only after the constructor has finished, so a lookup of the role never yields a
    // half-built facade.
    COrvexFacadeMux::registerProxy(facade, role);
    return facade;
}

// --- life

CDmsClientFacade::CDmsClientFacade(CZyString const& role, IDmsConnectionListener* connectionListener,
                                   IDmsOnOffListener* onOffListener)
    : TDmsClientFacadeCore<SDmsOrvexFacadeBinding>(role, kOrvexOperatingState), mSqlProxy(nullptr),
      mAdministrationProxy(nullptr), mOnOffProxy(nullptr), mConnected(false),
      mOwningThread(CZyThread::currentContextID()), mComponentListeners(3)
{
    majorScope().sendFormattedMessage("CDmsClientFacade::ctor 0x%p, roleName<%s>", static_cast<void*>(this),
                                      role.getBuffer());
    // The three pointers start as null and are filled one by one. Should a proxy report its
    // connection while a later one is still missing, allConnected finds the null and
    // componentConnected returns without effect.
    mSqlProxy = CDSYSDmsSqlProxy::createProxy(role.getBuffer(), *this);
    if (mSqlProxy == nullptr)
    {
        doAssert(__LINE__, "CDmsClientFacadeOrvex", "1: SQL Proxy is null");
    }
    mAdministrationProxy = CDSYSDmsAdministrationProxy::createProxy(role.getBuffer(), *this);
    if (mAdministrationProxy == nullptr)
    {
        doAssert(__LINE__, "CDmsClientFacadeOrvex", "2: Administration proxy is null");
    }
    mOnOffProxy = CDSYSOnOffProxy::createProxy(role.getBuffer(), *this);
    if (mOnOffProxy == nullptr)
    {
        doAssert(__LINE__, "CDmsClientFacadeOrvex", "3: OnOFF proxy is null");
    }
    // Comes after the three proxies are made, because adding a listener can call
    // sendSimulationEvent, which sends nothing while one of them is null.
    addPendingConnectionListener(connectionListener);
    addPendingOnOffListener(onOffListener);
}

// Ends the facade's work in a fixed order: proxies, then the held transaction and table tracker,
// then the event consumers, and last the entry in the thread's map.
CDmsClientFacade::~CDmsClientFacade()
{
    majorScope().sendFormattedMessage("CDmsClientFacade::dtor 0x%p", static_cast<void*>(this));
    verifyUsage();
    // Notifications are cleared while the proxy can still be used, then it is given back. The
    // pointer is set to null because other methods take null to mean that there is no proxy.
    if (mSqlProxy != nullptr)
    {
        mSqlProxy->clearAllNotifications(*this);
        mSqlProxy->freeProxy(*this);
        mSqlProxy = nullptr;
    }
    if (mAdministrationProxy != nullptr)
    {
        mAdministrationProxy->clearAllNotifications(*this);
        mAdministrationProxy->freeProxy(*this);
        mAdministrationProxy = nullptr;
    }
    if (mOnOffProxy != nullptr)
    {
        mOnOffProxy->clearAllNotifications(*this);
        mOnOffProxy->freeProxy(*this);
        mOnOffProxy = nullptr;
    }
    mCurrentTransaction = nullptr;
    mTableImpl = nullptr;
    // The map holds plain pointers to objects made in checkListeners, and this facade owns them.
    // Deleting one also removes it from the event's listeners, so no later event can reach this
    // facade through it.
    for (auto const& e : mComponentListeners)
    {
        delete e.second;
    }
    mComponentListeners.clear();
    // Removes the entry only if it still points to this facade, and frees the thread's map when
    // that leaves it empty. The role name must therefore still be intact here.
    COrvexFacadeMux::unregisterProxy(this, mRoleName);
}

// The object deletes itself, so it has to be made with new, and no member may be touched once the
// last reference is gone. The event handlers hold a guard for that reason.
void CDmsClientFacade::lastReferenceRemoved()
{
    verifyUsage();
    delete this;
}

// Compares the calling thread's context id with the one stored at construction. A match returns at
// once; a mismatch is written to the trace and to the critical log, and then asserts. The check
// reports misuse but does not make calls from two threads possible.
void CDmsClientFacade::verifyUsage() const
{
    unsigned short const current = CZyThread::currentContextID();
    if (current == mOwningThread)
    {
        return;
    }
    majorScope().sendFormattedError("CDmsClientFacade 0x%p, DMSFacade is used in a thread %d it was not created in %d",
                                    static_cast<void const*>(this), static_cast<int>(current),
                                    static_cast<int>(mOwningThread));
    CDmsLog::logCriticalError("CDmsClientFacade 0x%p, DMSFacade is used in a thread %d it was not created in %d",
                              static_cast<void const*>(this), static_cast<int>(current),
                              static_cast<int>(mOwningThread));
    if (CZyThread::currentContextID() != mOwningThread)
    {
        doAssert(__LINE__, "CDmsClientFacadeOrvex", "4. DMSFacade is used in a thread it was not created in");
    }
}

// --- the common request pattern

template <class P, class Send, class Make>
int CDmsClientFacade::request(P* proxy, Send send, Make makeAction, char const* queued)
{
    // Common path of the requests. The send lambda may use the proxy without a null test because
    // the condition passed on is false for a missing or disconnected proxy. Both lambdas capture
    // by reference and so are good only during this call; what has to outlast it goes into the
    // action object that makeAction builds.
    bool wasQueued = false;
    // Looks at the one proxy this request needs, not at all three: an SQL request can go out while
    // the administration proxy is still down. The result is what send returned when it ran, in
    // most requests the cookie.
    int const result = sendOrQueue(proxy != nullptr && proxy->isConnected(), send, makeAction, &wasQueued);
    // The queued text is used as a format and must take a pointer and then an int, as in "0x%p,
    // pending actions size<%d>".
    if (wasQueued && queued != nullptr)
    {
        debugScope().sendFormattedMessage(queued, static_cast<void*>(this), static_cast<int>(mPendingActionCount));
    }
    return result;
}

// Called from componentConnected once all three proxies are up, so actions for each of them find
// their proxy connected.
void CDmsClientFacade::executePendingRequests()
{
    runPendingActions();
}

// --- SQL requests

int CDmsClientFacade::execute(IDmsExecuteListener* listener, CDmsQueryVector const& queries, Dms::TransactionMode mode,
                              TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::execute 0x%p, listener<0x%p>, queries size<%d>, mode<%d>",
                                      static_cast<void*>(this), static_cast<void*>(listener),
                                      static_cast<int>(queries->size()), static_cast<int>(mode));
    verifyUsage();
    return request(
        mSqlProxy,
        [&]
        {
            // The defaults are merged when the request is sent. The action built further down
            // keeps the caller's own parameters, unmerged.
            CDmsVarMap const merged = NDmsClientUtil::mergeMaps(mDefaultNamedParams, namedParams);
            int const cookie = mSqlProxy->requestExecute(*this, queries->getBuffer(), convertEnum(mode), notifyTables,
                                                         merged->getBuffer());
            // Without a listener no route is stored and the caller just gets the cookie. The
            // answer then finds nobody in processEvent and is dropped.
            return listener != nullptr ? route(mExecuteRoutes, DSYSDmsSql::UPD_ID_responseExecute, cookie, listener)
                                       : cookie;
        },
        [&]
        {
            return new CDmsFacadeActionExecute<SDmsOrvexFacadeBinding>(this, listener, queries, mode, notifyTables,
                                                                       namedParams);
        },
        "CDmsClientFacade::execute 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::execute(IDmsExecuteListener* listener, CDmsQuery const& query, Dms::TransactionMode mode,
                              TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::execute 0x%p, query<%s>", static_cast<void*>(this),
                                      query->getCommand().getBuffer());
    // Wraps the single query in a vector and leaves the thread check, sending and queueing to the
    // other overload.
    return execute(listener, queryVector(query), mode, notifyTables, namedParams);
}

int CDmsClientFacade::executeUserProc(IDmsUserProcListener* listener, CZyString const& name, CDmsVarTable params)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::executeUserProc 0x%p, listener<0x%p>, userProc<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener), name.getBuffer());
    verifyUsage();
    return request(
        mSqlProxy,
        [&]
        {
            // The request is sent while route's arguments are evaluated, because the number it
            // returns is the cookie under which the listener is stored. Its answer carries the
            // same number as mSequence.
            return route(mUserProcRoutes, DSYSDmsSql::UPD_ID_responseExecuteUserProc,
                         mSqlProxy->requestExecuteUserProc(*this, name, params->getBuffer()), listener);
        },
        [&] { return new CDmsFacadeActionExecuteUserProc<SDmsOrvexFacadeBinding>(this, listener, name, params); },
        "CDmsClientFacade::executeUserProc 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::setTableState(TZyVector<CZyString> const& tables, Dms::TableState state)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::setTableState 0x%p, tables size<%d>, table state<%d>",
                                      static_cast<void*>(this), static_cast<int>(tables.size()),
                                      static_cast<int>(state));
    verifyUsage();
    request(
        mSqlProxy,
        [&]
        {
            // Nothing comes back for this request, so there is no listener, no route and no
            // cookie. The 0 only satisfies the lambda's return type.
            mSqlProxy->requestSetTableState(CDmsConverter::convertStringVectorToBuffer(tables), convertEnum(state));
            return 0;
        },
        [&] { return new CDmsFacadeActionSetTableState<SDmsOrvexFacadeBinding>(this, tables, state); },
        "CDmsClientFacade::setTableState 0x%p, pending actions size<%d>");
}

// --- views and transactions

TZyRefCountPointer<IDmsClientViewImpl> CDmsClientFacade::select(IDmsSelectListener* listener, CDmsQuery const& query,
                                                                tDmsTypeMap const& types, CDmsVarMap const& namedParams)
{
    // The trace arguments are evaluated on each call, so a null query has to be caught here before
    // its command is read.
    debugScope().sendFormattedMessage("CDmsClientFacade::select 0x%p, listener<0x%p>, query<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener),
                                      query.isNull() ? "" : query->getCommand().getBuffer());
    verifyUsage();
    // The views of this facade are given the same mTableImpl, which is how removeSelectListener
    // later reaches them.
    return NDmsClientUtil::makeView<CDmsClientView>(mTableImpl, this, listener, query, mRoleName, types, namedParams);
}

TZyRefCountPointer<IDmsClientTransactionImpl>
CDmsClientFacade::beginTransaction(IDmsTransactionListener* listener, Dms::TransactionMode mode,
                                   TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::beginTransaction 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    // One open transaction per facade. A second begin before the first is committed gets a null
    // pointer, which the caller must test for; once isCommitted is true, the next begin goes
    // through.
    if (!mCurrentTransaction.isNull() && !mCurrentTransaction->isCommitted())
    {
        majorScope().sendFormattedWarning("CDmsClientFacade::beginTransaction 0x%p, uncommitted",
                                          static_cast<void*>(this));
        return TZyRefCountPointer<IDmsClientTransactionImpl>();
    }
    return NDmsClientUtil::beginTransaction<CDmsClientTransaction>(mCurrentTransaction, this, listener, mRoleName, mode,
                                                                   notifyTables, namedParams);
}

// --- administration requests

int CDmsClientFacade::adminRoute(IDmsAdministrationListener* listener, tZyUInt32 responseId, int cookie)
{
    // Gives the request macro below one short expression for storing the administration route
    // under the response id and cookie.
    return route(mAdministrationRoutes, responseId, cookie, listener);
}

// Expects a variable named listener at the place of use. The call is pasted behind
// mAdministrationProxy-> and the action behind new, each inside a lambda, so only the one that is
// needed gets evaluated. Commas in the arguments must stand inside round brackets, or the
// preprocessor splits them; an action with two template arguments would not fit.
#define DMS_ORVEX_ADMIN(responseId, call, action, queued)                                                              \
    request(                                                                                                           \
        mAdministrationProxy, [&] { return adminRoute(listener, responseId, mAdministrationProxy->call); },            \
        [&] { return new action; }, queued)

int CDmsClientFacade::setLocale(IDmsAdministrationListener* listener, CZyString const& locale,
                                CZyString const& countryCode)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::setLocale 0x%p, listener<0x%p>, locale<%s>, countryCode<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener), locale.getBuffer(),
                                      countryCode.getBuffer());
    verifyUsage();
    // With a connected proxy this sends requestSetLocale and stores the listener under
    // responseSetLocale and the returned cookie. Otherwise it queues a CDmsFacadeActionSetLocale
    // holding the same arguments. The other uses of the macro follow this pattern.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseSetLocale,
                           requestSetLocale(*this, locale, countryCode),
                           CDmsFacadeActionSetLocale<SDmsOrvexFacadeBinding>(this, listener, locale, countryCode),
                           "CDmsClientFacade::setLocale 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::setCollationKeyLevel(IDmsAdministrationListener* listener, int level)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::setCollationKeyLevel 0x%p, listener<0x%p>, level<%d>",
                                      static_cast<void*>(this), static_cast<void*>(listener), level);
    verifyUsage();
    // The level goes to the proxy as it is, without a range check; a refusal would come back as
    // the result in onAdministrationResult.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseSetCollationKeyLevel,
                           requestSetCollationKeyLevel(*this, level),
                           CDmsFacadeActionSetCollationKeyLevel<SDmsOrvexFacadeBinding>(this, listener, level),
                           "CDmsClientFacade::setCollationKeyLevel 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::startupScriptResult(IDmsAdministrationListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::startupScriptResult 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    // Only asks for a result and takes no input besides the listener; the answer arrives through
    // onAdministrationResult like that of the next method, but under its own response id.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseStartupScriptResult, requestStartupScriptResult(*this),
                           CDmsFacadeActionStartupScriptResult<SDmsOrvexFacadeBinding>(this, listener),
                           "CDmsClientFacade::startupScriptResult 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::executeStartupScript(IDmsAdministrationListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::executeStartupScript 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseExecuteStartupScript,
                           requestExecuteStartupScript(*this),
                           CDmsFacadeActionExecuteStartupScript<SDmsOrvexFacadeBinding>(this, listener),
                           "CDmsClientFacade::executeStartupScript 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::startBackup(IDmsAdministrationListener* listener, bool compressed)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::startBackup 0x%p, listener<0x%p>, compressed<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener), flag(compressed));
    verifyUsage();
    // Start and stop of a backup are answered under the same id, responseBackup. With both under
    // way, only the cookie tells their routes apart: cookies 11 and 12 lead to two separate
    // answers.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseBackup, requestStartBackup(*this, compressed),
                           CDmsFacadeActionStartBackup<SDmsOrvexFacadeBinding>(this, listener, compressed),
                           "CDmsClientFacade::startBackup 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::stopBackup(IDmsAdministrationListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::stopBackup 0x%p, listener<0x%p>", static_cast<void*>(this),
                                      static_cast<void*>(listener));
    verifyUsage();
    // Shares responseBackup with startBackup, so the request kind passed to the listener is the
    // same for both, and the listener has to compare cookies.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseBackup, requestStopBackup(*this),
                           CDmsFacadeActionStopBackup<SDmsOrvexFacadeBinding>(this, listener),
                           "CDmsClientFacade::stopBackup 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::cancelQuery(IDmsAdministrationListener* listener, CZyString const& queryId)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::cancelQuery 0x%p, listener<0x%p>, qce<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener), queryId.getBuffer());
    verifyUsage();
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseCancelQuery, requestCancelQuery(*this, queryId),
                           CDmsFacadeActionCancelQuery<SDmsOrvexFacadeBinding>(this, listener, queryId),
                           "CDmsClientFacade::cancelQuery 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::sqlStatement(IDmsAdministrationListener* listener, CZyString const& statement,
                                   CDmsVarRow const& params)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::sqlStatement 0x%p, listener<0x%p>, qce<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener), statement.getBuffer());
    verifyUsage();
    // Answered through onSqlStatementResult, on success and on failure, and not through
    // onAdministrationResult. The row's buffer is read when sending, so params must not be a null
    // object.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseSQLStatement,
                           requestSQLStatement(*this, statement, params->getBuffer()),
                           CDmsFacadeActionSqlStatement<SDmsOrvexFacadeBinding>(this, listener, statement, params),
                           "CDmsClientFacade::sqlStatement 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::restoreBackup(IDmsAdministrationListener* listener, bool compressed)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::restoreBackup 0x%p, listener<0x%p>, compressed<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener), flag(compressed));
    verifyUsage();
    // Has a response id of its own, unlike start and stop, so its answer cannot be mistaken for
    // theirs.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseRestoreBackup, requestRestoreBackup(*this, compressed),
                           CDmsFacadeActionRestoreBackup<SDmsOrvexFacadeBinding>(this, listener, compressed),
                           "CDmsClientFacade::restoreBackup 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::requestSQLiteReleaseMemory(IDmsAdministrationListener* listener, int bytes)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::requestSQLiteReleaseMemory 0x%p, listener<0x%p>, size<%d>",
                                      static_cast<void*>(this), static_cast<void*>(listener), bytes);
    verifyUsage();
    // On success the listener gets the number of released bytes through onReleaseMemoryResult; on
    // failure it gets onAdministrationResult. A listener of the memory requests must therefore
    // handle both callbacks.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease,
                           requestSQLiteMemoryRelease(*this, bytes),
                           CDmsFacadeActionReleaseMemory<SDmsOrvexFacadeBinding>(this, listener, bytes),
                           "CDmsClientFacade::requestSQLiteReleaseMemory 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::requestSQLiteMemoryHighWater(IDmsAdministrationListener* listener, bool reset)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::requestSQLiteMemoryHighWater 0x%p, listener<0x%p>, reset<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener), flag(reset));
    verifyUsage();
    // The answer is a 64-bit value and arrives through onMemoryHighWater, or through
    // onAdministrationResult if the request failed.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater,
                           requestSQLiteMemoryHighWater(*this, reset),
                           CDmsFacadeActionMemoryHighWater<SDmsOrvexFacadeBinding>(this, listener, reset),
                           "CDmsClientFacade::requestSQLiteMemoryHighWater 0x%p, pending actions size<%d>");
}

int CDmsClientFacade::requestSQLiteMemoryUsed(IDmsAdministrationListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::requestSQLiteMemoryUsed 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    // Inside the macro the name requestSQLiteMemoryUsed is pasted behind the proxy pointer, so it
    // calls the proxy's method and not this one again.
    return DMS_ORVEX_ADMIN(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed, requestSQLiteMemoryUsed(*this),
                           CDmsFacadeActionMemoryUsed<SDmsOrvexFacadeBinding>(this, listener),
                           "CDmsClientFacade::requestSQLiteMemoryUsed 0x%p, pending actions size<%d>");
}

#undef DMS_ORVEX_ADMIN

void CDmsClientFacade::getDatabaseState(IDmsAdministrationListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::getDatabaseState 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    request(
        mAdministrationProxy,
        [&]
        {
            // Reads an attribute instead of sending a numbered request, so there is no cookie. The
            // listener waits under the attribute's id, and processEvent answers the waiting
            // listeners together, then stops the notification.
            readAttribute(*mAdministrationProxy, mAdministrationRoutes, DSYSDmsAdministration::UPD_ID_DatabaseState,
                          listener);
            return 0;
        },
        [&] { return new CDmsFacadeActionGetDatabaseState<SDmsOrvexFacadeBinding>(this, listener); },
        "CDmsClientFacade::getDatabaseState 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::getCorruptionHandling(IDmsAdministrationListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::getCorruptionHandling 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    request(
        mAdministrationProxy,
        [&]
        {
            // Same one-time read as in getDatabaseState, under its own attribute id. If the
            // connection drops before the answer, renewReads asks again.
            readAttribute(*mAdministrationProxy, mAdministrationRoutes,
                          DSYSDmsAdministration::UPD_ID_CorruptionHandling, listener);
            return 0;
        },
        [&] { return new CDmsFacadeActionGetCorruptionHandling<SDmsOrvexFacadeBinding>(this, listener); },
        "CDmsClientFacade::getCorruptionHandling 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::stopTrace()
{
    verifyUsage();
    request(
        mAdministrationProxy,
        [&]
        {
            // No listener can be given, so the caller does not learn whether the trace has
            // stopped. The same holds for the trace, profile and corruption-handling calls that
            // follow.
            mAdministrationProxy->requestStopTrace();
            return 0;
        },
        [&] { return new CDmsFacadeActionStopTrace<SDmsOrvexFacadeBinding>(this); },
        "CDmsClientFacade::stopTrace 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::startTrace(Dms::TraceSetting setting, CZyString const& path)
{
    verifyUsage();
    request(
        mAdministrationProxy,
        [&]
        {
            // The setting is turned into the proxy's own enum only when sending; the queued action
            // keeps the client's value.
            mAdministrationProxy->requestStartTrace(convertEnum(setting), path);
            return 0;
        },
        [&] { return new CDmsFacadeActionStartTrace<SDmsOrvexFacadeBinding>(this, setting, path); },
        "CDmsClientFacade::startTrace 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::startProfile(Dms::TraceSetting setting, CZyString const& path, unsigned value)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::startProfile 0x%p, setting<%d>, prefix<%s>, timeout<%u>",
                                      static_cast<void*>(this), static_cast<int>(setting), path.getBuffer(), value);
    verifyUsage();
    request(
        mAdministrationProxy,
        [&]
        {
            // The proxy takes a signed 32-bit number, so value has to stay at or below 2147483647
            // to arrive unchanged.
            mAdministrationProxy->requestStartProfile(convertEnum(setting), path, static_cast<tZyInt32>(value));
            return 0;
        },
        [&] { return new CDmsFacadeActionStartProfile<SDmsOrvexFacadeBinding>(this, setting, path, value); },
        "CDmsClientFacade::startProfile 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::stopProfile()
{
    debugScope().sendFormattedMessage("CDmsClientFacade::stopProfile 0x%p", static_cast<void*>(this));
    verifyUsage();
    request(
        mAdministrationProxy,
        [&]
        {
            mAdministrationProxy->requestStopProfile();
            return 0;
        },
        [&] { return new CDmsFacadeActionStopProfile<SDmsOrvexFacadeBinding>(this); },
        "CDmsClientFacade::stopProfile 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::setCorruptionHandling(bool on)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::setCorruptionHandling 0x%p, state<%s>",
                                      static_cast<void*>(this), flag(on));
    verifyUsage();
    request(
        mAdministrationProxy,
        [&]
        {
            // Changes the attribute that getCorruptionHandling reads. No answer is routed, so a
            // caller that needs the outcome has to read it back.
            mAdministrationProxy->requestSetCorruptionHandling(on);
            return 0;
        },
        [&] { return new CDmsFacadeActionSetCorruptionHandling<SDmsOrvexFacadeBinding>(this, on); },
        "CDmsClientFacade::setCorruptionHandling 0x%p, pending actions size<%d>");
}

// --- life-cycle requests

int CDmsClientFacade::triggerNewState(IDmsOnOffListener* listener, CZyString const& state)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::triggerNewState 0x%p, listener<0x%p>, state<%s>",
                                      static_cast<void*>(this), static_cast<void*>(listener), state.getBuffer());
    verifyUsage();
    return request(
        mOnOffProxy,
        [&]
        {
            // Goes to the on/off proxy and not to the administration proxy. The answer reaches the
            // listener as a plain yes or no in onTriggerNewStateResult, with this cookie.
            return route(mOnOffRoutes, DSYSOnOff::UPD_ID_responseTriggerNewState,
                         mOnOffProxy->requestTriggerNewState(*this, state), listener);
        },
        [&] { return new CDmsFacadeActionTriggerNewState<SDmsOrvexFacadeBinding>(this, listener, state); },
        "CDmsClientFacade::triggerNewState 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::getManifestMajorVersion(IDmsOnOffListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::getManifestMajorVersion 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    request(
        mOnOffProxy,
        [&]
        {
            // One-time attribute read without a cookie; the answer comes through
            // onManifestMajorVersion.
            readAttribute(*mOnOffProxy, mOnOffRoutes, DSYSOnOff::UPD_ID_manifestMajorVersion, listener);
            return 0;
        },
        [&] { return new CDmsFacadeActionGetManifestMajorVersion<SDmsOrvexFacadeBinding>(this, listener); },
        "CDmsClientFacade::getManifestMajorVersion 0x%p, pending actions size<%d>");
}

void CDmsClientFacade::getManifestMinorVersion(IDmsOnOffListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::getManifestMinorVersion 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    request(
        mOnOffProxy,
        [&]
        {
            // Differs from the major version only in its attribute id. The two are separate reads,
            // so a listener that wants both must ask for both.
            readAttribute(*mOnOffProxy, mOnOffRoutes, DSYSOnOff::UPD_ID_manifestMinorVersion, listener);
            return 0;
        },
        [&] { return new CDmsFacadeActionGetManifestMinorVersion<SDmsOrvexFacadeBinding>(this, listener); },
        "CDmsClientFacade::getManifestMinorVersion 0x%p, pending actions size<%d>");
}

// --- listeners

void CDmsClientFacade::addPendingConnectionListener(IDmsConnectionListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::addPendingConnectionListener 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    // The listener is not called from here. If it was taken and all proxies are connected, an
    // event is sent whose consumer runs simulateStartup later; if they are not, componentConnected
    // serves the pending listeners.
    if (addPendingConnection(listener))
    {
        sendSimulationEvent();
    }
}

void CDmsClientFacade::addPendingOnOffListener(IDmsOnOffListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::addPendingOnOffListener 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    // Same path as for connection listeners: the state is reported later through the event, so the
    // caller can finish its own setup first.
    if (addPendingOnOff(listener))
    {
        sendSimulationEvent();
    }
}

void CDmsClientFacade::addOnOffListener(IDmsOnOffListener* listener)
{
    addPendingOnOffListener(listener);
    // Sends an event even when the add above did not, for example because it declined the
    // listener.
    sendSimulationEvent();
}

void CDmsClientFacade::removeConnectionListener(IDmsConnectionListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::removeConnectionListener 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    // Leaves before the thread check, so a null listener is accepted on any thread and changes
    // nothing.
    if (listener == nullptr)
    {
        return;
    }
    verifyUsage();
    removeConnection(listener);
}

void CDmsClientFacade::removeOnOffListener(IDmsOnOffListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::removeOnOffListener 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    removeOnOff(listener);
}

void CDmsClientFacade::removeExecuteListener(IDmsExecuteListener* listener)
{
    // Takes the listener out of the execute routes only. The same object may still be waiting in
    // other lists, each of which has its own remove method.
    removeRouted("CDmsClientFacade::removeExecuteListener 0x%p, listener<0x%p>", mExecuteRoutes, listener);
}

void CDmsClientFacade::removeAdministrationListener(IDmsAdministrationListener* listener)
{
    removeRouted("CDmsClientFacade::removeAdministrationListener 0x%p, listener<0x%p>", mAdministrationRoutes,
                 listener);
}

void CDmsClientFacade::removeUserProcListener(IDmsUserProcListener* listener)
{
    removeRouted("CDmsClientFacade::removeUserProcListener 0x%p, listener<0x%p>", mUserProcRoutes, listener);
}

// Shared body of the three remove methods above. The text is used as a format and must take two
// pointers: this facade and the listener.
template <class L> void CDmsClientFacade::removeRouted(char const* text, TDmsListenerVector<L>& routes, L* listener)
{
    debugScope().sendFormattedMessage(text, static_cast<void*>(this), static_cast<void*>(listener));
    verifyUsage();
    // The base class has to be named, because this member hides the base's method of the same
    // name.
    TDmsClientFacadeCore<SDmsOrvexFacadeBinding>::removeRouted(routes, listener);
}

void CDmsClientFacade::removeSelectListener(IDmsSelectListener* listener)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::removeSelectListener 0x%p, listener<0x%p>",
                                      static_cast<void*>(this), static_cast<void*>(listener));
    // The listeners of selects are kept by the views, not in a route list here. With no table
    // tracker there are no views to search.
    if (!mTableImpl.isNull())
    {
        mTableImpl->removeSelectListenerFromViews(listener);
    }
}

void CDmsClientFacade::freeFacade(IDmsConnectionListener* listener, bool forceFree)
{
    majorScope().sendFormattedMessage("CDmsClientFacade::freeFacade 0x%p, forceFree<%s>", static_cast<void*>(this),
                                      flag(forceFree));
    verifyUsage();
    // Stays the last statement: the release can take away the last reference, after which no
    // member may be used.
    release(listener, forceFree);
}

// --- connection life

bool CDmsClientFacade::isConnected() const
{
    // Reports the state last announced to the listeners and not the proxies' present one. It turns
    // true when all three are up and false only when all three are down, so with one proxy lost it
    // is still true while allConnected gives false.
    return mConnected;
}

bool CDmsClientFacade::allConnected()
{
    // Asks the proxies directly. Each null test stands before its isConnected call, because this
    // also runs while the constructor is still making the proxies.
    verifyUsage();
    return mSqlProxy != nullptr && mSqlProxy->isConnected() && mAdministrationProxy != nullptr &&
           mAdministrationProxy->isConnected() && mOnOffProxy != nullptr && mOnOffProxy->isConnected();
}

// Asks again for the four attributes that are read once, for listeners still waiting from before
// the connection was lost. The proxies are used without a null test, so it may only run after
// allConnected gave true.
void CDmsClientFacade::renewReads()
{
    // A disconnect drops every listener of the proxies.
    renewRead(*mAdministrationProxy, mAdministrationRoutes, DSYSDmsAdministration::UPD_ID_DatabaseState);
    renewRead(*mAdministrationProxy, mAdministrationRoutes, DSYSDmsAdministration::UPD_ID_CorruptionHandling);
    renewRead(*mOnOffProxy, mOnOffRoutes, DSYSOnOff::UPD_ID_manifestMajorVersion);
    renewRead(*mOnOffProxy, mOnOffRoutes, DSYSOnOff::UPD_ID_manifestMinorVersion);
}

void CDmsClientFacade::componentConnected(CZyProxyBase& proxy)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::componentConnected 0x%p, <%s>", static_cast<void*>(this),
                                      proxy.getServiceName());
    verifyUsage();
    // A listener told further down may give up its reference to the facade. The guard keeps the
    // object alive until the method has returned; it is needed in componentDisconnected and the
    // event handlers too.
    COrvexGuard const guard(this);
    // Called once for each proxy. When the three connect one after another, the first two calls
    // end here and the third does the work.
    if (!allConnected())
    {
        return;
    }
    majorScope().sendFormattedMessage("CDmsClientFacade::componentConnected 0x%p", static_cast<void*>(this));
    // Set before anyone is told, so a listener that asks isConnected in its callback gets true.
    mConnected = true;
    // The operating state is watched as long as the connection lasts; componentDisconnected ends
    // the watch.
    mOnOffProxy->setNotification(DSYSOnOff::UPD_ID_currentOperatingState, *this);
    renewReads();
    // Queued requests go out before the listeners hear of the connection, so they keep their place
    // ahead of requests that a listener makes in its callback.
    executePendingRequests();
    tellConnection(true);
    // tellConnection reaches the listeners already in place; this call serves those still pending.
    simulateConnection();
}

void CDmsClientFacade::componentDisconnected(CZyProxyBase& proxy)
{
    debugScope().sendFormattedMessage("CDmsClientFacade::componentDisconnected 0x%p, serviceName<%s>",
                                      static_cast<void*>(this), proxy.getServiceName());
    verifyUsage();
    COrvexGuard const guard(this);
    // Acts only when the last of the three has gone. If SQL drops while the other two are up, this
    // returns and the facade still counts as connected; requests for SQL are queued meanwhile by
    // request().
    if (mSqlProxy == nullptr || mAdministrationProxy == nullptr || mOnOffProxy == nullptr || mSqlProxy->isConnected() ||
        mAdministrationProxy->isConnected() || mOnOffProxy->isConnected())
    {
        return;
    }
    majorScope().sendFormattedMessage("CDmsClientFacade::componentDisconnected 0x%p", static_cast<void*>(this));
    mOnOffProxy->clearNotification(DSYSOnOff::UPD_ID_currentOperatingState, *this);
    // Set before the callbacks for the same reason as in componentConnected: isConnected must
    // agree with what the listeners are being told.
    mConnected = false;
    tellConnection(false);
    simulateDisconnection();
}

void CDmsClientFacade::componentConnectedAgain()
{
    // Runs the start-up simulation directly instead of sending an event for it.
    simulateStartup();
}

void CDmsClientFacade::sendSimulationEvent()
{
    bool const connected = allConnected();
    debugScope().sendFormattedMessage("CDmsClientFacade::sendSimulationEvent 0x%p, isConnected<%s>",
                                      static_cast<void*>(this), flag(connected));
    // Nothing is lost by leaving here: pending listeners stay in their lists and are served by
    // componentConnected when the last proxy arrives.
    if (!connected)
    {
        return;
    }
    // Must come before the send, so that the current component has a consumer registered when the
    // event goes out.
    checkListeners();
    (new CDmsComponentConnectedEvent(this))->send();
}

void CDmsClientFacade::checkListeners()
{
    // The consumers are kept by component: one facade can be used by several components of the
    // same thread, and each gets one consumer. Calls from components 5, 5 and 9 leave two entries.
    std::uint32_t const component = CZyComponent::getCurrentComponentReference();
    if (mComponentListeners.find(component) >= 0)
    {
        return;
    }
    // The new consumer registers itself in its constructor. The map keeps it until the facade's
    // destructor deletes it.
    mComponentListeners.insert(component, new CDmsComponentConnectionListener(this));
    debugScope().sendFormattedMessage("CDmsClientFacade::checkListeners 0x%p, mListenersMap size<%d>",
                                      static_cast<void*>(this), static_cast<int>(mComponentListeners.size()));
}

bool CDmsClientFacade::simulateStartup()
{
    // Asked again on arrival, because the connection may have changed since the event was sent.
    bool const connected = allConnected();
    debugScope().sendFormattedMessage("CDmsClientFacade::simulateStartup 0x%p, isConnected<%s>",
                                      static_cast<void*>(this), flag(connected));
    return startupSimulation(connected);
}

void CDmsClientFacade::simulateConnection()
{
    debugScope().sendFormattedMessage("CDmsClientFacade::simulateConnection 0x%p, pending size<%d>",
                                      static_cast<void*>(this), static_cast<int>(mPendingConnectionListeners.size()));
    verifyUsage();
    // Tells only the pending connection listeners; those already in place are left to
    // tellConnection, so they do not hear the same news twice.
    tellPendingConnection(true);
}

void CDmsClientFacade::simulateDisconnection()
{
    debugScope().sendFormattedMessage("CDmsClientFacade::simulateDisconnection 0x%p, pending size<%d>",
                                      static_cast<void*>(this), static_cast<int>(mPendingConnectionListeners.size()));
    // Counterpart for the loss of the connection: listeners that were still pending hear it as
    // well.
    tellPendingConnection(false);
}

void CDmsClientFacade::simulateOperatingState(CZyString const& state)
{
    CZyString text("StartupFailed");
    // A state passed in is used as it is. An empty one means that the proxy has to be asked for
    // the current state.
    if (!state.isEmpty())
    {
        text = state;
    }
    else
    {
        // A missing proxy counts as invalid data, so the read of the operating state further down
        // is reached only with a proxy and a valid value.
        ZyServices::DataStateType const dataState = mOnOffProxy != nullptr
                                                        ? mOnOffProxy->getState(DSYSOnOff::UPD_ID_currentOperatingState)
                                                        : ZyServices::DATA_STATE_INVALID;
        if (dataState != ZyServices::DATA_STATE_VALID)
        {
            majorScope().sendFormattedWarning("CDmsClientFacade::simulateOperatingState 0x%p, dataState<%d>",
                                              static_cast<void*>(this), static_cast<int>(dataState));
            // Without a valid state the pending listeners are not told and stay pending. Only the
            // route list is tidied before leaving.
            NDmsClientUtil::purge(mOnOffRoutes);
            return;
        }
        // Read only after the data state proved valid; before that the proxy's value would say
        // nothing about the service.
        text = mOnOffProxy->getCurrentOperatingState();
    }
    debugScope().sendFormattedMessage("CDmsClientFacade::simulateOperatingState 0x%p, state<%s>, pending size<%d>",
                                      static_cast<void*>(this), text.getBuffer(),
                                      static_cast<int>(mPendingOnOffListeners.size()));
    tellPendingOperatingState(text);
}

// --- answers

TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> CDmsClientFacade::readSkippedParams(CZyBuffer const& buffer)
{
    // A 32-bit count, then three 32-bit words per record, little-endian.
    TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> skipped;
    unsigned int const size = buffer.getSize();
    // Too short even for the count: gives an empty list, the same as a count of 0.
    if (size < 4u)
    {
        return skipped;
    }
    tZyUInt8 const* const data = buffer.getData();
    auto word = [data](unsigned int offset)
    {
        // Puts the word together byte by byte, so neither the host's byte order nor the buffer's
        // alignment matters. Each byte is widened to unsigned first, because shifting a byte such
        // as 0x80 by 24 in a signed int would reach the sign bit.
        return static_cast<tZyUInt32>(data[offset]) | static_cast<tZyUInt32>(data[offset + 1]) << 8 |
               static_cast<tZyUInt32>(data[offset + 2]) << 16 | static_cast<tZyUInt32>(data[offset + 3]) << 24;
    };
    tZyUInt32 const count = word(0);
    // Divides instead of multiplying, since count * 12 could wrap around for a huge count. With 28
    // bytes, (28 - 4) / 12 allows 2 records: a count of 3 gives an empty list, not the two that
    // would fit. With 30 bytes the limit is still 2 and the last bytes are ignored.
    if (count > (size - 4u) / 12u)
    {
        return skipped;
    }
    for (tZyUInt32 i = 0; i < count; ++i)
    {
        // Record 0 starts at byte 4 and record 1 at 16, whose three words lie at 16, 20 and 24.
        // The count test guarantees that the last word ends inside the buffer.
        unsigned int const at = 4u + i * 12u;
        skipped.push_back(DSYSDmsAdministration::SDmsSkippedParamInfo(
            static_cast<tZyInt32>(word(at)), static_cast<tZyInt32>(word(at + 4)), static_cast<tZyInt32>(word(at + 8))));
    }
    return skipped;
}

void CDmsClientFacade::processEvent(CDSYSDmsSqlNotificationEvent const& event)
{
    verifyUsage();
    // The listener called below may free the facade, yet the route lists are still used after it
    // returns.
    COrvexGuard const guard(this);
    if (mSqlProxy == nullptr)
    {
        return;
    }
    CDSYSDmsSqlNotification const& n = event.mNotification;
    SOrvexLine line("CDmsClientFacade::processEvent 0x%p, Sql, ", static_cast<void*>(this));
    bool const ok = n.mResult == ZyServices::RESULT_OK;
    bool found = false;
    // Switches on the answered id, worked out from id and result together, so an error
    // notification also finds the request it belongs to.
    switch (answeredId(DSYSDmsSql::createInterfaceData(), n.mUpdateId, n.mResult))
    {
    case DSYSDmsSql::UPD_ID_responseExecute:
        // Finds the route by response id and cookie. Null means that nobody waits for this answer,
        // such as an execute sent without a listener, and the answer is dropped.
        if (IDmsExecuteListener* const l =
                NDmsClientUtil::takeRoute(mExecuteRoutes, kOrvexExecuteResponse, n.mSequence, found))
        {
            // The proxy's values are read only for a good answer; for a failed one the result is
            // built from the notification's own code.
            CDmsResult const result = ok ? toResult(mSqlProxy->getResult()) : failure(n.mResult);
            // The row follows the same rule and is also the empty row when a good answer carries
            // no data, so the listener gets a valid object in each case.
            CDmsVarRow const row = ok && mSqlProxy->getVector().getSize() != 0
                                       ? CDmsVarRow(CDmsVarRowImpl::create(mSqlProxy->getVector()))
                                       : CDmsVarRow(EMPTY_VAR_ROW);
            if (!ok)
            {
                majorScope().sendWarning(line.detail("UPD_ID_responseExecute, Unexpected result type <%s>",
                                                     ZyServices::toString(n.mResult)));
            }
            // Writes over the warning text in the same line buffer, which is fine because the
            // warning has already been sent.
            majorScope().sendMessage(
                line.detail("executeResult, cookie<%d>, CDmsResult<%d>", n.mSequence, result.getCode()));
            // Done before the callback, because the listener may delete itself or start a new
            // request there. After the callback l is not used again.
            NDmsClientUtil::unbindIfLast(mExecuteRoutes, l);
            l->onExecuteResult(n.mSequence, result, row);
        }
        break;
    case DSYSDmsSql::UPD_ID_responseExecuteUserProc:
        if (IDmsUserProcListener* const l =
                NDmsClientUtil::takeRoute(mUserProcRoutes, kOrvexUserProcResponse, n.mSequence, found))
        {
            // User procedures have their own result and output fields in the proxy; reading
            // getResult here would give the values of an execute answer.
            CDmsResult const result = ok ? toResult(mSqlProxy->getAResult()) : failure(n.mResult);
            CDmsVarTable const params = ok && mSqlProxy->getAParamsOut().getSize() != 0
                                            ? CDmsVarTable(CDmsVarTableImpl::create(mSqlProxy->getAParamsOut()))
                                            : CDmsVarTable(EMPTY_VAR_TABLE);
            if (!ok)
            {
                majorScope().sendWarning(line.detail("UPD_ID_responseExecuteUserProc, Unexpected result type <%s>",
                                                     ZyServices::toString(n.mResult)));
            }
            majorScope().sendMessage(
                line.detail("executeUserProcResult, cookie<%d>, CDmsResult<%d>", n.mSequence, result.getCode()));
            NDmsClientUtil::unbindIfLast(mUserProcRoutes, l);
            l->onUserProcResult(n.mSequence, result, params);
        }
        break;
    default:
        majorScope().sendWarning(line.detail("Unexpected notification id <0x%x>", n.mUpdateId));
        break;
    }
    // Tidied only after the callback has returned, since a listener can add or remove routes while
    // it runs.
    NDmsClientUtil::purge(mExecuteRoutes);
    NDmsClientUtil::purge(mUserProcRoutes);
}

void CDmsClientFacade::processEvent(CDSYSDmsAdministrationNotificationEvent const& event)
{
    verifyUsage();
    COrvexGuard const guard(this);
    if (mAdministrationProxy == nullptr)
    {
        return;
    }
    CDSYSDmsAdministrationNotification const& n = event.mNotification;
    tZyUInt32 const id = answeredId(DSYSDmsAdministration::createInterfaceData(), n.mUpdateId, n.mResult);
    // Puts the id into the prefix, so the details below need not repeat it.
    SOrvexLine line("CDmsClientFacade::processEvent 0x%p, Admin, 0x%x, ", static_cast<void*>(this), id);
    bool const ok = n.mResult == ZyServices::RESULT_OK;
    bool found = false;
    // Three groups follow: the two attributes, which answer all waiting readers at once; one id
    // that is passed over; and, under default, the numbered responses, which go to a single
    // listener.
    switch (id)
    {
    case DSYSDmsAdministration::UPD_ID_DatabaseState:
    {
        // An invalid state is only logged. The readers still get the stored value, so they are not
        // left waiting.
        bool const invalid = mAdministrationProxy->getState(id) ==
                             static_cast<ZyServices::DataStateType>(ZyServices::DATA_STATE_INVALID);
        // Taken once before the callbacks, so all readers of this round are given the same value.
        DSYSDmsAdministration::DMSState const stored = mAdministrationProxy->getDatabaseState();
        int const answered =
            NDmsClientUtil::answerReads(mAdministrationRoutes, *this, static_cast<tZyInt32>(id),
                                        [&](IDmsAdministrationListener* l)
                                        {
                                            if (invalid)
                                            {
                                                majorScope().sendWarning(line.detail("DATA_INVALID"));
                                            }
                                            majorScope().sendMessage(line.detail(
                                                "responseDatabaseStateChange, state<%d>", static_cast<int>(stored)));
                                            l->onDatabaseState(convertEnum(stored));
                                        });
        // The read is over once somebody was answered, so the notification is stopped. The pointer
        // is tested again because callbacks have run since the first test.
        if (answered > 0 && mAdministrationProxy != nullptr)
        {
            mAdministrationProxy->clearNotification(DSYSDmsAdministration::UPD_ID_DatabaseState, *this);
        }
        break;
    }
    case DSYSDmsAdministration::UPD_ID_CorruptionHandling:
    {
        bool const invalid = mAdministrationProxy->getState(id) ==
                             static_cast<ZyServices::DataStateType>(ZyServices::DATA_STATE_INVALID);
        // Follows the database state above: one stored value for all readers, an invalid state
        // that is only logged, and a clear once a reader was answered.
        bool const on = mAdministrationProxy->getCorruptionHandling();
        int const answered = NDmsClientUtil::answerReads(mAdministrationRoutes, *this, static_cast<tZyInt32>(id),
                                                         [&](IDmsAdministrationListener* l)
                                                         {
                                                             if (invalid)
                                                             {
                                                                 majorScope().sendMessage(line.detail("DATA_INVALID"));
                                                             }
                                                             l->onCorruptionHandling(on);
                                                         });
        if (answered > 0 && mAdministrationProxy != nullptr)
        {
            mAdministrationProxy->clearNotification(DSYSDmsAdministration::UPD_ID_CorruptionHandling, *this);
        }
        break;
    }
    // Skipped without the warning that other unexpected ids get.
    case 0xFFFFFFFFu:
        break;
    default:
    {
        // Responses lie from 0x80000000 up to responseSQLiteMemoryUsed, both included. The upper
        // limit relies on that id being the highest: a new response with a greater id would be
        // turned away here until the limit is moved.
        if (id < 0x80000000u || id > DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed)
        {
            majorScope().sendWarning(line.detail("Unexpected notification id"));
            break;
        }
        bool const memory = id == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease ||
                            id == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater ||
                            id == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed;
        // Looks for the route without taking it. The search key has no listener, as only id and
        // cookie are known at this point. If nothing is found, the answer is dropped before the
        // proxy is touched.
        int const index = NDmsClientUtil::findInSVector(
            mAdministrationRoutes,
            TDmsListener<IDmsAdministrationListener>(static_cast<tZyInt32>(id), n.mSequence, nullptr));
        if (index < 0)
        {
            break;
        }
        // The three memory responses have their notification cleared by hand, and this happens
        // before the route is taken and the listener called.
        if (memory)
        {
            mAdministrationProxy->clearNotification(static_cast<DSYSDmsAdministration::UpdateIdEnum>(id), *this);
        }
        IDmsAdministrationListener* const l =
            NDmsClientUtil::takeRoute(mAdministrationRoutes, static_cast<tZyInt32>(id), n.mSequence, found);
        // A route may be there without a listener to call; the answer then ends here.
        if (l == nullptr)
        {
            break;
        }
        NDmsClientUtil::unbindIfLast(mAdministrationRoutes, l);
        // Tells the listener which kind of request is being answered, since many kinds share
        // onAdministrationResult.
        Dms::AdministrationRequest const request = convertEnum(static_cast<DSYSDmsAdministration::UpdateIdEnum>(id));
        if (!ok)
        {
            // A busy or error answer holds no response: the proxy's values
            // would report success.
            CDmsResult const result = failure(n.mResult);
            majorScope().sendMessage(
                line.detail("responseResult, cookie<%d>, CDmsResult<%d>", n.mSequence, result.getCode()));
            // A failed SQL statement keeps its own callback and passes two empty lists. Other
            // failures, those of the memory requests included, go to onAdministrationResult.
            if (id == DSYSDmsAdministration::UPD_ID_responseSQLStatement)
            {
                l->onSqlStatementResult(n.mSequence, request, result, TZyVector<CZyString>(),
                                        TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo>());
            }
            else
            {
                l->onAdministrationResult(n.mSequence, request, result);
            }
            break;
        }
        // Reached only with a good result, so from here on the proxy's values belong to this
        // answer.
        switch (id)
        {
        case DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease:
        {
            // The memory callbacks carry a number and no CDmsResult: being called at all means
            // success.
            int const value = mAdministrationProxy->getMemoryReleased();
            majorScope().sendMessage(
                line.detail("responseSQLiteReleaseMemory, cookie<%d>, size<%d>", n.mSequence, value));
            l->onReleaseMemoryResult(n.mSequence, value);
            break;
        }
        case DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater:
        {
            tZyInt64 const value = mAdministrationProxy->getHighWater();
            // The cast fits the argument to %lld, whatever type tZyInt64 is on the platform.
            majorScope().sendMessage(line.detail("responseSQLiteMemoryHighWater, cookie<%d>, size<%lld>", n.mSequence,
                                                 static_cast<long long>(value)));
            l->onMemoryHighWater(n.mSequence, value);
            break;
        }
        case DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed:
        {
            tZyInt64 const value = mAdministrationProxy->getMemoryUsed();
            majorScope().sendMessage(line.detail("responseSQLiteMemoryUsed, cookie<%d>, size<%lld>", n.mSequence,
                                                 static_cast<long long>(value)));
            l->onMemoryUsed(n.mSequence, value);
            break;
        }
        case DSYSDmsAdministration::UPD_ID_responseSQLStatement:
        {
            CDmsResult const result = toResult(mAdministrationProxy->getResult());
            // Both lists arrive packed in buffers and are unpacked before the callback, so the
            // listener gets plain vectors.
            TZyVector<CZyString> const statements =
                CDmsConverter::convertBufferToStringVector(mAdministrationProxy->getStatements());
            // A damaged buffer gives an empty list, so the statement's result still reaches the
            // listener.
            TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> const skipped =
                readSkippedParams(mAdministrationProxy->getSkippedParams());
            majorScope().sendMessage(
                line.detail("responseSQLStatement, cookie<%d>, CDmsResult<%d>", n.mSequence, result.getCode()));
            l->onSqlStatementResult(n.mSequence, request, result, statements, skipped);
            break;
        }
        default:
        {
            // Requests that report nothing but success or an error text end here, for example
            // locale, backup and cancel.
            CDmsResult const result = toResult(mAdministrationProxy->getResult());
            majorScope().sendMessage(
                line.detail("responseResult, cookie<%d>, CDmsResult<%d>", n.mSequence, result.getCode()));
            l->onAdministrationResult(n.mSequence, request, result);
            break;
        }
        }
        break;
    }
    }
    // Runs for the skipped and unexpected ids too, because the branches above leave with break and
    // not with return.
    NDmsClientUtil::purge(mAdministrationRoutes);
}

void CDmsClientFacade::processEvent(CDSYSOnOffNotificationEvent const& event)
{
    verifyUsage();
    COrvexGuard const guard(this);
    if (mOnOffProxy == nullptr)
    {
        return;
    }
    CDSYSOnOffNotification const& n = event.mNotification;
    SOrvexLine line("CDmsClientFacade::processEvent 0x%p, OnOff, ", static_cast<void*>(this));
    bool found = false;
    tZyUInt32 const id = answeredId(DSYSOnOff::createInterfaceData(), n.mUpdateId, n.mResult);
    switch (id)
    {
    case DSYSOnOff::UPD_ID_responseTriggerNewState:
        // Taking the route means that each trigger is answered once; a repeated notification with
        // the same cookie finds nothing.
        if (IDmsOnOffListener* const l = NDmsClientUtil::takeRoute(
                mOnOffRoutes, static_cast<tZyInt32>(DSYSOnOff::UPD_ID_responseTriggerNewState), n.mSequence, found))
        {
            // A busy or error answer holds no response: refused.
            bool const accepted = n.mResult == ZyServices::RESULT_OK && mOnOffProxy->getTriggerOk();
            majorScope().sendMessage(
                line.detail("responseTriggerNewState, cookie<%d>, state<%s>", n.mSequence, flag(accepted)));
            NDmsClientUtil::unbindIfLast(mOnOffRoutes, l);
            l->onTriggerNewStateResult(n.mSequence, accepted);
        }
        break;
    case DSYSOnOff::UPD_ID_manifestMajorVersion:
    case DSYSOnOff::UPD_ID_manifestMinorVersion:
    {
        // Both versions share one branch; this flag selects the getter and the callback, so value
        // and method always match.
        bool const major = n.mUpdateId == DSYSOnOff::UPD_ID_manifestMajorVersion;
        // Stopped before the listeners are called, so a new read that a listener starts in its
        // callback is not cancelled by this clear.
        if (NDmsClientUtil::hasRead(mOnOffRoutes, static_cast<tZyInt32>(n.mUpdateId)))
        {
            mOnOffProxy->clearNotification(static_cast<DSYSOnOff::UpdateIdEnum>(n.mUpdateId), *this);
        }
        // Read once, so all waiting listeners get the same version.
        tZyUInt32 const version =
            major ? mOnOffProxy->getManifestMajorVersion() : mOnOffProxy->getManifestMinorVersion();
        NDmsClientUtil::answerReads(mOnOffRoutes, *this, static_cast<tZyInt32>(n.mUpdateId),
                                    [&](IDmsOnOffListener* l)
                                    {
                                        if (major)
                                        {
                                            l->onManifestMajorVersion(version);
                                        }
                                        else
                                        {
                                            l->onManifestMinorVersion(version);
                                        }
                                    });
        break;
    }
    case DSYSOnOff::UPD_ID_currentOperatingState:
    {
        // A copy of its own, because the text is used in the trace and then handed to listeners
        // that may call back into the facade.
        CZyString const text = mOnOffProxy->getCurrentOperatingState();
        char const* const detail = line.detail("responseCurrentOperatingState, state<%s>", text.getBuffer());
        // Reaching "FullyOperable" is traced in the major scope; the steps on the way there appear
        // only in the debug scope.
        if (text == CZyString("FullyOperable"))
        {
            majorScope().sendMessage(detail);
        }
        else
        {
            debugScope().sendMessage(detail);
        }
        // Unlike the version reads, the notification is not cleared here: listeners go on hearing
        // each change until the connection is lost.
        tellOperatingState(text);
        break;
    }
    default:
        majorScope().sendWarning(line.detail("Unexpected notification id <0x%x>", n.mUpdateId));
        break;
    }
    NDmsClientUtil::purge(mOnOffRoutes);
}

// --- the simulation event's consumer

CDmsComponentConnectionListener::CDmsComponentConnectionListener(CDmsClientFacade* facade) : mFacade(facade)
{
    // Registration is tied to this object's life: the constructor adds it and the destructor
    // removes it, so an event never meets a deleted consumer.
    CDmsComponentConnectedEvent::addListener(*this);
}

CDmsComponentConnectionListener::~CDmsComponentConnectionListener()
{
    CDmsComponentConnectedEvent::removeListener(*this);
    mFacade = nullptr;
}

void CDmsComponentConnectionListener::processEvent(CDmsComponentConnectedEvent const& event)
{
    // The listeners are registered for the event class and not for one facade, so events of other
    // facades can arrive too. With facades for two roles in one component, each consumer reacts
    // only to events sent by its own facade.
    if (mFacade != nullptr && mFacade == event.getData().getSender())
    {
        // From here the pending listeners are served, outside the call in which they were added.
        mFacade->simulateStartup();
    }
}
