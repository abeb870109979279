#ifndef SQLSTORE_ORVEXCLIENT_DMSCLIENTVIEWIMPL_HPP
#define SQLSTORE_ORVEXCLIENT_DMSCLIENTVIEWIMPL_HPP

// The component's handle on one windowed select of a data role (the facade's
// select makes it): the rows and schema of the current window, window moves,
// parameter changes and the select listeners. Used in the facade's thread.
#include <sqlstore_orvexclient/DmsListeners.hpp>
#include <sqlstore_orvexclient/DmsProxyConnectEntry.hpp>

#include <interfaces/DSYSDmsSql.hpp>

#include <corekit/ZyThreadSafeRefCounter.hpp>

#include <sqlstore_values/DmsRecordset.hpp>

class IDmsClientViewImpl : public CZyThreadSafeRefCounter, public CDmsProxyConnectEntry
{
public:
    ~IDmsClientViewImpl() override {}
    void lastReferenceRemoved() override = 0;

    virtual bool isUserChange() const = 0;
    virtual void stateChanged(DSYSDmsSql::SZyTableChange const& change, bool sendImmediately) = 0;
    virtual IDmsViewSchemaImpl* getViewSchema() = 0;
    virtual tZyInt32 getState() const = 0;
    virtual tZyInt32 size() const = 0;
    virtual tZyInt32 getViewSize() const = 0;
    virtual tZyInt32 getSelectedPosition() const = 0;
    virtual CDmsResult getRowValue(int row, int column, CDmsVarValue& value) const = 0;
    virtual CDmsVarValue getRowValue(int row, int column) const = 0;
    virtual CDmsResult getRow(int row, CDmsVarRow& rowOut) const = 0;
    virtual CDmsVarRow getRow(int row) const = 0;
    virtual CDmsRecordset getRecordset() const = 0;
    virtual tZyUInt32 getPendingRequestsCount() const = 0;
    virtual void setTableNotifications(TZyVector<CZyString> const& tables) = 0;
    virtual void setViewParams(CDmsVarRow const& params) = 0;
    virtual void setViewParamsAndMoveViewWindow(CDmsVarRow const& params, int start, int size, int selectId) = 0;
    virtual tZyInt32 moveViewWindow(int start, int size, int selectId) = 0;
    virtual bool hasDmsListener(IDmsSelectListener* listener) = 0;
    virtual void addDmsListener(IDmsSelectListener* listener) = 0;
    virtual void removeDmsListener(IDmsSelectListener* listener) = 0;
};

#endif
