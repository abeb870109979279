#include <hddmgr_syset/SysetItemTable.hpp>

#include <algorithm>

namespace NSysetItems
{

const SSysetItem* find(uint32_t id)
{
    const SSysetItem* end = kItems + kItemCount;
    const SSysetItem* at =
        std::lower_bound(kItems, end, id, [](const SSysetItem& item, uint32_t key) { return item.id < key; });
    return at != end && at->id == id ? at : nullptr;
}

uint16_t versionOf(uint32_t id)
{
    const SSysetItem* item = find(id);
    if (!item)
        return VERSION_UNKNOWN;
    switch (item->sizeKind >> 16)
    {
    case 0:
    case 1:
        return 1566;
    case 2:
        return 2;
    default:
        return 0;
    }
}

} // namespace NSysetItems
