#ifndef MOST_SERVER_GMOSTREGISTRYSYNC_HPP
#define MOST_SERVER_GMOSTREGISTRYSYNC_HPP

// The registry bookkeeping a MOST server shares with its peers: the connect
// and disconnect lists between two registries, and the payloads of the
// internal messages (communication state, registry synchronisation) that
// travel between servers.
#include <corekit/ZyTypes.hpp>
#include <corekit/ZyVector.hpp>

#include <most_registry/GFBlockEntryTable.hpp>

#include <functional>
#include <string>

class CZyByteStream;

struct SRegistryPair
{
    SRegistryPair() : deviceAddress(0), fblockKey(0) {}
    SRegistryPair(tZyUInt16 address, tZyUInt16 key) : deviceAddress(address), fblockKey(key) {}
    bool operator==(SRegistryPair const& other) const
    {
        return deviceAddress == other.deviceAddress && fblockKey == other.fblockKey;
    }

    tZyUInt16 deviceAddress;
    tZyUInt16 fblockKey;
};

namespace GMOSTRegistrySync
{
// Header of the internal messages between MOST servers.
constexpr tZyUInt8 INTERNAL_FBLOCK_ID = 2;
constexpr tZyUInt8 INTERNAL_INSTANCE_ID = 0;
constexpr tZyUInt8 INTERNAL_OPERATION = 12;
constexpr tZyUInt32 INTERNAL_HANDLE = 0xF0000000u;
constexpr tZyUInt16 INTERNAL_SOURCE = 0x1000;
constexpr tZyUInt16 MAIN_SUBNET = 0x1000;
constexpr tZyUInt16 NO_SUBNET_TARGET = 0xFFFF;

constexpr tZyUInt16 FUNC_COMMUNICATION_STATE = 0xF00;
constexpr tZyUInt16 FUNC_REGISTRY_SYNC = 0xF02;
constexpr tZyUInt16 KIND_COMMUNICATION_STATE = 1;
constexpr tZyUInt16 KIND_REGISTRY_SYNC = 2;

// Only the server of subnet 0x1000 with a socket-IPC peer talks to other servers.
inline bool isMainServer(tZyUInt16 ownSubnet, tZyUInt16 sipcSubnetTarget)
{
    return ownSubnet == MAIN_SUBNET && sipcSubnetTarget != NO_SUBNET_TARGET;
}

// Walks both tables (sorted by FBlock key) side by side: a key that moved
// device is disconnected at the old device and connected at the new one.
void diffRegistry(CGFBlockEntryTable const& oldRegistry, CGFBlockEntryTable const& newRegistry,
                  TZyVector<SRegistryPair>& connectList, TZyVector<SRegistryPair>& disconnectList);

void writeCommunicationState(CZyByteStream& payload, bool ok);
void writeRegistrySync(CZyByteStream& payload, TZyVector<SRegistryPair> const& entries);

enum eDecodeResult
{
    DECODED,
    OTHER_KIND, // a known function id with a kind this server does not handle
    UNKNOWN_FUNCTION
};

// Reads the communication state of a 0xF00 payload.
eDecodeResult readCommunicationState(tZyUInt16 functionID, tZyUInt8 const* data, unsigned int length, bool& ok);
// Reads the whole (device, key) pairs of a 0xF02 payload; a trailing
// partial pair is not read as a pair, its byte count goes to leftover.
eDecodeResult readRegistrySync(tZyUInt16 functionID, tZyUInt8 const* data, unsigned int length,
                               TZyVector<SRegistryPair>& entries, unsigned int& leftover);

// What another server's registry means for ours. Entries of the own subnet
// are ours already; those of a subnet that registers directly at this server
// are its own business (only listed in ignoredText).
struct SServerRegistryLists
{
    TZyVector<SFBlockEntry> registrations; // outside keys we do not hold yet
    TZyVector<SFBlockEntry> removals;      // outside keys the other server no longer has
    std::string ignoredText;               // "MSS::RegSync (ignored due to direct reg): " and the items
};
void sortServerRegistry(TZyVector<SRegistryPair> const& received, CGFBlockEntryTable const& currentRegistry,
                        tZyUInt16 ownSubnet, std::function<bool(tZyUInt16 subnet)> const& isDirectSubnet,
                        SServerRegistryLists& lists);

// "|%04X %04X|" per entry (device, key), one after the other.
std::string formatPairs(TZyVector<SRegistryPair> const& entries);
} // namespace GMOSTRegistrySync

#endif
