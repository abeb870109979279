#ifndef SQLSTORE_CLIENT_DMSCLIENTTRANSACTIONCORE_HPP
#define SQLSTORE_CLIENT_DMSCLIENTTRANSACTIONCORE_HPP

// A client transaction: a first-in, first-out queue of begin, statements,
// commit and rollback, sent one at a time, each when the previous one is
// answered (statements without response do not wait). The service names
// the transaction by the id of the begin's answer; every later item sends it.
//
// B is the facade build's binding: its types (Interface, Consumer,
// ConnectionListener, Proxy, ProxyHolder, Facade, Listener, Event) and hooks
// (proxy creation and requests, where an answer is read from, the failure
// result of a lost service, traces and warnings).
#include <sqlstore_client/DmsClientUtil.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <sqlstore_values/DmsQuery.hpp>
#include <sqlstore_values/DmsResult.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

// An execute answer as the binding reads it from its event.
struct SDmsExecuteAnswer
{
    SDmsExecuteAnswer() : cookie(-1), updatedRecords(-1) {}
    int cookie;
    CDmsResult result;
    CDmsVarRow row;
    tZyInt32 updatedRecords;
};

template <class B> class TDmsClientTransaction : public B::Interface, public B::Consumer, public B::ConnectionListener
{
public:
    typedef typename B::Interface Interface;
    typedef typename B::Proxy Proxy;
    typedef typename B::Facade Facade;
    typedef typename B::Listener Listener;
    typedef typename B::Event Event;

    enum ERequestType
    {
        eBegin = 1,
        eExecute = 2,
        eCommit = 3,
        eRollback = 4,
        eExecuteNR = 5
    };

    struct SRequestItem
    {
        SRequestItem() : type(0) {}
        SRequestItem(CDmsQuery const& q, int t, CDmsVarMap const& p) : query(q), type(t), namedParams(p) {}
        CDmsQuery query;
        int type;
        CDmsVarMap namedParams;
    };

    TDmsClientTransaction(Facade const* facade, Listener* listener, CZyString const& roleName)
        : mFacade(facade), mCookie(-1), mListener(listener), mProxy(), mNumberOfUpdatedRecords(0), mRequests(10),
          mIsCommitted(false), mIsWaiting(false), mLastRequestType(0), mTransactionId(-1), mExecuteIndex(-1),
          mTransactionMode(Dms::TRANSACTION_NONE), mTables(), mDefaultNamedParams(EMPTY_VAR_MAP)
    {
        mProxy = B::createProxy(roleName, this);
        if (mProxy.isNull())
        {
            doAssert(__LINE__, "CDmsClientTransaction", "1: Proxy is null");
        }
        if (mListener != nullptr)
        {
            mListener->setTransaction(this);
        }
    }

    ~TDmsClientTransaction() override
    {
        if (!mProxy.isNull())
        {
            B::clearAllNotifications(*mProxy, this);
            B::freeProxy(*mProxy, this);
            mProxy = nullptr;
        }
        // A listener given to a later transaction stays with that one.
        if (mListener != nullptr && mListener->getTransaction() == this)
        {
            mListener->setTransaction(nullptr);
        }
        mListener = nullptr;
    }

    void lastReferenceRemoved() override { delete this; }

    void executeQuery(CDmsQuery const& query, CDmsVarMap const& namedParams) override
    {
        if (mIsCommitted)
        {
            if (mListener != nullptr)
            {
                TZyRefCountPointer<Interface> const guard(this);
                mListener->onTransactionResult(guard,
                                               CDmsResult(static_cast<int>(Dms::TRANSACTION_NOT_OPEN), CZyString()),
                                               CDmsVarRow(EMPTY_VAR_ROW), eExecute);
            }
            return;
        }
        queue(SRequestItem(query, eExecute, NDmsClientUtil::mergeMaps(mDefaultNamedParams, namedParams)));
    }
    void executeQuery(CZyString const& command, CDmsVarMap const& namedParams) override
    {
        executeQuery(build(command), namedParams);
    }
    void executeQuery(CZyString const& command, CDmsVarRow const& params, Dms::ExecutionFlags flags,
                      CZyString const& alternativeCommand, CDmsVarMap const& namedParams) override
    {
        executeQuery(build(command, params, flags, alternativeCommand), namedParams);
    }
    void executeQuery(CZyString const& command, CDmsVarTable const& params, Dms::ExecutionFlags flags,
                      CZyString const& alternativeCommand, CDmsVarMap const& namedParams) override
    {
        executeQuery(build(command, params, flags, alternativeCommand), namedParams);
    }

    void executeQueryNR(CDmsQuery const& query, CDmsVarMap const& namedParams) override
    {
        queue(SRequestItem(query, eExecuteNR, NDmsClientUtil::mergeMaps(mDefaultNamedParams, namedParams)));
    }
    void executeQueryNR(CZyString const& command, CDmsVarMap const& namedParams) override
    {
        executeQueryNR(build(command), namedParams);
    }
    void executeQueryNR(CZyString const& command, CDmsVarRow const& params, Dms::ExecutionFlags flags,
                        CZyString const& alternativeCommand, CDmsVarMap const& namedParams) override
    {
        executeQueryNR(build(command, params, flags, alternativeCommand), namedParams);
    }
    void executeQueryNR(CZyString const& command, CDmsVarTable const& params, Dms::ExecutionFlags flags,
                        CZyString const& alternativeCommand, CDmsVarMap const& namedParams) override
    {
        executeQueryNR(build(command, params, flags, alternativeCommand), namedParams);
    }

    CDmsQuery getLastQuery() const override
    {
        for (int i = static_cast<int>(mRequests.size()) - 1; i >= 0; --i)
        {
            if (mRequests[static_cast<std::size_t>(i)].type == eExecute)
            {
                return mRequests[static_cast<std::size_t>(i)].query;
            }
        }
        return CDmsQuery();
    }

    bool begin(Dms::TransactionMode mode, TZyVector<CZyString> const& tables) override
    {
        if (!mRequests.empty())
        {
            return false;
        }
        mTransactionMode = mode;
        mIsCommitted = false;
        mTables = tables;
        queue(SRequestItem(CDmsQuery(), eBegin, CDmsVarMap()));
        return true;
    }

    void commit() override { queue(SRequestItem(CDmsQuery(), eCommit, CDmsVarMap())); }

    void rollback() override
    {
        mRequests.clear();
        queue(SRequestItem(CDmsQuery(), eRollback, CDmsVarMap()));
    }

    tZyInt32 queryNRResult() override
    {
        if (mProxy.isNull() || !B::isConnected(*mProxy))
        {
            B::trace("CDmsClientTransaction::queryNRResult proxy not connected");
            return 0;
        }
        mCookie = B::requestExecuteTransactionNRResult(*mProxy, this, mTransactionId);
        return mCookie;
    }

    tZyInt32 getNumberOfUpdatedRecords() const override { return mNumberOfUpdatedRecords; }
    bool isCommitted() const override { return mIsCommitted; }
    tZyInt32 getExecuteIndex() const override { return mExecuteIndex; }
    Dms::TransactionMode getTransactionMode() const override { return mTransactionMode; }
    void setDefaultNamedParams(CDmsVarMap const& params) override { mDefaultNamedParams = params; }
    CDmsVarMap getDefaultNamedParams() const override { return mDefaultNamedParams; }

    void removeTransactionListener(Listener* listener) override
    {
        if (listener != nullptr && mListener == listener)
        {
            mListener = nullptr;
        }
        else
        {
            B::warning("CDmsClientTransaction::removeTransactionListener 0x%p, wrong listener<0x%p>",
                       static_cast<void*>(this), static_cast<void*>(listener));
        }
    }

    void processEvent(Event const& event) override
    {
        if (mProxy.isNull())
        {
            doAssert(__LINE__, "CDmsClientTransaction", "1: Proxy is null");
            return;
        }
        SDmsExecuteAnswer answer;
        if (!B::readExecute(*mProxy, static_cast<void const*>(this), event, answer))
        {
            return;
        }
        if (answer.cookie != mCookie)
        {
            B::warning("CDmsClientTransaction::processEvent 0x%p, Wrong notification event", static_cast<void*>(this));
            return;
        }
        mIsWaiting = false;
        if (answer.updatedRecords >= 0)
        {
            mNumberOfUpdatedRecords += answer.updatedRecords;
        }
        // The listener hears the type of the item answered, not of the next.
        int const answered = mLastRequestType;
        bool const ok = answer.result.getCode() == 0;
        if (answered == eBegin && ok)
        {
            mTransactionId = answer.row->size() > 0 ? answer.row->get(0).getInt32() : 0;
        }
        mIsCommitted = answered == eCommit || answered == eRollback;
        if (mIsCommitted)
        {
            mTransactionId = -1;
        }
        B::trace("CDmsClientTransaction::processEvent 0x%p, transactionResult, numberOfUpdatedRecords<%d>, "
                 "requestType<%d>, CDmsResult<%d>",
                 static_cast<void*>(this), answer.updatedRecords, answered, answer.result.getCode());
        TZyRefCountPointer<Interface> const guard(this);
        // After an error only a rollback the application queued meanwhile goes.
        if (ok || (!mRequests.empty() && mRequests[0].type == eRollback))
        {
            sendFront();
        }
        if (mListener != nullptr)
        {
            mListener->onTransactionResult(guard, answer.result, answer.row, answered);
        }
    }

    // Whatever was queued before the connection goes out through the one
    // sending path, the front item first, waiting for its answer.
    void componentConnected() override { sendFront(); }

    // The service's side of the transaction ended with the service: an item
    // in flight is told once as failed and the transaction counts as ended.
    void componentDisconnected() override
    {
        if (!mIsWaiting && mTransactionId == -1)
        {
            return;
        }
        if (!mProxy.isNull())
        {
            B::clearAllNotifications(*mProxy, this);
        }
        int const answered = mLastRequestType;
        mRequests.clear();
        mIsWaiting = false;
        mIsCommitted = true;
        mTransactionId = -1;
        mCookie = -1;
        mExecuteIndex = -1;
        if (mListener != nullptr)
        {
            TZyRefCountPointer<Interface> const guard(this);
            mListener->onTransactionResult(guard, B::requestError(), CDmsVarRow(EMPTY_VAR_ROW), answered);
        }
    }

protected:
    static CDmsQuery build(CZyString const& command)
    {
        return CDmsQuery(CDmsQueryImpl::create(command, EMPTY_VAR_ROW.object(), 0));
    }
    static CDmsQuery build(CZyString const& command, CDmsVarRow const& params, Dms::ExecutionFlags flags,
                           CZyString const& alternativeCommand)
    {
        CDmsQuery query = build(command);
        query->setAlternativeCommand(alternativeCommand);
        query->addRowParameters(params);
        query->setExecutionFlag(flags);
        return query;
    }
    static CDmsQuery build(CZyString const& command, CDmsVarTable const& params, Dms::ExecutionFlags flags,
                           CZyString const& alternativeCommand)
    {
        CDmsQuery query = build(command);
        query->setAlternativeCommand(alternativeCommand);
        query->setParameters(params);
        query->setExecutionFlag(flags);
        return query;
    }

    void queue(SRequestItem const& item)
    {
        mRequests.push_back(item);
        sendFront();
    }

    // One item at most; only when nothing awaits its answer.
    void sendFront()
    {
        if (mProxy.isNull() || !B::isConnected(*mProxy) || mRequests.empty() || mIsWaiting)
        {
            return;
        }
        SRequestItem const item = mRequests[0];
        CDmsVarMap params = item.namedParams;
        NDmsClientUtil::priorityMerge(mFacade != nullptr ? mFacade->getDefaultNamedParams() : CDmsVarMap(EMPTY_VAR_MAP),
                                      mDefaultNamedParams, params);
        mLastRequestType = item.type;
        switch (item.type)
        {
        case eBegin:
            mExecuteIndex = -1;
            mCookie = B::requestBeginTransaction(*mProxy, this, NDmsClientUtil::convertEnum(mTransactionMode), mTables);
            break;
        case eExecute:
            ++mExecuteIndex;
            mCookie = B::requestExecuteTransaction(*mProxy, this, mTransactionId, item.query->getBuffer(),
                                                   params->getBuffer());
            break;
        case eCommit:
            mExecuteIndex = -1;
            mCookie = B::requestCommitTransaction(*mProxy, this, mTransactionId);
            break;
        case eRollback:
            mExecuteIndex = -1;
            mCookie = B::requestRollbackTransaction(*mProxy, this, mTransactionId);
            break;
        case eExecuteNR:
            ++mExecuteIndex;
            mCookie =
                B::requestExecuteTransactionNR(*mProxy, mTransactionId, item.query->getBuffer(), params->getBuffer());
            break;
        default:
            doAssert(__LINE__, "CDmsClientTransaction", "2: Unknown request type");
            mRequests.erase(0);
            return;
        }
        B::trace("CDmsClientTransaction::sendFront 0x%p, requestType<%d>, cookie<%d>", static_cast<void*>(this),
                 item.type, mCookie);
        mIsWaiting = item.type != eExecuteNR;
        mRequests.erase(0);
    }

    Facade const* mFacade;
    tZyInt32 mCookie;
    Listener* mListener;
    typename B::ProxyHolder mProxy;
    tZyInt32 mNumberOfUpdatedRecords;
    TZyVector<SRequestItem> mRequests;
    bool mIsCommitted;
    bool mIsWaiting;
    tZyInt32 mLastRequestType;
    tZyInt32 mTransactionId;
    tZyInt32 mExecuteIndex;
    Dms::TransactionMode mTransactionMode;
    TZyVector<CZyString> mTables;
    CDmsVarMap mDefaultNamedParams;
};

#endif
