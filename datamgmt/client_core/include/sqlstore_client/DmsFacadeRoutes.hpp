#ifndef SQLSTORE_CLIENT_DMSFACADEROUTES_HPP
#define SQLSTORE_CLIENT_DMSFACADEROUTES_HPP

// How both facade builds take the route of an answer and answer attribute
// reads; the listener types are the build's own.
#include <sqlstore_client/DmsListener.hpp>

#include <corekit/ZyThreadSafeRefCounter.hpp>

namespace NDmsClientUtil
{
// The route of a response: its listener (null when there is none or it has
// none), the route becoming dead; found tells whether it was there.
template <class T> T* takeRoute(TDmsListenerVector<T>& v, tZyInt32 id, tZyInt32 cookie, bool& found)
{
    int const index = findInSVector(v, TDmsListener<T>(id, cookie, nullptr));
    found = index >= 0;
    if (!found)
    {
        return nullptr;
    }
    T* const listener = v[static_cast<std::size_t>(index)].mListener;
    changeInSVector(v, deadEntry<T>(), index);
    return listener;
}

// Unbinds a listener that has no other entry in v.
template <class T> void unbindIfLast(TDmsListenerVector<T> const& v, T* listener)
{
    if (listener != nullptr && getListenersCountInSVector(v, listener) == 0)
    {
        listener->setFacade(nullptr);
    }
}

// Every listener waiting for the attribute id gets the value once (the stop
// rule holds), each read going as it is answered. How many were answered.
template <class T, class F>
int answerReads(TDmsListenerVector<T>& v, CZyThreadSafeRefCounter const& owner, tZyInt32 id, F f)
{
    int answered = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        if (owner.getReferenceCount() < 2u)
        {
            break;
        }
        TDmsListener<T> const e = v[i];
        if (e.mRequestId != id || e.mCookie != 0 || e.mListener == nullptr)
        {
            continue;
        }
        v[i] = deadEntry<T>();
        unbindIfLast(v, e.mListener);
        f(e.mListener);
        ++answered;
    }
    return answered;
}

// Whether a listener waits for the attribute id.
template <class T> bool hasRead(TDmsListenerVector<T> const& v, tZyInt32 id)
{
    for (TDmsListener<T> const& e : v)
    {
        if (e.mRequestId == id && e.mCookie == 0 && e.mListener != nullptr)
        {
            return true;
        }
    }
    return false;
}
} // namespace NDmsClientUtil

#endif
