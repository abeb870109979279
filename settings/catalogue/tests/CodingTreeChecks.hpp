#ifndef CATALOGUE_TESTS_CODINGTREECHECKS_HPP
#define CATALOGUE_TESTS_CODINGTREECHECKS_HPP

// Checks over built coding groups, for the catalogue's tests. Each check
// returns one text per fault found, empty when the tree is sound.
#include <cfgmodel/SysetMetaItemImpl.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace CodingTreeChecks
{
using NSysetMeta::CSysetMetaItemImpl;
typedef std::vector<std::string> tFaults;

// Fields of a coding function item id.
bool isMultiByte(std::uint32_t itemId);
std::uint32_t groupOf(std::uint32_t itemId);
std::uint32_t byteOf(std::uint32_t itemId);
std::uint32_t maskOf(std::uint32_t itemId);   // bit fields
std::uint32_t lengthOf(std::uint32_t itemId); // multi-byte functions

// One group with its functions and values: the generator's rules read back
// from the tree (ids, masks, bounds, disjoint bits, value widths, unique
// names) and every node's fields (types, ids, lengths, capacity = child
// count, reference count 1).
tFaults checkCodingGroup(CSysetMetaItemImpl const& group);
// checkCodingGroup on every group among the root's direct children, and
// distinct group numbers.
tFaults checkCodingGroups(CSysetMetaItemImpl const& root);
// Links both ways over the whole tree: a group or function that names a key
// is named back as that key's source, and a mirror key's source names the
// key back.
tFaults checkLinks(CSysetMetaItemImpl const& root);

struct STotals
{
    unsigned groups;
    unsigned functions;
    unsigned values;
};
// Coding nodes below (and including) the item.
STotals countCoding(CSysetMetaItemImpl const& item);

// The first direct child of that name, or null.
CSysetMetaItemImpl const* findChild(CSysetMetaItemImpl const& parent, char const* name);
// Per coding byte of the group, the bits that some function holds.
std::vector<std::uint8_t> usedBits(CSysetMetaItemImpl const& group);
// Bits in a bit-field function's mask; 0 for a multi-byte function.
unsigned maskWidth(CSysetMetaItemImpl const& function);
} // namespace CodingTreeChecks

#endif
