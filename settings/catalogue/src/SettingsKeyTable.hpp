#ifndef CATALOGUE_SETTINGSKEYTABLE_HPP
#define CATALOGUE_SETTINGSKEYTABLE_HPP

// Constant records of the settings keys, as the generator writes them from
// the keys description.
#include <catalogue/SettingsKeys.hpp>

#include <cstddef>
#include <cstdint>

namespace NSysetMeta
{
struct SSettingsKeyRecord
{
    char const* name;
    std::uint32_t itemId;
    std::uint32_t size;
    ESysetMetaStorageType storageType;
    ESysetMetaDataType dataType;
    std::int32_t mirrorIndex; // -1: no slot
    std::uint32_t mirrorSourceId;
    std::uint32_t mirrorKeyId;
};

// Appends one key node per record to the root, in record order.
void buildKeys(tSysetMetaItemPtr const& root, SSettingsKeyRecord const* keys, std::size_t count);
} // namespace NSysetMeta

#endif
