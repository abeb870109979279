#ifndef SQLSTORE_CLIENT_DMSFACADEVIEWS_HPP
#define SQLSTORE_CLIENT_DMSFACADEVIEWS_HPP

// How a facade of either build makes its views and transactions: a view on
// the facade's table-state tracker (made by the first select), a
// transaction that becomes the facade's last one and begins at once. The
// facade's default named parameters are merged under the call's.
#include <sqlstore_client/DmsClientUtil.hpp>

#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <sqlstore_values/DmsConverter.hpp>
#include <sqlstore_values/DmsQuery.hpp>

namespace NDmsClientUtil
{
template <class View, class Tracker, class F, class L>
TZyRefCountPointer<typename View::Interface> makeView(TZyRefCountPointer<Tracker>& tracker, F* facade, L* listener,
                                                      CDmsQuery const& query, CZyString const& role,
                                                      tDmsTypeMap const& types, CDmsVarMap const& namedParams)
{
    if (tracker.isNull())
    {
        tracker = new Tracker(role);
    }
    CDmsVarMap const merged = mergeMaps(facade->getDefaultNamedParams(), namedParams);
    return TZyRefCountPointer<typename View::Interface>(
        new View(listener, facade, tracker, query, role, types, merged));
}

template <class Transaction, class I, class F, class L>
TZyRefCountPointer<I> beginTransaction(TZyRefCountPointer<I>& current, F* facade, L* listener, CZyString const& role,
                                       Dms::TransactionMode mode, TZyVector<CZyString> const& tables,
                                       CDmsVarMap const& namedParams)
{
    TZyRefCountPointer<I> const transaction(new Transaction(facade, listener, role));
    transaction->setDefaultNamedParams(mergeMaps(facade->getDefaultNamedParams(), namedParams));
    current = transaction;
    transaction->begin(mode, tables);
    return transaction;
}

// A select listener bound to another facade leaves that one's views first.
template <class Binding, class L, class F> void moveSelectListener(Binding& binding, L* listener, F* facade)
{
    F* const bound = binding.get();
    if (bound != nullptr && facade != nullptr && facade != bound)
    {
        bound->removeSelectListener(listener);
    }
    binding.set(facade);
}

// A transaction listener going away leaves its transaction.
template <class L, class T> void leaveTransaction(L* listener, T*& transaction)
{
    if (transaction != nullptr)
    {
        transaction->removeTransactionListener(listener);
    }
    transaction = nullptr;
}
} // namespace NDmsClientUtil

#endif
