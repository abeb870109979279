/*
 * Checks how CCollationKey behaves with and without a data path: construction, change of locale,
 * copying, assignment and comparison. Each test passes one err variable through its calls, so a
 * check sees the code of the latest call that wrote it. A comparison that fails still returns an
 * ordinary looking 0 or -1, so the tests read err together with the result.
 */
#include <sortkey_icu40/CollationKey.hpp>

#include <gtest/gtest.h>

#include <string>

namespace
{
typedef ICollationKey::CollationErrors Errors;

const CZyString kDataPath("icudt40l.dat");
const ICollationKey::CollationKeyLevel kPrimary = ICollationKey::COLLATION_KEY_LEVEL_PRIMARY;

std::string text(const CZyString& s)
{
    return s.getBuffer();
}
} // namespace

TEST(CCollationKey, EmptyDataPathGivesNoKey)
{
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    const CCollationKey key("", "de", err);
    EXPECT_EQ(5, err);
    EXPECT_FALSE(key.isInitialised());
    EXPECT_EQ(nullptr, key.getCollator());
    // Slot-5 form: the empty-text check reports the missing key.
    EXPECT_EQ(-1, key.compare(CZyString("a"), 1, CZyString("b"), 1, err));
    EXPECT_EQ(8, err);
}

TEST(CCollationKey, CountryIsWrittenBack)
{
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    CZyString country("US");
    CCollationKey key(kDataPath, "en", country, err);
    ASSERT_EQ(0, err);
    ASSERT_TRUE(key.isInitialised());
    // Lower case on purpose: the caller's variable and the key must both end up with "DE", the
    // spelling after the locale was resolved.
    country = "de";
    key.setLocale("de", country, err);
    EXPECT_EQ(0, err);
    EXPECT_EQ("DE", text(country));
    EXPECT_EQ("de", text(key.getLocale()));
    EXPECT_EQ("DE", text(key.getCountryCode()));

    // The compare with a locale writes back the country it settled on.
    country = "at";
    // The locale given here serves this comparison alone. The checks after the failed change below
    // still find "de" and "DE" in the key, not "AT".
    EXPECT_EQ(-1, key.compare("a", -1, "b", -1, kPrimary, "de", country, err));
    EXPECT_EQ(0, err);
    EXPECT_EQ("AT", text(country));

    // A failed change leaves the key and the caller's country as they were.
    country = "";
    key.setLocale("fr", country, err);
    EXPECT_EQ(3, err);
    EXPECT_EQ("", text(country));
    EXPECT_EQ("de", text(key.getLocale()));
    EXPECT_EQ("DE", text(key.getCountryCode()));
}

TEST(CCollationKey, CopyAndAssignment)
{
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    CZyString country("DE");
    CCollationKey withPath(kDataPath, "de", country, kPrimary, err);
    ASSERT_EQ(0, err);
    const CCollationKey noPath("", err);
    ASSERT_EQ(5, err);

    const CCollationKey copy(withPath);
    EXPECT_TRUE(copy.isInitialised());
    EXPECT_NE(nullptr, copy.getCollator());
    EXPECT_NE(withPath.getCollator(), copy.getCollator()); // a clone of its own
    EXPECT_EQ("de", text(copy.getLocale()));
    EXPECT_EQ(kPrimary, copy.getCollationKeyLevel());
    // "a" and "A" differ only in case, which the primary level ignores, so 0 shows that the level
    // was copied along with the collator.
    EXPECT_EQ(0, copy.compare(CZyString("a"), -1, CZyString("A"), -1, err));
    EXPECT_EQ(0, err);

    // Changing the source does not reach the copy.
    withPath.setCollationKeyLevel(ICollationKey::COLLATION_KEY_LEVEL_TERTIARY, err);
    // The source is now tertiary and would tell the two apart, so a collator shared with it would
    // no longer give 0.
    EXPECT_EQ(0, copy.compare(CZyString("a"), -1, CZyString("A"), -1, err));

    const CCollationKey copyOfNoPath(noPath);
    EXPECT_FALSE(copyOfNoPath.isInitialised());
    EXPECT_EQ(nullptr, copyOfNoPath.getCollator());
    EXPECT_EQ(ICollationKey::COLLATION_KEY_LEVEL_QUATERNARY, copyOfNoPath.getCollationKeyLevel());

    // Assigning a key without data path leaves the target unchanged.
    CCollationKey target(withPath);
    // The target is tertiary and noPath quaternary, so the level check below would notice a
    // partial assignment.
    target = noPath;
    EXPECT_TRUE(target.isInitialised());
    EXPECT_EQ("de", text(target.getLocale()));
    EXPECT_EQ(ICollationKey::COLLATION_KEY_LEVEL_TERTIARY, target.getCollationKeyLevel());

    CCollationKey empty("", err);
    empty = withPath;
    EXPECT_TRUE(empty.isInitialised());
    EXPECT_EQ("DE", text(empty.getCountryCode()));
    // The tertiary level came over with the assignment, so case counts again and the result is not
    // 0.
    EXPECT_NE(0, empty.compare(CZyString("a"), -1, CZyString("A"), -1, err));
}

TEST(CCollationKey, DoCompareHasNoInitialisationCheck)
{
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    const CCollationKey key("", err);
    ASSERT_FALSE(key.isInitialised());
    struct Case
    {
        const char* a;
        const char* b;
        int result;
    };
    // Without a collator the order is by bytes, with null before any text: "B" is 0x42 and "a" is
    // 0x61, hence -1.
    const Case cases[] = {{nullptr, nullptr, 0}, {nullptr, "a", -1}, {"a", nullptr, 1}, {"B", "a", -1}, {"a", "a", 0}};
    for (const Case& c : cases)
    {
        // Reset to a nonzero code in each round, so that the 0 expected below must have been
        // written by doCompare.
        err = ICollationKey::COLLATION_ERROR_UNSPECIFIED;
        EXPECT_EQ(c.result, key.doCompare(c.a, c.a ? 1 : 0, c.b, c.b ? 1 : 0, nullptr, err));
        EXPECT_EQ(0, err);
    }
    // A caller's own collator (here another key's) is used as given.
    CZyString country("DE");
    const CCollationKey german(kDataPath, "de", country, err);
    ASSERT_EQ(0, err);
    // The same texts as in the table now give 1, because the German collator puts "a" before "B".
    EXPECT_EQ(1, key.doCompare("B", 1, "a", 1, german.getCollator(), err));
    // Another level without a collator: nothing to clone.
    EXPECT_EQ(0, key.compare("B", 1, "a", 1, kPrimary, err));
    EXPECT_EQ(8, err);
}
