#ifndef NAMEREGISTRY_SERVERLIST_HPP
#define NAMEREGISTRY_SERVERLIST_HPP

// The registered server interfaces of this registry, kept in ascending
// strcmp order of their names and indexed by id (a closing process drops all
// of its registrations by id). Ids need not be unique: a registry link may
// register several names under one id.
#include "Ids.hpp"

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>
#include <unordered_map>

struct ServerEntry
{
    std::uint32_t seq = 0;
    ServerId serverId;
    ServerId masterServerId; // {0,0} not forwarded, {~0,0} pending
    std::uint32_t nd = 0;
    std::uint32_t pid = 0;  // IPv4 address (host order) for "_tcp" names
    std::uint32_t chid = 0; // TCP or IPC port for "_tcp" / "_ipc" names
    CZyString name;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::int32_t gid = -1;
    bool local = false;

    bool isTcp() const;
};

class ServerList
{
public:
    ~ServerList();

    // Takes ownership; the entry goes behind all entries whose name is not
    // greater. Names are unique: the caller checks findByName first.
    void insert(ServerEntry* entry);
    ServerEntry* findByName(const char* name) const;
    ServerEntry* findById(const ServerId& id) const;
    // Unlinks and deletes the entry; false when it is not in the list.
    bool remove(ServerEntry* entry);

    int size() const { return static_cast<int>(mEntries.size()); }
    ServerEntry* at(int i) const { return mEntries[static_cast<std::size_t>(i)]; }
    std::uint32_t cumulative() const { return mCumulative; }

private:
    int lowerBound(const char* name) const;

    static std::uint64_t key(const ServerId& id) { return (std::uint64_t{id.registryId} << 32) | id.index; }

    TZyVector<ServerEntry*> mEntries;
    std::unordered_multimap<std::uint64_t, ServerEntry*> mById;
    std::uint32_t mCumulative = 0;
};

#endif
