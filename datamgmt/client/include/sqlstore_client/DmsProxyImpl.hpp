/*
 * Sends requests over one connection per role and leads each answer back to the consumer that
 * asked. sendWithRoute files the consumer under the request's sequence number; when a response or
 * failure callback arrives, routeAnswer takes that route out and queues one event. Attribute
 * updates go through notifySubscribers to those who registered for the update id. TDmsProxyImpl
 * holds this bookkeeping with its locks and the thread, while the three interface classes add
 * typed requests and callbacks. Proxies come from createProxy, which registers the object and its
 * first listener before the thread starts.
 */
#ifndef SQLSTORE_CLIENT_DMSPROXYIMPL_HPP
#define SQLSTORE_CLIENT_DMSPROXYIMPL_HPP

// One proxy per role and interface in the process, with its own connection
// and thread. Answers, attribute updates and connection changes leave the
// connection thread only as events on the dispatcher. An event is queued
// while the lock of the route or subscription that produced it is held, so
// a consumer or listener that leaves the proxy (which cancels its queued
// events under the same lock) is never called afterwards.
#include <sqlstore_client/DmsEvents.hpp>
#include <sqlstore_client/DmsProxyMux.hpp>

#include <interfaces/DSYSDmsAdministrationDSIProxy.hpp>
#include <interfaces/DSYSDmsSqlDSIProxy.hpp>
#include <interfaces/DSYSOnOffDSIProxy.hpp>

#include <svclink/DSIConnection.hpp>

#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyPair.hpp>
#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyThreadCtrl.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>
#include <corekit/ZyVector.hpp>

#include <condition_variable>
#include <mutex>

namespace NDmsFacadeDSI
{
class IDmsConnectionListener;

// What the three proxies share; Plain is the interface's plain proxy.
template <class Plain, class Consumer, class Self>
class TDmsProxyImpl : public Plain, public CZyThreadSafeRefCounter, public CZyThreadCtrl::IRunnable
{
public:
    typedef TZyRefCountPointer<Self> Pointer;
    // The registry is a template with static members, so each proxy class has its own map and
    // lock, and one role name can stand for three proxies at once.
    typedef TDmsProxyMux<Pointer> Mux;

    // The role's proxy, made and started on first use; the listener joins it.
    static Self* createProxy(char const* role, IDmsConnectionListener* listener)
    {
        // Held over search, creation and start, so two threads asking for the same role cannot
        // both make a proxy. findProxy and registerProxy take the same lock again, which works
        // because it is recursive.
        std::lock_guard<std::recursive_mutex> const guard(Mux::lock());
        Pointer found = Mux::findProxy(CZyString(role));
        if (!found.isNull())
        {
            found->addConnectionListener(listener);
            return found.get();
        }
        Self* const proxy = new Self(role);
        // The map's counted pointer holds the first reference; it keeps the proxy alive while the
        // raw pointer travels back to the caller.
        Mux::registerProxy(Pointer(proxy), CZyString(role));
        // The listener is in before the thread can report a connection.
        proxy->addConnectionListener(listener);
        proxy->startThread();
        return proxy;
    }

    // Takes the listener out and nothing more: the registry entry and its reference are not
    // touched here.
    void freeProxy(IDmsConnectionListener* listener) { removeConnectionListener(listener); }
    void addConnectionListener(IDmsConnectionListener* listener);
    void removeConnectionListener(IDmsConnectionListener* listener);

    // A subscription is the pair of update id and consumer and lasts until it is cleared, unlike a
    // route, which ends with its one answer.
    void setNotification(Consumer* consumer, unsigned updateId);
    void clearNotification(Consumer* consumer, unsigned updateId);
    // How many answers of the consumer it dropped: routes still waiting and
    // queued events.
    int clearAllNotifications(Consumer* consumer);
    bool hasNotification(Consumer const* consumer, unsigned updateId);
    // Whether a request of the consumer waits for its answer.
    bool hasRoutes(Consumer const* consumer);

    bool isConnected() const { return Plain::isConnected(); }
    // Tells which message the connection is handling, so it has a meaning only inside a response,
    // failure or update callback.
    int getCurrentSequenceNr();
    void resetContent();
    bool isThreadStarted() const { return mThread != 0; }

    void run() override;
    // Deleting here means a proxy must come from new, as in createProxy.
    void lastReferenceRemoved() override { delete this; }
    void componentConnected() override { tellListeners<CDSYSComponentConnectedEvent>(); }
    void componentDisconnected() override { tellListeners<CDSYSComponentDisconnectedEvent>(); }

protected:
    explicit TDmsProxyImpl(char const* role);
    ~TDmsProxyImpl() override;

    // Sends under the route lock and records the consumer under the sequence
    // number (a request that was not sent records nothing).
    template <class Send> int sendWithRoute(Consumer* consumer, Send send)
    {
        CZyCriticalSection& lock = mRouteLock;
        // The lock spans sending and recording. The answer may reach the connection thread before
        // insert has run; routeAnswer then waits for this lock and finds the route. Without it a
        // fast answer would find none and be dropped.
        lock.lock();
        int const sequenceNr = static_cast<int>(send());
        // A number of -1 means that nothing was sent. A null consumer is allowed and gets the
        // number back, but its answer will have no route.
        if (sequenceNr != -1 && consumer != nullptr)
        {
            mRoutes.insert(sequenceNr, consumer);
        }
        lock.unlock();
        return sequenceNr;
    }

    // An answer (or a failed request) for the message being handled goes to
    // the consumer of its route once; make(consumer, sequenceNr) builds it.
    template <class Make> void routeAnswer(Make make)
    {
        // Example: requestSelect returned 17 and mRoutes holds 17 with its consumer. The response
        // carries 17, find gives the index, the entry goes, and one event for 17 is queued. An
        // answer whose number has no route is ignored.
        mRouteLock.lock();
        int const sequenceNr = getCurrentSequenceNr();
        int const index = mRoutes.find(sequenceNr);
        if (index >= 0)
        {
            Consumer* const consumer = mRoutes[static_cast<std::size_t>(index)].second;
            // Erased before the event is made, so a second answer with the same number finds
            // nothing and the consumer is told once.
            mRoutes.erase(index);
            if (consumer != nullptr)
            {
                CDmsDispatcher::getInstance()->addEvent(make(consumer, sequenceNr));
            }
        }
        mRouteLock.unlock();
    }

    // One event per subscription of the attribute.
    template <class Make> void notifySubscribers(unsigned updateId, Make make)
    {
        mSubscriptionLock.lock();
        int const sequenceNr = getCurrentSequenceNr();
        for (std::size_t i = 0; i < mSubscriptions.size(); ++i)
        {
            // make runs once per matching entry, because the dispatcher deletes each event after
            // its own delivery and one event must not be queued twice.
            TZyPair<unsigned, Consumer*> const s = mSubscriptions[i];
            if (s.first == updateId && s.second != nullptr)
            {
                CDmsDispatcher::getInstance()->addEvent(make(s.second, sequenceNr));
            }
        }
        mSubscriptionLock.unlock();
    }

    template <class Event> void tellListeners();
    CZyCriticalSection& listenerLock() { return mListenerLock; }
    // Returns a reference to the live list, so a caller holds listenerLock for as long as it reads
    // it.
    TZyVector<IDmsConnectionListener*> const& listeners() const { return mListeners; }

private:
    void startThread();
    static void loopStarted(void* self);

    // Keyed by sequence number and guarded by mRouteLock. The consumers are plain pointers: each
    // must call clearAllNotifications before it is destroyed.
    TZyMap<int, Consumer*> mRoutes;
    TZyVector<TZyPair<unsigned, Consumer*>> mSubscriptions;
    CZyCriticalSection mRouteLock;
    CZyCriticalSection mSubscriptionLock;
    CZyCriticalSection mSequenceLock;
    CZyCriticalSection mListenerLock;
    int mRunResult;
    CDSIConnection mConnection;
    int mThread;
    CZyString mRole;
    TZyVector<IDmsConnectionListener*> mListeners;
    // Whether the loop runs (a stop before it does would be lost) or ended.
    std::mutex mLoopLock;
    // Waits with mLoopLock, which is a std::mutex because std::condition_variable cannot work with
    // CZyCriticalSection.
    std::condition_variable mLoopChanged;
    bool mLoopStarted;
    bool mLoopEnded;

    friend Self;
};

// The typed side for SQL. The request methods take the consumer first and give back the sequence
// number, under which the response or failure event arrives later.
class CDSYSDmsSqlProxyImpl
    : public TDmsProxyImpl<CDSYSDmsSqlDSIProxy, IDSYSDmsSqlNotificationConsumer, CDSYSDmsSqlProxyImpl>
{
public:
    // The states arrive as table change updates and not as an answer, so a caller can pass a null
    // consumer to leave no route behind.
    int requestGetTableState(IDSYSDmsSqlNotificationConsumer* consumer, CZyBuffer const& tables);
    int requestSelect(IDSYSDmsSqlNotificationConsumer* consumer, CZyBuffer const& query, CZyBuffer const& columnTypes,
                      CZyBuffer const& parameters);
    int requestExecute(IDSYSDmsSqlNotificationConsumer* consumer, CZyBuffer const& queries,
                       DSYSDmsSql::eTransactionMode mode, TZyVector<CZyString> const& notifyTables,
                       CZyBuffer const& parameters);
    int requestBeginTransaction(IDSYSDmsSqlNotificationConsumer* consumer, DSYSDmsSql::eTransactionMode mode,
                                TZyVector<CZyString> const& notifyTables);
    int requestCommitTransaction(IDSYSDmsSqlNotificationConsumer* consumer, tZyInt32 transactionId);
    int requestRollbackTransaction(IDSYSDmsSqlNotificationConsumer* consumer, tZyInt32 transactionId);
    int requestExecuteTransaction(IDSYSDmsSqlNotificationConsumer* consumer, tZyInt32 transactionId,
                                  CZyBuffer const& query, CZyBuffer const& parameters);
    // Unlike requestExecuteTransactionNR, which is used as the plain proxy has it and takes no
    // consumer, this one has a consumer to answer.
    int requestExecuteTransactionNRResult(IDSYSDmsSqlNotificationConsumer* consumer, tZyInt32 transactionId);
    int requestSetTableState(IDSYSDmsSqlNotificationConsumer* consumer, CZyBuffer const& tables,
                             DSYSDmsSql::eTableState state);
    int requestExecuteUserProc(IDSYSDmsSqlNotificationConsumer* consumer, CZyString const& name,
                               CZyBuffer const& parameters);
    using CDSYSDmsSqlDSIProxy::requestExecuteTransactionNR;

    // Receives what postInternalEvent put in; the facade posts event 0 with null data, so data can
    // be null.
    void processInternalEvent(int event, void* data) override;
    void onTableChangeUpdate(DSYSDmsSql::SZyTableChange const& value, DSI::DataStateType state) override;
    void responseSelect(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& value, tZyInt32 requestedInfo,
                        tZyInt32 completeSize) override;
    void responseExecute(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& vector,
                         tZyInt32 updatedRecords) override;
    void responseExecuteUserProc(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& paramsOut) override;
    void requestSelectFailed(tZyUInt32 resultType) override;
    void requestExecuteFailed(tZyUInt32 resultType) override;
    void requestBeginTransactionFailed(tZyUInt32 resultType) override;
    void requestCommitTransactionFailed(tZyUInt32 resultType) override;
    void requestRollbackTransactionFailed(tZyUInt32 resultType) override;
    void requestExecuteTransactionFailed(tZyUInt32 resultType) override;
    void requestExecuteTransactionNRResultFailed(tZyUInt32 resultType) override;
    void requestExecuteUserProcFailed(tZyUInt32 resultType) override;

private:
    explicit CDSYSDmsSqlProxyImpl(char const* role);
    // Answers a failed request under the id of the response the consumer waits for, so one reader
    // handles both outcomes.
    void failed(DSYSDmsSql::UpdateIdEnum responseId, tZyUInt32 resultType);

    // The tableChange value last received (connection thread only).
    DSYSDmsSql::SZyTableChange mLastTableChange;

    friend class TDmsProxyImpl<CDSYSDmsSqlDSIProxy, IDSYSDmsSqlNotificationConsumer, CDSYSDmsSqlProxyImpl>;
};

class CDSYSDmsAdministrationProxyImpl
    : public TDmsProxyImpl<CDSYSDmsAdministrationDSIProxy, IDSYSDmsAdministrationNotificationConsumer,
                           CDSYSDmsAdministrationProxyImpl>
{
public:
    typedef IDSYSDmsAdministrationNotificationConsumer Consumer;

    int requestSetLocale(Consumer* consumer, CZyString const& locale, CZyString const& countryCode);
    int requestSetCollationKeyLevel(Consumer* consumer, tZyInt32 level);
    int requestStartupScriptResult(Consumer* consumer);
    int requestExecuteStartupScript(Consumer* consumer);
    // Starting and stopping a backup are both answered by responseBackup; the sequence number
    // tells the two apart.
    int requestStartBackup(Consumer* consumer, bool compressed);
    int requestStopBackup(Consumer* consumer);
    int requestCancelQuery(Consumer* consumer, CZyString const& queryId);
    int requestSQLStatement(Consumer* consumer, CZyString const& statement, CZyBuffer const& parameters);
    int requestRestoreBackup(Consumer* consumer, bool compressed);
    int requestSQLiteMemoryRelease(Consumer* consumer, tZyInt32 const& bytes);
    int requestSQLiteMemoryHighWater(Consumer* consumer, bool const& reset);
    int requestSQLiteMemoryUsed(Consumer* consumer);
    using CDSYSDmsAdministrationDSIProxy::requestSetCorruptionHandling;
    using CDSYSDmsAdministrationDSIProxy::requestStartProfile;
    using CDSYSDmsAdministrationDSIProxy::requestStartTrace;
    using CDSYSDmsAdministrationDSIProxy::requestStopProfile;
    using CDSYSDmsAdministrationDSIProxy::requestStopTrace;

    void onDatabaseStateUpdate(DSYSDmsAdministration::DMSState value, DSI::DataStateType state) override;
    void onCorruptionHandlingUpdate(bool value, DSI::DataStateType state) override;
    void responseSetLocale(DSYSDmsTypes::SDmsResult const& result) override;
    void responseStartupScriptResult(DSYSDmsTypes::SDmsResult const& result, CZyString const& message) override;
    void responseExecuteStartupScript(DSYSDmsTypes::SDmsResult const& result, CZyString const& message) override;
    void responseBackup(DSYSDmsTypes::SDmsResult const& result) override;
    void responseCancelQuery(DSYSDmsTypes::SDmsResult const& result) override;
    void responseSetCollationKeyLevel(DSYSDmsTypes::SDmsResult const& result) override;
    void responseSQLStatement(DSYSDmsTypes::SDmsResult const& result, CZyBuffer const& statements,
                              CZyBuffer const& skippedParams) override;
    void responseRestoreBackup(DSYSDmsTypes::SDmsResult const& result) override;
    // Memory answers carry a number and no SDmsResult; this one is 32 bits wide, the next two are
    // 64.
    void responseSQLiteMemoryRelease(tZyInt32 released) override;
    void responseSQLiteMemoryHighWater(tZyInt64 highWater) override;
    void responseSQLiteMemoryUsed(tZyInt64 used) override;
    void requestSetLocaleFailed(tZyUInt32 resultType) override;
    void requestSetCollationKeyLevelFailed(tZyUInt32 resultType) override;
    void requestStartupScriptResultFailed(tZyUInt32 resultType) override;
    void requestExecuteStartupScriptFailed(tZyUInt32 resultType) override;
    void requestStartBackupFailed(tZyUInt32 resultType) override;
    void requestStopBackupFailed(tZyUInt32 resultType) override;
    void requestCancelQueryFailed(tZyUInt32 resultType) override;
    void requestSQLStatementFailed(tZyUInt32 resultType) override;
    void requestRestoreBackupFailed(tZyUInt32 resultType) override;
    void requestSQLiteMemoryReleaseFailed(tZyUInt32 resultType) override;
    void requestSQLiteMemoryHighWaterFailed(tZyUInt32 resultType) override;
    void requestSQLiteMemoryUsedFailed(tZyUInt32 resultType) override;

private:
    explicit CDSYSDmsAdministrationProxyImpl(char const* role);
    void answer(DSYSDmsAdministration::UpdateIdEnum responseId, DSYSDmsTypes::SDmsResult const& result,
                CZyString const& text);
    // Separate from answer because the 64-bit value needs the other constructor of the event.
    void answer64(DSYSDmsAdministration::UpdateIdEnum responseId, DSYSDmsTypes::SDmsResult const& result,
                  tZyInt64 value);
    void failed(DSYSDmsAdministration::UpdateIdEnum responseId, tZyUInt32 resultType);

    // The CorruptionHandling value last received (connection thread only).
    bool mLastCorruptionHandling;

    friend class TDmsProxyImpl<CDSYSDmsAdministrationDSIProxy, IDSYSDmsAdministrationNotificationConsumer,
                               CDSYSDmsAdministrationProxyImpl>;
};

// Apart from one request this proxy delivers attributes. It also numbers the operating states,
// which lets a consumer learn whether the latest one is still queued for it.
class CDSYSOnOffProxyImpl
    : public TDmsProxyImpl<CDSYSOnOffDSIProxy, IDSYSOnOffNotificationConsumer, CDSYSOnOffProxyImpl>
{
public:
    int requestTriggerNewState(IDSYSOnOffNotificationConsumer* consumer, CZyString const& state);

    // The operating state last received; false before any arrived.
    // queued: its number when its event was queued for consumer, else 0.
    bool getOperatingState(CZyString& state, IDSYSOnOffNotificationConsumer const* consumer, tZyUInt32& queued);

    void onManifestMajorVersionUpdate(tZyUInt32 value, DSI::DataStateType state) override;
    void onCurrentOperatingStateUpdate(CZyString const& value, DSI::DataStateType state) override;
    void onManifestMinorVersionUpdate(tZyUInt32 value, DSI::DataStateType state) override;
    void responseTriggerNewState(bool ok) override;
    void requestTriggerNewStateFailed(tZyUInt32 resultType) override;

private:
    explicit CDSYSOnOffProxyImpl(char const* role);

    // States come in on the connection thread and are read by the facade from another, so the
    // text, its number and its consumers must change together under this lock.
    CZyCriticalSection mStateLock;
    CZyString mOperatingState;
    // Needed beside the text, since an empty text alone could not tell whether a state was
    // received.
    bool mHasOperatingState;
    // Goes up with each state: after the third it is 3, and an event for that state carries 3.
    tZyUInt32 mStateNumber;
    // Those the last state was queued for.
    TZyVector<IDSYSOnOffNotificationConsumer const*> mStateConsumers;

    friend class TDmsProxyImpl<CDSYSOnOffDSIProxy, IDSYSOnOffNotificationConsumer, CDSYSOnOffProxyImpl>;
};
} // namespace NDmsFacadeDSI

#endif
