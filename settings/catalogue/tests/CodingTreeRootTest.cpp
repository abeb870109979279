#include <catalogue/CodingTreeRoot.hpp>

#include <gtest/gtest.h>

#include <plat/test/World.hpp>

#include <sys/wait.h>

#include <cstdint>

using namespace NSysetMeta;

namespace NSysetMeta
{
// Counted by this binary's own copy of the root builder.
std::uint32_t codingTreeBuilderRuns();
} // namespace NSysetMeta

namespace
{
// Taken at start-up, before any test asks for the tree.
bool const kEmptyAtStart = processRoot().isNull();
std::uint32_t const kRunsAtStart = codingTreeBuilderRuns();

struct SGroupChild
{
    char const* name;
    std::uint32_t number;
};

// Children 80 to 98: the groups in builder order.
SGroupChild const kGroups[] = {
    {"AUDIO_TUNER_TRAFFIC", 1},
    {"CAF_ID", 2},
    {"DISPLAY_PIP_CONFIG", 3},
    {"LEAN_DRIVE", 4},
    {"EXBOX", 5},
    {"FES", 6},
    {"HMI", 7},
    {"HUD", 16},
    {"KOMBI", 17},
    {"LANGUAGE", 8},
    {"NAVIGATION", 9},
    {"SARAH", 10},
    {"SIGNATURE", 11},
    {"SYSTEM_EINSTELLUNGEN", 12},
    {"TELEFON_TELEMATIK_ONLINE", 13},
    {"TL_ID", 14},
    {"TOUCH_COMMAND", 15},
    {"test_cb_0", 62},
    {"test_cb_1", 63},
};
} // namespace

TEST(CodingTreeRoot, FirstCallBuildsAndEveryLaterCallReturnsTheSameRoot)
{
    EXPECT_TRUE(kEmptyAtStart);
    EXPECT_EQ(kRunsAtStart, 0u);
    tSysetMetaItemPtr const first = buildCodingTreeRoot();
    ASSERT_FALSE(first.isNull());
    std::uint32_t const runs = codingTreeBuilderRuns();
    EXPECT_EQ(runs, 21u); // each builder once
    tSysetMetaItemPtr const second = buildCodingTreeRoot();
    EXPECT_EQ(second.get(), first.get());
    EXPECT_EQ(processRoot().get(), first.get());
    EXPECT_EQ(codingTreeBuilderRuns(), runs);
}

TEST(CodingTreeRoot, RootFields)
{
    tSysetMetaItemPtr const root = buildCodingTreeRoot();
    EXPECT_STREQ(root->getName().getBuffer(), "root");
    EXPECT_EQ(root->getItemType(), ESysetMetaItemType::Root);
    EXPECT_EQ(static_cast<std::uint32_t>(root->getItemType()), 64u);
    EXPECT_EQ(root->getStorageType(), 0u);
    EXPECT_EQ(root->getItemId(), 0xFFFFFFFFu);
    EXPECT_EQ(root->getCbInfo().dataId, 0u);
    EXPECT_EQ(root->getCbInfo().blockLength, 0u);
    EXPECT_EQ(root->getDataType(), ESysetMetaDataType::Undefined);
    EXPECT_EQ(root->getValueLength(), 0u);
    EXPECT_EQ(root->getPageSize(), 0u);
    EXPECT_EQ(root->getValueBytes(), nullptr);
    EXPECT_EQ(root->getMirrorIndex(), -1);
    EXPECT_EQ(root->getMirrorSourceId(), 0xFFFFFFFFu);
    EXPECT_EQ(root->getMirrorKeyId(), 0xFFFFFFFFu);
    EXPECT_EQ(root->getChildCount(), 99u);
    EXPECT_EQ(root->getChildren().capacity(), 99u);
}

TEST(CodingTreeRoot, ChildrenStandInBuilderOrder)
{
    tSysetMetaItemPtr const root = buildCodingTreeRoot();
    ASSERT_EQ(root->getChildCount(), 99u);
    for (std::uint32_t i = 0; i < 79u; ++i)
    {
        EXPECT_EQ(root->getChildAt(i)->getItemType(), ESysetMetaItemType::Key) << i;
    }
    EXPECT_STREQ(root->getChildAt(0)->getName().getBuffer(), "BST00");
    EXPECT_STREQ(root->getChildAt(78)->getName().getBuffer(), "VicsBeaconActive");
    for (std::uint32_t i = 0; i < 19u; ++i)
    {
        CSysetMetaItemImpl const& group = *root->getChildAt(79u + i);
        EXPECT_STREQ(group.getName().getBuffer(), kGroups[i].name) << i;
        EXPECT_EQ(group.getItemType(), ESysetMetaItemType::Cb) << kGroups[i].name;
        EXPECT_EQ(group.getItemId(), kGroups[i].number) << kGroups[i].name;
    }
    CSysetMetaItemImpl const& adjust = *root->getChildAt(98);
    EXPECT_STREQ(adjust.getName().getBuffer(), "AdjustBlock");
    EXPECT_EQ(adjust.getItemType(), ESysetMetaItemType::AdjStruct);
}

// The page proxy's use: every direct child, whatever its storage type.
TEST(CodingTreeRoot, DirectSelectionOfAllStorageTypesGivesTheChildrenThemselves)
{
    tSysetMetaItemPtr const root = buildCodingTreeRoot();
    for (int run = 0; run < 2; ++run)
    {
        tSysetMetaItemVector selected;
        ASSERT_TRUE(root->selectChildren(ESysetMetaSearchType::Children, CSysetMetaStorageTypes(15u), selected));
        ASSERT_EQ(selected.size(), 99u);
        for (std::uint32_t i = 0; i < 99u; ++i)
        {
            EXPECT_EQ(selected[i].get(), root->getChildAt(i)) << i;
        }
    }
    EXPECT_EQ(root->getChildCount(), 99u);
}

TEST(CodingTreeRoot, DroppingEveryCallerReferenceLeavesTheTreeAlive)
{
    CSysetMetaItemImpl* raw = nullptr;
    CSysetMetaItemImpl* group = nullptr;
    {
        tSysetMetaItemPtr a = buildCodingTreeRoot();
        tSysetMetaItemPtr b = buildCodingTreeRoot();
        raw = a.get();
        group = a->getChildAt(79);
        EXPECT_EQ(raw->getReferenceCount(), 3u);
    }
    EXPECT_EQ(raw->getReferenceCount(), 1u); // the process's own
    EXPECT_EQ(processRoot().get(), raw);
    EXPECT_EQ(raw->getChildAt(79), group);
    EXPECT_STREQ(group->getName().getBuffer(), "AUDIO_TUNER_TRAFFIC");
    EXPECT_EQ(group->getChildCount(), 82u);
    EXPECT_EQ(buildCodingTreeRoot().get(), raw);
}

// Racing first callers in a process of their own: one build, one root.
TEST(CodingTreeRoot, RacingFirstCallsBuildOnce)
{
    plat::test::World world;
    auto race = world.spawn("local", {plat::test::World::binary("settings_catalogue_root_race")});
    std::string line;
    ASSERT_TRUE(race->expect("runs ", &line));
    EXPECT_EQ(line, "runs 21 same 1 children 99");
    int const status = race->wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
