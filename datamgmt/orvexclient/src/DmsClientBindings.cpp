/*
 * Connects the shared view, transaction and table-state algorithms to the framework's SQL proxy.
 * Request functions forward to the proxy and return its request number, or 0 where the proxy gives
 * none. Read functions check that a notification event is of the expected kind, then combine its
 * sequence and result with the values the proxy holds, and fill a plain answer for the algorithm.
 * Nothing is stored here: proxy, consumer and answer come in as arguments.
 */
#include <sqlstore_orvexclient/DmsClientBindings.hpp>

#include "DmsOrvexAnswers.hpp"

#include <sqlstore_client/DmsClientTransactionCore.hpp>
#include <sqlstore_client/DmsLog.hpp>
#include <sqlstore_client/DmsClientViewCore.hpp>

#include <sqlstore_values/DmsRecordset.hpp>

namespace NDmsOrvexLog
{
CZyTraceScope const& debugScope()
{
    // Built on the first call, so code that logs while other static objects are still being made
    // finds a ready scope.
    static CZyTraceScope const scope(gsTraceServerScopeDef_imp_sys_data_pf_dms_log_debug);
    return scope;
}

CZyTraceScope const& majorScope()
{
    static CZyTraceScope const scope(gsTraceServerScopeDef_imp_sys_data_pf_dms_log_major);
    return scope;
}
} // namespace NDmsOrvexLog

namespace
{
CDmsResult toResult(DSYSDmsTypes::SDmsResult const& r)
{
    return CDmsResult(r.code, r.message);
}

// The response id a notification of the SQL proxy stands for.
tZyUInt32 answered(CDSYSDmsSqlNotification const& n)
{
    // Result and id go in together, so the readers below compare the response id meant by the
    // notification and not the raw mUpdateId.
    return NDmsOrvexAnswers::answeredId(DSYSDmsSql::createInterfaceData(), n.mUpdateId, n.mResult);
}
} // namespace

CDSYSDmsSqlProxy* SDmsOrvexSqlHooks::createProxy(CZyString const& role, IZyProxyConnectListener* listener)
{
    return CDSYSDmsSqlProxy::createProxy(role.getBuffer(), *listener);
}

bool SDmsOrvexSqlHooks::isConnected(Proxy const& proxy)
{
    return proxy.isConnected();
}

int SDmsOrvexSqlHooks::clearAllNotifications(Proxy& proxy, Consumer* consumer)
{
    // Counts the consumer's entries with a sequence above 0 before the clear, because the clear
    // removes them: entries with sequences 0, 7 and 9 give 2.
    int waiting = 0;
    for (CZyProxyBase::Listener const& l : proxy.getListeners())
    {
        // The whole && expression is the condition of ?:, so an entry adds 1 or nothing.
        waiting += l.mConsumer == static_cast<void*>(consumer) && l.mSequence > 0 ? 1 : 0;
    }
    proxy.clearAllNotifications(*consumer);
    return waiting;
}

void SDmsOrvexSqlHooks::freeProxy(Proxy& proxy, IZyProxyConnectListener* listener)
{
    proxy.freeProxy(*listener);
}

int SDmsOrvexViewBinding::requestSelect(Proxy& proxy, Consumer* consumer, CZyBuffer const& query,
                                        CZyBuffer const& types, CZyBuffer const& namedParams)
{
    return proxy.requestSelect(*consumer, query, types, namedParams);
}

bool SDmsOrvexViewBinding::readSelect(Proxy const& proxy, void const* view, Event const& event,
                                      SDmsSelectAnswer& answer)
{
    CDSYSDmsSqlNotification const& n = event.mNotification;
    if (answered(n) != DSYSDmsSql::UPD_ID_responseSelect)
    {
        warning("CDmsClientView::processEvent 0x%p, Unexpected notification id <0x%x>", view, n.mUpdateId);
        return false;
    }
    // Set ahead of the result test, so a failed answer can also be matched to its request.
    answer.cookie = n.mSequence;
    if (n.mResult != ZyServices::RESULT_OK)
    {
        // No response behind it: the listeners hear the failure, and the
        // select counts as answered.
        warning("CDmsClientView::processEvent 0x%p, Unexpected result type <%s>", view,
                ZyServices::toString(n.mResult));
        answer.failed = true;
        answer.result = NDmsOrvexAnswers::failure(n.mResult);
        return true;
    }
    // The answer's values sit in the proxy and not in the event, so they are read while this event
    // is being handled.
    answer.result = toResult(proxy.getResult());
    answer.recordset = CDmsRecordset(CDmsRecordsetImpl::create(proxy.getValue()));
    answer.requestedInfo = proxy.getRequestedInfo();
    answer.completeSize = proxy.getCompleteSize();
    return true;
}

void SDmsOrvexTableBinding::setNotification(Proxy& proxy, Consumer* consumer, unsigned updateId)
{
    proxy.setNotification(static_cast<DSYSDmsSql::UpdateIdEnum>(updateId), *consumer);
}

int SDmsOrvexTableBinding::requestGetTableState(Proxy& proxy, Consumer*, CZyBuffer const& tables)
{
    // The proxy takes no consumer for this call and hands back no number, hence the 0.
    proxy.requestGetTableState(tables);
    return 0;
}

bool SDmsOrvexTableBinding::readTableChange(Proxy const& proxy, void const* tracker, Event const& event,
                                            DSYSDmsSql::SZyTableChange& change)
{
    CDSYSDmsSqlNotification const& n = event.mNotification;
    // Compares the raw id: a table change is a notification in its own right and answers no
    // request.
    if (n.mUpdateId != DSYSDmsSql::UPD_ID_tableChange)
    {
        warning("CDmsClientTableImpl::processEvent 0x%p, Unexpected notificaton id <0x%x>", tracker, n.mUpdateId);
        return false;
    }
    change = proxy.getTableChange();
    return true;
}

int SDmsOrvexTransactionBinding::requestBeginTransaction(Proxy& proxy, Consumer* consumer,
                                                         DSYSDmsSql::eTransactionMode mode,
                                                         TZyVector<CZyString> const& tables)
{
    return proxy.requestBeginTransaction(*consumer, mode, tables);
}

int SDmsOrvexTransactionBinding::requestExecuteTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id,
                                                           CZyBuffer const& query, CZyBuffer const& namedParams)
{
    return proxy.requestExecuteTransaction(*consumer, id, query, namedParams);
}

int SDmsOrvexTransactionBinding::requestExecuteTransactionNR(Proxy& proxy, tZyInt32 id, CZyBuffer const& query,
                                                             CZyBuffer const& namedParams)
{
    // Sent without a consumer and without a number to match an answer by, so the caller gets 0.
    proxy.requestExecuteTransactionNR(id, query, namedParams);
    return 0;
}

int SDmsOrvexTransactionBinding::requestCommitTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id)
{
    return proxy.requestCommitTransaction(*consumer, id);
}

int SDmsOrvexTransactionBinding::requestRollbackTransaction(Proxy& proxy, Consumer* consumer, tZyInt32 id)
{
    return proxy.requestRollbackTransaction(*consumer, id);
}

int SDmsOrvexTransactionBinding::requestExecuteTransactionNRResult(Proxy& proxy, Consumer* consumer, tZyInt32 id)
{
    return proxy.requestExecuteTransactionNRResult(*consumer, id);
}

bool SDmsOrvexTransactionBinding::readExecute(Proxy const& proxy, void const* transaction, Event const& event,
                                              SDmsExecuteAnswer& answer)
{
    CDSYSDmsSqlNotification const& n = event.mNotification;
    if (answered(n) != DSYSDmsSql::UPD_ID_responseExecute)
    {
        warning("CDmsClientTransaction::processEvent 0x%p, Unexpected notification id <0x%x>", transaction,
                n.mUpdateId);
        return false;
    }
    answer.cookie = n.mSequence;
    if (n.mResult != ZyServices::RESULT_OK)
    {
        // An error answer to the item: the transaction does not wait for
        // another.
        warning("CDmsClientTransaction::processEvent 0x%p, Unexpected result type <%s>", transaction,
                ZyServices::toString(n.mResult));
        // The proxy's values are left unread on this path, and the row is set to the empty one so
        // that the caller finds a usable object; updatedRecords keeps its value.
        answer.result = NDmsOrvexAnswers::failure(n.mResult);
        answer.row = CDmsVarRow(EMPTY_VAR_ROW);
        return true;
    }
    answer.result = toResult(proxy.getResult());
    // A vector of size 0 is not parsed; it becomes the shared empty row.
    answer.row = proxy.getVector().getSize() != 0 ? CDmsVarRow(CDmsVarRowImpl::create(proxy.getVector()))
                                                  : CDmsVarRow(EMPTY_VAR_ROW);
    answer.updatedRecords = proxy.getNumberOfUpdatedRecords();
    return true;
}

CDmsResult SDmsOrvexTransactionBinding::requestError()
{
    // Goes through the same conversion as a failed answer, so both reach the caller as the same
    // kind of CDmsResult.
    return NDmsOrvexAnswers::failure(ZyServices::RESULT_REQUEST_ERROR);
}
