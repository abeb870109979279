/*
 * Walks an array of constant key records and appends one new key node for each to the root, in
 * array order; a null root is reported first and nothing is appended.
 */
#include "SettingsKeyTable.hpp"

#include <corekit/ZyAssert.hpp>

namespace NSysetMeta
{
void buildKeys(tSysetMetaItemPtr const& root, SSettingsKeyRecord const* keys, std::size_t count)
{
    if (!ZY_ASSERT_MSG(!root.isNull(), "settings key builder called without a root"))
    {
        return;
    }
    for (SSettingsKeyRecord const* k = keys; k != keys + count; ++k)
    {
        root->addChild(tSysetMetaItemPtr(new CSysetMetaKey(k->name, k->itemId, k->size, k->storageType, k->dataType,
                                                           k->mirrorIndex, k->mirrorSourceId, k->mirrorKeyId)));
    }
}
} // namespace NSysetMeta
