#ifndef MOST_ZYMOSTTYPES_HPP
#define MOST_ZYMOSTTYPES_HPP

// Subnets of internal MOST addresses: the high nibble names the MOST server
// (0x1000 the main one, 0x2000 this process), the rest the client.
#include <corekit/ZyTypes.hpp>

namespace ZyMOSTTypes
{
inline tZyUInt8 getSubnetID(tZyUInt16 address)
{
    return static_cast<tZyUInt8>(address >> 12);
}

inline tZyUInt16 createDeviceID(tZyUInt16 address, tZyUInt8 subnet)
{
    return static_cast<tZyUInt16>((static_cast<unsigned>(subnet) << 12) | (address & 0x0FFFu));
}
} // namespace ZyMOSTTypes

// A MOST server registered as a subnet: its client id and subnet id.
class CZySubnetEntry
{
public:
    CZySubnetEntry() : mClientID(0), mSubnetID(0) {}
    CZySubnetEntry(tZyUInt16 clientID, tZyUInt8 subnetID) : mClientID(clientID), mSubnetID(subnetID) {}

    tZyUInt16 getClientID() const { return mClientID; }
    tZyUInt8 getSubnetID() const { return mSubnetID; }
    bool operator==(CZySubnetEntry const& other) const
    {
        return mClientID == other.mClientID && mSubnetID == other.mSubnetID;
    }

private:
    tZyUInt16 mClientID;
    tZyUInt8 mSubnetID;
};

#endif
