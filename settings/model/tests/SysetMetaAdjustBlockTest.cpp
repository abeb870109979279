/*
 * Checks the trees made by the generated-style builder functions against fixed expectations. The
 * AdjustBlock fixture builds the adjust tree and indexes it by full name; its tests then check
 * counts, ids, gapless coverage and child order. The coding group tests build their own roots and
 * compare groups, functions and named values level by level. Much of the checking rests on the id
 * layout: kind in the top two bits, then offset and size for adjust items.
 */
#include <cfgmodel/SysetMetaAdjustBlock.hpp>

#include "ModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace ModelTest;

namespace
{
class AdjustBlock : public ::testing::Test
{
protected:
    // The builder appends below mRoot. If the count is wrong, the fatal assertion leaves SetUp
    // before the index is filled, and the test body does not run.
    void SetUp() override
    {
        buildAdjustBlockTree(mRoot);
        ASSERT_EQ(mRoot->getChildCount(), 1u);
        collect(*mRoot, mItems);
    }

    // An ASSERT can't be used in a function that returns a value, so an unknown name is recorded
    // as a failure and a stand-alone empty root is returned. The caller can then go on without
    // dereferencing end().
    CSysetMetaItemImpl const& item(char const* name)
    {
        auto it = mItems.find(name);
        EXPECT_NE(it, mItems.end()) << name;
        // Static, so the returned reference stays valid. It must not be put into a
        // tSysetMetaItemPtr, because lastReferenceRemoved would call delete on it.
        static CSysetMetaRoot const sMissing("missing", 0u);
        return it != mItems.end() ? *it->second : sMissing;
    }

    static std::vector<std::string> childNames(CSysetMetaItemImpl const& item)
    {
        std::vector<std::string> names;
        for (tSysetMetaItemPtr const& child : item.getChildren())
        {
            names.push_back(child->getName().getBuffer());
        }
        return names;
    }

    // Declared before mItems, so the map of raw pointers is destroyed first and the tree after it.
    tSysetMetaItemPtr mRoot = newRoot();
    std::map<std::string, CSysetMetaItemImpl const*> mItems;
};
} // namespace

// Goes through the name index, so the totals count distinct full names: 36 structures and 139
// fields make the 175 entries checked further down.
TEST_F(AdjustBlock, CountsKindsAndIdsOfEveryItem)
{
    unsigned structures = 0;
    unsigned fields = 0;
    for (auto const& entry : mItems)
    {
        CSysetMetaItemImpl const& it = *entry.second;
        SCOPED_TRACE(entry.first);
        if (it.getItemType() == ESysetMetaItemType::AdjStruct)
        {
            ++structures;
            EXPECT_EQ(it.getDataType(), ESysetMetaDataType::Undefined);
        }
        else
        {
            ASSERT_EQ(it.getItemType(), ESysetMetaItemType::AdjNode);
            ++fields;
            EXPECT_EQ(it.getChildCount(), 0u);
            // Fields over 2 bytes are byte arrays.
            ESysetMetaDataType const dt = it.getDataType();
            // A 2-byte field may be either type: RADONDiag is a UInt16, ManufacturerID two UInt8.
            // With other sizes only UInt8 passes.
            EXPECT_TRUE(dt == ESysetMetaDataType::UInt8 || (dt == ESysetMetaDataType::UInt16 && sizeOf(it) == 2u));
        }
        EXPECT_EQ(it.getItemId() >> 30, 2u);
        EXPECT_EQ(it.getValueLength(), sizeOf(it));
        EXPECT_EQ(it.getPageSize(), sizeOf(it));
        // Adjust nodes answer this from their override, not from the stored field.
        EXPECT_EQ(it.getStorageType(), 4u);
        EXPECT_EQ(it.getMirrorKeyId(), CSysetMetaItemImpl::sNoId);
        EXPECT_EQ(it.getCbInfo().dataId, 0u);
        // The tree is the only owner; every list was reserved at its final size.
        EXPECT_EQ(it.getReferenceCount(), 1u);
        // Shows that the expected child count given to the constructor was right. Too high a count
        // leaves spare capacity, and too low a one makes the vector regrow, usually beyond its
        // size.
        EXPECT_EQ(it.getChildren().capacity(), it.getChildren().size());
        // 2036 is the size of the whole block. The last field, E2P.END, reaches it exactly with
        // offset 2035 and size 1.
        EXPECT_LE(offsetOf(it) + sizeOf(it), 2036u);
    }
    EXPECT_EQ(structures, 36u);
    EXPECT_EQ(fields, 139u);
}

// Sorts a structure's children by offset and walks them, with each child having to start where the
// one before ended. E2P starts at 12 and is 2024 bytes long, so its walk must end at 2036.
TEST_F(AdjustBlock, ChildrenOfEveryStructureCoverItWithoutGapOrOverlap)
{
    unsigned checked = 0;
    for (auto const& entry : mItems)
    {
        CSysetMetaItemImpl const& parent = *entry.second;
        // The top holds the block header before its one child.
        if (parent.getItemType() != ESysetMetaItemType::AdjStruct || entry.first == "AdjustBlock")
        {
            continue;
        }
        SCOPED_TRACE(entry.first);
        // An empty structure would have nothing to cover its bytes, so it fails here at once.
        ASSERT_GT(parent.getChildCount(), 0u);
        std::vector<CSysetMetaItemImpl const*> children;
        std::uint32_t sum = 0;
        for (tSysetMetaItemPtr const& child : parent.getChildren())
        {
            children.push_back(child.get());
            // The sum is taken independently of the offsets, as a second check beside the walk.
            sum += sizeOf(*child);
            // Full names extend the parent's.
            EXPECT_EQ(std::string(child->getName().getBuffer()).rfind(entry.first + ".", 0), 0u)
                << child->getName().getBuffer();
        }
        // The stored order puts fields before structures, so it is not the byte order. Sorting a
        // separate list of pointers leaves the tree as it is.
        std::sort(children.begin(), children.end(), [](auto a, auto b) { return offsetOf(*a) < offsetOf(*b); });
        std::uint32_t next = offsetOf(parent);
        for (CSysetMetaItemImpl const* child : children)
        {
            EXPECT_EQ(offsetOf(*child), next) << child->getName().getBuffer();
            next = offsetOf(*child) + sizeOf(*child);
        }
        EXPECT_EQ(next, offsetOf(parent) + sizeOf(parent));
        EXPECT_EQ(sum, sizeOf(parent));
        ++checked;
    }
    // All 36 structures but AdjustBlock. The count keeps the test from passing when the loop skips
    // too much.
    EXPECT_EQ(checked, 35u);
}

// The ids can be read by hand: 0x800007F4 is offset 0 and size 2036, and 0x800C07E8 is offset 12
// and size 2024. Both end at 2036, and the first 12 bytes belong to the top alone.
TEST_F(AdjustBlock, TopOfTheBlockAndItsLastByte)
{
    CSysetMetaItemImpl const& top = *mRoot->getChildAt(0);
    EXPECT_STREQ(top.getName().getBuffer(), "AdjustBlock");
    EXPECT_EQ(top.getItemId(), 0x800007F4u);
    EXPECT_EQ(top.getReferenceCount(), 1u);
    ASSERT_EQ(top.getChildCount(), 1u);
    EXPECT_STREQ(top.getChildAt(0)->getName().getBuffer(), "E2P");
    EXPECT_EQ(top.getChildAt(0)->getItemId(), 0x800C07E8u);
    EXPECT_EQ(item("E2P.END").getItemId(), 0x87F30001u);
    EXPECT_EQ(mItems.size(), 175u);
}

// Picks fields of different depth, size and type. The two at the end of the block join up:
// E2P.reserved covers 588 to 2034 and E2P.END follows at 2035.
TEST_F(AdjustBlock, FieldsWithTheirOffsetsAndTypes)
{
    struct Case
    {
        char const* name;
        std::uint32_t offset;
        std::uint32_t size;
        ESysetMetaDataType type;
    };
    Case const cases[] = {
        {"E2P.AdjustData.RADONDiag", 562, 2, ESysetMetaDataType::UInt16},
        {"E2P.ProdLogistic.HWCoding.EthernetPorts", 53, 2, ESysetMetaDataType::UInt16},
        {"E2P.ProdLogistic.ManufacturerID", 98, 2, ESysetMetaDataType::UInt8},
        {"E2P.CustomerLogistic.ProductLine", 356, 2, ESysetMetaDataType::UInt8},
        {"E2P.AdjustData.TemperatureThresholds.CPU_Critical.critical", 528, 2, ESysetMetaDataType::UInt16},
        {"E2P.AdjustData.AntennaDiag.Sirius.ADC_cal2", 489, 1, ESysetMetaDataType::UInt8},
        {"E2P.ProdLogistic.HWCoding.APIX", 12, 1, ESysetMetaDataType::UInt8},
        {"E2P.ProdLogistic.HWCoding.USB2", 52, 1, ESysetMetaDataType::UInt8},
        {"E2P.ProdLogistic.BoardID", 122, 24, ESysetMetaDataType::UInt8},
        {"E2P.reserved", 588, 1447, ESysetMetaDataType::UInt8},
        {"E2P.AdjustData.AntennaEval.BT.ConnectionOpen", 551, 2, ESysetMetaDataType::UInt16},
    };
    for (Case const& c : cases)
    {
        CSysetMetaItemImpl const& it = item(c.name);
        EXPECT_EQ(it.getItemType(), ESysetMetaItemType::AdjNode) << c.name;
        // Offset and size don't overlap, so adding them equals packing the bits. RADONDiag with
        // offset 562 and size 2 becomes 0x82320002.
        EXPECT_EQ(it.getItemId(), 0x80000000u + (c.offset << 16) + c.size) << c.name;
        EXPECT_EQ(it.getValueLength(), c.size) << c.name;
        EXPECT_EQ(it.getDataType(), c.type) << c.name;
    }
}

// First pins three child lists by name, then checks the general rule on every indexed item. E2P
// shows the rule well: END at 2035 comes before structures that lie at lower offsets.
TEST_F(AdjustBlock, FieldsComeBeforeStructuresEachByOffset)
{
    EXPECT_EQ(childNames(item("E2P")),
              (std::vector<std::string>{"E2P.reserved", "E2P.END", "E2P.ProdLogistic", "E2P.Networking",
                                        "E2P.CustomerLogistic", "E2P.AdjustData"}));
    EXPECT_EQ(childNames(item("E2P.AdjustData")),
              (std::vector<std::string>{"E2P.AdjustData.FAN", "E2P.AdjustData.RADONDiag",
                                        "E2P.AdjustData.resv_AdjustData", "E2P.AdjustData.AntennaDiag",
                                        "E2P.AdjustData.TemperatureThresholds", "E2P.AdjustData.AntennaEval",
                                        "E2P.AdjustData.SupplyVoltage", "E2P.AdjustData.AmplifierDiag"}));
    std::vector<std::string> const hw = childNames(item("E2P.ProdLogistic"));
    ASSERT_EQ(hw.size(), 14u);
    EXPECT_EQ(hw.front(), "E2P.ProdLogistic.ZyVariant");
    // Thirteen fields fill 0 to 12, so this is the last field, and the one structure follows it.
    EXPECT_EQ(hw[12], "E2P.ProdLogistic.resv_LogNoData");
    EXPECT_EQ(hw.back(), "E2P.ProdLogistic.HWCoding");
    // Everywhere: no structure before a field, offsets rising within each run.
    for (auto const& entry : mItems)
    {
        CSysetMetaItemImpl const& parent = *entry.second;
        bool seenStruct = false;
        std::uint32_t last = 0;
        for (tSysetMetaItemPtr const& child : parent.getChildren())
        {
            bool const isStruct = child->getItemType() == ESysetMetaItemType::AdjStruct;
            EXPECT_FALSE(seenStruct && !isStruct) << child->getName().getBuffer();
            // The structures start again at a lower offset than the last field, so the bound is
            // reset where the run changes.
            if (isStruct != seenStruct)
            {
                last = 0;
                seenStruct = isStruct;
            }
            EXPECT_GE(offsetOf(*child), last) << child->getName().getBuffer();
            // The added 1 makes the order strict: two children at the same offset would fail.
            // Starting from 0 still lets a first child at offset 0 pass.
            last = offsetOf(*child) + 1u;
        }
    }
}

// Group 1 is built before group 0, and the table below lists them in that order, because children
// are compared by position and not by name.
TEST(TestCodingGroups, GroupsFunctionsAndNamedValues)
{
    tSysetMetaItemPtr root = newRoot();
    buildTestCodingGroup1(root);
    buildTestCodingGroup0(root);
    ASSERT_EQ(root->getChildCount(), 2u);

    struct Function
    {
        char const* name;
        std::uint32_t id;
        std::uint32_t length;
        std::uint32_t mirrorKeyId;
        std::vector<std::pair<std::string, std::uint8_t>> values;
    };
    struct Group
    {
        char const* name;
        std::uint32_t number;
        std::uint32_t dataId;
        std::uint16_t length;
        std::uint32_t mirrorKeyId;
        std::vector<Function> functions;
    };
    // Stands for both a missing mirror key and, on the named values, a missing item id.
    std::uint32_t const none = CSysetMetaItemImpl::sNoId;
    Group const groups[] = {
        {"test_cb_1",
         63,
         1,
         4,
         0xEFFFFF02u,
         {{"test_cbfunc_1_1_3bytes", 0x7F800803u, 3, none, {}}, {"test_cbfunc_1_0_1byte", 0x5F8007F8u, 1, none, {}}}},
        {"test_cb_0",
         62,
         0,
         1,
         none,
         {{"test_cbfunc_0_2_5bits", 0x5F0007C0u, 1, 0xEFFFFF01u, {}},
          {"test_cbfunc_0_1_2bits",
           0x5F000030u,
           1,
           none,
           {{"TEST_PARAM_0_1_0_ZERO", 0},
            {"TEST_PARAM_0_1_1_ONE", 1},
            {"TEST_PARAM_0_1_2_TWO", 2},
            {"TEST_PARAM_0_1_3_THREE", 3}}},
          {"test_cbfunc_0_0_1bit", 0x5F000008u, 1, none, {{"TEST_PARAM_0_0_0_OFF", 0}, {"TEST_PARAM_0_0_0_ON", 1}}}}},
    };
    for (std::uint32_t g = 0; g < 2; ++g)
    {
        Group const& want = groups[g];
        CSysetMetaItemImpl const& cb = *root->getChildAt(g);
        SCOPED_TRACE(want.name);
        EXPECT_STREQ(cb.getName().getBuffer(), want.name);
        EXPECT_EQ(cb.getItemType(), ESysetMetaItemType::Cb);
        EXPECT_EQ(cb.getItemId(), want.number);
        EXPECT_EQ(cb.getCbInfo().dataId, want.dataId);
        EXPECT_EQ(cb.getCbInfo().blockLength, want.length);
        EXPECT_EQ(cb.getValueLength(), want.length);
        // The page also carries the 2-byte version, so lengths 4 and 1 give pages of 6 and 3.
        EXPECT_EQ(cb.getPageSize(), want.length + 2u);
        EXPECT_EQ(cb.getMirrorKeyId(), want.mirrorKeyId);
        EXPECT_EQ(cb.getReferenceCount(), 1u);
        // Fatal, since the loop below indexes children by the table's size and must not run past
        // the real ones.
        ASSERT_EQ(cb.getChildCount(), want.functions.size());
        EXPECT_EQ(cb.getChildren().capacity(), want.functions.size());
        for (std::size_t f = 0; f < want.functions.size(); ++f)
        {
            Function const& wf = want.functions[f];
            CSysetMetaItemImpl const& fn = *cb.getChildAt(static_cast<std::uint32_t>(f));
            SCOPED_TRACE(wf.name);
            EXPECT_STREQ(fn.getName().getBuffer(), wf.name);
            EXPECT_EQ(fn.getItemType(), ESysetMetaItemType::CbFunction);
            EXPECT_EQ(fn.getItemId(), wf.id);
            EXPECT_EQ(fn.getItemId() >> 30, 1u);
            // A function id carries its group number in the six bits from bit 23 up: 0x7F800803
            // yields 63 and 0x5F0007C0 yields 62, which ties each function to its parent.
            EXPECT_EQ((fn.getItemId() >> 23) & 0x3Fu, want.number);
            EXPECT_EQ(fn.getValueLength(), wf.length);
            EXPECT_EQ(fn.getPageSize(), wf.length);
            EXPECT_EQ(fn.getStorageType(), 2u);
            EXPECT_EQ(fn.getMirrorKeyId(), wf.mirrorKeyId);
            EXPECT_EQ(fn.getReferenceCount(), 1u);
            ASSERT_EQ(fn.getChildCount(), wf.values.size());
            EXPECT_EQ(fn.getChildren().capacity(), wf.values.size());
            for (std::size_t v = 0; v < wf.values.size(); ++v)
            {
                CSysetMetaItemImpl const& value = *fn.getChildAt(static_cast<std::uint32_t>(v));
                EXPECT_EQ(value.getName().getBuffer(), wf.values[v].first);
                EXPECT_EQ(value.getItemType(), ESysetMetaItemType::CbCondParam);
                // Named values have no id or storage type of their own, so they are identified by
                // name and by their place under the function.
                EXPECT_EQ(value.getItemId(), none);
                EXPECT_EQ(value.getStorageType(), 0u);
                EXPECT_EQ(value.getValueLength(), 1u);
                // Fatal, because the next check reads through the pointer. The length of 1 checked
                // above means that byte 0 is the whole value.
                ASSERT_NE(value.getValueBytes(), nullptr);
                // The code as it is, not shifted under the function's mask.
                EXPECT_EQ(value.getValueBytes()[0], wf.values[v].second) << wf.values[v].first;
                EXPECT_EQ(value.getReferenceCount(), 1u);
            }
        }
    }
}

// Builders neither clear the root nor look for an item already there. Running the group 0 builder
// twice therefore leaves two test_cb_0 entries, with the adjust tree between them in call order.
TEST(TestCodingGroups, BuildersAppendBehindExistingChildren)
{
    tSysetMetaItemPtr root = newRoot(4u);
    buildTestCodingGroup0(root);
    buildAdjustBlockTree(root);
    buildTestCodingGroup0(root);
    ASSERT_EQ(root->getChildCount(), 3u);
    EXPECT_STREQ(root->getChildAt(0)->getName().getBuffer(), "test_cb_0");
    EXPECT_STREQ(root->getChildAt(1)->getName().getBuffer(), "AdjustBlock");
    EXPECT_STREQ(root->getChildAt(2)->getName().getBuffer(), "test_cb_0");
    // Compares the nodes and not their names: the second run made a node of its own instead of
    // adding the first one again.
    EXPECT_NE(root->getChildAt(0), root->getChildAt(2));
    // The builders receive the root pointer but leave no extra reference to it behind.
    EXPECT_EQ(root->getReferenceCount(), 1u);
}
