/*
 * Joins a facade core shared through templates with the consumer interfaces of three proxies: SQL,
 * administration and on/off. The binding struct hands the core this build's listener, view and
 * facade types, and the facade class then derives from the core built over it. Callers get the
 * facade through getFacade and pass listeners with their requests; notifications come back through
 * the processEvent overload for their event type. Proxies, table tracker and current transaction
 * are held by reference-counted pointers, and all of this state relies on the single-thread rule
 * stated below.
 */
#ifndef SQLSTORE_CLIENT_DMSCLIENTFACADE_HPP
#define SQLSTORE_CLIENT_DMSCLIENTFACADE_HPP

// The facade of a data role on the class library: one per role and process,
// bound to the role's three per-role proxies. It takes no lock: it is used
// from the thread that runs the dispatcher.
#include <sqlstore_client/DmsClientFacadeCore.hpp>
#include <sqlstore_client/DmsClientFacadeImpl.hpp>
#include <sqlstore_client/DmsClientUtil.hpp>
#include <sqlstore_client/DmsEvents.hpp>
#include <sqlstore_client/DmsFacadeAction.hpp>
#include <sqlstore_client/DmsListener.hpp>

namespace NDmsFacadeDSI
{
class CDSYSDmsSqlProxyImpl;
class CDSYSDmsAdministrationProxyImpl;
class CDSYSOnOffProxyImpl;
class CDmsClientTableImpl;
// Named ahead of its definition because the binding refers to it as Self, and the class in turn
// derives from a core built over that binding.
class CDmsClientFacade;

// The types the shared pending actions and facade core are built over.
struct SDmsFacadeBinding
{
    // Still an incomplete type while the core is instantiated as a base class. The core can use it
    // in member function bodies, but not for anything that needs its size or members in the class
    // itself.
    typedef CDmsClientFacade Self;
    typedef IDmsConnectionListener ConnectionListener;
    typedef IDmsClientFacadeImpl Facade;
    typedef IDmsExecuteListener ExecuteListener;
    typedef IDmsUserProcListener UserProcListener;
    typedef IDmsAdministrationListener AdministrationListener;
    typedef IDmsOnOffListener OnOffListener;
    typedef IDmsSelectListener SelectListener;
    typedef IDmsClientViewImpl View;

    // Empty in this build: a call from the wrong thread is not detected here, so keeping to the
    // dispatcher's thread is up to the caller.
    template <class F> static void checkThread(F const&) {}

    // The first reader asks the proxy.
    template <class P, class F> static void subscribe(P& proxy, F& facade, tZyUInt32 id)
    {
        // The subscription belongs to the facade and the id, not to a single listener. If two
        // listeners ask for the same id, the first call registers the facade and the second finds
        // it registered and asks the proxy for nothing, so a second reader cannot count on this
        // call to bring a fresh notification.
        if (!proxy.hasNotification(&facade, id))
        {
            proxy.setNotification(&facade, id);
        }
    }
};

// Each proxy kind has its own consumer base, so the facade's address converts to the base that the
// proxy in question expects. The constructor is private, which leaves getFacade as the way in for
// outside code.
class CDmsClientFacade : public IDSYSDmsSqlNotificationConsumer,
                         public TDmsClientFacadeCore<SDmsFacadeBinding>,
                         public IDSYSDmsAdministrationNotificationConsumer,
                         public IDSYSOnOffNotificationConsumer
{
public:
    using TDmsClientFacadeCore<SDmsFacadeBinding>::execute;
    using TDmsClientFacadeCore<SDmsFacadeBinding>::select;

    // Hands out a plain pointer, not a counted one. The counterpart is freeFacade, which takes the
    // connection listener so that a facade shared within its role knows which user is leaving.
    static IDmsClientFacadeImpl* getFacade(CZyString const& role, IDmsConnectionListener* connectionListener,
                                           IDmsOnOffListener* onOffListener);

    // Overloads are picked by the argument's type. The namespace has to be spelled out in these
    // bodies: an unqualified convertEnum would find the member itself and recurse without end. The
    // mappings live in NDmsClientUtil, so a new enum value is added there.
    static DSYSDmsSql::eTransactionMode convertEnum(Dms::TransactionMode v) { return NDmsClientUtil::convertEnum(v); }
    static DSYSDmsSql::eTableState convertEnum(Dms::TableState v) { return NDmsClientUtil::convertEnum(v); }
    // Runs the other way from its neighbours, from the service's enum to the client's, as does the
    // overload for UpdateIdEnum.
    static Dms::DatabaseState convertEnum(DSYSDmsAdministration::DMSState v) { return NDmsClientUtil::convertEnum(v); }
    static DSYSDmsAdministration::ECloseMode convertEnum(Dms::DatabaseCloseMode v)
    {
        return NDmsClientUtil::convertEnum(v);
    }
    static DSYSDmsAdministration::ETraceSetting convertEnum(Dms::TraceSetting v)
    {
        return NDmsClientUtil::convertEnum(v);
    }
    static Dms::AdministrationRequest convertEnum(DSYSDmsAdministration::UpdateIdEnum v)
    {
        return NDmsClientUtil::convertEnum(v);
    }

    // The pointers below hold types that are only forward declared here; a destructor defined out
    // of line can be compiled where those types are complete.
    ~CDmsClientFacade() override;

    // The first of three overloads, one per consumer base. The event's type alone decides which
    // one runs.
    void processEvent(CDSYSDmsSqlNotificationEvent const& event) override;
    // Declaring select here would hide the core's functions of that name, and the same goes for
    // execute; the using declarations above keep them callable on this class.
    TZyRefCountPointer<IDmsClientViewImpl> select(IDmsSelectListener* listener, CDmsQuery const& query,
                                                  tDmsTypeMap const& types, CDmsVarMap const& namedParams) override;
    int execute(IDmsExecuteListener* listener, CDmsQuery const& query, Dms::TransactionMode mode,
                TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) override;
    int execute(IDmsExecuteListener* listener, CDmsQueryVector const& queries, Dms::TransactionMode mode,
                TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) override;
    // The caller shares ownership of the transaction through the returned pointer, so it stays
    // alive while either the caller or mCurrentTransaction refers to it.
    TZyRefCountPointer<IDmsClientTransactionImpl> beginTransaction(IDmsTransactionListener* listener,
                                                                   Dms::TransactionMode mode,
                                                                   TZyVector<CZyString> const& notifyTables,
                                                                   CDmsVarMap const& namedParams) override;
    void freeFacade(IDmsConnectionListener* listener, bool forceFree) override;
    void setTableState(TZyVector<CZyString> const& tables, Dms::TableState state) override;
    int executeUserProc(IDmsUserProcListener* listener, CZyString const& name, CDmsVarTable params) override;
    void addPendingConnectionListener(IDmsConnectionListener* listener) override;
    void addOnOffListener(IDmsOnOffListener* listener) override;
    void addPendingOnOffListener(IDmsOnOffListener* listener) override;
    void componentConnected() override;
    void componentDisconnected() override;
    void componentConnectedAgain() override;
    virtual bool simulateStartup();
    bool isConnected() const override;
    // Returns no number, unlike the int requests further down, so the listener is the only thing
    // that ties an answer to its caller.
    void getDatabaseState(IDmsAdministrationListener* listener) override;
    void getCorruptionHandling(IDmsAdministrationListener* listener) override;
    void stopTrace() override;
    // Takes no listener and returns nothing: the caller is not told through this call whether
    // tracing began.
    void startTrace(Dms::TraceSetting setting, CZyString const& path) override;
    int setLocale(IDmsAdministrationListener* listener, CZyString const& locale, CZyString const& countryCode) override;
    int setCollationKeyLevel(IDmsAdministrationListener* listener, int level) override;
    int startupScriptResult(IDmsAdministrationListener* listener) override;
    int executeStartupScript(IDmsAdministrationListener* listener) override;
    int startBackup(IDmsAdministrationListener* listener, bool compressed) override;
    int stopBackup(IDmsAdministrationListener* listener) override;
    int cancelQuery(IDmsAdministrationListener* listener, CZyString const& queryId) override;
    int sqlStatement(IDmsAdministrationListener* listener, CZyString const& statement,
                     CDmsVarRow const& params) override;
    void startProfile(Dms::TraceSetting setting, CZyString const& path, unsigned value) override;
    void stopProfile() override;
    void setCorruptionHandling(bool on) override;
    int restoreBackup(IDmsAdministrationListener* listener, bool compressed) override;
    int triggerNewState(IDmsOnOffListener* listener, CZyString const& state) override;
    void getManifestMajorVersion(IDmsOnOffListener* listener) override;
    void getManifestMinorVersion(IDmsOnOffListener* listener) override;
    int requestSQLiteReleaseMemory(IDmsAdministrationListener* listener, int bytes) override;
    int requestSQLiteMemoryHighWater(IDmsAdministrationListener* listener, bool reset) override;
    int requestSQLiteMemoryUsed(IDmsAdministrationListener* listener) override;
    // Listeners are passed as plain pointers, which do not keep the object alive, so a listener
    // has to be removed before it is destroyed. Removal goes by listener type: an object used for
    // both execute and administration requests needs both calls.
    void removeOnOffListener(IDmsOnOffListener* listener) override;
    void removeConnectionListener(IDmsConnectionListener* listener) override;
    void removeExecuteListener(IDmsExecuteListener* listener) override;
    void removeAdministrationListener(IDmsAdministrationListener* listener) override;
    void removeUserProcListener(IDmsUserProcListener* listener) override;
    void removeSelectListener(IDmsSelectListener* listener) override;
    void processEvent(CDSYSDmsAdministrationNotificationEvent const& event) override;
    void processEvent(CDSYSOnOffNotificationEvent const& event) override;
    void lastReferenceRemoved() override;
    int postInternalConnectionEvent() override;

    // The simulation calls are not marked override like the requests above; they are reached
    // through this class rather than through the interface pointer that getFacade returns.
    void simulateConnection();
    void simulateDisconnection();
    void simulateOperatingState(CZyString const& state);
    int sendSimulationEvent();
    void executePendingRequests();

private:
    CDmsClientFacade(CZyString const& role, IDmsConnectionListener* connectionListener,
                     IDmsOnOffListener* onOffListener);

    // A template because each caller brings its own proxy type and its own pair of callables, one
    // to send and one to make the action. Only declared here, so the definition has to be visible
    // in every source file that calls it.
    template <class P, class Send, class Make> int request(P* proxy, Send send, Make makeAction);
    // Takes the cookie ready made: unlike request, it is given neither a proxy nor a callable to
    // send with.
    int adminRequest(IDmsAdministrationListener* listener, tZyUInt32 responseId, int cookie);
    void renewLifeCycleReads();

    // Members are destroyed in reverse order, so the transaction and the table tracker are let go
    // before the three proxies. Declaring the proxies last would turn that round.
    TZyRefCountPointer<CDSYSDmsSqlProxyImpl> mSqlProxy;
    TZyRefCountPointer<CDSYSDmsAdministrationProxyImpl> mAdministrationProxy;
    TZyRefCountPointer<CDSYSOnOffProxyImpl> mOnOffProxy;
    tZyInt32 mConnectedProxyCount;
    // The number of the last operating state that reached the facade or
    // whose event was cancelled (dispatching thread).
    tZyUInt32 mStateNumberSeen;
    // Made by the first select and kept when the service goes: the views made
    // before hold it, and a select listener's removal must still reach them.
    TZyRefCountPointer<CDmsClientTableImpl> mTableImpl;
    // One slot: storing another transaction drops the facade's reference to the previous one,
    // which then lives on only if someone else holds it.
    TZyRefCountPointer<IDmsClientTransactionImpl> mCurrentTransaction;
};

} // namespace NDmsFacadeDSI

#endif
