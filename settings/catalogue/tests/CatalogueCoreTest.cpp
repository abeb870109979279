/*
 * Checks the group builders with two groups that hold one function with one value each. The cases
 * cover the node fields, repeated building on one root, a null root and the release of all memory.
 * The first three build in this process; the release check runs a separate probe program and reads
 * its output. Structural checks come from CodingTreeChecks, whose fault lists are joined to text
 * for the comparison.
 */
#include <catalogue/CodingGroups.hpp>

#include "CodingTreeChecks.hpp"

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <sys/wait.h>

using namespace NSysetMeta;
using namespace CodingTreeChecks;

namespace
{
tSysetMetaItemPtr newRoot(std::uint32_t capacity = 4u)
{
    return tSysetMetaItemPtr(new CSysetMetaRoot("root", capacity));
}

// No faults give an empty text, so comparing with "" passes only then and otherwise prints every
// fault on its own line.
std::string join(tFaults const& faults)
{
    std::string text;
    for (std::string const& f : faults)
    {
        text += f + "\n";
    }
    return text;
}
} // namespace

TEST(CatalogueCore, SingleFunctionGroups)
{
    struct Case
    {
        char const* name;
        void (*build)(tSysetMetaItemPtr);
        std::uint32_t number;
        std::uint32_t dataId;
        std::uint16_t length;
        std::uint32_t functionId;
    };
    Case const cases[] = {
        {"TL_ID", &buildCodingGroupTlId, 14u, 0x300Eu, 5u, 0x67000005u},
        {"SIGNATURE", &buildCodingGroupSignature, 11u, 0x3010u, 132u, 0x65800084u},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        tSysetMetaItemPtr root = newRoot();
        c.build(root);
        // The builder got its own reference by value; a count of 1 shows that it was given back.
        EXPECT_EQ(root->getReferenceCount(), 1u);
        ASSERT_EQ(root->getChildCount(), 1u);
        CSysetMetaItemImpl const& group = *root->getChildAt(0);
        EXPECT_STREQ(group.getName().getBuffer(), c.name);
        EXPECT_EQ(group.getItemId(), c.number);
        EXPECT_EQ(group.getItemType(), ESysetMetaItemType::Cb);
        EXPECT_EQ(group.getStorageType(), 2u);
        EXPECT_EQ(group.getCbInfo().dataId, c.dataId);
        EXPECT_EQ(group.getCbInfo().blockLength, c.length);
        EXPECT_EQ(group.getValueLength(), c.length);
        // The group's page is two bytes longer than its block, the function's is not: 7 against 5
        // for TL_ID, 134 against 132 for SIGNATURE.
        EXPECT_EQ(group.getPageSize(), c.length + 2u);
        EXPECT_EQ(group.getMirrorKeyId(), CSysetMetaItemImpl::sNoId);
        EXPECT_EQ(group.getChildren().capacity(), 1u);
        EXPECT_EQ(group.getReferenceCount(), 1u);
        ASSERT_EQ(group.getChildCount(), 1u);

        CSysetMetaItemImpl const& function = *group.getChildAt(0);
        EXPECT_STREQ(function.getName().getBuffer(), c.name);
        EXPECT_EQ(function.getItemId(), c.functionId);
        EXPECT_EQ(function.getValueLength(), c.length);
        EXPECT_EQ(function.getPageSize(), c.length);
        EXPECT_EQ(function.getStorageType(), 2u);
        EXPECT_EQ(function.getReferenceCount(), 1u);
        ASSERT_EQ(function.getChildCount(), 1u);

        CSysetMetaItemImpl const& value = *function.getChildAt(0);
        EXPECT_STREQ(value.getName().getBuffer(), "VALUE");
        EXPECT_EQ(value.getItemId(), CSysetMetaItemImpl::sNoId);
        EXPECT_EQ(value.getStorageType(), 0u);
        EXPECT_EQ(value.getValueLength(), c.length);
        EXPECT_EQ(value.getReferenceCount(), 1u);
        // Asserted because the loop below reads through the pointer.
        ASSERT_NE(value.getValueBytes(), nullptr);
        for (std::uint32_t i = 0; i < c.length; ++i)
        {
            ASSERT_EQ(value.getValueBytes()[i], 0u) << i;
        }
        EXPECT_EQ(join(checkCodingGroup(group)), "");
    }
}

TEST(CatalogueCore, BuildersAppendBehindChildrenAndTwiceGiveTwoSubtrees)
{
    tSysetMetaItemPtr root = newRoot(3u);
    buildCodingGroupSignature(root);
    buildCodingGroupTlId(root);
    buildCodingGroupTlId(root);
    ASSERT_EQ(root->getChildCount(), 3u);
    EXPECT_STREQ(root->getChildAt(0)->getName().getBuffer(), "SIGNATURE");
    EXPECT_STREQ(root->getChildAt(1)->getName().getBuffer(), "TL_ID");
    EXPECT_STREQ(root->getChildAt(2)->getName().getBuffer(), "TL_ID");
    // Building twice must create new nodes, not share those of the first run.
    EXPECT_NE(root->getChildAt(1), root->getChildAt(2));
    EXPECT_NE(root->getChildAt(1)->getChildAt(0), root->getChildAt(2)->getChildAt(0));
    STotals const totals = countCoding(*root);
    EXPECT_EQ(totals.groups, 3u);
    EXPECT_EQ(totals.functions, 3u);
    EXPECT_EQ(totals.values, 3u);
    // Direct children are the groups alone; the kit sees doubled numbers.
    for (tSysetMetaItemPtr const& child : root->getChildren())
    {
        EXPECT_EQ(child->getItemType(), ESysetMetaItemType::Cb);
    }
    // The builder accepts a repeated group; only the check objects. The data identifier is doubled
    // too, yet exactly one fault is expected.
    tFaults const faults = checkCodingGroups(*root);
    ASSERT_EQ(faults.size(), 1u) << join(faults);
    EXPECT_EQ(faults[0], "TL_ID: group number 14 doubled");
}

TEST(CatalogueCore, NullRootIsReportedAndNothingBuilt)
{
    // The counter may already stand above 0, so the two reports, one for each null root, are
    // counted from its present value.
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    CZyAsserter::setExpectedAssertions(before + 2u);
    buildCodingGroupTlId(tSysetMetaItemPtr());
    buildCodingGroupSignature(tSysetMetaItemPtr());
    EXPECT_EQ(CZyAsserter::getOccuredAssertions(), before + 2u);
    CZyAsserter::setExpectedAssertions(0u);
}

// Under "--memtrace=1" the probe counts every block of the memory router.
TEST(CatalogueCore, ReleasingTheRootFreesEveryNode)
{
    plat::test::World world;
    auto probe = world.spawn("local", {plat::test::World::binary("settings_catalogue_probe"), "--memtrace=1"});
    std::string line;
    ASSERT_TRUE(probe->expect("built ", &line));
    // Without this, a probe that built nothing would also end with "left 0" and pass.
    EXPECT_NE(line, "built 0");
    ASSERT_TRUE(probe->expect("left ", &line));
    EXPECT_EQ(line, "left 0");
    int const status = probe->wait();
    // The exit status is only meaningful after a normal exit, hence the order.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
