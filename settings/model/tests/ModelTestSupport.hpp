/*
 * Helpers for the model tests: a fresh root, a flat name index of a tree, and the offset and size
 * packed into an adjust id.
 */
#ifndef SETTINGS_MODEL_TESTS_MODELTESTSUPPORT_HPP
#define SETTINGS_MODEL_TESTS_MODELTESTSUPPORT_HPP

#include <cfgmodel/SysetMetaItemImpl.hpp>

#include <map>
#include <string>

namespace ModelTest
{
using namespace NSysetMeta;

inline tSysetMetaItemPtr newRoot(std::uint32_t capacity = 99u)
{
    return tSysetMetaItemPtr(new CSysetMetaRoot("root", capacity));
}

// Every item below (not including) the given one, by full name.
inline void collect(CSysetMetaItemImpl const& item, std::map<std::string, CSysetMetaItemImpl const*>& out)
{
    // Stores raw pointers, so the tree must outlive the map. A repeated name keeps the last node
    // visited.
    for (tSysetMetaItemPtr const& child : item.getChildren())
    {
        out[child->getName().getBuffer()] = child.get();
        collect(*child, out);
    }
}

// 0x87F30001 gives offset 2035 and size 1.
inline std::uint32_t offsetOf(CSysetMetaItemImpl const& item)
{
    return (item.getItemId() >> 16) & 0x3FFFu;
}
inline std::uint32_t sizeOf(CSysetMetaItemImpl const& item)
{
    return item.getItemId() & 0xFFFFu;
}
} // namespace ModelTest

#endif
