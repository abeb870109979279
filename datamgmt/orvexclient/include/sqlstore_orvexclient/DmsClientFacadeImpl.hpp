#ifndef SQLSTORE_ORVEXCLIENT_DMSCLIENTFACADEIMPL_HPP
#define SQLSTORE_ORVEXCLIENT_DMSCLIENTFACADEIMPL_HPP

// The facade of one data role for a framework component: one per role and
// framework thread, used only from that thread. Request operations return the
// cookie, 0 when the request was queued because its proxy is not connected,
// and -1 when it was dropped. Answers reach their listeners in that thread.
#include <sqlstore_orvexclient/DmsClientTransactionImpl.hpp>
#include <sqlstore_orvexclient/DmsClientViewImpl.hpp>
#include <sqlstore_orvexclient/DmsListeners.hpp>

#include <model/ZyProxyBase.hpp>

#include <corekit/ZyThreadSafeRefCounter.hpp>

#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsQuery.hpp>

class IDmsClientFacadeImpl : public CZyThreadSafeRefCounter, public IZyProxyConnectListener
{
public:
    // The role's facade of the calling framework thread; the listeners (may
    // be null) are added as pending. Null outside a framework thread.
    static IDmsClientFacadeImpl* getFacadeImpl(CZyString const& role, IDmsConnectionListener* connectionListener,
                                               IDmsOnOffListener* onOffListener);
    static char const* sVersion;

    ~IDmsClientFacadeImpl() override {}
    void lastReferenceRemoved() override = 0;

    // A view of the query's window; it sends its select itself once its
    // proxy reports connected (at once, or when every notify table of the
    // query is reported ready).
    virtual TZyRefCountPointer<IDmsClientViewImpl> select(IDmsSelectListener* listener, CDmsQuery const& query,
                                                          tDmsTypeMap const& types, CDmsVarMap const& namedParams) = 0;
    virtual TZyRefCountPointer<IDmsClientViewImpl> select(IDmsSelectListener* listener, CZyString const& command,
                                                          int viewStartPosition, int viewSize,
                                                          TZyVector<CZyString> const& notifyTables,
                                                          Dms::ExecutionFlags flags, CDmsVarRow const& params,
                                                          int viewSelectId, CDmsVarMap const& namedParams) = 0;
    virtual int execute(IDmsExecuteListener* listener, CDmsQuery const& query, Dms::TransactionMode mode,
                        TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) = 0;
    virtual int execute(IDmsExecuteListener* listener, CDmsQueryVector const& queries, Dms::TransactionMode mode,
                        TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) = 0;
    virtual int execute(IDmsExecuteListener* listener, CZyString const& command, CDmsVarRow const& params,
                        Dms::TransactionMode mode, Dms::ExecutionFlags flags, CZyString const& alternativeCommand,
                        TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) = 0;
    virtual int execute(IDmsExecuteListener* listener, CZyString const& command, CDmsVarTable const& params,
                        Dms::TransactionMode mode, Dms::ExecutionFlags flags, CZyString const& alternativeCommand,
                        TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) = 0;
    virtual int execute(IDmsExecuteListener* listener, CZyString const& command, Dms::TransactionMode mode,
                        TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) = 0;
    // Null while the facade's previous transaction has not ended.
    virtual TZyRefCountPointer<IDmsClientTransactionImpl> beginTransaction(IDmsTransactionListener* listener,
                                                                           Dms::TransactionMode mode,
                                                                           TZyVector<CZyString> const& notifyTables,
                                                                           CDmsVarMap const& namedParams) = 0;
    virtual void freeFacade(IDmsConnectionListener* listener, bool forceFree) = 0;
    virtual void setTableState(TZyVector<CZyString> const& tables, Dms::TableState state) = 0;
    virtual int executeUserProc(IDmsUserProcListener* listener, CZyString const& name, CDmsVarTable params) = 0;
    virtual void addConnectionListener(IDmsConnectionListener* listener) = 0;
    virtual void addPendingConnectionListener(IDmsConnectionListener* listener) = 0;
    virtual void addOnOffListener(IDmsOnOffListener* listener) = 0;
    virtual void addPendingOnOffListener(IDmsOnOffListener* listener) = 0;
    virtual void removeOnOffListener(IDmsOnOffListener* listener) = 0;
    virtual void removeConnectionListener(IDmsConnectionListener* listener) = 0;
    virtual void removeExecuteListener(IDmsExecuteListener* listener) = 0;
    virtual void removeAdministrationListener(IDmsAdministrationListener* listener) = 0;
    virtual void removeUserProcListener(IDmsUserProcListener* listener) = 0;
    virtual void removeSelectListener(IDmsSelectListener* listener) = 0;
    virtual bool isConnected() const = 0;
    virtual void getDatabaseState(IDmsAdministrationListener* listener) = 0;
    virtual void getCorruptionHandling(IDmsAdministrationListener* listener) = 0;
    virtual void stopTrace() = 0;
    virtual void startTrace(Dms::TraceSetting setting, CZyString const& path) = 0;
    virtual int setLocale(IDmsAdministrationListener* listener, CZyString const& locale,
                          CZyString const& countryCode) = 0;
    virtual int setCollationKeyLevel(IDmsAdministrationListener* listener, int level) = 0;
    virtual int startupScriptResult(IDmsAdministrationListener* listener) = 0;
    virtual int executeStartupScript(IDmsAdministrationListener* listener) = 0;
    virtual int startBackup(IDmsAdministrationListener* listener, bool compressed) = 0;
    virtual int stopBackup(IDmsAdministrationListener* listener) = 0;
    virtual int cancelQuery(IDmsAdministrationListener* listener, CZyString const& queryId) = 0;
    virtual int sqlStatement(IDmsAdministrationListener* listener, CZyString const& statement,
                             CDmsVarRow const& params) = 0;
    virtual void startProfile(Dms::TraceSetting setting, CZyString const& path, unsigned value) = 0;
    virtual void stopProfile() = 0;
    virtual void setCorruptionHandling(bool on) = 0;
    virtual int restoreBackup(IDmsAdministrationListener* listener, bool compressed) = 0;
    virtual void setQueueMaxSize(unsigned maximum) = 0;
    virtual int triggerNewState(IDmsOnOffListener* listener, CZyString const& state) = 0;
    virtual void getCurrentOperatingState(IDmsOnOffListener* listener) = 0;
    virtual void getManifestMajorVersion(IDmsOnOffListener* listener) = 0;
    virtual void getManifestMinorVersion(IDmsOnOffListener* listener) = 0;
    virtual int requestSQLiteReleaseMemory(IDmsAdministrationListener* listener, int bytes) = 0;
    virtual int requestSQLiteMemoryHighWater(IDmsAdministrationListener* listener, bool reset) = 0;
    virtual int requestSQLiteMemoryUsed(IDmsAdministrationListener* listener) = 0;
    virtual void setDefaultNamedParams(CDmsVarMap const& params) = 0;
    virtual CDmsVarMap getDefaultNamedParams() const = 0;
};

#endif
