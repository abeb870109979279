/*
 * Forwards collation settings and comparisons to one of the two sources an adapter can hold, and
 * merges lists of such sources into one table by collation name. Where both sources are set, the
 * key answers and the interface is not asked. A name that is already in the table has its adapter
 * updated in place, so keys and interfaces merged one after the other meet in the same entry.
 */
#include <sqlstored/DmsCollationAdapter.hpp>

void CDmsCollationAdapter::setCollationKeyLevel(ICollationKey::CollationKeyLevel level,
                                                ICollationKey::CollationErrors& errors)
{
    if (mKey != nullptr)
    {
        mKey->setCollationKeyLevel(level, errors);
    }
    else if (mInterface != nullptr)
    {
        mInterface->setCollationKeyLevel(level, errors);
    }
}

void CDmsCollationAdapter::setLocale(CZyString const& locale, CZyString& resultLocale,
                                     ICollationKey::CollationErrors& errors)
{
    if (mKey != nullptr)
    {
        mKey->setLocale(locale, resultLocale, errors);
    }
    else if (mInterface != nullptr)
    {
        mInterface->setLocale(locale, resultLocale, errors);
    }
}

int CDmsCollationAdapter::compare(CZyString const& a, CZyString const& b, ICollationKey::CollationErrors& errors) const
{
    if (mKey != nullptr)
    {
        // The key compares raw buffers, so the lengths go along as byte counts, not as character
        // counts.
        return mKey->doCompare(a.getBuffer(), static_cast<int>(a.getByteLength()), b.getBuffer(),
                               static_cast<int>(b.getByteLength()), mKey->getCollator(), errors);
    }
    if (mInterface != nullptr)
    {
        return mInterface->compare(a, b, errors);
    }
    // With neither source set, two strings count as equal, whatever they hold.
    return 0;
}

namespace
{
// The two member pointers choose the slot, so one loop serves both the key list and the interface
// list.
template <class T>
void merge(tDmsCollationTable& table, TZyVector<TZyPair<CZyString, T*>> const& list,
           void (CDmsCollationAdapter::*setSlot)(T*), T* (CDmsCollationAdapter::*getSlot)() const)
{
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        int const index = table.find(list[i].first);
        if (index < 0)
        {
            CDmsCollationAdapter adapter;
            (adapter.*setSlot)(list[i].second);
            table.insert(list[i].first, adapter);
        }
        else
        {
            CDmsCollationAdapter& adapter = table[static_cast<std::size_t>(index)].second;
            // A null source in the list leaves the entry's present one in place, and an unchanged
            // pointer is not set again.
            if (list[i].second != nullptr && list[i].second != (adapter.*getSlot)())
            {
                (adapter.*setSlot)(list[i].second);
            }
        }
    }
}
} // namespace

namespace DmsCollation
{
void mergeCollationSettings(tDmsCollationTable& table, tDmsCollationKeys const& keys)
{
    merge(table, keys, &CDmsCollationAdapter::setKey, &CDmsCollationAdapter::getKey);
}

void mergeCollationSettings(tDmsCollationTable& table, tDmsCollationInterfaces const& interfaces)
{
    merge(table, interfaces, &CDmsCollationAdapter::setInterface, &CDmsCollationAdapter::getInterface);
}
} // namespace DmsCollation
