/*
 * Keeps entries sorted by fblockKey so that a key is found by binary search. Both lookup and
 * insertion rest on lowerBound, which yields size() when no stored key reaches the one asked for.
 */
#include <most_registry/GFBlockEntryTable.hpp>

#include <corekit/ZySortedVector.hpp>

int CGFBlockEntryTable::lowerBound(tZyUInt16 key) const
{
    return ZyAlgorithm::lowerBound(mEntries.data(), size(), key,
                                   [](SFBlockEntry const& e, tZyUInt16 k) { return e.fblockKey < k ? 1 : 0; });
}

int CGFBlockEntryTable::findKey(tZyUInt16 key) const
{
    int const pos = lowerBound(key);
    return pos < size() && mEntries[static_cast<std::size_t>(pos)].fblockKey == key ? pos : -1;
}

bool CGFBlockEntryTable::insert(SFBlockEntry const& entry)
{
    int const pos = lowerBound(entry.fblockKey);
    if (!mAllowDuplicates && pos < size() && mEntries[static_cast<std::size_t>(pos)].fblockKey == entry.fblockKey)
    {
        return false;
    }
    // With duplicates allowed, a new entry goes in front of those with the same key.
    mEntries.insert(pos, entry);
    return true;
}
