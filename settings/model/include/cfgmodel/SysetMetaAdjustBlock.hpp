#ifndef CFGMODEL_SYSETMETAADJUSTBLOCK_HPP
#define CFGMODEL_SYSETMETAADJUSTBLOCK_HPP

// Builders of the adjust-block description and of the two test coding groups.
// Each appends one subtree to the root it is given.
#include <cfgmodel/SysetMetaItemImpl.hpp>

namespace NSysetMeta
{
// "AdjustBlock": the 2036-byte production and calibration record.
void buildAdjustBlockTree(tSysetMetaItemPtr root);
// "test_cb_1": data group 63.
void buildTestCodingGroup1(tSysetMetaItemPtr root);
// "test_cb_0": data group 62.
void buildTestCodingGroup0(tSysetMetaItemPtr root);
} // namespace NSysetMeta

#endif
