#include <most_registry/GFBlockEntryTable.hpp>

int CGFBlockEntryTable::lowerBound(tZyUInt16 key) const
{
    int start = 0;
    int count = size();
    while (count > 0)
    {
        int const half = count / 2;
        if (mEntries[static_cast<std::size_t>(start + half)].fblockKey < key)
        {
            start += half + 1;
            count -= half + 1;
        }
        else
        {
            count = half;
        }
    }
    return start;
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
    mEntries.insert(pos, entry);
    return true;
}
