/*
 * Checks the metadata items from which the settings tree is built, and the counted pointers that
 * own them. One test constructs an item of each kind and reads it back through the getters of the
 * common base class. Others cover the selection masks, shared ownership of children and the
 * builders' answer to a null root. The threaded test builds a full tree, lets six threads take and
 * drop references to its items, and then expects the counts a single owner leaves. The last test
 * runs the probe program in a process of its own and reads its printed byte counts line by line,
 * in the order the probe writes them.
 */
#include <cfgmodel/SysetMetaAdjustBlock.hpp>

#include "ModelTestSupport.hpp"

#include <corekit/ZyAssert.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <thread>
#include <vector>

using namespace ModelTest;

namespace
{
// The items keep this address and do not copy the bytes, as the pointer comparison in the first
// test shows, so the array has to outlive them.
const std::uint8_t kValue[] = {0x01, 0x02, 0x03};
const std::uint32_t kNone = CSysetMetaItemImpl::sNoId;
} // namespace

TEST(SysetMetaItem, EveryClassWithItsTypesAndFields)
{
    struct Row
    {
        char const* what;
        // Plain pointer without a reference of its own; the loop below hands it to a counted
        // pointer, which then frees it.
        CSysetMetaItemImpl* item;
        ESysetMetaItemType type;
        // One mask bit per storage kind: 1 for the key, 2 for cb and function, 4 for the adjust
        // classes, 8 for the mirror key. Root and named value have no bit and report 0.
        std::uint32_t storage;
        std::uint32_t id;
        std::uint32_t valueLength;
        // Equals the value length except in the cb row, where a block of 5 bytes takes 7 in the
        // page.
        std::uint32_t pageSize;
        // Room reserved for children by the constructor, although none has been added yet. It is
        // compared exactly, so a row with 99 fails if the vector starts smaller and grows on
        // demand.
        std::uint32_t capacity;
        ESysetMetaDataType dataType;
        std::int32_t mirrorIndex;
        std::uint32_t mirrorSource;
        std::uint32_t mirrorKey;
        SSysetMetaCbInfo cbInfo;
    };
    using DT = ESysetMetaDataType;
    using ST = ESysetMetaStorageType;
    // Expected values follow the constructor arguments. For the cb row, 14 becomes the id, 3 the
    // child capacity, the block length 5 inside the info becomes the value length, and the last
    // argument comes back as the mirror key id.
    Row const rows[] = {
        {"root",
         new CSysetMetaRoot("root", 99u),
         ESysetMetaItemType::Root,
         0u,
         kNone,
         0u,
         0u,
         99u,
         DT::Undefined,
         -1,
         kNone,
         kNone,
         {0u, 0u}},
        {"key",
         new CSysetMetaKey("KEY", 0xC0001004u, 4u, ST::Key, DT::UInt32, -1, kNone, kNone),
         ESysetMetaItemType::Key,
         1u,
         0xC0001004u,
         4u,
         4u,
         0u,
         DT::UInt32,
         -1,
         kNone,
         kNone,
         {0u, 0u}},
        {"mirror key",
         new CSysetMetaKey("MIRROR", 0xEFFFFF02u, 4u, ST::Mirror, DT::CZyBuffer, 3, 63u, kNone),
         ESysetMetaItemType::Key,
         8u,
         0xEFFFFF02u,
         4u,
         4u,
         0u,
         DT::CZyBuffer,
         3,
         63u,
         kNone,
         {0u, 0u}},
        // The adjust classes report 4 although their storage field stays 0.
        {"adj struct",
         new CSysetMetaAdjStruct("S", 0x800C07E8u, 2024u, 6u),
         ESysetMetaItemType::AdjStruct,
         4u,
         0x800C07E8u,
         2024u,
         2024u,
         6u,
         DT::Undefined,
         -1,
         kNone,
         kNone,
         {0u, 0u}},
        {"adj node",
         new CSysetMetaAdjNode("N", 0x82320002u, 2u, DT::UInt16),
         ESysetMetaItemType::AdjNode,
         4u,
         0x82320002u,
         2u,
         2u,
         0u,
         DT::UInt16,
         -1,
         kNone,
         kNone,
         {0u, 0u}},
        {"cb",
         new CSysetMetaCb("CB", 14u, 3u, SSysetMetaCbInfo{0x300Eu, 5u}, 0xEFFFFF00u),
         ESysetMetaItemType::Cb,
         2u,
         14u,
         5u,
         7u,
         3u,
         DT::Undefined,
         -1,
         kNone,
         0xEFFFFF00u,
         {0x300Eu, 5u}},
        {"function",
         new CSysetMetaCbFunction("F", 0x67000005u, 5u, 2u, 0xE0000002u),
         ESysetMetaItemType::CbFunction,
         2u,
         0x67000005u,
         5u,
         5u,
         2u,
         DT::Undefined,
         -1,
         kNone,
         0xE0000002u,
         {0u, 0u}},
        {"named value",
         new CSysetMetaCbCondParam("V", 3u, kValue),
         ESysetMetaItemType::CbCondParam,
         0u,
         kNone,
         3u,
         3u,
         0u,
         DT::Undefined,
         -1,
         kNone,
         kNone,
         {0u, 0u}},
    };
    for (Row const& row : rows)
    {
        // Takes the first reference before any check runs, so the item is released at the end of
        // the pass even when an expectation fails. A new item starts uncounted, hence the 1
        // expected next.
        tSysetMetaItemPtr held(row.item);
        CSysetMetaItemImpl const& it = *held;
        SCOPED_TRACE(row.what);
        EXPECT_EQ(it.getReferenceCount(), 1u);
        EXPECT_EQ(it.getItemType(), row.type);
        EXPECT_EQ(it.getStorageType(), row.storage);
        EXPECT_EQ(it.getItemId(), row.id);
        EXPECT_EQ(it.getValueLength(), row.valueLength);
        EXPECT_EQ(it.getPageSize(), row.pageSize);
        EXPECT_EQ(it.getChildCount(), 0u);
        EXPECT_EQ(it.getChildren().capacity(), row.capacity);
        EXPECT_EQ(it.getDataType(), row.dataType);
        EXPECT_EQ(it.getMirrorIndex(), row.mirrorIndex);
        EXPECT_EQ(it.getMirrorSourceId(), row.mirrorSource);
        EXPECT_EQ(it.getMirrorKeyId(), row.mirrorKey);
        EXPECT_EQ(it.getCbInfo().dataId, row.cbInfo.dataId);
        EXPECT_EQ(it.getCbInfo().blockLength, row.cbInfo.blockLength);
        // Compares addresses, not contents: the named value must return the very array it was
        // given, and the other classes null.
        EXPECT_EQ(it.getValueBytes(), row.type == ESysetMetaItemType::CbCondParam ? kValue : nullptr);
    }
}

TEST(SysetMetaItem, MasksSelectByBits)
{
    CSysetMetaStorageTypes const coding(ESysetMetaStorageType::Coding);
    EXPECT_TRUE(coding.selects(2u));
    EXPECT_FALSE(coding.selects(0u)); // named values
    EXPECT_FALSE(coding.selects(4u));
    // Storage 0 has no bit that could match, so it passes only when the mask is full: 15 lets it
    // through, 7 lacks one bit and does not. The item types follow the same rule with 127 as the
    // full mask.
    EXPECT_TRUE(CSysetMetaStorageTypes(15u).selects(0u));
    EXPECT_FALSE(CSysetMetaStorageTypes(7u).selects(0u));
    CSysetMetaItemTypes const fields(ESysetMetaItemType::AdjNode);
    EXPECT_TRUE(fields.selects(ESysetMetaItemType::AdjNode));
    EXPECT_FALSE(fields.selects(ESysetMetaItemType::AdjStruct));
    EXPECT_TRUE(CSysetMetaItemTypes(127u).selects(ESysetMetaItemType::None));
    EXPECT_TRUE(CSysetMetaItemTypes(0x18u).selects(ESysetMetaItemType::CbFunction));
}

TEST(SysetMetaItem, ChildrenAreSharedNotCopied)
{
    tSysetMetaItemPtr root = newRoot(1u);
    tSysetMetaItemPtr child(new CSysetMetaCbCondParam("V", 1u, kValue));
    // The parent takes a reference of its own, so the count goes from 1 to 2 and both pointers
    // lead to the same object.
    root->addChild(child);
    EXPECT_EQ(child->getReferenceCount(), 2u);
    EXPECT_EQ(root->getChildAt(0), child.get());
    // An index past the last child gives null, so callers can probe without asking for the count
    // first.
    EXPECT_EQ(root->getChildAt(1), nullptr);
    // Drops the test's reference; the item lives on because the root still holds it.
    child = nullptr;
    EXPECT_EQ(root->getChildAt(0)->getReferenceCount(), 1u);
    // Growth past the reserved capacity keeps order and counts.
    for (int i = 0; i < 5; ++i)
    {
        // The temporary pointer dies at the end of the statement and leaves the root as sole
        // owner.
        root->addChild(tSysetMetaItemPtr(new CSysetMetaRoot("R", 0u)));
    }
    ASSERT_EQ(root->getChildCount(), 6u);
    EXPECT_STREQ(root->getChildAt(0)->getName().getBuffer(), "V");
    for (std::uint32_t i = 0; i < 6; ++i)
    {
        // A reallocation that copied the pointers without releasing the old ones would leave a
        // count above 1 here.
        EXPECT_EQ(root->getChildAt(i)->getReferenceCount(), 1u);
    }
}

TEST(SysetMetaItem, BuilderWithoutRootAssertsAndBuildsNothing)
{
    // The counter belongs to the whole process, so the test works relative to its present value:
    // starting from 2, the three refused builders must bring it to 5.
    std::uint32_t const before = CZyAsserter::getOccuredAssertions();
    CZyAsserter::setExpectedAssertions(before + 3u);
    buildAdjustBlockTree(tSysetMetaItemPtr());
    buildTestCodingGroup0(tSysetMetaItemPtr());
    buildTestCodingGroup1(tSysetMetaItemPtr());
    EXPECT_EQ(CZyAsserter::getOccuredAssertions(), before + 3u);
    // Withdraws the expectation so that it does not carry over into later tests of the same
    // process.
    CZyAsserter::setExpectedAssertions(0u);
}

TEST(SysetMetaItem, ProcessRootIsOneSharedPointer)
{
    tSysetMetaItemPtr& first = processRoot();
    EXPECT_TRUE(first.isNull());
    // Compares the addresses of the pointer objects. Comparing their values would prove little,
    // since two separate null pointers are equal too.
    EXPECT_EQ(&first, &processRoot());
}

TEST(SysetMetaItem, ThreadsTakeAndReleaseSharedItems)
{
    tSysetMetaItemPtr root = newRoot(3u);
    buildAdjustBlockTree(root);
    buildTestCodingGroup1(root);
    buildTestCodingGroup0(root);
    // Plain pointers, valid as long as the root above keeps the tree alive; they add nothing to
    // the counts checked at the end.
    std::vector<CSysetMetaItemImpl*> shared;
    std::map<std::string, CSysetMetaItemImpl const*> all;
    collect(*root, all);
    for (auto const& entry : all)
    {
        shared.push_back(const_cast<CSysetMetaItemImpl*>(entry.second));
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back(
            [&shared, t]
            {
                std::vector<tSysetMetaItemPtr> held;
                for (int round = 0; round < 200; ++round)
                {
                    // Threads t and t + 3 work on overlapping items: thread 0 takes 0, 3, 6 and so
                    // on, thread 3 takes 3, 6, 9. From index 3 on, two threads therefore change
                    // the same count at once.
                    for (std::size_t i = static_cast<std::size_t>(t); i < shared.size(); i += 3)
                    {
                        held.emplace_back(shared[i]);
                    }
                    // Each round starts at another item and follows first children down to a leaf,
                    // so references are also taken and dropped one at a time along a path.
                    tSysetMetaItemPtr walk = shared[static_cast<std::size_t>(round) % shared.size()];
                    while (walk->getChildCount() > 0u)
                    {
                        walk = walk->getChildAt(0);
                    }
                    held.clear();
                }
            });
    }
    // The counts may be read only after all threads have ended, and a joinable thread must not be
    // destroyed.
    for (std::thread& t : threads)
    {
        t.join();
    }
    for (CSysetMetaItemImpl const* item : shared)
    {
        // Only the owner inside the tree remains. A lost decrement would show as more than 1, a
        // lost increment as less or as an item freed too early.
        EXPECT_EQ(item->getReferenceCount(), 1u) << item->getName().getBuffer();
    }
}

// Under "--memtrace=1" the probe counts the bytes of the memory router.
TEST(SysetMetaItem, ReleasingTheRootFreesTheTreeAndAnInnerPointerNothing)
{
    plat::test::World world;
    auto probe = world.spawn("local", {plat::test::World::binary("settings_model_probe"), "--memtrace=1", "release"});
    std::string line;
    ASSERT_TRUE(probe->expect("built ", &line)) << line;
    // Zero would mean that nothing was counted, and then the zeros expected below would prove
    // nothing.
    EXPECT_NE(line, "built 0");
    ASSERT_TRUE(probe->expect("inner ", &line));
    EXPECT_EQ(line, "inner 0");
    ASSERT_TRUE(probe->expect("subtree ", &line));
    EXPECT_EQ(line, "subtree kept");
    ASSERT_TRUE(probe->expect("left ", &line));
    EXPECT_EQ(line, "left 0");
    int const status = probe->wait();
    // The exit code has a meaning only after a normal exit, so that is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
