#ifndef SQLSTORE_ORVEXCLIENT_DMSLISTENERS_HPP
#define SQLSTORE_ORVEXCLIENT_DMSLISTENERS_HPP

// The listener interfaces of the framework facade. A bound listener holds a
// counted reference to its facade and leaves it when destroyed, so nothing
// reaches a destroyed listener.
#include <sqlstore_client/DmsFacadeTypes.hpp>

#include <interfaces/DSYSDmsAdministration.hpp>

#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <sqlstore_values/DmsResult.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

class IDmsClientFacadeImpl;
class IDmsClientViewImpl;
class IDmsClientTransactionImpl;

// The facade binding every facade-bound listener carries.
class CDmsFacadeBinding
{
public:
    CDmsFacadeBinding() : mFacade(nullptr) {}
    ~CDmsFacadeBinding();
    void set(IDmsClientFacadeImpl* facade);
    IDmsClientFacadeImpl* get() const { return mFacade; }

    CDmsFacadeBinding(CDmsFacadeBinding const&) = delete;
    CDmsFacadeBinding& operator=(CDmsFacadeBinding const&) = delete;

private:
    IDmsClientFacadeImpl* mFacade;
};

class IDmsConnectionListener
{
public:
    virtual ~IDmsConnectionListener();
    virtual void componentConnected() = 0;
    virtual void componentDisconnected() = 0;
    void setFacade(IDmsClientFacadeImpl* facade) { mFacade.set(facade); }
    IDmsClientFacadeImpl* getBoundFacade() const { return mFacade.get(); }

private:
    CDmsFacadeBinding mFacade;
};

class IDmsExecuteListener
{
public:
    virtual ~IDmsExecuteListener();
    virtual void onExecuteResult(int cookie, CDmsResult const& result, CDmsVarRow const& row) = 0;
    void setFacade(IDmsClientFacadeImpl* facade) { mFacade.set(facade); }
    IDmsClientFacadeImpl* getBoundFacade() const { return mFacade.get(); }

private:
    CDmsFacadeBinding mFacade;
};

class IDmsUserProcListener
{
public:
    virtual ~IDmsUserProcListener();
    virtual void onUserProcResult(int cookie, CDmsResult const& result, CDmsVarTable const& paramsOut) = 0;
    void setFacade(IDmsClientFacadeImpl* facade) { mFacade.set(facade); }
    IDmsClientFacadeImpl* getBoundFacade() const { return mFacade.get(); }

private:
    CDmsFacadeBinding mFacade;
};

class IDmsSelectListener
{
public:
    IDmsSelectListener() {}
    virtual ~IDmsSelectListener();
    virtual void onSelectResult(int cookie, TZyRefCountPointer<IDmsClientViewImpl> const& view,
                                CDmsResult const& result) = 0;
    virtual void onViewChanged(TZyRefCountPointer<IDmsClientViewImpl> const& view) = 0;

    // Leaves the views of the facade it was bound to when it moves to another.
    void setFacade(IDmsClientFacadeImpl* facade);
    IDmsClientFacadeImpl* getBoundFacade() const { return mFacade.get(); }

private:
    CDmsFacadeBinding mFacade;
};

// Not bound to a facade: it keeps an uncounted pointer to its transaction
// and leaves it when destroyed.
class IDmsTransactionListener
{
public:
    IDmsTransactionListener() : mTransaction(nullptr) {}
    virtual ~IDmsTransactionListener();
    virtual void onTransactionResult(TZyRefCountPointer<IDmsClientTransactionImpl> const& transaction,
                                     CDmsResult const& result, CDmsVarRow const& resultRow, int requestType) = 0;

    void setTransaction(IDmsClientTransactionImpl* transaction) { mTransaction = transaction; }
    IDmsClientTransactionImpl* getTransaction() const { return mTransaction; }

    IDmsTransactionListener(IDmsTransactionListener const&) = delete;
    IDmsTransactionListener& operator=(IDmsTransactionListener const&) = delete;

private:
    IDmsClientTransactionImpl* mTransaction;
};

class IDmsOnOffListener
{
public:
    virtual ~IDmsOnOffListener();
    virtual void onTriggerNewStateResult(int cookie, bool accepted) = 0;
    virtual void onOperatingState(CZyString const& state) = 0;
    virtual void onManifestMajorVersion(tZyUInt32 version) = 0;
    virtual void onManifestMinorVersion(tZyUInt32 version) = 0;
    void setFacade(IDmsClientFacadeImpl* facade) { mFacade.set(facade); }
    IDmsClientFacadeImpl* getBoundFacade() const { return mFacade.get(); }

private:
    CDmsFacadeBinding mFacade;
};

class IDmsAdministrationListener
{
public:
    virtual ~IDmsAdministrationListener();
    virtual void onDatabaseState(Dms::DatabaseState state) = 0;
    virtual void onCorruptionHandling(bool enabled) = 0;
    virtual void onAdministrationResult(int cookie, Dms::AdministrationRequest request, CDmsResult const& result) = 0;
    virtual void onSqlStatementResult(int cookie, Dms::AdministrationRequest request, CDmsResult const& result,
                                      TZyVector<CZyString> const& statements,
                                      TZyVector<DSYSDmsAdministration::SDmsSkippedParamInfo> const& skipped) = 0;
    virtual void onReleaseMemoryResult(int cookie, int releasedBytes) = 0;
    virtual void onMemoryHighWater(int cookie, tZyInt64 highWater) = 0;
    virtual void onMemoryUsed(int cookie, tZyInt64 used) = 0;
    void setFacade(IDmsClientFacadeImpl* facade) { mFacade.set(facade); }
    IDmsClientFacadeImpl* getBoundFacade() const { return mFacade.get(); }

private:
    CDmsFacadeBinding mFacade;
};

#endif
