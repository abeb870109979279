#include <most_server/GMOSTRegistrySync.hpp>

#include <corekit/ZyByteStream.hpp>
#include <corekit/ZyIStream.hpp>
#include <corekit/ZyOStream.hpp>

#include <cstdio>

namespace GMOSTRegistrySync
{
void diffRegistry(CGFBlockEntryTable const& oldRegistry, CGFBlockEntryTable const& newRegistry,
                  TZyVector<SRegistryPair>& connectList, TZyVector<SRegistryPair>& disconnectList)
{
    connectList.clear();
    disconnectList.clear();
    int o = 0;
    int n = 0;
    while (o < oldRegistry.size() && n < newRegistry.size())
    {
        SFBlockEntry const& before = oldRegistry.get(o);
        SFBlockEntry const& after = newRegistry.get(n);
        if (before.fblockKey == after.fblockKey)
        {
            if (before.deviceAddress != after.deviceAddress)
            {
                disconnectList.push_back(SRegistryPair(before.deviceAddress, before.fblockKey));
                connectList.push_back(SRegistryPair(after.deviceAddress, after.fblockKey));
            }
            ++o;
            ++n;
        }
        else if (after.fblockKey < before.fblockKey)
        {
            connectList.push_back(SRegistryPair(after.deviceAddress, after.fblockKey));
            ++n;
        }
        else
        {
            disconnectList.push_back(SRegistryPair(before.deviceAddress, before.fblockKey));
            ++o;
        }
    }
    for (; n < newRegistry.size(); ++n)
    {
        connectList.push_back(SRegistryPair(newRegistry.get(n).deviceAddress, newRegistry.get(n).fblockKey));
    }
    for (; o < oldRegistry.size(); ++o)
    {
        disconnectList.push_back(SRegistryPair(oldRegistry.get(o).deviceAddress, oldRegistry.get(o).fblockKey));
    }
}

void writeCommunicationState(CZyByteStream& payload, bool ok)
{
    payload << KIND_COMMUNICATION_STATE << static_cast<tZyUInt8>(ok ? 1u : 0u);
}

void writeRegistrySync(CZyByteStream& payload, TZyVector<SRegistryPair> const& entries)
{
    payload << KIND_REGISTRY_SYNC;
    for (auto const& entry : entries)
    {
        payload << entry.deviceAddress << entry.fblockKey;
    }
}

namespace
{
bool readKind(CZyByteStream const& stream, tZyUInt16 expected)
{
    tZyUInt16 kind = 0;
    stream >> kind;
    return !stream.isReadFailed() && kind == expected;
}
} // namespace

eDecodeResult readCommunicationState(tZyUInt16 functionID, tZyUInt8 const* data, unsigned int length, bool& ok)
{
    if (functionID != FUNC_COMMUNICATION_STATE)
    {
        return functionID == FUNC_REGISTRY_SYNC ? OTHER_KIND : UNKNOWN_FUNCTION;
    }
    CZyByteStream stream(data, length);
    if (!readKind(stream, KIND_COMMUNICATION_STATE))
    {
        return OTHER_KIND;
    }
    tZyUInt8 state = 0;
    stream >> state;
    if (stream.isReadFailed())
    {
        return OTHER_KIND;
    }
    ok = state != 0;
    return DECODED;
}

eDecodeResult readRegistrySync(tZyUInt16 functionID, tZyUInt8 const* data, unsigned int length,
                               TZyVector<SRegistryPair>& entries, unsigned int& leftover)
{
    entries.clear();
    leftover = 0;
    if (functionID != FUNC_REGISTRY_SYNC)
    {
        return functionID == FUNC_COMMUNICATION_STATE ? OTHER_KIND : UNKNOWN_FUNCTION;
    }
    CZyByteStream stream(data, length);
    if (!readKind(stream, KIND_REGISTRY_SYNC))
    {
        return OTHER_KIND;
    }
    // Whole pairs only: a short tail would otherwise be read as a pair past the end.
    while (stream.getReadableBytes() >= 4u)
    {
        SRegistryPair pair;
        stream >> pair.deviceAddress >> pair.fblockKey;
        entries.push_back(pair);
    }
    leftover = stream.getReadableBytes();
    return DECODED;
}

void sortServerRegistry(TZyVector<SRegistryPair> const& received, CGFBlockEntryTable const& currentRegistry,
                        tZyUInt16 ownSubnet, std::function<bool(tZyUInt16 subnet)> const& isDirectSubnet,
                        SServerRegistryLists& lists)
{
    lists.registrations.clear();
    lists.removals.clear();
    TZyVector<SRegistryPair> ignored;
    auto const subnetOf = [](tZyUInt16 address) { return static_cast<tZyUInt16>(address & 0xF000u); };
    for (auto const& entry : received)
    {
        tZyUInt16 const subnet = subnetOf(entry.deviceAddress);
        if (subnet == ownSubnet)
        {
            continue;
        }
        if (isDirectSubnet(subnet))
        {
            ignored.push_back(entry);
        }
        else if (currentRegistry.findKey(entry.fblockKey) < 0)
        {
            lists.registrations.push_back(
                SFBlockEntry(SFBlockEntry::NO_CLIENT, entry.fblockKey, entry.deviceAddress, 1));
        }
    }
    lists.ignoredText = "MSS::RegSync (ignored due to direct reg): " + formatPairs(ignored);
    for (int i = 0; i < currentRegistry.size(); ++i)
    {
        SFBlockEntry const& current = currentRegistry.get(i);
        tZyUInt16 const subnet = subnetOf(current.deviceAddress);
        if (subnet == ownSubnet || isDirectSubnet(subnet))
        {
            continue;
        }
        bool stillThere = false;
        for (auto const& entry : received)
        {
            stillThere = stillThere || entry.fblockKey == current.fblockKey;
        }
        if (!stillThere)
        {
            lists.removals.push_back(current);
        }
    }
}

std::string formatPairs(TZyVector<SRegistryPair> const& entries)
{
    std::string text;
    for (auto const& entry : entries)
    {
        char item[16];
        std::snprintf(item, sizeof(item), "|%04X %04X|", entry.deviceAddress, entry.fblockKey);
        text += item;
    }
    return text;
}
} // namespace GMOSTRegistrySync
