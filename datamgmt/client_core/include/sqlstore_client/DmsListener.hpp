#ifndef SQLSTORE_CLIENT_DMSLISTENER_HPP
#define SQLSTORE_CLIENT_DMSLISTENER_HPP

// One route or registration of a facade: {update id, cookie, listener}, and
// the vector operations over them. Invalidation overwrites an entry with the
// dead entry in place (callbacks may remove listeners while a loop runs);
// dead entries are purged in one pass afterwards. Until then the vector is
// not in order, so lookups and inserts scan it (it holds a handful).
#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>
#include <corekit/ZyTypes.hpp>

#include <cstdint>

template <class T> struct TDmsListener
{
    TDmsListener() : mRequestId(-1), mCookie(-1), mListener(nullptr) {}
    TDmsListener(tZyInt32 requestId, tZyInt32 cookie, T* listener)
        : mRequestId(requestId), mCookie(cookie), mListener(listener)
    {
    }

    // Not tied to one request: connection entries and subscriptions (-1), and
    // attribute reads (0), which are told apart by their listener.
    bool byListener() const { return mCookie == -1 || mCookie == 0; }
    bool isDead() const { return mListener == nullptr; }

    bool operator==(TDmsListener const& other) const
    {
        if (mRequestId != other.mRequestId)
        {
            return false;
        }
        return byListener() || other.byListener() ? mListener == other.mListener : mCookie == other.mCookie;
    }
    bool operator!=(TDmsListener const& other) const { return !(*this == other); }

    tZyInt32 mRequestId;
    tZyInt32 mCookie;
    T* mListener;
};

// By request id, then by cookie, or by listener address where either entry
// is not tied to a request.
template <class T> struct TZyBefore<TDmsListener<T>>
{
    int operator()(TDmsListener<T> const& a, TDmsListener<T> const& b) const
    {
        if (a.mRequestId != b.mRequestId)
        {
            return a.mRequestId < b.mRequestId ? 1 : -1;
        }
        if (a.byListener() || b.byListener())
        {
            std::uintptr_t const x = reinterpret_cast<std::uintptr_t>(a.mListener);
            std::uintptr_t const y = reinterpret_cast<std::uintptr_t>(b.mListener);
            return x == y ? 0 : (x < y ? 1 : -1);
        }
        return a.mCookie == b.mCookie ? 0 : (a.mCookie < b.mCookie ? 1 : -1);
    }
};

template <class T> using TDmsListenerVector = TZySortedVector<TDmsListener<T>>;

namespace NDmsClientUtil
{
template <class T> TDmsListener<T> deadEntry()
{
    return TDmsListener<T>(-1, -1, nullptr);
}

// Overwrites every entry.
template <class T> void fillSVector(TDmsListenerVector<T>& v, TDmsListener<T> const& entry)
{
    for (TDmsListener<T>& e : v)
    {
        e = entry;
    }
}

// Overwrites one entry; false for an index outside the vector.
template <class T> bool changeInSVector(TDmsListenerVector<T>& v, TDmsListener<T> const& entry, int index)
{
    if (index < 0 || index >= static_cast<int>(v.size()))
    {
        return false;
    }
    v[static_cast<std::size_t>(index)] = entry;
    return true;
}

template <class T> int getListenersCountInSVector(TDmsListenerVector<T> const& v, T const* listener)
{
    int n = 0;
    for (TDmsListener<T> const& e : v)
    {
        n += e.mListener == listener ? 1 : 0;
    }
    return n;
}

// Erases every entry naming the entry's listener, from the highest index
// down; with the dead entry this is the purge.
template <class T> int removeFromSVector(TDmsListenerVector<T>& v, TDmsListener<T> const& entry)
{
    int removed = 0;
    for (int i = static_cast<int>(v.size()) - 1; i >= 0; --i)
    {
        if (v[static_cast<std::size_t>(i)].mListener == entry.mListener)
        {
            v.erase(i);
            ++removed;
        }
    }
    return removed;
}

template <class T> int purge(TDmsListenerVector<T>& v)
{
    return removeFromSVector(v, deadEntry<T>());
}

// Index of a live entry equal to entry, or -1.
template <class T> int findInSVector(TDmsListenerVector<T> const& v, TDmsListener<T> const& entry)
{
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        if (!v[i].isDead() && v[i] == entry)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Inserts in order unless an equal live entry is present.
template <class T> bool insertInSVector(TDmsListenerVector<T>& v, TDmsListener<T> const& entry)
{
    if (findInSVector(v, entry) >= 0)
    {
        return false;
    }
    TZyBefore<TDmsListener<T>> const before;
    std::size_t pos = 0;
    while (pos < v.size() && (v[pos].isDead() || before(v[pos], entry) > 0))
    {
        ++pos;
    }
    v.TZyVector<TDmsListener<T>>::insert(static_cast<int>(pos), entry);
    return true;
}

// Overwrites every entry naming listener with the dead entry.
template <class T> int invalidateInSVector(TDmsListenerVector<T>& v, T const* listener)
{
    int n = 0;
    for (TDmsListener<T>& e : v)
    {
        if (e.mListener == listener && listener != nullptr)
        {
            e = deadEntry<T>();
            ++n;
        }
    }
    return n;
}

// Calls f on the listener of every live entry that matches, in vector order,
// while someone besides the caller's guard holds the owner.
template <class T, class M, class F>
void notifyInSVector(TDmsListenerVector<T>& v, CZyThreadSafeRefCounter const& owner, M matches, F f)
{
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        if (owner.getReferenceCount() < 2u)
        {
            return;
        }
        TDmsListener<T> const e = v[i];
        if (e.mListener != nullptr && matches(e))
        {
            f(e.mListener);
        }
    }
}
} // namespace NDmsClientUtil

#endif
