#ifndef CATALOGUE_CODINGGROUPTABLE_HPP
#define CATALOGUE_CODINGGROUPTABLE_HPP

// Constant records of one coding data group, as the generator writes them
// from the group's description.
#include <catalogue/CodingGroups.hpp>

#include <cstdint>

namespace NSysetMeta
{
struct SCodingValueRecord
{
    char const* name;
    std::uint32_t length;
    std::uint8_t const* bytes; // constant, shared by equal values
};

struct SCodingFunctionRecord
{
    char const* name;
    std::uint32_t itemId;
    std::uint32_t length;
    std::uint32_t valueCount; // its values follow those of the functions before it
    std::uint32_t mirrorKeyId;
};

struct SCodingGroupRecord
{
    char const* name;
    std::uint32_t number;
    std::uint32_t dataId;
    std::uint16_t length;
    std::uint32_t functionCount;
    SCodingFunctionRecord const* functions; // in child order
    SCodingValueRecord const* values;       // in child order, function by function
};

// Builds the group and appends it to the root.
void buildCodingGroup(tSysetMetaItemPtr const& root, SCodingGroupRecord const& group);
} // namespace NSysetMeta

#endif
