#ifndef MOST_NETMGMT_GMOSTROUTETABLE_HPP
#define MOST_NETMGMT_GMOSTROUTETABLE_HPP

// Subnet address to sink, sorted by subnet, one entry a subnet.
#include <most_netmgmt/IGMOSTMsgSink.hpp>

#include <utility>
#include <vector>

class CGMOSTRouteTable
{
public:
    CGMOSTRouteTable() { mRoutes.reserve(3); }

    // Index of the subnet's entry, or -1.
    int find(tZyUInt16 subnet) const;
    // A known subnet keeps its sink.
    void insert(tZyUInt16 subnet, IGMOSTMsgSink* sink);
    void erase(tZyUInt16 subnet);
    // The subnet's sink, or null.
    IGMOSTMsgSink* sinkOf(tZyUInt16 subnet) const;
    int size() const { return static_cast<int>(mRoutes.size()); }
    tZyUInt16 subnetAt(int index) const { return mRoutes[static_cast<size_t>(index)].first; }

private:
    std::vector<std::pair<tZyUInt16, IGMOSTMsgSink*>> mRoutes;
};

#endif
