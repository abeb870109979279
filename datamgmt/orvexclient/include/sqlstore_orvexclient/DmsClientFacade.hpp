#ifndef SQLSTORE_ORVEXCLIENT_DMSCLIENTFACADE_HPP
#define SQLSTORE_ORVEXCLIENT_DMSCLIENTFACADE_HPP

// The facade of a data role on the generated framework proxies: one per role
// and framework thread, bound to the thread that made it. It has no thread
// and no lock; the proxies and their answers live in the same thread.
#include <sqlstore_orvexclient/DmsClientFacadeImpl.hpp>
#include <sqlstore_orvexclient/DmsClientTableImpl.hpp>

#include <sqlstore_client/DmsClientFacadeCore.hpp>
#include <sqlstore_client/DmsFacadeAction.hpp>
#include <sqlstore_client/DmsListener.hpp>

#include <interfaces/DSYSDmsAdministrationProxy.hpp>
#include <interfaces/DSYSDmsSqlProxy.hpp>
#include <interfaces/DSYSOnOffProxy.hpp>

#include <runtime/ZyTypedEvent.hpp>

#include <corekit/ZyMap.hpp>

#include <cstdint>

class CDmsClientFacade;

// What the simulation event carries: the facade that posted it.
class CDmsComponentConnectedData
{
public:
    explicit CDmsComponentConnectedData(CDmsClientFacade const* sender) : mSender(sender) {}
    ~CDmsComponentConnectedData() { mSender = nullptr; }
    CDmsClientFacade const* getSender() const { return mSender; }

private:
    CDmsClientFacade const* mSender;
};

// Posted to the facade's own thread, so that listeners added while the
// service is connected hear of it after their caller returned to the loop.
class CDmsComponentConnectedEvent : public TZyTypedEvent<CDmsComponentConnectedEvent>
{
public:
    explicit CDmsComponentConnectedEvent(CDmsClientFacade const* sender) : mData(sender) {}
    CDmsComponentConnectedData const& getData() const { return mData; }
    static CZyClassID const sClassID;

private:
    CDmsComponentConnectedData mData;
};

// One per component that made the facade simulate: it hears the event in the
// component's thread and runs the facade's simulation when it sent it.
class CDmsComponentConnectionListener : public IZyTypedEventConsumer<CDmsComponentConnectedEvent>
{
public:
    explicit CDmsComponentConnectionListener(CDmsClientFacade* facade);
    ~CDmsComponentConnectionListener() override;
    void processEvent(CDmsComponentConnectedEvent const& event) override;

    CDmsComponentConnectionListener(CDmsComponentConnectionListener const&) = delete;
    CDmsComponentConnectionListener& operator=(CDmsComponentConnectionListener const&) = delete;

private:
    CDmsClientFacade* mFacade;
};

// The types the shared pending actions and facade core are built over.
struct SDmsOrvexFacadeBinding
{
    typedef CDmsClientFacade Self;
    typedef IDmsConnectionListener ConnectionListener;
    typedef IDmsClientFacadeImpl Facade;
    typedef IDmsExecuteListener ExecuteListener;
    typedef IDmsUserProcListener UserProcListener;
    typedef IDmsAdministrationListener AdministrationListener;
    typedef IDmsOnOffListener OnOffListener;
    typedef IDmsSelectListener SelectListener;
    typedef IDmsClientViewImpl View;

    template <class F> static void checkThread(F const& facade) { facade.verifyUsage(); }

    template <class P, class F, class I> static void subscribe(P& proxy, F& facade, I id)
    {
        proxy.setNotification(id, facade);
    }
};

class CDmsClientFacade : public IDSYSDmsSqlNotificationConsumer,
                         public IDSYSDmsAdministrationNotificationConsumer,
                         public IDSYSOnOffNotificationConsumer,
                         public TDmsClientFacadeCore<SDmsOrvexFacadeBinding>
{
public:
    using TDmsClientFacadeCore<SDmsOrvexFacadeBinding>::execute;
    using TDmsClientFacadeCore<SDmsOrvexFacadeBinding>::select;

    // Null outside a framework thread.
    static IDmsClientFacadeImpl* getFacade(CZyString const& role, IDmsConnectionListener* connectionListener,
                                           IDmsOnOffListener* onOffListener);

    ~CDmsClientFacade() override;

    void processEvent(CDSYSDmsSqlNotificationEvent const& event) override;
    TZyRefCountPointer<IDmsClientViewImpl> select(IDmsSelectListener* listener, CDmsQuery const& query,
                                                  tDmsTypeMap const& types, CDmsVarMap const& namedParams) override;
    int execute(IDmsExecuteListener* listener, CDmsQuery const& query, Dms::TransactionMode mode,
                TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) override;
    int execute(IDmsExecuteListener* listener, CDmsQueryVector const& queries, Dms::TransactionMode mode,
                TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) override;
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
    void componentConnected(CZyProxyBase& proxy) override;
    void componentDisconnected(CZyProxyBase& proxy) override;
    virtual void componentConnectedAgain();
    virtual bool simulateStartup();
    bool isConnected() const override;
    void getDatabaseState(IDmsAdministrationListener* listener) override;
    void getCorruptionHandling(IDmsAdministrationListener* listener) override;
    void stopTrace() override;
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
    void removeOnOffListener(IDmsOnOffListener* listener) override;
    void removeConnectionListener(IDmsConnectionListener* listener) override;
    void removeExecuteListener(IDmsExecuteListener* listener) override;
    void removeAdministrationListener(IDmsAdministrationListener* listener) override;
    void removeUserProcListener(IDmsUserProcListener* listener) override;
    void removeSelectListener(IDmsSelectListener* listener) override;
    void processEvent(CDSYSDmsAdministrationNotificationEvent const& event) override;
    void processEvent(CDSYSOnOffNotificationEvent const& event) override;
    void lastReferenceRemoved() override;

    void sendSimulationEvent();
    void simulateConnection();
    void simulateDisconnection();
    void simulateOperatingState(CZyString const& state);
    void executePendingRequests();
    // The thread check: a report (trace, critical log line, assertion); the
    // call goes on.
    void verifyUsage() const;
    // What the stored value of SkippedParams holds: empty when the buffer's
    // count does not fit its bytes.
    static TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> readSkippedParams(CZyBuffer const& buffer);

private:
    CDmsClientFacade(CZyString const& role, IDmsConnectionListener* connectionListener,
                     IDmsOnOffListener* onOffListener);

    // True only when all three proxies exist and report connected.
    bool allConnected();
    void checkListeners();
    template <class P, class Send, class Make> int request(P* proxy, Send send, Make makeAction, char const* queued);
    int adminRoute(IDmsAdministrationListener* listener, tZyUInt32 responseId, int cookie);
    // A listener's routes marked removed and its queued actions without it.
    template <class L> void removeRouted(char const* text, TDmsListenerVector<L>& routes, L* listener);
    void renewReads();

    CDSYSDmsSqlProxy* mSqlProxy;
    CDSYSDmsAdministrationProxy* mAdministrationProxy;
    CDSYSOnOffProxy* mOnOffProxy;
    TZyRefCountPointer<CDmsClientTableImpl> mTableImpl;
    TZyRefCountPointer<IDmsClientTransactionImpl> mCurrentTransaction;
    bool mConnected;
    unsigned short mOwningThread;
    TZyMap<std::uint32_t, CDmsComponentConnectionListener*> mComponentListeners;
};

#endif
