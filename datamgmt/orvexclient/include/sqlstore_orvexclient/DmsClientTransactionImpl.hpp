#ifndef SQLSTORE_ORVEXCLIENT_DMSCLIENTTRANSACTIONIMPL_HPP
#define SQLSTORE_ORVEXCLIENT_DMSCLIENTTRANSACTIONIMPL_HPP

// The component's handle on one client transaction of a data role (the
// facade's beginTransaction makes it). Every answer reaches the transaction
// listener, in the facade's thread, with the request type it answers:
// 1 begin, 2 statement, 3 commit, 4 rollback.
#include <sqlstore_orvexclient/DmsListeners.hpp>

#include <corekit/ZyThreadSafeRefCounter.hpp>

#include <sqlstore_values/DmsQuery.hpp>

class IDmsClientTransactionImpl : public CZyThreadSafeRefCounter
{
public:
    ~IDmsClientTransactionImpl() override {}
    void lastReferenceRemoved() override = 0;

    virtual void executeQuery(CDmsQuery const& query, CDmsVarMap const& namedParams) = 0;
    virtual void executeQuery(CZyString const& command, CDmsVarMap const& namedParams) = 0;
    virtual void executeQuery(CZyString const& command, CDmsVarRow const& params, Dms::ExecutionFlags flags,
                              CZyString const& alternativeCommand, CDmsVarMap const& namedParams) = 0;
    virtual void executeQuery(CZyString const& command, CDmsVarTable const& params, Dms::ExecutionFlags flags,
                              CZyString const& alternativeCommand, CDmsVarMap const& namedParams) = 0;
    virtual void executeQueryNR(CDmsQuery const& query, CDmsVarMap const& namedParams) = 0;
    virtual void executeQueryNR(CZyString const& command, CDmsVarMap const& namedParams) = 0;
    virtual void executeQueryNR(CZyString const& command, CDmsVarRow const& params, Dms::ExecutionFlags flags,
                                CZyString const& alternativeCommand, CDmsVarMap const& namedParams) = 0;
    virtual void executeQueryNR(CZyString const& command, CDmsVarTable const& params, Dms::ExecutionFlags flags,
                                CZyString const& alternativeCommand, CDmsVarMap const& namedParams) = 0;
    virtual CDmsQuery getLastQuery() const = 0;
    virtual bool begin(Dms::TransactionMode mode, TZyVector<CZyString> const& tables) = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual tZyInt32 queryNRResult() = 0;
    virtual tZyInt32 getNumberOfUpdatedRecords() const = 0;
    virtual bool isCommitted() const = 0;
    virtual tZyInt32 getExecuteIndex() const = 0;
    virtual Dms::TransactionMode getTransactionMode() const = 0;
    virtual void setDefaultNamedParams(CDmsVarMap const& params) = 0;
    virtual CDmsVarMap getDefaultNamedParams() const = 0;
    virtual void removeTransactionListener(IDmsTransactionListener* listener) = 0;
};

#endif
