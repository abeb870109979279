#ifndef COREKIT_ZYMAP_HPP
#define COREKIT_ZYMAP_HPP

// Sorted vector of (key, value) pairs, one entry per key, ordered by Cmp on
// the keys (strings descend by bytes, integers and pointers ascend).
#include <corekit/ZySortedVector.hpp>

template <class K, class V, class Cmp = TZyBefore<K>> struct TZyMapCmp
{
    int operator()(TZyPair<K, V> const& a, TZyPair<K, V> const& b) const { return Cmp()(a.first, b.first); }
};

namespace ZyPrivate
{
// Compares an entry with a bare key, so that lookups build no value.
template <class K, class V, class Cmp> struct TZyMapKeyCmp
{
    int operator()(TZyPair<K, V> const& a, K const& key) const { return Cmp()(a.first, key); }
};
} // namespace ZyPrivate

template <class K, class V, class Cmp = TZyBefore<K>>
class TZyMap : public TZySortedVector<TZyPair<K, V>, TZyMapCmp<K, V, Cmp>>
{
    typedef TZySortedVector<TZyPair<K, V>, TZyMapCmp<K, V, Cmp>> Base;

public:
    typedef TZyPair<K, V> Entry;

    explicit TZyMap(int capacity = 0) : Base(capacity, false) {}

    // Index of the entry with that key, or -1.
    int find(K const& key) const
    {
        int const pos =
            ZyAlgorithm::lowerBound(Base::dataOrNull(), Base::intSize(), key, ZyPrivate::TZyMapKeyCmp<K, V, Cmp>());
        if (pos < Base::intSize() && Cmp()((*this)[static_cast<std::size_t>(pos)].first, key) == 0)
        {
            return pos;
        }
        return -1;
    }

    using Base::insert;

    // False, and nothing changed, when the key exists.
    bool insert(K const& key, V const& value) { return Base::insert(Entry(key, value)); }

    // Overwrites the entry of an existing key, otherwise inserts it.
    void set(K const& key, V const& value)
    {
        int const pos = find(key);
        if (pos >= 0)
        {
            (*this)[static_cast<std::size_t>(pos)] = Entry(key, value);
        }
        else
        {
            Base::insert(Entry(key, value));
        }
    }
};

#endif
