/*
 * Keeps one sink per subnet in a list sorted by subnet, so that insert, remove and find all start
 * with the same binary search and then check whether the entry at the returned position really
 * matches.
 */
#include <most/GNalMsgSinkTable.hpp>

int CGNalMsgSinkTable::lowerBound(tZyUInt16 subnet) const
{
    int low = 0;
    int high = size();
    // With subnets 2, 5 and 9, a search for 5 gives 1, for 6 gives 2 and for 10 gives 3, which
    // equals size().
    while (low < high)
    {
        int const mid = (low + high) / 2;
        if (mEntries[static_cast<std::size_t>(mid)].subnet < subnet)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

void CGNalMsgSinkTable::insert(tZyUInt16 subnet, IGNalMsgSink* sink)
{
    int const at = lowerBound(subnet);
    // The position may equal size(), so the bound is tested before the entry is read. A known
    // subnet gets its sink replaced, which keeps subnets unique.
    if (at < size() && mEntries[static_cast<std::size_t>(at)].subnet == subnet)
        mEntries[static_cast<std::size_t>(at)].sink = sink;
    else
        mEntries.insert(at, SNalMsgSinkEntry{subnet, sink});
}

bool CGNalMsgSinkTable::remove(tZyUInt16 subnet)
{
    int const at = lowerBound(subnet);
    if (at >= size() || mEntries[static_cast<std::size_t>(at)].subnet != subnet)
        return false;
    mEntries.erase(at);
    return true;
}

IGNalMsgSink* CGNalMsgSinkTable::find(tZyUInt16 subnet) const
{
    int const at = lowerBound(subnet);
    if (at < size() && mEntries[static_cast<std::size_t>(at)].subnet == subnet)
        return mEntries[static_cast<std::size_t>(at)].sink;
    return nullptr;
}
