#ifndef COREKIT_ZYMULTIMAP_HPP
#define COREKIT_ZYMULTIMAP_HPP

// Sorted vector of (key, value) pairs with several entries per key; the
// newest entry of a key stands first.
#include <corekit/ZyMap.hpp>

template <class K, class V, class Cmp = TZyBefore<K>>
class TZyMultiMap : public TZySortedVector<TZyPair<K, V>, TZyMapCmp<K, V, Cmp>>
{
    typedef TZySortedVector<TZyPair<K, V>, TZyMapCmp<K, V, Cmp>> Base;

public:
    typedef TZyPair<K, V> Entry;

    explicit TZyMultiMap(int capacity = 0) : Base(capacity, true) {}

    // Always inserts, at the lower bound of the key.
    bool insert(Entry const& entry)
    {
        TZyVector<Entry>::insert(Base::lower_bound(entry), entry);
        return true;
    }

    bool insert(K const& key, V const& value) { return insert(Entry(key, value)); }
};

#endif
