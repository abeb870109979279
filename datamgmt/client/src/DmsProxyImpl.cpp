#include <sqlstore_client/DmsProxyImpl.hpp>

#include <sqlstore_client/DmsClientUtil.hpp>
#include <sqlstore_client/DmsListeners.hpp>

#include <svclink/DSI.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyAutoLock.hpp>

namespace NDmsFacadeDSI
{
namespace
{
typedef TZyAutoLock<CZyCriticalSection> CGuard;

DSYSDmsTypes::SDmsResult failure(tZyUInt32 resultType)
{
    CDmsResult const r =
        NDmsClientUtil::failureResult(resultType, DSI::toString(static_cast<DSI::ResultType>(resultType)));
    return DSYSDmsTypes::SDmsResult(r.getCode(), r.getText());
}

DSYSDmsTypes::SDmsResult const& ok()
{
    static DSYSDmsTypes::SDmsResult const result(0, CZyString());
    return result;
}

// The assertion sources and texts of each proxy class.
char const* sourceName(CDSYSDmsSqlProxyImpl const*)
{
    return "CDSYSDmsSqlProxyImpl";
}
char const* sourceName(CDSYSDmsAdministrationProxyImpl const*)
{
    return "CDSYSDmsAdministrationProxyImpl";
}
char const* sourceName(CDSYSOnOffProxyImpl const*)
{
    return "CDSYSOnOffProxyImpl";
}
char const* cannotAddText(CDSYSDmsSqlProxyImpl const*)
{
    return "1. Cannot add connection";
}
char const* cannotAddText(void const*)
{
    return "1. Cannot add connection.\n";
}
} // namespace

template <class Plain, class Consumer, class Self>
TDmsProxyImpl<Plain, Consumer, Self>::TDmsProxyImpl(char const* role)
    : Plain(role), mRoutes(), mSubscriptions(), mRunResult(0), mConnection(), mThread(0), mRole(role), mListeners(),
      mLoopStarted(false), mLoopEnded(false)
{
    if (!mConnection.add(*this))
    {
        Self const* const self = nullptr;
        doAssert(__LINE__, sourceName(self), cannotAddText(self));
    }
}

template <class Plain, class Consumer, class Self> TDmsProxyImpl<Plain, Consumer, Self>::~TDmsProxyImpl()
{
    // Not registered any more: the registry's reference kept it until now.
    if (mThread != 0)
    {
        {
            std::unique_lock<std::mutex> lock(mLoopLock);
            mLoopChanged.wait(lock, [this] { return mLoopStarted || mLoopEnded; });
        }
        // Stopped and joined, never killed: the thread may hold the library's locks.
        mConnection.stop(0);
        CZyThreadCtrl::join(mThread, -1);
    }
    mConnection.remove(*this);
}

template <class Plain, class Consumer, class Self> void TDmsProxyImpl<Plain, Consumer, Self>::startThread()
{
    // The platform raises the stack to its floor.
    mThread = CZyThreadCtrl::startThread(*this, false, CZyThreadCtrl::DEFAULTPRIORITY, CZyThreadCtrl::DEFAULTSTACKSIZE);
    if (mThread == 0)
    {
        doAssert(__LINE__, sourceName(static_cast<Self const*>(nullptr)), "2. Cannot start thread.\n");
    }
}

template <class Plain, class Consumer, class Self> void TDmsProxyImpl<Plain, Consumer, Self>::loopStarted(void* self)
{
    TDmsProxyImpl* const p = static_cast<TDmsProxyImpl*>(self);
    std::lock_guard<std::mutex> const lock(p->mLoopLock);
    p->mLoopStarted = true;
    p->mLoopChanged.notify_all();
}

template <class Plain, class Consumer, class Self> void TDmsProxyImpl<Plain, Consumer, Self>::run()
{
    CZyThreadCtrl::setThreadName(CZyThreadCtrl::getCurrentThreadId(), Plain::getFullName());
    int const result = mConnection.start(&TDmsProxyImpl::loopStarted, this);
    std::lock_guard<std::mutex> const lock(mLoopLock);
    mRunResult = result;
    mLoopEnded = true;
    mLoopChanged.notify_all();
}

template <class Plain, class Consumer, class Self>
void TDmsProxyImpl<Plain, Consumer, Self>::addConnectionListener(IDmsConnectionListener* listener)
{
    if (listener == nullptr)
    {
        return;
    }
    CGuard const guard(mListenerLock);
    if (mListeners.find(listener) < 0)
    {
        mListeners.push_back(listener);
    }
}

template <class Plain, class Consumer, class Self>
void TDmsProxyImpl<Plain, Consumer, Self>::removeConnectionListener(IDmsConnectionListener* listener)
{
    if (listener == nullptr)
    {
        return;
    }
    CGuard const guard(mListenerLock);
    mListeners.remove(listener);
    CDmsDispatcher::getInstance()->cancelEvents(static_cast<void const*>(listener));
}

template <class Plain, class Consumer, class Self>
template <class Event>
void TDmsProxyImpl<Plain, Consumer, Self>::tellListeners()
{
    CGuard const guard(mListenerLock);
    for (IDmsConnectionListener* listener : mListeners)
    {
        if (listener != nullptr)
        {
            CDmsDispatcher::getInstance()->addEvent(new Event(listener));
        }
    }
}

template <class Plain, class Consumer, class Self>
void TDmsProxyImpl<Plain, Consumer, Self>::setNotification(Consumer* consumer, unsigned updateId)
{
    CGuard const guard(mSubscriptionLock);
    bool first = true;
    for (TZyPair<unsigned, Consumer*> const& s : mSubscriptions)
    {
        first = first && s.first != updateId;
    }
    mSubscriptions.push_back(TZyPair<unsigned, Consumer*>(updateId, consumer));
    if (first)
    {
        CDSIClient::setNotification(updateId);
    }
}

template <class Plain, class Consumer, class Self>
void TDmsProxyImpl<Plain, Consumer, Self>::clearNotification(Consumer* consumer, unsigned updateId)
{
    CGuard const guard(mSubscriptionLock);
    bool removed = false;
    bool left = false;
    for (int i = static_cast<int>(mSubscriptions.size()) - 1; i >= 0; --i)
    {
        TZyPair<unsigned, Consumer*> const s = mSubscriptions[static_cast<std::size_t>(i)];
        if (s.first == updateId && s.second == consumer)
        {
            mSubscriptions.erase(i);
            removed = true;
        }
        else if (s.first == updateId)
        {
            left = true;
        }
    }
    // Only what was asked for is stopped at the server.
    if (removed && !left)
    {
        CDSIClient::clearNotification(updateId);
    }
}

template <class Plain, class Consumer, class Self>
int TDmsProxyImpl<Plain, Consumer, Self>::clearAllNotifications(Consumer* consumer)
{
    TZyVector<unsigned> ids;
    {
        CGuard const guard(mSubscriptionLock);
        for (TZyPair<unsigned, Consumer*> const& s : mSubscriptions)
        {
            if (s.second == consumer && ids.find(s.first) < 0)
            {
                ids.push_back(s.first);
            }
        }
    }
    for (unsigned id : ids)
    {
        clearNotification(consumer, id);
    }
    CGuard const routes(mRouteLock);
    CGuard const subscriptions(mSubscriptionLock);
    int dropped = 0;
    for (int i = static_cast<int>(mRoutes.size()) - 1; i >= 0; --i)
    {
        if (mRoutes[static_cast<std::size_t>(i)].second == consumer)
        {
            mRoutes.erase(i);
            ++dropped;
        }
    }
    return dropped + CDmsDispatcher::getInstance()->cancelEvents(static_cast<void const*>(consumer));
}

template <class Plain, class Consumer, class Self>
bool TDmsProxyImpl<Plain, Consumer, Self>::hasNotification(Consumer const* consumer, unsigned updateId)
{
    CGuard const guard(mSubscriptionLock);
    for (TZyPair<unsigned, Consumer*> const& s : mSubscriptions)
    {
        if (s.first == updateId && s.second == consumer)
        {
            return true;
        }
    }
    return false;
}

template <class Plain, class Consumer, class Self>
bool TDmsProxyImpl<Plain, Consumer, Self>::hasRoutes(Consumer const* consumer)
{
    CGuard const guard(mRouteLock);
    for (std::size_t i = 0; i < mRoutes.size(); ++i)
    {
        if (mRoutes[i].second == consumer)
        {
            return true;
        }
    }
    return false;
}

template <class Plain, class Consumer, class Self> int TDmsProxyImpl<Plain, Consumer, Self>::getCurrentSequenceNr()
{
    CGuard const guard(mSequenceLock);
    return static_cast<int>(Plain::getCurrentRequestId());
}

template <class Plain, class Consumer, class Self> void TDmsProxyImpl<Plain, Consumer, Self>::resetContent()
{
    {
        CGuard const guard(mRouteLock);
        mRoutes.clear();
    }
    CGuard const guard(mSubscriptionLock);
    mSubscriptions.clear();
}

template class TDmsProxyImpl<CDSYSDmsSqlDSIProxy, IDSYSDmsSqlNotificationConsumer, CDSYSDmsSqlProxyImpl>;
template class TDmsProxyImpl<CDSYSDmsAdministrationDSIProxy, IDSYSDmsAdministrationNotificationConsumer,
                             CDSYSDmsAdministrationProxyImpl>;
template class TDmsProxyImpl<CDSYSOnOffDSIProxy, IDSYSOnOffNotificationConsumer, CDSYSOnOffProxyImpl>;

// --- SQL

CDSYSDmsSqlProxyImpl::CDSYSDmsSqlProxyImpl(char const* role) : TDmsProxyImpl(role), mLastTableChange() {}

int CDSYSDmsSqlProxyImpl::requestGetTableState(IDSYSDmsSqlNotificationConsumer* consumer, CZyBuffer const& tables)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsSqlDSIProxy::requestGetTableState(tables); });
}

int CDSYSDmsSqlProxyImpl::requestSelect(IDSYSDmsSqlNotificationConsumer* consumer, CZyBuffer const& query,
                                        CZyBuffer const& columnTypes, CZyBuffer const& parameters)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsSqlDSIProxy::requestSelect(query, columnTypes, parameters); });
}

int CDSYSDmsSqlProxyImpl::requestExecute(IDSYSDmsSqlNotificationConsumer* consumer, CZyBuffer const& queries,
                                         DSYSDmsSql::eTransactionMode mode, TZyVector<CZyString> const& notifyTables,
                                         CZyBuffer const& parameters)
{
    return sendWithRoute(consumer,
                         [&] { return CDSYSDmsSqlDSIProxy::requestExecute(queries, mode, notifyTables, parameters); });
}

int CDSYSDmsSqlProxyImpl::requestBeginTransaction(IDSYSDmsSqlNotificationConsumer* consumer,
                                                  DSYSDmsSql::eTransactionMode mode,
                                                  TZyVector<CZyString> const& notifyTables)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsSqlDSIProxy::requestBeginTransaction(mode, notifyTables); });
}

int CDSYSDmsSqlProxyImpl::requestCommitTransaction(IDSYSDmsSqlNotificationConsumer* consumer, tZyInt32 transactionId)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsSqlDSIProxy::requestCommitTransaction(transactionId); });
}

int CDSYSDmsSqlProxyImpl::requestRollbackTransaction(IDSYSDmsSqlNotificationConsumer* consumer, tZyInt32 transactionId)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsSqlDSIProxy::requestRollbackTransaction(transactionId); });
}

int CDSYSDmsSqlProxyImpl::requestExecuteTransaction(IDSYSDmsSqlNotificationConsumer* consumer, tZyInt32 transactionId,
                                                    CZyBuffer const& query, CZyBuffer const& parameters)
{
    return sendWithRoute(consumer, [&]
                         { return CDSYSDmsSqlDSIProxy::requestExecuteTransaction(transactionId, query, parameters); });
}

int CDSYSDmsSqlProxyImpl::requestExecuteTransactionNRResult(IDSYSDmsSqlNotificationConsumer* consumer,
                                                            tZyInt32 transactionId)
{
    return sendWithRoute(consumer,
                         [&] { return CDSYSDmsSqlDSIProxy::requestExecuteTransactionNRResult(transactionId); });
}

int CDSYSDmsSqlProxyImpl::requestSetTableState(IDSYSDmsSqlNotificationConsumer* consumer, CZyBuffer const& tables,
                                               DSYSDmsSql::eTableState state)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsSqlDSIProxy::requestSetTableState(tables, state); });
}

int CDSYSDmsSqlProxyImpl::requestExecuteUserProc(IDSYSDmsSqlNotificationConsumer* consumer, CZyString const& name,
                                                 CZyBuffer const& parameters)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsSqlDSIProxy::requestExecuteUserProc(name, parameters); });
}

void CDSYSDmsSqlProxyImpl::processInternalEvent(int event, void*)
{
    // Every callback of the facade runs in the dispatching thread, the
    // re-announcement too.
    if (event == 0)
    {
        tellListeners<CDSYSComponentConnectedAgainEvent>();
    }
}

void CDSYSDmsSqlProxyImpl::onTableChangeUpdate(DSYSDmsSql::SZyTableChange const& value, DSI::DataStateType)
{
    mLastTableChange = value;
    notifySubscribers(DSYSDmsSql::UPD_ID_tableChange,
                      [&](IDSYSDmsSqlNotificationConsumer* c, int seq)
                      {
                          return new CDSYSDmsSqlNotificationEvent(c, ok(), CZyBuffer(), CZyBuffer(), -1, -1, seq,
                                                                  DSYSDmsSql::UPD_ID_tableChange, CZyBuffer(),
                                                                  value.table, value.state, 0);
                      });
}

void CDSYSDmsSqlProxyImpl::responseSelect(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& value,
                                          tZyInt32 requestedInfo, tZyInt32 completeSize)
{
    routeAnswer(
        [&](IDSYSDmsSqlNotificationConsumer* c, int seq)
        {
            return new CDSYSDmsSqlNotificationEvent(c, result, value, CZyBuffer(), requestedInfo, 0, seq,
                                                    DSYSDmsSql::UPD_ID_responseSelect, CZyBuffer(),
                                                    mLastTableChange.table, mLastTableChange.state, completeSize);
        });
}

void CDSYSDmsSqlProxyImpl::responseExecute(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& vector,
                                           tZyInt32 updatedRecords)
{
    routeAnswer(
        [&](IDSYSDmsSqlNotificationConsumer* c, int seq)
        {
            return new CDSYSDmsSqlNotificationEvent(c, result, CZyBuffer(), vector, 0, updatedRecords, seq,
                                                    DSYSDmsSql::UPD_ID_responseExecute, CZyBuffer(),
                                                    mLastTableChange.table, mLastTableChange.state, 0);
        });
}

void CDSYSDmsSqlProxyImpl::responseExecuteUserProc(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& paramsOut)
{
    routeAnswer(
        [&](IDSYSDmsSqlNotificationConsumer* c, int seq)
        {
            return new CDSYSDmsSqlNotificationEvent(c, result, CZyBuffer(), CZyBuffer(), 0, 0, seq,
                                                    DSYSDmsSql::UPD_ID_responseExecuteUserProc, paramsOut,
                                                    mLastTableChange.table, mLastTableChange.state, 0);
        });
}

// A busy or failed request is answered like a response, with the failure as
// its result, so its consumer is not left waiting.
void CDSYSDmsSqlProxyImpl::failed(DSYSDmsSql::UpdateIdEnum responseId, tZyUInt32 resultType)
{
    routeAnswer(
        [&](IDSYSDmsSqlNotificationConsumer* c, int seq)
        {
            CDSYSDmsSqlNotificationEvent* const event = new CDSYSDmsSqlNotificationEvent(
                c, failure(resultType), CZyBuffer(), CZyBuffer(), 0, 0, seq, responseId, CZyBuffer(),
                mLastTableChange.table, mLastTableChange.state, 0);
            event->markFailure();
            return event;
        });
}

void CDSYSDmsSqlProxyImpl::requestSelectFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsSql::UPD_ID_responseSelect, resultType);
}
void CDSYSDmsSqlProxyImpl::requestExecuteFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsSql::UPD_ID_responseExecute, resultType);
}
void CDSYSDmsSqlProxyImpl::requestBeginTransactionFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsSql::UPD_ID_responseExecute, resultType);
}
void CDSYSDmsSqlProxyImpl::requestCommitTransactionFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsSql::UPD_ID_responseExecute, resultType);
}
void CDSYSDmsSqlProxyImpl::requestRollbackTransactionFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsSql::UPD_ID_responseExecute, resultType);
}
void CDSYSDmsSqlProxyImpl::requestExecuteTransactionFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsSql::UPD_ID_responseExecute, resultType);
}
void CDSYSDmsSqlProxyImpl::requestExecuteTransactionNRResultFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsSql::UPD_ID_responseExecute, resultType);
}
void CDSYSDmsSqlProxyImpl::requestExecuteUserProcFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsSql::UPD_ID_responseExecuteUserProc, resultType);
}

// --- administration

CDSYSDmsAdministrationProxyImpl::CDSYSDmsAdministrationProxyImpl(char const* role)
    : TDmsProxyImpl(role), mLastCorruptionHandling(false)
{
}

int CDSYSDmsAdministrationProxyImpl::requestSetLocale(Consumer* consumer, CZyString const& locale,
                                                      CZyString const& countryCode)
{
    return sendWithRoute(consumer,
                         [&] { return CDSYSDmsAdministrationDSIProxy::requestSetLocale(locale, countryCode); });
}
int CDSYSDmsAdministrationProxyImpl::requestSetCollationKeyLevel(Consumer* consumer, tZyInt32 level)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestSetCollationKeyLevel(level); });
}
int CDSYSDmsAdministrationProxyImpl::requestStartupScriptResult(Consumer* consumer)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestStartupScriptResult(); });
}
int CDSYSDmsAdministrationProxyImpl::requestExecuteStartupScript(Consumer* consumer)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestExecuteStartupScript(); });
}
int CDSYSDmsAdministrationProxyImpl::requestStartBackup(Consumer* consumer, bool compressed)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestStartBackup(compressed); });
}
int CDSYSDmsAdministrationProxyImpl::requestStopBackup(Consumer* consumer)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestStopBackup(); });
}
int CDSYSDmsAdministrationProxyImpl::requestCancelQuery(Consumer* consumer, CZyString const& queryId)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestCancelQuery(queryId); });
}
int CDSYSDmsAdministrationProxyImpl::requestSQLStatement(Consumer* consumer, CZyString const& statement,
                                                         CZyBuffer const& parameters)
{
    return sendWithRoute(consumer,
                         [&] { return CDSYSDmsAdministrationDSIProxy::requestSQLStatement(statement, parameters); });
}
int CDSYSDmsAdministrationProxyImpl::requestRestoreBackup(Consumer* consumer, bool compressed)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestRestoreBackup(compressed); });
}
int CDSYSDmsAdministrationProxyImpl::requestSQLiteMemoryRelease(Consumer* consumer, tZyInt32 const& bytes)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestSQLiteMemoryRelease(bytes); });
}
int CDSYSDmsAdministrationProxyImpl::requestSQLiteMemoryHighWater(Consumer* consumer, bool const& reset)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestSQLiteMemoryHighWater(reset); });
}
int CDSYSDmsAdministrationProxyImpl::requestSQLiteMemoryUsed(Consumer* consumer)
{
    return sendWithRoute(consumer, [&] { return CDSYSDmsAdministrationDSIProxy::requestSQLiteMemoryUsed(); });
}

void CDSYSDmsAdministrationProxyImpl::onDatabaseStateUpdate(DSYSDmsAdministration::DMSState value, DSI::DataStateType)
{
    notifySubscribers(DSYSDmsAdministration::UPD_ID_DatabaseState,
                      [&](Consumer* c, int seq)
                      {
                          return new CDSYSDmsAdministrationNotificationEvent(
                              c, ok(), seq, DSYSDmsAdministration::UPD_ID_DatabaseState, 0, value, CZyString(),
                              mLastCorruptionHandling);
                      });
}

void CDSYSDmsAdministrationProxyImpl::onCorruptionHandlingUpdate(bool value, DSI::DataStateType)
{
    mLastCorruptionHandling = value;
    notifySubscribers(DSYSDmsAdministration::UPD_ID_CorruptionHandling,
                      [&](Consumer* c, int seq)
                      {
                          return new CDSYSDmsAdministrationNotificationEvent(
                              c, ok(), seq, DSYSDmsAdministration::UPD_ID_CorruptionHandling, 0,
                              DSYSDmsAdministration::DMSState3, CZyString(), value);
                      });
}

void CDSYSDmsAdministrationProxyImpl::answer(DSYSDmsAdministration::UpdateIdEnum responseId,
                                             DSYSDmsTypes::SDmsResult const& result, CZyString const& text)
{
    routeAnswer(
        [&](Consumer* c, int seq)
        {
            return new CDSYSDmsAdministrationNotificationEvent(
                c, result, seq, responseId, 0, DSYSDmsAdministration::DMSState3, text, mLastCorruptionHandling);
        });
}

void CDSYSDmsAdministrationProxyImpl::answer64(DSYSDmsAdministration::UpdateIdEnum responseId,
                                               DSYSDmsTypes::SDmsResult const& result, tZyInt64 value)
{
    routeAnswer(
        [&](Consumer* c, int seq)
        {
            return new CDSYSDmsAdministrationNotificationEvent(c, result, seq, responseId, value, CZyString(),
                                                               mLastCorruptionHandling);
        });
}

void CDSYSDmsAdministrationProxyImpl::responseSetLocale(DSYSDmsTypes::SDmsResult const& result)
{
    answer(DSYSDmsAdministration::UPD_ID_responseSetLocale, result, CZyString());
}
void CDSYSDmsAdministrationProxyImpl::responseStartupScriptResult(DSYSDmsTypes::SDmsResult const& result,
                                                                  CZyString const& message)
{
    answer(DSYSDmsAdministration::UPD_ID_responseStartupScriptResult, result, message);
}
void CDSYSDmsAdministrationProxyImpl::responseExecuteStartupScript(DSYSDmsTypes::SDmsResult const& result,
                                                                   CZyString const& message)
{
    answer(DSYSDmsAdministration::UPD_ID_responseExecuteStartupScript, result, message);
}
void CDSYSDmsAdministrationProxyImpl::responseBackup(DSYSDmsTypes::SDmsResult const& result)
{
    answer(DSYSDmsAdministration::UPD_ID_responseBackup, result, CZyString());
}
void CDSYSDmsAdministrationProxyImpl::responseCancelQuery(DSYSDmsTypes::SDmsResult const& result)
{
    answer(DSYSDmsAdministration::UPD_ID_responseCancelQuery, result, CZyString());
}
void CDSYSDmsAdministrationProxyImpl::responseSetCollationKeyLevel(DSYSDmsTypes::SDmsResult const& result)
{
    answer(DSYSDmsAdministration::UPD_ID_responseSetCollationKeyLevel, result, CZyString());
}
void CDSYSDmsAdministrationProxyImpl::responseSQLStatement(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const&,
                                                           CZyBuffer const&)
{
    answer(DSYSDmsAdministration::UPD_ID_responseSQLStatement, result, CZyString());
}
void CDSYSDmsAdministrationProxyImpl::responseRestoreBackup(DSYSDmsTypes::SDmsResult const& result)
{
    answer(DSYSDmsAdministration::UPD_ID_responseRestoreBackup, result, CZyString());
}
void CDSYSDmsAdministrationProxyImpl::responseSQLiteMemoryRelease(tZyInt32 released)
{
    routeAnswer(
        [&](Consumer* c, int seq)
        {
            return new CDSYSDmsAdministrationNotificationEvent(
                c, ok(), seq, DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease, released,
                DSYSDmsAdministration::DMSState3, CZyString(), mLastCorruptionHandling);
        });
}
void CDSYSDmsAdministrationProxyImpl::responseSQLiteMemoryHighWater(tZyInt64 highWater)
{
    answer64(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater, ok(), highWater);
}
void CDSYSDmsAdministrationProxyImpl::responseSQLiteMemoryUsed(tZyInt64 used)
{
    answer64(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed, ok(), used);
}

// The memory answers carry no result: a failed one gives the value -1.
void CDSYSDmsAdministrationProxyImpl::failed(DSYSDmsAdministration::UpdateIdEnum responseId, tZyUInt32 resultType)
{
    if (responseId == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater ||
        responseId == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed)
    {
        answer64(responseId, failure(resultType), -1);
        return;
    }
    routeAnswer(
        [&](Consumer* c, int seq)
        {
            bool const memory = responseId == DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease;
            return new CDSYSDmsAdministrationNotificationEvent(c, failure(resultType), seq, responseId, memory ? -1 : 0,
                                                               DSYSDmsAdministration::DMSState3, CZyString(),
                                                               mLastCorruptionHandling);
        });
}

void CDSYSDmsAdministrationProxyImpl::requestSetLocaleFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseSetLocale, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestSetCollationKeyLevelFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseSetCollationKeyLevel, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestStartupScriptResultFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseStartupScriptResult, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestExecuteStartupScriptFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseExecuteStartupScript, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestStartBackupFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseBackup, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestStopBackupFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseBackup, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestCancelQueryFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseCancelQuery, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestSQLStatementFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseSQLStatement, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestRestoreBackupFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseRestoreBackup, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestSQLiteMemoryReleaseFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryRelease, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestSQLiteMemoryHighWaterFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryHighWater, resultType);
}
void CDSYSDmsAdministrationProxyImpl::requestSQLiteMemoryUsedFailed(tZyUInt32 resultType)
{
    failed(DSYSDmsAdministration::UPD_ID_responseSQLiteMemoryUsed, resultType);
}

// --- life cycle

CDSYSOnOffProxyImpl::CDSYSOnOffProxyImpl(char const* role)
    : TDmsProxyImpl(role), mOperatingState(), mHasOperatingState(false), mStateNumber(0)
{
}

int CDSYSOnOffProxyImpl::requestTriggerNewState(IDSYSOnOffNotificationConsumer* consumer, CZyString const& state)
{
    return sendWithRoute(consumer, [&] { return CDSYSOnOffDSIProxy::requestTriggerNewState(state); });
}

bool CDSYSOnOffProxyImpl::getOperatingState(CZyString& state, IDSYSOnOffNotificationConsumer const* consumer,
                                            tZyUInt32& queued)
{
    CGuard const guard(mStateLock);
    state = mOperatingState;
    queued = mStateConsumers.find(consumer) >= 0 ? mStateNumber : 0u;
    return mHasOperatingState;
}

void CDSYSOnOffProxyImpl::onManifestMajorVersionUpdate(tZyUInt32 value, DSI::DataStateType)
{
    notifySubscribers(DSYSOnOff::UPD_ID_manifestMajorVersion,
                      [&](IDSYSOnOffNotificationConsumer* c, int seq)
                      {
                          return new CDSYSOnOffNotificationEvent(c, seq, DSYSOnOff::UPD_ID_manifestMajorVersion,
                                                                 CZyString(), value, 0, false);
                      });
}

void CDSYSOnOffProxyImpl::onCurrentOperatingStateUpdate(CZyString const& value, DSI::DataStateType state)
{
    // The state and the events that carry it change together: a reader
    // learns whether the state is still on its way to it.
    CGuard const guard(mStateLock);
    mOperatingState = value;
    mHasOperatingState = mHasOperatingState || state == DSI::DataStateType(2);
    tZyUInt32 const number = ++mStateNumber;
    mStateConsumers.clear();
    notifySubscribers(DSYSOnOff::UPD_ID_currentOperatingState,
                      [&](IDSYSOnOffNotificationConsumer* c, int seq)
                      {
                          mStateConsumers.push_back(c);
                          return new CDSYSOnOffNotificationEvent(c, seq, DSYSOnOff::UPD_ID_currentOperatingState, value,
                                                                 0, 0, false, number);
                      });
}

void CDSYSOnOffProxyImpl::onManifestMinorVersionUpdate(tZyUInt32 value, DSI::DataStateType)
{
    notifySubscribers(DSYSOnOff::UPD_ID_manifestMinorVersion,
                      [&](IDSYSOnOffNotificationConsumer* c, int seq)
                      {
                          return new CDSYSOnOffNotificationEvent(c, seq, DSYSOnOff::UPD_ID_manifestMinorVersion,
                                                                 CZyString(), 0, value, false);
                      });
}

void CDSYSOnOffProxyImpl::responseTriggerNewState(bool accepted)
{
    routeAnswer(
        [&](IDSYSOnOffNotificationConsumer* c, int seq)
        {
            return new CDSYSOnOffNotificationEvent(c, seq, DSYSOnOff::UPD_ID_responseTriggerNewState, CZyString(), 0, 0,
                                                   accepted);
        });
}

// A busy or failed trigger is answered as not accepted.
void CDSYSOnOffProxyImpl::requestTriggerNewStateFailed(tZyUInt32)
{
    responseTriggerNewState(false);
}
} // namespace NDmsFacadeDSI
