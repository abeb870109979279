// A wrapper owner for the tests that do no routing: the routing stub's
// answers and the channel and delay informations go nowhere.
#pragma once

#include <most_netmgmt/GNetServiceWrapper.hpp>

class CRoutingIgnored : public IGNetServiceWrapperOwner
{
public:
    void responseSourceInit(tZyUInt32, tZyUInt32, SGChannelDescriptor const&, tZyUInt8,
                            std::vector<tZyUInt8> const&) override
    {
    }
    void responseSinkInit(tZyUInt32, tZyUInt32, tZyUInt32, SGChannelDescriptor const&, tZyUInt8,
                          std::vector<tZyUInt8> const&) override
    {
    }
    void responseSourceDeInit(tZyUInt32, tZyUInt32, tZyUInt8, std::vector<tZyUInt8> const&) override {}
    void responseSinkDeInit(tZyUInt32, tZyUInt32, tZyUInt8, std::vector<tZyUInt8> const&) override {}
    void responseDeallocateChannels(tZyUInt32, tZyUInt16, tZyUInt8) override {}
    void responseSetBoundary(tZyUInt8) override {}
    void responseSourceDrop(tZyUInt32, tZyUInt8) override {}
    void informNodeDelay(tZyUInt8) override {}
    void informSyncChannelsAvailable(tZyUInt8) override {}
};
