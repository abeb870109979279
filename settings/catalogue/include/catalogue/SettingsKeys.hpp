#ifndef CATALOGUE_SETTINGSKEYS_HPP
#define CATALOGUE_SETTINGSKEYS_HPP

// Builder of the settings keys: appends every key, in byte-wise name order,
// directly to the root it is given; a null root is reported and nothing is
// built.
#include <cfgmodel/SysetMetaItemImpl.hpp>

namespace NSysetMeta
{
void buildSettingsKeys(tSysetMetaItemPtr root);
}

#endif
