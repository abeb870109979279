// The settings items of this build, generated from the coding catalogue's
// descriptions: sorted by item id, searched by binary search.
#pragma once

#include <cstdint>

struct SSysetItem
{
    uint32_t id;
    uint32_t sizeKind; // size in bits 0-15, the id's kind (bits 31-30) in bits 16-17
    uint32_t name;     // offset into the names
};

namespace NSysetItems
{

extern const SSysetItem kItems[];
extern const unsigned kItemCount;
extern const char kItemNames[];

enum
{
    VERSION_UNKNOWN = 0xFFFF,
};

// The item, or null when the build does not know it.
const SSysetItem* find(uint32_t id);
inline uint32_t sizeOf(const SSysetItem& item)
{
    return item.sizeKind & 0xFFFFu;
}
inline const char* nameOf(const SSysetItem& item)
{
    return kItemNames + item.name;
}
// The layout version the page reader expects of the item: 1566 for data
// groups and coding functions, 2 for adjust items, 0 for keys; VERSION_UNKNOWN
// for an id the build does not know.
uint16_t versionOf(uint32_t id);

} // namespace NSysetItems
