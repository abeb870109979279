/*
 * Keeps a table from subnet to message sink sorted by subnet, so that lookup, insertion and
 * removal can all use binary search.
 */
#include <most_netmgmt/GMOSTRouteTable.hpp>

#include <algorithm>

namespace
{
bool bySubnet(std::pair<tZyUInt16, IGMOSTMsgSink*> const& entry, tZyUInt16 subnet)
{
    return entry.first < subnet;
}
} // namespace

int CGMOSTRouteTable::find(tZyUInt16 subnet) const
{
    auto const it = std::lower_bound(mRoutes.begin(), mRoutes.end(), subnet, bySubnet);
    // With subnets 2, 5 and 9 stored, asking for 5 gives index 1 and asking for 6 gives -1.
    return it != mRoutes.end() && it->first == subnet ? static_cast<int>(it - mRoutes.begin()) : -1;
}

void CGMOSTRouteTable::insert(tZyUInt16 subnet, IGMOSTMsgSink* sink)
{
    auto const it = std::lower_bound(mRoutes.begin(), mRoutes.end(), subnet, bySubnet);
    // A subnet that is already present keeps its first sink; the new one is ignored.
    if (it == mRoutes.end() || it->first != subnet)
    {
        mRoutes.insert(it, std::make_pair(subnet, sink));
    }
}

void CGMOSTRouteTable::erase(tZyUInt16 subnet)
{
    int const index = find(subnet);
    if (index >= 0)
    {
        mRoutes.erase(mRoutes.begin() + index);
    }
}

IGMOSTMsgSink* CGMOSTRouteTable::sinkOf(tZyUInt16 subnet) const
{
    int const index = find(subnet);
    return index >= 0 ? mRoutes[static_cast<size_t>(index)].second : nullptr;
}
