#ifndef SQLSTORE_CLIENT_DMSCLIENTVIEWCORE_HPP
#define SQLSTORE_CLIENT_DMSCLIENTVIEWCORE_HPP

// A view: one windowed select of a data role, kept up to date. The window
// travels in the query and the service resolves it; the view only holds the
// last result, sends the select again when the window, the parameters or a
// watched table's state says so, and tells its select listeners.
//
// B is the facade build's binding: its types (Interface, Consumer, Proxy,
// ProxyHolder, Tracker, SelectListener, Facade, Event) and its hooks (proxy
// creation and requests, where a select result is read from, listener
// rules, traces and warnings).
#include <sqlstore_client/DmsFacadeTypes.hpp>

#include <interfaces/DSYSDmsSql.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsRecordset.hpp>
#include <sqlstore_values/DmsResult.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

#include <utility>

// A select result as the binding reads it from its event.
struct SDmsSelectAnswer
{
    SDmsSelectAnswer() : cookie(-1), failed(false), requestedInfo(-1), completeSize(0) {}
    int cookie;
    CDmsResult result;
    // A busy or error answer made by the client library: it has no rows.
    bool failed;
    CDmsRecordset recordset;
    tZyInt32 requestedInfo;
    tZyInt32 completeSize;
};

namespace NDmsClientUtil
{
// View state of a table state; false for state 2, which changes nothing.
inline bool viewStateOf(int tableState, tZyInt32& viewState)
{
    switch (tableState)
    {
    case 0:
    case 1:
    case 3:
    case 6:
        viewState = 2;
        return true;
    case 4:
        viewState = 1;
        return true;
    case 2:
        return false;
    default:
        viewState = 0;
        return true;
    }
}
} // namespace NDmsClientUtil

template <class B> class TDmsClientView : public B::Interface, public B::Consumer
{
public:
    typedef typename B::Interface Interface;
    typedef typename B::Proxy Proxy;
    typedef typename B::Tracker Tracker;
    typedef typename B::SelectListener SelectListener;
    typedef typename B::Facade Facade;
    typedef typename B::Event Event;
    typedef TZyRefCountPointer<Interface> ViewPointer;

    TDmsClientView(SelectListener* listener, Facade* facade, TZyRefCountPointer<Tracker> const& tracker,
                   CDmsQuery const& query, CZyString const& roleName, tDmsTypeMap const& types,
                   CDmsVarMap const& namedParams)
        : mProxy(), mListener(listener), mState(2), mDmsListener(), mTableImpl(tracker), mQuery(query),
          mTypeInfo(types), mRoleName(roleName), mRequestCountFlag(false), mIsDelayedSelect(true), mViewSize(0),
          mRecordset(CDmsRecordsetImpl::create(TZyRefCountPointer<IDmsSqlRecordsetImpl>(), -1, -1)),
          mSelectedPosition(-1), mRequestCookie(-1), mResultCookie(-1), mNamedParams(namedParams), mFacade(facade),
          mPendingRequests(0)
    {
        mProxy = B::createProxy(roleName, this);
        if (mProxy.isNull())
        {
            doAssert(__LINE__, "CDmsClientView", "1: Proxy is null");
        }
        mRequestCountFlag = mQuery.isNull() || (mQuery->getExecutionFlag() & Dms::EXEC_WITH_ROW_COUNT) != 0;
        if (listener != nullptr)
        {
            listener->setFacade(facade);
        }
        if (!mTableImpl.isNull())
        {
            mTableImpl->addViewListener(this);
        }
        B::trace("CDmsClientView::CDmsClientView 0x%p", static_cast<void*>(this));
        if (B::kSendsAtConstruction)
        {
            registerOrSelect();
        }
    }

    ~TDmsClientView() override
    {
        if (!mTableImpl.isNull())
        {
            mTableImpl->removeViewListener(this);
        }
        if (!mProxy.isNull())
        {
            mDmsListener.clear();
            B::clearAllNotifications(*mProxy, this);
            B::freeProxy(*mProxy, this);
            mProxy = nullptr;
        }
        mListener = nullptr;
        mFacade = nullptr;
        mPendingRequests = 0;
    }

    // Goes only when no select of it is outstanding and none is owed.
    void lastReferenceRemoved() override
    {
        if (mProxy.isNull() || (mPendingRequests == 0 && !mIsDelayedSelect && mRequestCookie != -1))
        {
            delete this;
        }
    }

    bool isUserChange() const override { return mRequestCookie == mResultCookie; }

    void stateChanged(DSYSDmsSql::SZyTableChange const& change, bool sendImmediately) override
    {
        if (mProxy.isNull() || mQuery->getNotifyTables().find(change.table) < 0)
        {
            return;
        }
        if (!NDmsClientUtil::viewStateOf(change.state, mState))
        {
            return;
        }
        B::trace("CDmsClientView::stateChanged 0x%p, table<%s>, state<%d>", static_cast<void*>(this),
                 change.table.getBuffer(), static_cast<int>(change.state));
        // A released view waiting for this change may go at its end.
        ViewPointer const guard(sendImmediately ? this : nullptr);
        if (mState == 1)
        {
            TZyVector<CZyString> const tables = mQuery->getNotifyTables();
            for (CZyString const& table : tables)
            {
                if (!mTableImpl.isNull() && mTableImpl->getTableState(this, table) != 4)
                {
                    return;
                }
            }
            refresh();
            return;
        }
        if (sendImmediately)
        {
            for (std::size_t i = 0; i < mDmsListener.size(); ++i)
            {
                if (SelectListener* const l = mDmsListener[i])
                {
                    l->onViewChanged(guard);
                }
            }
            if (mListener != nullptr)
            {
                mListener->onViewChanged(guard);
            }
        }
    }

    IDmsViewSchemaImpl* getViewSchema() override
    {
        CDmsRecordsetImpl const* const r = mRecordset.get();
        return r != nullptr ? r->getSchema().get() : nullptr;
    }
    tZyInt32 getState() const override { return mState; }
    tZyInt32 size() const override
    {
        CDmsRecordsetImpl const* const r = mRecordset.get();
        return r != nullptr ? r->size() : 0;
    }
    tZyInt32 getViewSize() const override { return mRequestCountFlag ? mViewSize : size(); }
    tZyInt32 getSelectedPosition() const override { return mSelectedPosition; }

    // Rows and columns count from 0; a negative one lies outside too.
    CDmsResult getRowValue(int row, int column, CDmsVarValue& value) const override
    {
        value = getRowValue(row, column);
        IDmsViewSchemaImpl const* const schema = const_cast<TDmsClientView*>(this)->getViewSchema();
        bool const inside = inWindow(row) && column >= 0 && schema != nullptr && column < schema->getColumnCount();
        return CDmsResult(inside ? 0 : static_cast<int>(Dms::NOT_FOUND), CZyString());
    }
    CDmsVarValue getRowValue(int row, int column) const override
    {
        CDmsVarRow const r = getRow(row);
        return column >= 0 && column < r->size() ? r->get(column) : CDmsVarValue();
    }
    CDmsResult getRow(int row, CDmsVarRow& rowOut) const override
    {
        rowOut = getRow(row);
        return CDmsResult(inWindow(row) ? 0 : static_cast<int>(Dms::NOT_FOUND), CZyString());
    }
    CDmsVarRow getRow(int row) const override
    {
        return inWindow(row) ? mRecordset->getRow(row) : CDmsVarRow(EMPTY_VAR_ROW);
    }
    CDmsRecordset getRecordset() const override { return mRecordset; }
    tZyUInt32 getPendingRequestsCount() const override { return mPendingRequests; }

    void setTableNotifications(TZyVector<CZyString> const& tables) override
    {
        TZyVector<CZyString> const current = mQuery->getNotifyTables();
        TZyVector<CZyString> added;
        for (CZyString const& table : tables)
        {
            if (current.find(table) < 0)
            {
                added.push_back(table);
            }
        }
        if (!added.empty() && !mTableImpl.isNull())
        {
            mTableImpl->setTableNotifications(added, this);
        }
        mQuery->setNotifyTables(tables);
    }

    void setViewParams(CDmsVarRow const& params) override { setViewParamsAndMoveViewWindow(params, 0, 0, -1); }

    void setViewParamsAndMoveViewWindow(CDmsVarRow const& params, int start, int size, int selectId) override
    {
        if (mProxy.isNull())
        {
            return;
        }
        B::trace("CDmsClientView::setViewParamsAndMoveViewWindow 0x%p, start<%d>, size<%d>, selectID<%d>",
                 static_cast<void*>(this), start, size, selectId);
        mQuery->setParameters(params);
        if (size != 0)
        {
            mQuery->setViewStartPosition(start);
            mQuery->setViewSize(size);
            mQuery->setViewSelectId(selectId);
        }
        askForCount();
        mRequestCookie = sendSelect();
    }

    tZyInt32 moveViewWindow(int start, int size, int selectId) override
    {
        B::trace("CDmsClientView::moveViewWindow 0x%p, start<%d>, size<%d>, selectID<%d>", static_cast<void*>(this),
                 start, size, selectId);
        mQuery->setViewSelectId(selectId);
        mQuery->setViewSize(size);
        mQuery->setViewStartPosition(start);
        if (mProxy.isNull())
        {
            return -1;
        }
        dropOutstanding();
        mRequestCookie = sendSelect();
        return mRequestCookie;
    }

    bool hasDmsListener(SelectListener* listener) override
    {
        return listener != nullptr && (listener == mListener || mDmsListener.find(listener) >= 0);
    }

    void addDmsListener(SelectListener* listener) override
    {
        if (listener == nullptr || mDmsListener.find(listener) >= 0 ||
            (B::kAddIgnoresCreationListener && listener == mListener))
        {
            return;
        }
        mDmsListener.push_back(listener);
        listener->setFacade(mFacade.get());
    }

    void removeDmsListener(SelectListener* listener) override
    {
        if (listener == nullptr)
        {
            return;
        }
        int const index = mDmsListener.find(listener);
        if (index >= 0)
        {
            mDmsListener.replace(index, nullptr);
        }
        if (mListener == listener && (B::kRemoveClearsBoth || index < 0))
        {
            mListener = nullptr;
        }
        if (!mTableImpl.isNull() && mTableImpl->getSubscribedViewsCount(listener) == 0)
        {
            listener->setFacade(nullptr);
        }
    }

    void processEvent(Event const& event) override
    {
        if (mProxy.isNull())
        {
            return;
        }
        SDmsSelectAnswer answer;
        if (!B::readSelect(*mProxy, static_cast<void const*>(this), event, answer))
        {
            return;
        }
        // The window it replaces is freed only after the listeners have heard
        // of the new one: freeing costs about half of what reading it did.
        CDmsRecordset previous;
        if (!answer.failed)
        {
            previous = std::move(mRecordset);
            mRecordset = std::move(answer.recordset);
            mViewSize = answer.completeSize;
            mSelectedPosition = answer.requestedInfo;
            if (answer.result.getCode() == 0)
            {
                mState = 1;
            }
        }
        mResultCookie = answer.cookie;
        B::trace("CDmsClientView::processEvent 0x%p, cookie<%d>, result<%d>", static_cast<void*>(this), answer.cookie,
                 answer.result.getCode());
        ViewPointer const guard(this);
        for (std::size_t i = 0; i < mDmsListener.size(); ++i)
        {
            if (SelectListener* const l = mDmsListener[i])
            {
                l->onSelectResult(answer.cookie, guard, answer.result);
            }
        }
        if (mListener != nullptr)
        {
            mListener->onSelectResult(answer.cookie, guard, answer.result);
        }
        if (mPendingRequests > 0)
        {
            --mPendingRequests;
        }
    }

    void componentConnected() override
    {
        if (mRequestCookie == -1)
        {
            registerOrSelect();
        }
    }

    void componentDisconnected() override
    {
        mRequestCookie = -1;
        mPendingRequests = 0;
    }

protected:
    bool inWindow(int row) const { return row >= 0 && row < size(); }

    // With notify tables the first select waits for the tracker; without,
    // it goes now.
    void registerOrSelect()
    {
        TZyVector<CZyString> const tables = mQuery->getNotifyTables();
        if (!tables.empty())
        {
            if (!mTableImpl.isNull())
            {
                mTableImpl->setTableNotifications(tables, this);
            }
            return;
        }
        mRequestCookie = sendSelect();
        if (mRequestCookie != -1)
        {
            mIsDelayedSelect = false;
        }
    }

    int sendSelect()
    {
        if (mProxy.isNull() || !B::isConnected(*mProxy))
        {
            return -1;
        }
        int const cookie =
            B::requestSelect(*mProxy, this, mQuery->getBuffer(), CDmsConverter::convertTypeMapToBuffer(mTypeInfo),
                             mNamedParams->getBuffer());
        // A select that did not go out is never answered.
        if (cookie != -1)
        {
            ++mPendingRequests;
        }
        return cookie;
    }

    // Answers the proxy drops will not be delivered: they count as done.
    void dropOutstanding()
    {
        tZyUInt32 const dropped = static_cast<tZyUInt32>(B::clearAllNotifications(*mProxy, this));
        mPendingRequests = dropped < mPendingRequests ? mPendingRequests - dropped : 0u;
    }

    void askForCount()
    {
        if (mRequestCountFlag)
        {
            mQuery->setExecutionFlag(mQuery->getExecutionFlag() | Dms::EXEC_WITH_ROW_COUNT);
        }
    }

    // Every watched table is in state 4. The delayed first select, and the
    // first one after a reconnection, become the view's own select.
    void refresh()
    {
        askForCount();
        dropOutstanding();
        int const cookie = sendSelect();
        if (mIsDelayedSelect)
        {
            mRequestCookie = cookie;
            if (cookie != -1)
            {
                mIsDelayedSelect = false;
            }
        }
        else if (mRequestCookie == -1)
        {
            mRequestCookie = cookie;
        }
    }

    typename B::ProxyHolder mProxy;
    SelectListener* mListener;
    tZyInt32 mState;
    TZyPtrVector<SelectListener> mDmsListener;
    TZyRefCountPointer<Tracker> mTableImpl;
    CDmsQuery mQuery;
    tDmsTypeMap mTypeInfo;
    CZyString mRoleName;
    bool mRequestCountFlag;
    bool mIsDelayedSelect;
    tZyInt32 mViewSize;
    CDmsRecordset mRecordset;
    tZyInt32 mSelectedPosition;
    tZyInt32 mRequestCookie;
    tZyInt32 mResultCookie;
    CDmsVarMap mNamedParams;
    TZyRefCountPointer<Facade> mFacade;
    tZyUInt32 mPendingRequests;
};

#endif
