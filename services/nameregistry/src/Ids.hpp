/*
 * Defines two identifiers with the same 8-byte wire form but distinct types, so a client id cannot
 * be passed where a server id is expected. Both halves take part in comparison, as an index alone
 * does not tell registries apart.
 */
#ifndef NAMEREGISTRY_IDS_HPP
#define NAMEREGISTRY_IDS_HPP

// Identifiers of registered servers and attached clients: index, then the
// registry id, in memory and on the wire; printed "<registryId.index>".
#include "Wire.hpp"

#include <cstdint>

struct ServerId
{
    std::uint32_t index = 0;
    std::uint32_t registryId = 0;

    ServerId() = default;
    ServerId(std::uint32_t i, std::uint32_t r) : index(i), registryId(r) {}
    bool operator==(const ServerId& o) const { return index == o.index && registryId == o.registryId; }
    bool operator!=(const ServerId& o) const { return !(*this == o); }
    // Reads 8 bytes, which the caller must have checked to be there.
    static ServerId get(const std::uint8_t* p) { return ServerId(Wire::getU32(p), Wire::getU32(p + 4)); }
    void put(std::uint8_t* p) const
    {
        // The wire order is the reverse of the printed one: "<5.3>" is written as 3, then 5.
        Wire::putU32(p, index);
        Wire::putU32(p + 4, registryId);
    }
};

struct ClientId
{
    std::uint32_t index = 0;
    std::uint32_t registryId = 0;

    ClientId() = default;
    ClientId(std::uint32_t i, std::uint32_t r) : index(i), registryId(r) {}
    bool operator==(const ClientId& o) const { return index == o.index && registryId == o.registryId; }
    bool operator!=(const ClientId& o) const { return !(*this == o); }
    // Same layout and same 8-byte precondition as ServerId::get.
    static ClientId get(const std::uint8_t* p) { return ClientId(Wire::getU32(p), Wire::getU32(p + 4)); }
    void put(std::uint8_t* p) const
    {
        Wire::putU32(p, index);
        Wire::putU32(p + 4, registryId);
    }
};

#endif
