/*
 * Joins the generic view, table and transaction code to the SQL proxy. The request functions pass
 * their arguments on and return the proxy's sequence number; the read functions turn a
 * notification event into the plain answer the generic code works with, or return false when the
 * event is of another kind. The functions use no state of their own, so everything they need comes
 * in through the arguments.
 */
#include <sqlstore_client/DmsClientBindings.hpp>

#include <sqlstore_client/DmsClientTransactionCore.hpp>
#include <sqlstore_client/DmsClientUtil.hpp>
#include <sqlstore_client/DmsClientViewCore.hpp>
#include <sqlstore_client/DmsProxyImpl.hpp>

#include <svclink/DSI.hpp>

namespace NDmsFacadeDSI
{
CDSYSDmsSqlProxyImpl* SDmsSqlProxyHooks::createProxy(CZyString const& role, IDmsConnectionListener* listener)
{
    return CDSYSDmsSqlProxyImpl::createProxy(role.getBuffer(), listener);
}

bool SDmsSqlProxyHooks::isConnected(Proxy const& proxy)
{
    return proxy.isConnected();
}

// The count lets the caller learn how many answers will now not come.
int SDmsSqlProxyHooks::clearAllNotifications(Proxy& proxy, Consumer* consumer)
{
    return proxy.clearAllNotifications(consumer);
}

void SDmsSqlProxyHooks::freeProxy(Proxy& proxy, IDmsConnectionListener* listener)
{
    proxy.freeProxy(listener);
}

int SDmsClientViewBinding::requestSelect(Proxy& proxy, Consumer* consumer, CZyBuffer const& query,
                                         CZyBuffer const& types, CZyBuffer const& namedParams)
{
    return proxy.requestSelect(consumer, query, types, namedParams);
}

// The two unnamed parameters are not used. For an event of another kind answer stays as it was, so
// the caller must test the return value first.
bool SDmsClientViewBinding::readSelect(Proxy const&, void const*, Event const& event, SDmsSelectAnswer& answer)
{
    if (static_cast<tZyUInt32>(event.getUpdateId()) != DSYSDmsSql::UPD_ID_responseSelect)
    {
        return false;
    }
    // The same number that requestSelect returned, which lets the caller match answer and request.
    answer.cookie = event.getSequenceNr();
    answer.result = event.getResult();
    answer.failed = event.isFailure();
    // A failure has no rows, so recordset, requestedInfo and completeSize keep what the caller put
    // there; only cookie, result and failed are set.
    if (!answer.failed)
    {
        answer.recordset = event.getRecordset();
        answer.requestedInfo = event.getFirstValue();
        answer.completeSize = event.getLastValue();
    }
    return true;
}

void SDmsClientTableBinding::setNotification(Proxy& proxy, Consumer* consumer, unsigned updateId)
{
    proxy.setNotification(consumer, updateId);
}

int SDmsClientTableBinding::requestGetTableState(Proxy& proxy, Consumer*, CZyBuffer const& tables)
{
    // The states come back as tableChange values, never as an answer to this
    // request: a route for it would stay in the proxy for ever.
    return proxy.requestGetTableState(nullptr, tables);
}

bool SDmsClientTableBinding::readTableChange(Proxy const&, void const*, Event const& event,
                                             DSYSDmsSql::SZyTableChange& change)
{
    if (static_cast<tZyUInt32>(event.getUpdateId()) != DSYSDmsSql::UPD_ID_tableChange)
    {
        return false;
    }
    change.state = event.getTableState();
    change.table = event.getTableName();
    return true;
}

int SDmsClientTransactionBinding::requestBeginTransaction(Proxy& proxy, Consumer* consumer,
                                                          DSYSDmsSql::eTransactionMode mode,
                                                          TZyVector<CZyString> const& tables)
{
    return proxy.requestBeginTransaction(consumer, mode, tables);
}

int SDmsClientTransactionBinding::requestExecuteTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id,
                                                            CZyBuffer const& query, CZyBuffer const& namedParams)
{
    return proxy.requestExecuteTransaction(consumer, id, query, namedParams);
}

// Takes no consumer, so no route is recorded and no event answers this number;
// requestExecuteTransactionNRResult is the call with a consumer.
int SDmsClientTransactionBinding::requestExecuteTransactionNR(Proxy& proxy, tZyInt32 id, CZyBuffer const& query,
                                                              CZyBuffer const& namedParams)
{
    return static_cast<int>(proxy.requestExecuteTransactionNR(id, query, namedParams));
}

int SDmsClientTransactionBinding::requestCommitTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id)
{
    return proxy.requestCommitTransaction(consumer, id);
}

int SDmsClientTransactionBinding::requestRollbackTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id)
{
    return proxy.requestRollbackTransaction(consumer, id);
}

int SDmsClientTransactionBinding::requestExecuteTransactionNRResult(Proxy& proxy, Consumer* consumer, tZyInt32 id)
{
    return proxy.requestExecuteTransactionNRResult(consumer, id);
}

// Does not ask isFailure as readSelect does: a failed request shows in result, and row and
// updatedRecords are copied in either case.
bool SDmsClientTransactionBinding::readExecute(Proxy const&, void const*, Event const& event, SDmsExecuteAnswer& answer)
{
    if (static_cast<tZyUInt32>(event.getUpdateId()) != DSYSDmsSql::UPD_ID_responseExecute)
    {
        return false;
    }
    answer.cookie = event.getSequenceNr();
    answer.result = event.getResult();
    answer.row = event.getVector();
    answer.updatedRecords = event.getSecondValue();
    return true;
}

// Made on the spot, with no event behind it; the code and its text come from the same constant and
// so agree.
CDmsResult SDmsClientTransactionBinding::requestError()
{
    return NDmsClientUtil::failureResult(DSI::RESULT_REQUEST_ERROR, DSI::toString(DSI::RESULT_REQUEST_ERROR));
}
} // namespace NDmsFacadeDSI
