/*
 * Gives a role's clients one object for SQL, administration and life-cycle requests, built on
 * three proxies. A request goes out at once when its proxy is connected and otherwise waits as an
 * action until the facade is. The answer comes back through processEvent, where the sequence
 * number and the response id lead to the listener. Attribute reads have no number: they subscribe,
 * answer on the first value and unsubscribe. Connection changes are counted over the three proxies
 * before listeners hear of them. Callbacks can reenter or release the facade, so processEvent and
 * the two connection handlers hold a counted pointer to it.
 */
#include <sqlstore_client/DmsClientFacade.hpp>

#include <sqlstore_client/DmsClientTransaction.hpp>
#include <sqlstore_client/DmsFacadeViews.hpp>
#include <sqlstore_client/DmsClientView.hpp>
#include <sqlstore_client/DmsFacadeRoutes.hpp>
#include <sqlstore_client/DmsProxyImpl.hpp>
#include <sqlstore_client/DmsProxyMux.hpp>

#include <corekit/ZyAssert.hpp>

#include <sqlstore_values/DmsConverter.hpp>

namespace NDmsFacadeDSI
{
namespace
{
// Kept on the stack during callbacks: a listener may give up the last reference, and without the
// guard the rest of the method would run on a deleted facade.
typedef TZyRefCountPointer<IDmsClientFacadeImpl> CGuard;
// Holds raw pointers, so the registry does not keep a facade alive; the destructor takes its entry
// out.
typedef TDmsProxyMux<IDmsClientFacadeImpl*> CFacadeMux;

// Signed copies of the ids for the route functions; the switch statements compare the unsigned
// ids.
tZyInt32 const kExecuteResponse = static_cast<tZyInt32>(DSYSDmsSql::UPD_ID_responseExecute);
tZyInt32 const kUserProcResponse = static_cast<tZyInt32>(DSYSDmsSql::UPD_ID_responseExecuteUserProc);
tZyInt32 const kOperatingState = static_cast<tZyInt32>(DSYSOnOff::UPD_ID_currentOperatingState);
tZyInt32 const kTriggerResponse = static_cast<tZyInt32>(DSYSOnOff::UPD_ID_responseTriggerNewState);
tZyInt32 const kManifestMajor = static_cast<tZyInt32>(DSYSOnOff::UPD_ID_manifestMajorVersion);
tZyInt32 const kManifestMinor = static_cast<tZyInt32>(DSYSOnOff::UPD_ID_manifestMinorVersion);

using NDmsClientUtil::answerReads;
using NDmsClientUtil::takeRoute;
using NDmsClientUtil::unbindIfLast;
} // namespace

TZyRefCountPointer<IDmsClientFacadeImpl> IDmsClientFacadeImpl::getFacade(CZyString const& role,
                                                                         IDmsConnectionListener* connectionListener,
                                                                         IDmsOnOffListener* onOffListener)
{
    return TZyRefCountPointer<IDmsClientFacadeImpl>(
        CDmsClientFacade::getFacade(role, connectionListener, onOffListener));
}

IDmsClientFacadeImpl* CDmsClientFacade::getFacade(CZyString const& role, IDmsConnectionListener* connectionListener,
                                                  IDmsOnOffListener* onOffListener)
{
    // One lock over search and creation, so that a role gets a single facade even when two threads
    // ask together. The nested calls lock again, which a recursive mutex allows.
    std::lock_guard<std::recursive_mutex> const lock(CFacadeMux::lock());
    IDmsClientFacadeImpl* const found = CFacadeMux::findProxy(role);
    if (found != nullptr)
    {
        found->addPendingOnOffListener(onOffListener);
        found->addPendingConnectionListener(connectionListener);
        // componentConnected may have run long ago for this facade, so an event is posted to bring
        // the new listeners up to date.
        found->postInternalConnectionEvent();
        return found;
    }
    CDmsClientFacade* const facade = new CDmsClientFacade(role, connectionListener, onOffListener);
    CFacadeMux::registerProxy(facade, role);
    return facade;
}

// Both counters start at 0: no proxy has reported yet, and operating states are numbered from 1,
// so 0 means none seen.
CDmsClientFacade::CDmsClientFacade(CZyString const& role, IDmsConnectionListener* connectionListener,
                                   IDmsOnOffListener* onOffListener)
    : TDmsClientFacadeCore<SDmsFacadeBinding>(role, kOperatingState), mConnectedProxyCount(0), mStateNumberSeen(0)
{
    // Joining as listener lets each proxy report its connection to this object, so the three
    // together bring mConnectedProxyCount to 3.
    mSqlProxy = CDSYSDmsSqlProxyImpl::createProxy(role.getBuffer(), this);
    if (mSqlProxy.isNull())
    {
        doAssert(__LINE__, "CDmsClientFacade", "1: SQL Proxy is null");
    }
    mAdministrationProxy = CDSYSDmsAdministrationProxyImpl::createProxy(role.getBuffer(), this);
    if (mAdministrationProxy.isNull())
    {
        doAssert(__LINE__, "CDmsClientFacade", "2: Administration proxy is null");
    }
    mOnOffProxy = CDSYSOnOffProxyImpl::createProxy(role.getBuffer(), this);
    if (mOnOffProxy.isNull())
    {
        doAssert(__LINE__, "CDmsClientFacade", "3: OnOFF proxy is null");
    }
    // Added after the proxies exist, because both calls look at isConnected, which is false as
    // long as one is null.
    addPendingConnectionListener(connectionListener);
    addPendingOnOffListener(onOffListener);
}

CDmsClientFacade::~CDmsClientFacade()
{
    mCurrentTransaction = nullptr;
    if (!mSqlProxy.isNull())
    {
        // The order is the same for the three proxies: cancel routes, subscriptions and queued
        // events, leave as connection listener, then drop the reference. Once both calls are done,
        // no event of that proxy reaches this half-destroyed object.
        mSqlProxy->clearAllNotifications(this);
        mSqlProxy->freeProxy(this);
        mSqlProxy = nullptr;
    }
    if (!mAdministrationProxy.isNull())
    {
        mAdministrationProxy->clearAllNotifications(this);
        mAdministrationProxy->freeProxy(this);
        mAdministrationProxy = nullptr;
    }
    if (!mOnOffProxy.isNull())
    {
        mOnOffProxy->clearAllNotifications(this);
        mOnOffProxy->freeProxy(this);
        mOnOffProxy = nullptr;
    }
    // Removes the entry only if it is this facade, so an entry made for the role by another one
    // stays.
    CFacadeMux::unregisterProxy(this, mRoleName);
}

void CDmsClientFacade::lastReferenceRemoved()
{
    delete this;
}

// --- the common request pattern

template <class P, class Send, class Make> int CDmsClientFacade::request(P* proxy, Send send, Make makeAction)
{
    // Asks the one proxy the request needs, not the facade's isConnected. send captures by
    // reference and is valid only during this call, so a request that has to wait is kept as the
    // action from makeAction, which takes the arguments itself.
    return sendOrQueue(proxy != nullptr && proxy->isConnected(), send, makeAction);
}

void CDmsClientFacade::executePendingRequests()
{
    runPendingActions();
}

// --- SQL requests

int CDmsClientFacade::execute(IDmsExecuteListener* listener, CDmsQueryVector const& queries, Dms::TransactionMode mode,
                              TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams)
{
    return request(
        mSqlProxy.get(),
        [&]
        {
            // Merged when sent: a queued request takes the defaults then in force.
            CDmsVarMap const merged = NDmsClientUtil::mergeMaps(mDefaultNamedParams, namedParams);
            int const cookie = mSqlProxy->requestExecute(this, queries->getBuffer(), convertEnum(mode), notifyTables,
                                                         merged->getBuffer());
            // Without a listener the number is still returned but no facade route is made; the
            // answer then finds none in processEvent and tells nobody.
            return listener != nullptr ? route(mExecuteRoutes, DSYSDmsSql::UPD_ID_responseExecute, cookie, listener)
                                       : cookie;
        },
        [&] {
            return new CDmsFacadeActionExecute<SDmsFacadeBinding>(this, listener, queries, mode, notifyTables,
                                                                  namedParams);
        });
}

int CDmsClientFacade::execute(IDmsExecuteListener* listener, CDmsQuery const& query, Dms::TransactionMode mode,
                              TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams)
{
    // Without a proxy this overload answers -1 at once. Otherwise the query is wrapped into a
    // vector, so both overloads share one path.
    if (mSqlProxy.isNull())
    {
        return -1;
    }
    return execute(listener, queryVector(query), mode, notifyTables, namedParams);
}

int CDmsClientFacade::executeUserProc(IDmsUserProcListener* listener, CZyString const& name, CDmsVarTable params)
{
    return request(
        mSqlProxy.get(),
        [&]
        {
            // The send is an argument of route, so it has run before route files the listener
            // under the number it returned. The default named parameters are not merged in here,
            // unlike in execute.
            return route(mUserProcRoutes, DSYSDmsSql::UPD_ID_responseExecuteUserProc,
                         mSqlProxy->requestExecuteUserProc(this, name, params->getBuffer()), listener);
        },
        [&] { return new CDmsFacadeActionExecuteUserProc<SDmsFacadeBinding>(this, listener, name, params); });
}

void CDmsClientFacade::setTableState(TZyVector<CZyString> const& tables, Dms::TableState state)
{
    request(
        mSqlProxy.get(),
        [&]
        {
            // There is no listener to tell, and the method returns nothing, so the number of the
            // request and the 0 below are both dropped.
            mSqlProxy->requestSetTableState(this, CDmsConverter::convertStringVectorToBuffer(tables),
                                            convertEnum(state));
            return 0;
        },
        [&] { return new CDmsFacadeActionSetTableState<SDmsFacadeBinding>(this, tables, state); });
}

// --- views and transactions

TZyRefCountPointer<IDmsClientViewImpl> CDmsClientFacade::select(IDmsSelectListener* listener, CDmsQuery const& query,
                                                                tDmsTypeMap const& types, CDmsVarMap const& namedParams)
{
    return NDmsClientUtil::makeView<CDmsClientView>(mTableImpl, this, listener, query, mRoleName, types, namedParams);
}

TZyRefCountPointer<IDmsClientTransactionImpl>
CDmsClientFacade::beginTransaction(IDmsTransactionListener* listener, Dms::TransactionMode mode,
                                   TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams)
{
    // One open transaction per facade. While the current one is not committed the caller gets an
    // empty pointer and must test for it; nothing is queued and the listener is not called.
    if (!mCurrentTransaction.isNull() && !mCurrentTransaction->isCommitted())
    {
        return TZyRefCountPointer<IDmsClientTransactionImpl>();
    }
    return NDmsClientUtil::beginTransaction<CDmsClientTransaction>(mCurrentTransaction, this, listener, mRoleName, mode,
                                                                   notifyTables, namedParams);
}

// --- administration requests

int CDmsClientFacade::adminRequest(IDmsAdministrationListener* listener, tZyUInt32 responseId, int cookie)
{
    // The caller's argument is the send itself, so cookie is the number of a request already made.
    // Its answer waits in the dispatcher's queue, so on the dispatching thread it cannot be
    // delivered before this route is there.
    return route(mAdministrationRoutes, responseId, cookie, listener);
}

// Uses the listener parameter of the method it stands in. The call text is appended to the proxy
// and the action text to new, and each may contain commas only inside parentheses, or the
// preprocessor would split it into more arguments. A new method needs the response id that will
// arrive for it, because processEvent looks the listener up by that id and the cookie.
#define DMS_ADMIN_REQUEST(responseId, call, action)                                                                    \
    request(                                                                                                           \
        mAdministrationProxy.get(), [&] { return adminRequest(listener, responseId, mAdministrationProxy->call); },    \
        [&] { return new action; })

int CDmsClientFacade::setLocale(IDmsAdministrationListener* listener, CZyString const& locale,
                                CZyString const& countryCode)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseSetLocale,
                             requestSetLocale(this, locale, countryCode),
                             CDmsFacadeActionSetLocale<SDmsFacadeBinding>(this, listener, locale, countryCode));
}

int CDmsClientFacade::setCollationKeyLevel(IDmsAdministrationListener* listener, int level)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseSetCollationKeyLevel,
                             requestSetCollationKeyLevel(this, level),
                             CDmsFacadeActionSetCollationKeyLevel<SDmsFacadeBinding>(this, listener, level));
}

int CDmsClientFacade::startupScriptResult(IDmsAdministrationListener* listener)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseStartupScriptResult,
                             requestStartupScriptResult(this),
                             CDmsFacadeActionStartupScriptResult<SDmsFacadeBinding>(this, listener));
}

int CDmsClientFacade::executeStartupScript(IDmsAdministrationListener* listener)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseExecuteStartupScript,
                             requestExecuteStartupScript(this),
                             CDmsFacadeActionExecuteStartupScript<SDmsFacadeBinding>(this, listener));
}

int CDmsClientFacade::startBackup(IDmsAdministrationListener* listener, bool compressed)
{
    // Shares its response id with stopBackup. If starting gave cookie 8 and stopping 9, the answer
    // with 9 finds only the stop request's listener.
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseBackup, requestStartBackup(this, compressed),
                             CDmsFacadeActionStartBackup<SDmsFacadeBinding>(this, listener, compressed));
}

int CDmsClientFacade::stopBackup(IDmsAdministrationListener* listener)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseBackup, requestStopBackup(this),
                             CDmsFacadeActionStopBackup<SDmsFacadeBinding>(this, listener));
}

int CDmsClientFacade::cancelQuery(IDmsAdministrationListener* listener, CZyString const& queryId)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseCancelQuery, requestCancelQuery(this, queryId),
                             CDmsFacadeActionCancelQuery<SDmsFacadeBinding>(this, listener, queryId));
}

int CDmsClientFacade::sqlStatement(IDmsAdministrationListener* listener, CZyString const& statement,
                                   CDmsVarRow const& params)
{
    // The result reaches the listener without lists of statements and skipped parameters;
    // processEvent passes empty ones.
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseSQLStatement,
                             requestSQLStatement(this, statement, params->getBuffer()),
                             CDmsFacadeActionSqlStatement<SDmsFacadeBinding>(this, listener, statement, params));
}

int CDmsClientFacade::restoreBackup(IDmsAdministrationListener* listener, bool compressed)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseRestoreBackup,
                             requestRestoreBackup(this, compressed),
                             CDmsFacadeActionRestoreBackup<SDmsFacadeBinding>(this, listener, compressed));
}

int CDmsClientFacade::requestSQLiteReleaseMemory(IDmsAdministrationListener* listener, int bytes)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease,
                             requestSQLiteMemoryRelease(this, bytes),
                             CDmsFacadeActionReleaseMemory<SDmsFacadeBinding>(this, listener, bytes));
}

int CDmsClientFacade::requestSQLiteMemoryHighWater(IDmsAdministrationListener* listener, bool reset)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater,
                             requestSQLiteMemoryHighWater(this, reset),
                             CDmsFacadeActionMemoryHighWater<SDmsFacadeBinding>(this, listener, reset));
}

int CDmsClientFacade::requestSQLiteMemoryUsed(IDmsAdministrationListener* listener)
{
    return DMS_ADMIN_REQUEST(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed, requestSQLiteMemoryUsed(this),
                             CDmsFacadeActionMemoryUsed<SDmsFacadeBinding>(this, listener));
}

#undef DMS_ADMIN_REQUEST

void CDmsClientFacade::getDatabaseState(IDmsAdministrationListener* listener)
{
    request(
        mAdministrationProxy.get(),
        [&]
        {
            // A read is a subscription that ends with the first value: processEvent clears it and
            // answers the listeners waiting for this id. There is no cookie, so the callback
            // carries the value alone.
            readAttribute(*mAdministrationProxy, mAdministrationRoutes, DSYSDmsAdministration::UPD_ID_DatabaseState,
                          listener);
            return 0;
        },
        [&] { return new CDmsFacadeActionGetDatabaseState<SDmsFacadeBinding>(this, listener); });
}

void CDmsClientFacade::getCorruptionHandling(IDmsAdministrationListener* listener)
{
    request(
        mAdministrationProxy.get(),
        [&]
        {
            readAttribute(*mAdministrationProxy, mAdministrationRoutes,
                          DSYSDmsAdministration::UPD_ID_CorruptionHandling, listener);
            return 0;
        },
        [&] { return new CDmsFacadeActionGetCorruptionHandling<SDmsFacadeBinding>(this, listener); });
}

void CDmsClientFacade::stopTrace()
{
    // This method and the other trace, profile and corruption handling setters have no listener:
    // the request is sent or queued, and its number is thrown away.
    request(
        mAdministrationProxy.get(),
        [&]
        {
            mAdministrationProxy->requestStopTrace();
            return 0;
        },
        [&] { return new CDmsFacadeActionStopTrace<SDmsFacadeBinding>(this); });
}

void CDmsClientFacade::startTrace(Dms::TraceSetting setting, CZyString const& path)
{
    request(
        mAdministrationProxy.get(),
        [&]
        {
            mAdministrationProxy->requestStartTrace(convertEnum(setting), path);
            return 0;
        },
        [&] { return new CDmsFacadeActionStartTrace<SDmsFacadeBinding>(this, setting, path); });
}

void CDmsClientFacade::startProfile(Dms::TraceSetting setting, CZyString const& path, unsigned value)
{
    request(
        mAdministrationProxy.get(),
        [&]
        {
            mAdministrationProxy->requestStartProfile(convertEnum(setting), path, static_cast<tZyInt32>(value));
            return 0;
        },
        [&] { return new CDmsFacadeActionStartProfile<SDmsFacadeBinding>(this, setting, path, value); });
}

void CDmsClientFacade::stopProfile()
{
    request(
        mAdministrationProxy.get(),
        [&]
        {
            mAdministrationProxy->requestStopProfile();
            return 0;
        },
        [&] { return new CDmsFacadeActionStopProfile<SDmsFacadeBinding>(this); });
}

void CDmsClientFacade::setCorruptionHandling(bool on)
{
    request(
        mAdministrationProxy.get(),
        [&]
        {
            mAdministrationProxy->requestSetCorruptionHandling(on);
            return 0;
        },
        [&] { return new CDmsFacadeActionSetCorruptionHandling<SDmsFacadeBinding>(this, on); });
}

// --- life-cycle requests

int CDmsClientFacade::triggerNewState(IDmsOnOffListener* listener, CZyString const& state)
{
    return request(
        mOnOffProxy.get(),
        [&]
        {
            return route(mOnOffRoutes, DSYSOnOff::UPD_ID_responseTriggerNewState,
                         mOnOffProxy->requestTriggerNewState(this, state), listener);
        },
        [&] { return new CDmsFacadeActionTriggerNewState<SDmsFacadeBinding>(this, listener, state); });
}

void CDmsClientFacade::getManifestMajorVersion(IDmsOnOffListener* listener)
{
    request(
        mOnOffProxy.get(),
        [&]
        {
            readAttribute(*mOnOffProxy, mOnOffRoutes, DSYSOnOff::UPD_ID_manifestMajorVersion, listener);
            return 0;
        },
        [&] { return new CDmsFacadeActionGetManifestMajorVersion<SDmsFacadeBinding>(this, listener); });
}

void CDmsClientFacade::getManifestMinorVersion(IDmsOnOffListener* listener)
{
    request(
        mOnOffProxy.get(),
        [&]
        {
            readAttribute(*mOnOffProxy, mOnOffRoutes, DSYSOnOff::UPD_ID_manifestMinorVersion, listener);
            return 0;
        },
        [&] { return new CDmsFacadeActionGetManifestMinorVersion<SDmsFacadeBinding>(this, listener); });
}

// --- listeners

void CDmsClientFacade::addPendingConnectionListener(IDmsConnectionListener* listener)
{
    // True asks for a simulation event. When the facade is not connected none is posted, and the
    // listener stays pending until componentConnected or componentDisconnected handles it.
    if (addPendingConnection(listener))
    {
        sendSimulationEvent();
    }
}

void CDmsClientFacade::addPendingOnOffListener(IDmsOnOffListener* listener)
{
    if (addPendingOnOff(listener))
    {
        sendSimulationEvent();
    }
}

void CDmsClientFacade::addOnOffListener(IDmsOnOffListener* listener)
{
    addPendingOnOffListener(listener);
}

void CDmsClientFacade::removeConnectionListener(IDmsConnectionListener* listener)
{
    removeConnection(listener);
}

void CDmsClientFacade::removeOnOffListener(IDmsOnOffListener* listener)
{
    removeOnOff(listener);
}

void CDmsClientFacade::removeExecuteListener(IDmsExecuteListener* listener)
{
    removeRouted(mExecuteRoutes, listener);
}

void CDmsClientFacade::removeAdministrationListener(IDmsAdministrationListener* listener)
{
    removeRouted(mAdministrationRoutes, listener);
}

void CDmsClientFacade::removeUserProcListener(IDmsUserProcListener* listener)
{
    removeRouted(mUserProcRoutes, listener);
}

void CDmsClientFacade::removeSelectListener(IDmsSelectListener* listener)
{
    // Select listeners belong to the views, not to a route map of the facade; with no tracker
    // there is nothing to search.
    if (!mTableImpl.isNull())
    {
        mTableImpl->removeSelectListenerFromViews(listener);
    }
}

void CDmsClientFacade::freeFacade(IDmsConnectionListener* listener, bool forceFree)
{
    release(listener, forceFree);
}

// --- connection life

bool CDmsClientFacade::isConnected() const
{
    // True only while all three proxies exist and are connected; two out of three count as not
    // connected.
    return !mSqlProxy.isNull() && mSqlProxy->isConnected() && !mAdministrationProxy.isNull() &&
           mAdministrationProxy->isConnected() && !mOnOffProxy.isNull() && mOnOffProxy->isConnected();
}

int CDmsClientFacade::sendSimulationEvent()
{
    if (!isConnected())
    {
        return 0;
    }
    // Goes through the SQL proxy alone, so that the three proxies do not bring three
    // announcements. The pending listeners are thus not called from inside the method that added
    // them.
    return mSqlProxy->postInternalEvent(0, nullptr);
}

int CDmsClientFacade::postInternalConnectionEvent()
{
    return sendSimulationEvent();
}

// componentDisconnected clears the subscriptions at this proxy but not the facade's routes, so
// unanswered version reads are subscribed again here. mOnOffProxy is used without a null test: the
// caller has just found all three connected.
void CDmsClientFacade::renewLifeCycleReads()
{
    renewRead(*mOnOffProxy, mOnOffRoutes, DSYSOnOff::UPD_ID_manifestMajorVersion);
    renewRead(*mOnOffProxy, mOnOffRoutes, DSYSOnOff::UPD_ID_manifestMinorVersion);
}

void CDmsClientFacade::componentConnected()
{
    CGuard const guard(this);
    ++mConnectedProxyCount;
    // Each proxy reports for itself. The first two reports bring 1 and 2 and stop here, the third
    // brings 3 and goes on. isConnected is asked as well because events are delayed: a proxy may
    // have gone down since its event was queued.
    if (mConnectedProxyCount != 3 || !isConnected())
    {
        return;
    }
    // This subscription stays after the first value, unlike the reads, and is made anew on each
    // connection because a disconnection clears it.
    mOnOffProxy->setNotification(this, DSYSOnOff::UPD_ID_currentOperatingState);
    renewLifeCycleReads();
    // Pending requests go out before tellConnection, so what was queued earlier precedes what a
    // listener sends from its callback. Listeners still pending are told last, by
    // simulateConnection.
    executePendingRequests();
    tellConnection(true);
    simulateConnection();
}

void CDmsClientFacade::componentDisconnected()
{
    CGuard const guard(this);
    if (mConnectedProxyCount > 0)
    {
        --mConnectedProxyCount;
    }
    // Told only when all three are gone. If a single proxy drops and returns, the count goes 3, 2,
    // 3: nothing is told here, and componentConnected runs its steps again.
    if (mConnectedProxyCount != 0 || mSqlProxy.isNull() || mAdministrationProxy.isNull() || mOnOffProxy.isNull() ||
        mSqlProxy->isConnected() || mAdministrationProxy->isConnected() || mOnOffProxy->isConnected())
    {
        return;
    }
    tellConnection(false);
    // This method clears only the life-cycle proxy; requests and reads at the other two stay
    // recorded.
    mOnOffProxy->clearAllNotifications(this);
    // Its queued states are cancelled: none of them is still to come.
    CZyString ignored;
    // Takes the number last queued for this facade as seen. Say 4 was seen and 5 was queued, then
    // cancelled: without this line simulateOperatingState would find 5 above 4 and keep its
    // listeners waiting for an event that never comes.
    mOnOffProxy->getOperatingState(ignored, this, mStateNumberSeen);
    simulateDisconnection();
}

void CDmsClientFacade::componentConnectedAgain()
{
    // A standing connection was announced again; no proxy has newly connected, so
    // mConnectedProxyCount is left alone.
    simulateStartup();
}

bool CDmsClientFacade::simulateStartup()
{
    return startupSimulation(isConnected());
}

void CDmsClientFacade::simulateConnection()
{
    tellPendingConnection(true);
}

void CDmsClientFacade::simulateDisconnection()
{
    tellPendingConnection(false);
}

// Tells the pending listeners a state. A given state is used as it is. With an empty one the
// proxy's last state is taken, but only if its event was already handled: queued 5 and seen 4
// returns, queued 5 and seen 5 tells it. getOperatingState must run before the comparison, as it
// fills queued and text.
void CDmsClientFacade::simulateOperatingState(CZyString const& state)
{
    // Remains only when state is empty and there is no proxy to ask.
    CZyString text("StartupFailed");
    tZyUInt32 queued = 0;
    if (!state.isEmpty())
    {
        text = state;
    }
    else if (!mOnOffProxy.isNull() &&
             (!mOnOffProxy->getOperatingState(text, this, queued) || queued > mStateNumberSeen))
    {
        // No state received yet, or its notification still on its way to
        // the facade (handing it on now would tell the listeners twice):
        // the pending listeners wait for the notification.
        return;
    }
    tellPendingOperatingState(text);
}

// --- answers

void CDmsClientFacade::processEvent(CDSYSDmsSqlNotificationEvent const& event)
{
    CGuard const guard(this);
    if (mSqlProxy.isNull())
    {
        return;
    }
    bool found = false;
    int const cookie = event.getSequenceNr();
    switch (static_cast<tZyUInt32>(event.getUpdateId()))
    {
    case DSYSDmsSql::UPD_ID_responseExecute:
        // Two things must fit, the response id and the cookie. The answer to an execute without a
        // listener has no route, gives null and is passed over.
        if (IDmsExecuteListener* const l = takeRoute(mExecuteRoutes, kExecuteResponse, cookie, found))
        {
            CDmsResult const result = event.getResult();
            CDmsVarRow const row = event.getVector();
            // The payload is read and unbindIfLast has run before the callback, which is the last
            // use of l here. What the listener does in it, such as a new request or its own
            // removal, meets finished bookkeeping.
            unbindIfLast(mExecuteRoutes, l);
            l->onExecuteResult(cookie, result, row);
        }
        break;
    case DSYSDmsSql::UPD_ID_responseExecuteUserProc:
        if (IDmsUserProcListener* const l = takeRoute(mUserProcRoutes, kUserProcResponse, cookie, found))
        {
            CDmsResult const result = event.getResult();
            CDmsVarTable const params = event.getParamsOut();
            unbindIfLast(mUserProcRoutes, l);
            l->onUserProcResult(cookie, result, params);
        }
        break;
    default:
        break;
    }
    // Purging waits until the callbacks are over, because a callback can itself add or remove
    // routes in these maps.
    NDmsClientUtil::purge(mExecuteRoutes);
    NDmsClientUtil::purge(mUserProcRoutes);
}

void CDmsClientFacade::processEvent(CDSYSDmsAdministrationNotificationEvent const& event)
{
    CGuard const guard(this);
    if (mAdministrationProxy.isNull())
    {
        return;
    }
    tZyUInt32 const id = static_cast<tZyUInt32>(event.getUpdateId());
    int const cookie = event.getSequenceNr();
    bool found = false;
    switch (id)
    {
    case DSYSDmsAdministration::UPD_ID_DatabaseState:
    {
        // Cleared before the listeners are called: one that reads again from its callback
        // subscribes anew, and clearing afterwards would cancel that subscription.
        mAdministrationProxy->clearNotification(this, id);
        Dms::DatabaseState const state = convertEnum(event.getDatabaseState());
        answerReads(mAdministrationRoutes, *this, static_cast<tZyInt32>(id),
                    [&](IDmsAdministrationListener* l) { l->onDatabaseState(state); });
        break;
    }
    case DSYSDmsAdministration::UPD_ID_CorruptionHandling:
    {
        mAdministrationProxy->clearNotification(this, id);
        bool const on = event.getCorruptionHandling();
        answerReads(mAdministrationRoutes, *this, static_cast<tZyInt32>(id),
                    [&](IDmsAdministrationListener* l) { l->onCorruptionHandling(on); });
        break;
    }
    default:
    {
        IDmsAdministrationListener* const l =
            takeRoute(mAdministrationRoutes, static_cast<tZyInt32>(id), cookie, found);
        // Not found means that no route has this id and cookie. A found route can still give a
        // null listener, and then the subscription below is cleared but nobody is told.
        if (!found)
        {
            break;
        }
        if (id == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease ||
            id == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater ||
            id == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed)
        {
            mAdministrationProxy->clearNotification(this, id);
        }
        if (l == nullptr)
        {
            break;
        }
        unbindIfLast(mAdministrationRoutes, l);
        switch (id)
        {
        case DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease:
            l->onReleaseMemoryResult(cookie, event.getIntValue());
            break;
        case DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater:
            l->onMemoryHighWater(cookie, event.getValue64());
            break;
        case DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed:
            l->onMemoryUsed(cookie, event.getValue64());
            break;
        case DSYSDmsAdministration::UPD_ID_responseSQLStatement:
            l->onSqlStatementResult(cookie, convertEnum(event.getUpdateId()), event.getResult(), TZyVector<CZyString>(),
                                    TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo>());
            break;
        default:
            // Setting the locale or the collation key level, startup scripts, backups and query
            // cancelling end here; the converted id and the cookie tell the listener which request
            // it was.
            l->onAdministrationResult(cookie, convertEnum(event.getUpdateId()), event.getResult());
            break;
        }
        break;
    }
    }
    NDmsClientUtil::purge(mAdministrationRoutes);
}

void CDmsClientFacade::processEvent(CDSYSOnOffNotificationEvent const& event)
{
    CGuard const guard(this);
    if (mOnOffProxy.isNull())
    {
        return;
    }
    tZyUInt32 const id = static_cast<tZyUInt32>(event.getUpdateId());
    bool found = false;
    switch (id)
    {
    case DSYSOnOff::UPD_ID_responseTriggerNewState:
        if (IDmsOnOffListener* const l = takeRoute(mOnOffRoutes, kTriggerResponse, event.getSequenceNr(), found))
        {
            unbindIfLast(mOnOffRoutes, l);
            l->onTriggerNewStateResult(event.getSequenceNr(), event.getOk());
        }
        break;
    case DSYSOnOff::UPD_ID_manifestMajorVersion:
    {
        // Same order as for the database state: unsubscribe first, so that a new read made in a
        // callback survives.
        mOnOffProxy->clearNotification(this, id);
        tZyUInt32 const version = event.getMajorVersion();
        answerReads(mOnOffRoutes, *this, kManifestMajor,
                    [&](IDmsOnOffListener* l) { l->onManifestMajorVersion(version); });
        break;
    }
    case DSYSOnOff::UPD_ID_manifestMinorVersion:
    {
        mOnOffProxy->clearNotification(this, id);
        tZyUInt32 const version = event.getMinorVersion();
        answerReads(mOnOffRoutes, *this, kManifestMinor,
                    [&](IDmsOnOffListener* l) { l->onManifestMinorVersion(version); });
        break;
    }
    case DSYSOnOff::UPD_ID_currentOperatingState:
    {
        // Set before the listeners are told. A listener added from a callback can then be given
        // this state, while with the old number it would count as still on its way.
        mStateNumberSeen = event.getStateNumber();
        tellOperatingState(event.getText());
        break;
    }
    default:
        break;
    }
    NDmsClientUtil::purge(mOnOffRoutes);
}
} // namespace NDmsFacadeDSI
