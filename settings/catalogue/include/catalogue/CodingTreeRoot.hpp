#ifndef CATALOGUE_CODINGTREEROOT_HPP
#define CATALOGUE_CODINGTREEROOT_HPP

// The process's settings metadata tree. The first call builds it (keys, coding
// data groups, adjust block) and keeps it in NSysetMeta::processRoot(); every
// call returns a new reference to that same root.
#include <cfgmodel/SysetMetaItemImpl.hpp>

namespace NSysetMeta
{
tSysetMetaItemPtr buildCodingTreeRoot();
}

#endif
