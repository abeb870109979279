#ifndef SQLSTORE_CLIENT_DMSCLIENTFACADECORE_HPP
#define SQLSTORE_CLIENT_DMSCLIENTFACADECORE_HPP

// What a facade keeps and does whatever its proxies are: the routes of its
// requests, its connection and life-cycle listeners, the queue of requests
// made while a proxy is away, and how listeners are told. A facade build
// derives its facade from it and adds the binding: proxies and their calls,
// values read from them, when the service counts as connected, thread check
// and traces.
//
// B is the build's binding: Facade (the build's facade interface, whose
// build-independent calls the core implements), Self (the facade class,
// derived from this core), the listener types of the pending actions plus
// ConnectionListener and SelectListener, View (the view interface),
// subscribe(proxy, facade, id), which asks a proxy for an attribute, and
// checkThread(facade), run first by calls from outside.
#include <sqlstore_client/DmsClientUtil.hpp>
#include <sqlstore_client/DmsFacadeAction.hpp>
#include <sqlstore_client/DmsFacadeRoutes.hpp>
#include <sqlstore_client/DmsListener.hpp>

#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyString.hpp>

#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsVarTable.hpp>

template <class B> class TDmsClientFacadeCore : public B::Facade
{
public:
    int execute(typename B::ExecuteListener* listener, CZyString const& command, CDmsVarRow const& params,
                Dms::TransactionMode mode, Dms::ExecutionFlags flags, CZyString const& alternativeCommand,
                TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) override
    {
        return executeCommand(listener, command, &params, nullptr, mode, flags, alternativeCommand, notifyTables,
                              namedParams);
    }

    int execute(typename B::ExecuteListener* listener, CZyString const& command, CDmsVarTable const& params,
                Dms::TransactionMode mode, Dms::ExecutionFlags flags, CZyString const& alternativeCommand,
                TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) override
    {
        return executeCommand(listener, command, nullptr, &params, mode, flags, alternativeCommand, notifyTables,
                              namedParams);
    }

    int execute(typename B::ExecuteListener* listener, CZyString const& command, Dms::TransactionMode mode,
                TZyVector<CZyString> const& notifyTables, CDmsVarMap const& namedParams) override
    {
        return self()->execute(listener, commandQuery(command), mode, notifyTables, namedParams);
    }

    // The command form: a query made of the command, the window, the flags,
    // the parameter row and the notify tables.
    TZyRefCountPointer<typename B::View> select(typename B::SelectListener* listener, CZyString const& command,
                                                int viewStartPosition, int viewSize,
                                                TZyVector<CZyString> const& notifyTables, Dms::ExecutionFlags flags,
                                                CDmsVarRow const& params, int viewSelectId,
                                                CDmsVarMap const& namedParams) override
    {
        B::checkThread(*self());
        return self()->select(listener,
                              NDmsClientUtil::selectQuery(commandQuery(command), viewStartPosition, viewSize,
                                                          notifyTables, flags, params, viewSelectId),
                              EMPTY_TYPES, namedParams);
    }

    void addConnectionListener(typename B::ConnectionListener* listener) override
    {
        self()->addPendingConnectionListener(listener);
    }

    void setQueueMaxSize(unsigned maximum) override
    {
        B::checkThread(*self());
        mQueueMaximum = maximum;
    }

    void getCurrentOperatingState(typename B::OnOffListener*) override
    {
        // The operating state reaches life-cycle listeners through their
        // subscription.
        B::checkThread(*self());
    }

    void setDefaultNamedParams(CDmsVarMap const& params) override
    {
        B::checkThread(*self());
        mDefaultNamedParams = params;
    }

    CDmsVarMap getDefaultNamedParams() const override { return mDefaultNamedParams; }

protected:
    typedef typename B::Self Self;
    typedef typename B::ExecuteListener tExecuteListener;
    typedef typename B::UserProcListener tUserProcListener;
    typedef typename B::AdministrationListener tAdministrationListener;
    typedef typename B::OnOffListener tOnOffListener;
    typedef typename B::ConnectionListener tConnectionListener;

    // Connection entries and life-cycle subscriptions: request id, cookie -1.
    static tZyInt32 const kConnectionEntry = -1;
    // The execution flags of a query made from a bare command.
    static int const kCommandExecutionFlags = 4016;

    TDmsClientFacadeCore(CZyString const& role, tZyInt32 operatingStateId)
        : mRoleName(role), mExecuteRoutes(10), mUserProcRoutes(10), mConnectionListeners(10),
          mPendingConnectionListeners(10), mAdministrationRoutes(10), mOnOffRoutes(10), mPendingOnOffListeners(10),
          mPendingActions(), mPendingActionCount(0), mQueueMaximum(0xDEADu), mDefaultNamedParams(EMPTY_VAR_MAP),
          mOperatingStateId(operatingStateId)
    {
    }

    ~TDmsClientFacadeCore()
    {
        // Actions still queued are discarded unrun.
        for (IDmsFacadeAction* action : mPendingActions)
        {
            delete action;
        }
        mPendingActions.clear();
    }

    TDmsClientFacadeCore(TDmsClientFacadeCore const&) = delete;
    TDmsClientFacadeCore& operator=(TDmsClientFacadeCore const&) = delete;

    Self* self() { return static_cast<Self*>(this); }
    Self const* self() const { return static_cast<Self const*>(this); }

    // Sent when connected, else queued (made by makeAction) and 0, else -1
    // with the queue full; queued tells whether it went into the queue.
    template <class Send, class Make>
    int sendOrQueue(bool connected, Send send, Make makeAction, bool* queued = nullptr)
    {
        if (queued != nullptr)
        {
            *queued = false;
        }
        if (connected)
        {
            return send();
        }
        if (mPendingActionCount >= mQueueMaximum)
        {
            return -1;
        }
        mPendingActions.insert(mPendingActions.end(), makeAction());
        ++mPendingActionCount;
        if (queued != nullptr)
        {
            *queued = true;
        }
        return 0;
    }

    template <class L> void bind(L* listener)
    {
        if (listener != nullptr)
        {
            listener->setFacade(self());
        }
    }

    // The route of a sent request's answer; a request the proxy refused (-1)
    // has none. The cookie is passed on.
    template <class L> int route(TDmsListenerVector<L>& routes, tZyUInt32 responseId, int cookie, L* listener)
    {
        if (cookie != -1)
        {
            NDmsClientUtil::insertInSVector(routes,
                                            TDmsListener<L>(static_cast<tZyInt32>(responseId), cookie, listener));
            bind(listener);
        }
        return cookie;
    }

    // An attribute read waiting for its value (cookie 0).
    template <class L> void routeRead(TDmsListenerVector<L>& routes, tZyUInt32 updateId, L* listener)
    {
        NDmsClientUtil::insertInSVector(routes, TDmsListener<L>(static_cast<tZyInt32>(updateId), 0, listener));
        bind(listener);
    }

    // An attribute read: routed, then asked of the proxy; its value answers
    // every reader.
    template <class P, class L, class I> void readAttribute(P& proxy, TDmsListenerVector<L>& routes, I id, L* listener)
    {
        routeRead(routes, static_cast<tZyUInt32>(id), listener);
        B::subscribe(proxy, *self(), id);
    }

    // After a connect: a read still waiting is asked for again, the
    // disconnect having cancelled it, so that it is answered.
    template <class P, class L, class I> void renewRead(P& proxy, TDmsListenerVector<L> const& routes, I id)
    {
        if (NDmsClientUtil::hasRead(routes, static_cast<tZyInt32>(id)))
        {
            B::subscribe(proxy, *self(), id);
        }
    }

    void runPendingActions()
    {
        // Taken off first: an action that queues again (its proxy went away
        // meanwhile) goes into a fresh queue.
        tDmsActionList actions;
        for (IDmsFacadeAction* action : mPendingActions)
        {
            actions.insert(actions.end(), action);
        }
        mPendingActions.clear();
        mPendingActionCount = 0;
        for (IDmsFacadeAction* action : actions)
        {
            action->execute();
            delete action;
        }
        actions.clear();
    }

    // The command and one-query forms of execute, all sent as a query vector.
    static CDmsQueryVector queryVector(CDmsQuery const& query)
    {
        CDmsQueryVector queries(CDmsQueryVectorImpl::create(1));
        queries->push_back(query);
        return queries;
    }

    static CDmsQuery commandQuery(CZyString const& command)
    {
        return CDmsQuery(CDmsQueryImpl::create(command, EMPTY_VAR_ROW.object(), kCommandExecutionFlags));
    }

    int executeCommand(tExecuteListener* listener, CZyString const& command, CDmsVarRow const* row,
                       CDmsVarTable const* table, Dms::TransactionMode mode, Dms::ExecutionFlags flags,
                       CZyString const& alternativeCommand, TZyVector<CZyString> const& notifyTables,
                       CDmsVarMap const& namedParams)
    {
        return self()->execute(listener, NDmsClientUtil::commandQuery(command, alternativeCommand, row, table, flags),
                               mode, notifyTables, namedParams);
    }

    // The connection and the stored operating state told to the pending
    // listeners; false when not connected.
    bool startupSimulation(bool connected)
    {
        if (!connected)
        {
            return false;
        }
        TZyRefCountPointer<Self> const guard(self());
        self()->simulateConnection();
        self()->simulateOperatingState(CZyString());
        return true;
    }

    // Whether the listener was added (it is not null).
    bool addPendingConnection(tConnectionListener* listener)
    {
        return addPending(mPendingConnectionListeners, kConnectionEntry, listener);
    }

    bool addPendingOnOff(tOnOffListener* listener)
    {
        return addPending(mPendingOnOffListeners, mOperatingStateId, listener);
    }

    template <class L> bool addPending(TDmsListenerVector<L>& pending, tZyInt32 id, L* listener)
    {
        if (listener == nullptr)
        {
            return false;
        }
        NDmsClientUtil::insertInSVector(pending, TDmsListener<L>(id, -1, listener));
        bind(listener);
        return true;
    }

    void removeConnection(tConnectionListener* listener)
    {
        if (listener == nullptr)
        {
            return;
        }
        TZyRefCountPointer<Self> const guard(self());
        NDmsClientUtil::invalidateInSVector(mConnectionListeners, listener);
        NDmsClientUtil::invalidateInSVector(mPendingConnectionListeners, listener);
        listener->setFacade(nullptr);
    }

    // A listener's routes marked removed and its queued actions without it.
    template <class L> void removeRouted(TDmsListenerVector<L>& routes, L* listener)
    {
        if (listener == nullptr)
        {
            return;
        }
        TZyRefCountPointer<Self> const guard(self());
        NDmsClientUtil::invalidateInSVector(routes, listener);
        NDmsClientUtil::removeFromPendingList(mPendingActions, listener);
        listener->setFacade(nullptr);
    }

    void removeOnOff(tOnOffListener* listener)
    {
        if (listener == nullptr)
        {
            return;
        }
        TZyRefCountPointer<Self> const guard(self());
        NDmsClientUtil::invalidateInSVector(mPendingOnOffListeners, listener);
        removeRouted(mOnOffRoutes, listener);
    }

    // The connection listener goes; forced, every listener and route goes.
    void release(tConnectionListener* listener, bool forceFree)
    {
        TZyRefCountPointer<Self> const guard(self());
        mDefaultNamedParams = EMPTY_VAR_MAP.object();
        self()->removeConnectionListener(listener);
        if (forceFree)
        {
            NDmsClientUtil::fillSVector(mOnOffRoutes, NDmsClientUtil::deadEntry<tOnOffListener>());
            NDmsClientUtil::fillSVector(mPendingOnOffListeners, NDmsClientUtil::deadEntry<tOnOffListener>());
            NDmsClientUtil::fillSVector(mConnectionListeners, NDmsClientUtil::deadEntry<tConnectionListener>());
            NDmsClientUtil::fillSVector(mPendingConnectionListeners, NDmsClientUtil::deadEntry<tConnectionListener>());
            NDmsClientUtil::fillSVector(mExecuteRoutes, NDmsClientUtil::deadEntry<tExecuteListener>());
            NDmsClientUtil::fillSVector(mUserProcRoutes, NDmsClientUtil::deadEntry<tUserProcListener>());
            NDmsClientUtil::fillSVector(mAdministrationRoutes, NDmsClientUtil::deadEntry<tAdministrationListener>());
        }
    }

    // The registered connection listeners told (the stop rule holds).
    void tellConnection(bool connected)
    {
        NDmsClientUtil::notifyInSVector(
            mConnectionListeners, *self(), [](TDmsListener<tConnectionListener> const&) { return true; },
            [connected](tConnectionListener* l)
            {
                if (connected)
                {
                    l->componentConnected();
                }
                else
                {
                    l->componentDisconnected();
                }
            });
        NDmsClientUtil::purge(mConnectionListeners);
    }

    // The pending connection listeners told, then registered.
    void tellPendingConnection(bool connected)
    {
        for (std::size_t i = 0; i < mPendingConnectionListeners.size() && self()->getReferenceCount() > 1u; ++i)
        {
            TDmsListener<tConnectionListener> const e = mPendingConnectionListeners[i];
            if (e.mListener != nullptr)
            {
                if (connected)
                {
                    e.mListener->componentConnected();
                }
                else
                {
                    e.mListener->componentDisconnected();
                }
                NDmsClientUtil::insertInSVector(mConnectionListeners, e);
            }
        }
        NDmsClientUtil::purge(mConnectionListeners);
        mPendingConnectionListeners.clear();
    }

    // The pending life-cycle listeners hear the state, then are registered.
    void tellPendingOperatingState(CZyString const& state)
    {
        for (std::size_t i = 0; i < mPendingOnOffListeners.size() && self()->getReferenceCount() >= 2u; ++i)
        {
            TDmsListener<tOnOffListener> const e = mPendingOnOffListeners[i];
            if (e.mListener != nullptr)
            {
                e.mListener->onOperatingState(state);
                NDmsClientUtil::insertInSVector(mOnOffRoutes, e);
            }
        }
        mPendingOnOffListeners.clear();
        NDmsClientUtil::purge(mOnOffRoutes);
    }

    // A new operating state: the registered life-cycle listeners, then the
    // pending ones.
    void tellOperatingState(CZyString const& state)
    {
        tZyInt32 const id = mOperatingStateId;
        NDmsClientUtil::notifyInSVector(
            mOnOffRoutes, *self(),
            [id](TDmsListener<tOnOffListener> const& e) { return e.mRequestId == id && e.mCookie == -1; },
            [&state](tOnOffListener* l) { l->onOperatingState(state); });
        self()->simulateOperatingState(state);
    }

    CZyString mRoleName;
    TDmsListenerVector<tExecuteListener> mExecuteRoutes;
    TDmsListenerVector<tUserProcListener> mUserProcRoutes;
    TDmsListenerVector<tConnectionListener> mConnectionListeners;
    TDmsListenerVector<tConnectionListener> mPendingConnectionListeners;
    TDmsListenerVector<tAdministrationListener> mAdministrationRoutes;
    TDmsListenerVector<tOnOffListener> mOnOffRoutes;
    TDmsListenerVector<tOnOffListener> mPendingOnOffListeners;
    tDmsActionList mPendingActions;
    tZyUInt32 mPendingActionCount;
    tZyUInt32 mQueueMaximum;
    CDmsVarMap mDefaultNamedParams;

private:
    tZyInt32 mOperatingStateId;
};

#endif
