// The settings item table of the build, and the safe-mode key read from a
// settings page written by the test kit's page writer.
#include <hddmgr_syset/HMSysetKeyAccess.hpp>
#include <hddmgr_syset/SysetItemTable.hpp>

#include <hddmgr_common/HMCommon.hpp>
#include <hddmgr_testkit/Wait.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using plat::test::World;

TEST(SysetItemTable, SortedUniqueAndVersionedByKind)
{
    ASSERT_GT(NSysetItems::kItemCount, 1000u);
    for (unsigned i = 1; i < NSysetItems::kItemCount; ++i)
        ASSERT_LT(NSysetItems::kItems[i - 1].id, NSysetItems::kItems[i].id) << i;
    const SSysetItem* key = NSysetItems::find(0xF0003042u);
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(1u, NSysetItems::sizeOf(*key));
    EXPECT_STREQ("HDD_SAFE_MODE", NSysetItems::nameOf(*key));
    struct
    {
        uint32_t id;
        uint16_t version;
    } cases[] = {
        {0xF0003042u, 0},      // a key
        {0x0000000Eu, 1566},   // the data group TL_ID
        {0x67000005u, 1566},   // its coding function
        {0xF0FFFFFFu, 0xFFFF}, // no such key
        {0x00000000u, 0xFFFF}, // below the first item
        {0xFFFFFFFFu, 0xFFFF}, // above the last
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.version, NSysetItems::versionOf(c.id)) << std::hex << c.id;
    const SSysetItem* group = NSysetItems::find(0x0000000Eu);
    ASSERT_NE(nullptr, group);
    EXPECT_STREQ("TL_ID", NSysetItems::nameOf(*group));
    EXPECT_EQ(5u, NSysetItems::sizeOf(*group));
}

class SysetKeyAccess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        world.enter();
        world.enableSlog("local");
        HMCommon::setVerbosity(4);
        CHMSysetPageAccess::resetForTests();
        logBase = world.slog("local").size();
    }
    void TearDown() override
    {
        CHMSysetPageAccess::resetForTests();
        HMCommon::setVerbosity(1);
    }
    // A page with only these items (ID=HEX).
    void writePage(std::vector<std::string> items)
    {
        world.writeFile("local", "noblock", "");
        std::vector<std::string> argv = {World::binary("settings_pagewriter"), "/sysetpage", "/sysetpage-lock",
                                         world.nodeDir("local") + "/noblock"};
        argv.insert(argv.end(), items.begin(), items.end());
        auto p = world.spawn("local", argv);
        ASSERT_TRUE(p->expect("written"));
        ASSERT_EQ(0, p->wait());
    }
    // Records of this test.
    int logged(const std::string& part)
    {
        int n = 0;
        const auto records = world.slog("local");
        for (size_t i = logBase; i < records.size(); ++i)
            n += records[i].text.find(part) != std::string::npos;
        return n;
    }
    int read(uint32_t id, uint32_t capacity, uint32_t& size)
    {
        std::vector<uint8_t> buffer(capacity);
        return CHMSysetPageAccess::getKey(CHMSysetPageAccess::SKeyDesc{id, buffer.data(), capacity}, size);
    }

    World world;
    size_t logBase = 0;
};

TEST(SysetKeyAccessNoPage, WithoutAPageTheKeyComesFromItsDefault)
{
    World world;
    world.enter();
    world.enableSlog("local");
    HMCommon::setVerbosity(4);
    CHMSysetPageAccess::resetForTests();
    const auto logged = [&](const std::string& part) { return hddmgr_test::logCount(world, part); };
    uint32_t size = 7;
    std::vector<uint8_t> buffer(1);
    EXPECT_EQ(CHMSysetPageAccess::RESULT_PAGE,
              CHMSysetPageAccess::getKey(CHMSysetPageAccess::SKeyDesc{0xF0003042u, buffer.data(), 1}, size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(1, logged("WARNING_INTERNAL: SysetPageGetSh_attach(/sysetpage,/sysetpage-lock): result="));
    EXPECT_FALSE(CHMSysetPageAccess::attached());
    EXPECT_EQ(CHMSysetKeySafeMode::SAFEMODE_STATE_DISABLED, CHMSysetKeySafeMode::instance().getSourceState());
    CHMSysetPageAccess::resetForTests();
    HMCommon::setVerbosity(1);
}

TEST_F(SysetKeyAccess, AnEmptyPageGivesTheDefaultWithBothLogLines)
{
    writePage({});
    CHMSysetPageAccess::updatePage();
    EXPECT_EQ(CHMSysetKeySafeMode::SAFEMODE_STATE_DISABLED, CHMSysetKeySafeMode::instance().getSourceState());
    EXPECT_TRUE(CHMSysetPageAccess::attached());
    EXPECT_EQ(1, logged("] SysetAccess: get 'HDD_SAFE_MODE' from defaults")); // P[<process>]
    EXPECT_EQ(2, logged("SysetAccess: get 'HDD_SAFE_MODE' from defaults"));
    EXPECT_EQ(1, logged("WARNING_INTERNAL: SysetPageGet_getBuffer(4026544194,0): result=1"));
    uint32_t size = 0;
    EXPECT_EQ(0, CHMSysetPageAccess::cbGetSysetDefaults_HddSafeModeKey(nullptr, size));
}

TEST_F(SysetKeyAccess, TheKeyFollowsThePageOnUpdate)
{
    writePage({"F0003042=01", "F0003043=0102"});
    CHMSysetPageAccess::updatePage();
    EXPECT_EQ(CHMSysetKeySafeMode::SAFEMODE_STATE_ENABLED, CHMSysetKeySafeMode::instance().getSourceState());
    EXPECT_EQ(0, logged("from defaults"));
    uint32_t size = 0;
    EXPECT_EQ(CHMSysetPageAccess::RESULT_OK, read(0xF0003043u, 4, size));
    EXPECT_EQ(2u, size);
    EXPECT_EQ(CHMSysetPageAccess::RESULT_BAD_SIZE, read(0xF0003043u, 1, size)); // does not fit
    EXPECT_EQ(0u, size);
    EXPECT_EQ(CHMSysetPageAccess::RESULT_NO_ITEM, read(0xF0003044u, 1, size));
    // A new image counts only once it is taken.
    writePage({"F0003042=00"});
    EXPECT_EQ(CHMSysetKeySafeMode::SAFEMODE_STATE_ENABLED, CHMSysetKeySafeMode::instance().getSourceState());
    CHMSysetPageAccess::updatePage();
    EXPECT_EQ(CHMSysetKeySafeMode::SAFEMODE_STATE_DISABLED, CHMSysetKeySafeMode::instance().getSourceState());
    writePage({"F0003042=05"});
    CHMSysetPageAccess::updatePage();
    EXPECT_EQ(CHMSysetKeySafeMode::SAFEMODE_STATE_ENABLED, CHMSysetKeySafeMode::instance().getSourceState());
}

} // namespace
