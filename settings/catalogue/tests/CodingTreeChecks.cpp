#include "CodingTreeChecks.hpp"

#include <cstdio>
#include <map>
#include <set>

using namespace NSysetMeta;

namespace CodingTreeChecks
{
namespace
{
std::uint32_t const kNone = CSysetMetaItemImpl::sNoId;

std::string hex(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", v);
    return text;
}

std::string nameOf(CSysetMetaItemImpl const& item)
{
    return item.getName().getBuffer();
}

class CFaults
{
public:
    explicit CFaults(tFaults& out) : mOut(out) {}
    void check(bool ok, std::string const& where, std::string const& what)
    {
        if (!ok)
        {
            mOut.push_back(where + ": " + what);
        }
    }

private:
    tFaults& mOut;
};

// Fields every node of a group shares.
void checkNode(CFaults& faults, CSysetMetaItemImpl const& node, std::string const& where, ESysetMetaItemType type,
               std::uint32_t storage)
{
    faults.check(node.getItemType() == type, where, "wrong item type");
    faults.check(node.getStorageType() == storage, where, "wrong storage type");
    faults.check(node.getReferenceCount() == 1u, where, "reference count " + std::to_string(node.getReferenceCount()));
    faults.check(node.getChildren().capacity() == node.getChildren().size(), where,
                 "capacity " + std::to_string(node.getChildren().capacity()) + " for " +
                     std::to_string(node.getChildren().size()) + " children");
    faults.check(node.getPageSize() == node.getValueLength() || type == ESysetMetaItemType::Cb, where,
                 "page size differs from the value length");
    faults.check(node.getDataType() == ESysetMetaDataType::Undefined && node.getMirrorIndex() == -1 &&
                     node.getMirrorSourceId() == kNone,
                 where, "key fields set");
    if (type != ESysetMetaItemType::Cb)
    {
        faults.check(node.getCbInfo().dataId == 0u && node.getCbInfo().blockLength == 0u, where,
                     "block information set");
    }
    std::uint32_t const link = node.getMirrorKeyId();
    faults.check(link == kNone || (link >> 30) == 3u, where, "link " + hex(link) + " is not a key");
}

void checkValue(CFaults& faults, CSysetMetaItemImpl const& value, CSysetMetaItemImpl const& function,
                std::string const& where)
{
    checkNode(faults, value, where, ESysetMetaItemType::CbCondParam, 0u);
    faults.check(value.getItemId() == kNone, where, "item id " + hex(value.getItemId()));
    faults.check(value.getMirrorKeyId() == kNone, where, "a value with a link");
    faults.check(value.getChildCount() == 0u, where, "a value with children");
    faults.check(value.getValueLength() == function.getValueLength(), where,
                 "length " + std::to_string(value.getValueLength()) + " in a function of length " +
                     std::to_string(function.getValueLength()));
    faults.check(value.getValueBytes() != nullptr, where, "no value bytes");
    if (value.getValueBytes() != nullptr && !isMultiByte(function.getItemId()) && maskOf(function.getItemId()) != 0u)
    {
        std::uint32_t const mask = maskOf(function.getItemId());
        std::uint32_t const widest = mask >> __builtin_ctz(mask);
        faults.check(value.getValueBytes()[0] <= widest, where, "code wider than the mask");
    }
}
} // namespace

bool isMultiByte(std::uint32_t itemId)
{
    return ((itemId >> 29) & 1u) != 0u;
}
std::uint32_t groupOf(std::uint32_t itemId)
{
    return (itemId >> 23) & 0x3Fu;
}
std::uint32_t byteOf(std::uint32_t itemId)
{
    return (itemId >> 11) & 0xFFFu;
}
std::uint32_t maskOf(std::uint32_t itemId)
{
    return (itemId >> 3) & 0xFFu;
}
std::uint32_t lengthOf(std::uint32_t itemId)
{
    return itemId & 0x7FFu;
}

tFaults checkCodingGroup(CSysetMetaItemImpl const& group)
{
    tFaults out;
    CFaults faults(out);
    std::string const gname = nameOf(group);
    checkNode(faults, group, gname, ESysetMetaItemType::Cb, 2u);
    std::uint32_t const number = group.getItemId();
    std::uint32_t const length = group.getCbInfo().blockLength;
    faults.check(number <= 0x3Fu, gname, "item id " + hex(number) + " is not a group number");
    faults.check(group.getValueLength() == length && group.getPageSize() == length + 2u, gname,
                 "value length or page size do not follow the block length");
    faults.check(group.getValueBytes() == nullptr, gname, "a group with value bytes");

    std::map<std::pair<std::uint32_t, unsigned>, std::string> owner; // (byte, bit) -> function
    std::set<std::string> functionNames;
    for (tSysetMetaItemPtr const& fp : group.getChildren())
    {
        CSysetMetaItemImpl const& function = *fp;
        std::string const where = gname + "/" + nameOf(function);
        checkNode(faults, function, where, ESysetMetaItemType::CbFunction, 2u);
        faults.check(functionNames.insert(nameOf(function)).second, where, "name doubled in its group");
        std::uint32_t const id = function.getItemId();
        faults.check((id >> 30) == 1u, where, "item id " + hex(id) + " is not of kind 01");
        faults.check(groupOf(id) == number, where,
                     "item id " + hex(id) + " names group " + std::to_string(groupOf(id)));
        std::uint32_t const first = byteOf(id);
        std::uint32_t span = 1u;
        std::uint32_t mask = 0xFFu;
        if (isMultiByte(id))
        {
            span = lengthOf(id);
            faults.check(span > 0u, where, "multi-byte function of no bytes");
            faults.check(function.getValueLength() == span, where, "length differs from the item id's");
        }
        else
        {
            mask = maskOf(id);
            faults.check((id & 7u) == 0u, where, "bits 2-0 of the item id set");
            std::uint32_t const run = mask != 0u ? mask >> __builtin_ctz(mask) : 0u;
            faults.check(mask != 0u && (run & (run + 1u)) == 0u, where, "mask is not one run of bits");
            faults.check(function.getValueLength() == 1u, where, "a bit field of length other than 1");
        }
        faults.check(first + span <= length, where,
                     "ends at byte " + std::to_string(first + span - 1u) + ", beyond the group");
        for (std::uint32_t b = first; b < first + span; ++b)
        {
            for (unsigned bit = 0; bit < 8u; ++bit)
            {
                if (((mask >> bit) & 1u) == 0u)
                {
                    continue;
                }
                auto const placed = owner.emplace(std::make_pair(b, bit), nameOf(function));
                faults.check(placed.second, where,
                             "bit " + std::to_string(bit) + " of byte " + std::to_string(b) + " also in " +
                                 placed.first->second);
            }
        }
        std::set<std::string> valueNames;
        for (tSysetMetaItemPtr const& vp : function.getChildren())
        {
            std::string const vwhere = where + "/" + nameOf(*vp);
            faults.check(valueNames.insert(nameOf(*vp)).second, vwhere, "name doubled in its function");
            checkValue(faults, *vp, function, vwhere);
        }
    }
    return out;
}

tFaults checkCodingGroups(CSysetMetaItemImpl const& root)
{
    tFaults out;
    std::set<std::uint32_t> numbers;
    for (tSysetMetaItemPtr const& child : root.getChildren())
    {
        if (child->getItemType() != ESysetMetaItemType::Cb)
        {
            continue;
        }
        if (!numbers.insert(child->getItemId()).second)
        {
            out.push_back(nameOf(*child) + ": group number " + std::to_string(child->getItemId()) + " doubled");
        }
        tFaults const group = checkCodingGroup(*child);
        out.insert(out.end(), group.begin(), group.end());
    }
    return out;
}

tFaults checkLinks(CSysetMetaItemImpl const& root)
{
    tFaults out;
    CFaults faults(out);
    std::map<std::uint32_t, CSysetMetaItemImpl const*> byId;
    std::vector<CSysetMetaItemImpl const*> work(1, &root);
    for (std::size_t i = 0; i < work.size(); ++i)
    {
        for (tSysetMetaItemPtr const& child : work[i]->getChildren())
        {
            work.push_back(child.get());
            if (child->getItemId() != kNone)
            {
                byId.emplace(child->getItemId(), child.get());
            }
        }
    }
    for (auto const& entry : byId)
    {
        CSysetMetaItemImpl const& item = *entry.second;
        std::string const where = nameOf(item);
        std::uint32_t const link = item.getMirrorKeyId();
        if (link != kNone)
        {
            auto const key = byId.find(link);
            bool const found = key != byId.end() && key->second->getItemType() == ESysetMetaItemType::Key;
            faults.check(found, where, "links to " + hex(link) + ", which is no key of the tree");
            if (found)
            {
                faults.check(key->second->getStorageType() == 8u, where, "links to a key that mirrors nothing");
                faults.check(key->second->getMirrorSourceId() == item.getItemId(), where,
                             "links to " + hex(link) + ", whose source is " + hex(key->second->getMirrorSourceId()));
            }
        }
        if (item.getItemType() == ESysetMetaItemType::Key && item.getMirrorSourceId() != kNone)
        {
            auto const source = byId.find(item.getMirrorSourceId());
            faults.check(source != byId.end() && source->second->getMirrorKeyId() == item.getItemId(), where,
                         "mirrors " + hex(item.getMirrorSourceId()) + ", which does not link back");
        }
    }
    return out;
}

STotals countCoding(CSysetMetaItemImpl const& item)
{
    STotals totals = {0u, 0u, 0u};
    switch (item.getItemType())
    {
    case ESysetMetaItemType::Cb:
        ++totals.groups;
        break;
    case ESysetMetaItemType::CbFunction:
        ++totals.functions;
        break;
    case ESysetMetaItemType::CbCondParam:
        ++totals.values;
        break;
    default:
        break;
    }
    for (tSysetMetaItemPtr const& child : item.getChildren())
    {
        STotals const sub = countCoding(*child);
        totals.groups += sub.groups;
        totals.functions += sub.functions;
        totals.values += sub.values;
    }
    return totals;
}

CSysetMetaItemImpl const* findChild(CSysetMetaItemImpl const& parent, char const* name)
{
    for (tSysetMetaItemPtr const& child : parent.getChildren())
    {
        if (child->getName() == CZyString(name))
        {
            return child.get();
        }
    }
    return nullptr;
}

std::vector<std::uint8_t> usedBits(CSysetMetaItemImpl const& group)
{
    std::vector<std::uint8_t> used(group.getCbInfo().blockLength, 0u);
    for (tSysetMetaItemPtr const& function : group.getChildren())
    {
        std::uint32_t const id = function->getItemId();
        std::uint32_t const span = isMultiByte(id) ? lengthOf(id) : 1u;
        std::uint8_t const mask = isMultiByte(id) ? 0xFFu : static_cast<std::uint8_t>(maskOf(id));
        for (std::uint32_t b = byteOf(id); b < byteOf(id) + span && b < used.size(); ++b)
        {
            used[b] = static_cast<std::uint8_t>(used[b] | mask);
        }
    }
    return used;
}

unsigned maskWidth(CSysetMetaItemImpl const& function)
{
    std::uint32_t const id = function.getItemId();
    return isMultiByte(id) ? 0u : static_cast<unsigned>(__builtin_popcount(maskOf(id)));
}
} // namespace CodingTreeChecks
