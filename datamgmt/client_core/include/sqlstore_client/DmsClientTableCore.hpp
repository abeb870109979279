#ifndef SQLSTORE_CLIENT_DMSCLIENTTABLECORE_HPP
#define SQLSTORE_CLIENT_DMSCLIENTTABLECORE_HPP

// The table-state tracker of one facade: per view the last known state of
// each table it watches. It follows the service's tableChange attribute,
// asks the service only for tables no view held before, and tells a view
// when a state of one of its tables changes.
//
// B is the facade build's binding: its types (Consumer, ConnectionListener,
// Proxy, ProxyHolder, View, SelectListener, Event) and hooks (proxy
// creation, requests, where a table change is read from, whether the
// constructor subscribes, whether the lock is taken, traces and warnings).
#include <interfaces/DSYSDmsSql.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyCriticalSection.hpp>
#include <corekit/ZyMap.hpp>
#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>
#include <corekit/ZyVector.hpp>

#include <sqlstore_values/DmsConverter.hpp>

#include <cstring>

template <class B>
class TDmsClientTable : public B::Consumer, public B::ConnectionListener, public CZyThreadSafeRefCounter
{
public:
    typedef typename B::Proxy Proxy;
    typedef typename B::View View;
    typedef typename B::SelectListener SelectListener;
    typedef typename B::Event Event;
    typedef TZyVector<DSYSDmsSql::SZyTableChange> tTableList;
    typedef TZyMap<View*, tTableList> tViewMap;

    explicit TDmsClientTable(CZyString const& roleName) : mProxy(), mRoleName(roleName), mListeners(5), mLock()
    {
        mProxy = B::createProxy(roleName, this);
        if (mProxy.isNull())
        {
            doAssert(__LINE__, "CDmsClientTableImpl", "1: Proxy is null");
            return;
        }
        if (B::kSubscribesAtConstruction && B::isConnected(*mProxy))
        {
            B::setNotification(*mProxy, this, DSYSDmsSql::UPD_ID_tableChange);
        }
    }

    ~TDmsClientTable() override
    {
        if (!mProxy.isNull())
        {
            B::clearAllNotifications(*mProxy, this);
            B::freeProxy(*mProxy, this);
            mProxy = nullptr;
        }
    }

    void lastReferenceRemoved() override { delete this; }

    void addViewListener(View* view)
    {
        SLock const guard(*this);
        if (mListeners.find(view) < 0)
        {
            mListeners.insert(view, tTableList(1));
        }
    }

    void removeViewListener(View* view)
    {
        SLock const guard(*this);
        int const index = mListeners.find(view);
        if (index >= 0)
        {
            mListeners.erase(index);
        }
    }

    void setTableNotifications(TZyVector<CZyString> const& tables, View* view)
    {
        B::trace("CDmsClientTableImpl::setTableNotifications 0x%p, view<0x%p>, tables<%d>", static_cast<void*>(this),
                 static_cast<void*>(view), static_cast<int>(tables.size()));
        int index = mListeners.find(view);
        if (index < 0)
        {
            mListeners.insert(view, tTableList(1));
            index = mListeners.find(view);
        }
        TZyVector<CZyString> unknown;
        for (CZyString const& table : tables)
        {
            int const own = findTableState(index, table);
            if (own >= 0)
            {
                DSYSDmsSql::SZyTableChange const entry = list(index)[static_cast<std::size_t>(own)];
                if (view != nullptr && entry.state != DSYSDmsSql::eTableState5)
                {
                    view->stateChanged(entry, false);
                }
                // The view's call may have changed the map.
                index = mListeners.find(view);
                continue;
            }
            int other = -1;
            if (findTableStateInAllListeners(other, table) >= 0)
            {
                DSYSDmsSql::SZyTableChange const copy =
                    list(other)[static_cast<std::size_t>(findTableState(other, table))];
                list(index).push_back(copy);
                if (view != nullptr && copy.state != DSYSDmsSql::eTableState5)
                {
                    view->stateChanged(copy, false);
                }
                index = mListeners.find(view);
                continue;
            }
            list(index).push_back(DSYSDmsSql::SZyTableChange(DSYSDmsSql::eTableState5, table));
            unknown.push_back(table);
        }
        if (!unknown.empty() && !mProxy.isNull() && B::isConnected(*mProxy))
        {
            B::requestGetTableState(*mProxy, this, CDmsConverter::convertStringVectorToBuffer(unknown));
        }
    }

    tZyInt32 getTableState(View* view, CZyString const& table) const
    {
        int const index = mListeners.find(view);
        if (index < 0)
        {
            return 3;
        }
        int const position = findTableState(index, table);
        return position < 0 ? 3 : static_cast<tZyInt32>(list(index)[static_cast<std::size_t>(position)].state);
    }

    void removeSelectListenerFromViews(SelectListener* listener)
    {
        if (listener == nullptr)
        {
            return;
        }
        TZyRefCountPointer<TDmsClientTable> const self(this);
        lock();
        for (std::size_t i = 0; i < mListeners.size(); ++i)
        {
            View* const view = mListeners[i].first;
            if (view == nullptr)
            {
                continue;
            }
            unlock();
            view->removeDmsListener(listener);
            lock();
        }
        unlock();
    }

    tZyUInt32 getSubscribedViewsCount(SelectListener* listener)
    {
        if (listener == nullptr)
        {
            return 0u;
        }
        SLock const guard(*this);
        tZyUInt32 n = 0u;
        for (std::size_t i = 0; i < mListeners.size(); ++i)
        {
            View* const view = mListeners[i].first;
            n += view != nullptr && view->hasDmsListener(listener) ? 1u : 0u;
        }
        return n;
    }

    int findTableState(int listenerIndex, CZyString const& table) const
    {
        if (!checkIndex(listenerIndex))
        {
            return -1;
        }
        tTableList const& l = list(listenerIndex);
        for (std::size_t i = 0; i < l.size(); ++i)
        {
            if (l[i].table == table)
            {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    int findTableStateInAllListeners(int& listenerIndex, CZyString const& table) const
    {
        for (std::size_t i = 0; i < mListeners.size(); ++i)
        {
            int const position = findTableState(static_cast<int>(i), table);
            if (position >= 0)
            {
                listenerIndex = static_cast<int>(i);
                return position;
            }
        }
        listenerIndex = -1;
        return -1;
    }

    void updateTableState(int listenerIndex, DSYSDmsSql::SZyTableChange const& change) const
    {
        if (!checkIndex(listenerIndex))
        {
            return;
        }
        int const position = findTableState(listenerIndex, change.table);
        if (position >= 0)
        {
            const_cast<TDmsClientTable*>(this)->list(listenerIndex)[static_cast<std::size_t>(position)].state =
                change.state;
        }
    }

    void updateListener(int listenerIndex, DSYSDmsSql::SZyTableChange const& change) const
    {
        if (checkIndex(listenerIndex) && mListeners[static_cast<std::size_t>(listenerIndex)].first != nullptr)
        {
            mListeners[static_cast<std::size_t>(listenerIndex)].first->stateChanged(change, true);
        }
    }

    void processEvent(Event const& event) override
    {
        DSYSDmsSql::SZyTableChange change;
        if (mProxy.isNull() || !B::readTableChange(*mProxy, static_cast<void const*>(this), event, change))
        {
            return;
        }
        B::trace("CDmsClientTableImpl::processEvent 0x%p, table<%s>, state<%d>", static_cast<void*>(this),
                 change.table.getBuffer(), static_cast<int>(change.state));
        TZyRefCountPointer<TDmsClientTable> const self(this);
        // Stored first, told afterwards: a view's callback may add or remove
        // views, and a released view may go when it has been told.
        TZyVector<TZyRefCountPointer<View>> told;
        TZyVector<DSYSDmsSql::SZyTableChange> changes;
        for (std::size_t i = 0; i < mListeners.size(); ++i)
        {
            int const index = static_cast<int>(i);
            int position = findTableState(index, change.table);
            if (position < 0)
            {
                char const* const name = change.table.getBuffer();
                char const* const dot = name != nullptr ? std::strchr(name, '.') : nullptr;
                if (dot != nullptr)
                {
                    CZyString const shorter(dot + 1);
                    position = findTableState(index, shorter);
                    if (position >= 0)
                    {
                        change.table = shorter;
                    }
                }
            }
            if (position < 0 || list(index)[static_cast<std::size_t>(position)].state == change.state)
            {
                continue;
            }
            updateTableState(index, change);
            if (mListeners[i].first != nullptr)
            {
                told.push_back(TZyRefCountPointer<View>(mListeners[i].first));
                changes.push_back(change);
            }
        }
        for (std::size_t i = 0; i < told.size(); ++i)
        {
            told[i]->stateChanged(changes[i], true);
        }
    }

    void componentConnected() override
    {
        if (mProxy.isNull() || !B::isConnected(*mProxy))
        {
            return;
        }
        B::setNotification(*mProxy, this, DSYSDmsSql::UPD_ID_tableChange);
        TZyVector<CZyString> names;
        for (std::size_t i = 0; i < mListeners.size(); ++i)
        {
            for (DSYSDmsSql::SZyTableChange const& entry : mListeners[i].second)
            {
                if (names.find(entry.table) < 0)
                {
                    names.push_back(entry.table);
                }
            }
        }
        B::requestGetTableState(*mProxy, this, CDmsConverter::convertStringVectorToBuffer(names));
    }

    void componentDisconnected() override
    {
        if (!mProxy.isNull())
        {
            B::clearAllNotifications(*mProxy, this);
        }
    }

protected:
    struct SLock
    {
        explicit SLock(TDmsClientTable& t) : table(t) { table.lock(); }
        ~SLock() { table.unlock(); }
        TDmsClientTable& table;
    };

    void lock()
    {
        if (B::kLocks)
        {
            mLock.lock();
        }
    }
    void unlock()
    {
        if (B::kLocks)
        {
            mLock.unlock();
        }
    }

    bool checkIndex(int listenerIndex) const
    {
        if (listenerIndex < 0 || listenerIndex >= static_cast<int>(mListeners.size()))
        {
            doAssert(__LINE__, "CDmsClientTableImpl", "2: Wrong listener index");
            return false;
        }
        return true;
    }
    tTableList& list(int listenerIndex) { return mListeners[static_cast<std::size_t>(listenerIndex)].second; }
    tTableList const& list(int listenerIndex) const
    {
        return mListeners[static_cast<std::size_t>(listenerIndex)].second;
    }

    typename B::ProxyHolder mProxy;
    CZyString mRoleName;
    tViewMap mListeners;
    CZyCriticalSection mLock;
};

#endif
