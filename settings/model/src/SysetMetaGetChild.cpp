// Finding a node by item id. Kept apart: it is the one query that needs the
// settings defaults library.
#include <cfgmodel/SysetMetaItemImpl.hpp>

#include <sysetdefaults/SysetDefaults.h>

#include <vector>

namespace NSysetMeta
{
bool CSysetMetaItemImpl::getChild(unsigned int itemId, tSysetMetaItemPtr& result) const
{
    if (!sysetDefaults_isValidId(itemId))
        return false;
    return getChildInternal(itemId, result);
}

bool CSysetMetaItemImpl::getChildInternal(unsigned int itemId, tSysetMetaItemPtr& result) const
{
    const unsigned kind = itemId >> 30;
    if (kind == 0 || kind == 3)
    {
        for (tSysetMetaItemPtr const& child : mChildren)
        {
            if (child->getItemId() == itemId)
            {
                result = child;
                return true;
            }
        }
        return false;
    }
    // Breadth first from this node, so the shallowest match wins.
    std::vector<CSysetMetaItemImpl const*> work;
    work.reserve(100);
    work.push_back(this);
    for (std::size_t i = 0; i < work.size(); ++i)
    {
        CSysetMetaItemImpl const* node = work[i];
        if (node->getItemId() == itemId)
        {
            result = const_cast<CSysetMetaItemImpl*>(node);
            return true;
        }
        for (tSysetMetaItemPtr const& child : node->getChildren())
            work.push_back(child.get());
    }
    return false;
}
} // namespace NSysetMeta
