/*
 * Turns the constant records of one coding data group into a tree of group, function and value
 * nodes and appends it to the root.
 */
#include "CodingGroupTable.hpp"

#include <corekit/ZyAssert.hpp>

namespace NSysetMeta
{
void buildCodingGroup(tSysetMetaItemPtr const& root, SCodingGroupRecord const& group)
{
    if (!ZY_ASSERT_MSG(!root.isNull(), "coding group builder called without a root"))
    {
        return;
    }
    SSysetMetaCbInfo const cbInfo = {group.dataId, group.length};
    tSysetMetaItemPtr cb(
        new CSysetMetaCb(group.name, group.number, group.functionCount, cbInfo, CSysetMetaItemImpl::sNoId));
    // One cursor runs through the flat value array and is never set back: with value counts 2 and
    // 3, the first function takes records 0 and 1, the second 2 to 4.
    SCodingValueRecord const* value = group.values;
    for (SCodingFunctionRecord const* f = group.functions; f != group.functions + group.functionCount; ++f)
    {
        tSysetMetaItemPtr function(
            new CSysetMetaCbFunction(f->name, f->itemId, f->length, f->valueCount, f->mirrorKeyId));
        for (SCodingValueRecord const* end = value + f->valueCount; value != end; ++value)
        {
            function->addChild(tSysetMetaItemPtr(new CSysetMetaCbCondParam(value->name, value->length, value->bytes)));
        }
        cb->addChild(function);
    }
    // Last, so that the root never holds a partial group.
    root->addChild(cb);
}
} // namespace NSysetMeta
