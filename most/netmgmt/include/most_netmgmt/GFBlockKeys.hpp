#ifndef MOST_NETMGMT_GFBLOCKKEYS_HPP
#define MOST_NETMGMT_GFBLOCKKEYS_HPP

// What every owner of the wrapper does with FBlock keys: hands the NAL's
// keys to the server, and tells the keys its own subnet's clients serve.
#include <most_registry/GFBlockEntryTable.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>

#include <vector>

inline DSYSMOSTTypes::FBlockKeyVector toFBlockKeyVector(std::vector<tZyUInt16> const& keys)
{
    DSYSMOSTTypes::FBlockKeyVector out;
    for (tZyUInt16 key : keys)
        out.push_back(key);
    return out;
}

// The keys of the registry's entries whose device address lies in subnet
// (its top nibble, as 0x2000).
inline std::vector<tZyUInt16> fblockKeysOfSubnet(CGFBlockEntryTable const& registry, tZyUInt16 subnet)
{
    std::vector<tZyUInt16> keys;
    for (int i = 0; i < registry.size(); ++i)
        if ((registry.get(i).deviceAddress & 0xF000) == (subnet & 0xF000))
            keys.push_back(registry.get(i).fblockKey);
    return keys;
}

#endif
