// The sorted FBlock entry table: lower-bound insertion, duplicates, order.
#include <most_registry/GFBlockEntryTable.hpp>

#include <gtest/gtest.h>

namespace
{
// Checks a table that keeps its entries sorted by fblockKey, seen through the index at which get()
// and find() meet an entry. A key that is already present is refused, and the stored entry stays
// as it was, unless duplicates were allowed beforehand. The tests build their own tables, so no
// state passes between them.
TEST(FBlockEntryTable, RefusesAKnownKeyWithoutDuplicates)
{
    CGFBlockEntryTable table;
    EXPECT_EQ(-1, table.find(SFBlockEntry(1, 0x0502, 0x1001, 1)));
    ASSERT_TRUE(table.insert(SFBlockEntry(1, 0x0502, 0x1001, 1)));
    EXPECT_FALSE(table.insert(SFBlockEntry(2, 0x0502, 0x1002, 1)));
    ASSERT_EQ(1, table.size());
    EXPECT_EQ(0x1001, table.get(0).deviceAddress);
    EXPECT_EQ(1, table.get(0).clientID);
}

TEST(FBlockEntryTable, NewEntryGoesInFrontOfEqualKeys)
{
    CGFBlockEntryTable table;
    table.setDuplicatesAllowed(true);
    table.insert(SFBlockEntry(1, 0x0601, 0x1009, 1));
    table.insert(SFBlockEntry(1, 0x0502, 0x1001, 1));
    table.insert(SFBlockEntry(1, 0x0502, 0x1002, 1));
    ASSERT_EQ(3, table.size());
    // The probe shares nothing but the key 0x0502 with the stored entries, so the other fields
    // play no part in the lookup.
    EXPECT_EQ(0, table.find(SFBlockEntry(0, 0x0502, 0, 0)));
    EXPECT_EQ(0x1002, table.get(0).deviceAddress);
    EXPECT_EQ(0x1001, table.get(1).deviceAddress);
    EXPECT_EQ(0x0601, table.get(2).fblockKey);

    CGFBlockEntryTable const copy(table);
    EXPECT_TRUE(copy.isDuplicatesAllowed());
    EXPECT_EQ(3, copy.size());
}

TEST(FBlockEntryTable, KeysCompareUnsigned)
{
    CGFBlockEntryTable table;
    table.insert(SFBlockEntry(1, 0xFF00, 0x1001, 1));
    table.insert(SFBlockEntry(1, 0x00FF, 0x1001, 1));
    // Read as signed 16-bit values, 0x8000 and 0xFF00 would be negative and sort in front of
    // 0x00FF.
    table.insert(SFBlockEntry(1, 0x8000, 0x1001, 1));
    ASSERT_EQ(3, table.size());
    EXPECT_EQ(0x00FF, table.get(0).fblockKey);
    EXPECT_EQ(0x8000, table.get(1).fblockKey);
    EXPECT_EQ(0xFF00, table.get(2).fblockKey);
    EXPECT_EQ(2, table.findKey(0xFF00));
    EXPECT_EQ(-1, table.findKey(0x00FE));
}

TEST(FBlockEntryTable, DefaultEntry)
{
    SFBlockEntry const entry;
    EXPECT_EQ(SFBlockEntry::NO_CLIENT, entry.clientID);
    EXPECT_EQ(0x7FFFFFFF, entry.clientID);
    EXPECT_EQ(0, entry.fblockKey);
    EXPECT_EQ(1, entry.status);
    EXPECT_EQ(0, entry.preferredInstance);
}
} // namespace
