/*
 * Checks IcuCollationKey through its comparison overloads, its changes of locale and level, and
 * its handling of long texts. The slot numbers name the overloads, which differ in whether they
 * take strings or raw pointers, lengths, a level and a locale. A failed comparison returns 0 or -1
 * just as a successful one may, so results are checked together with err. Several tests keep one
 * key through many calls, and there the order of the steps matters because each call starts from
 * the state the previous one left.
 */
#include <sortkey_icu40/IcuCollationKey.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
typedef ICollationKey::CollationErrors Errors;
typedef ICollationKey::CollationKeyLevel Level;

const CZyString kDataPath("icudt40l.dat");
const Level kPrimary = ICollationKey::COLLATION_KEY_LEVEL_PRIMARY;
const Level kQuaternary = ICollationKey::COLLATION_KEY_LEVEL_QUATERNARY;

// A heap copy without a terminating NUL, so that a read past it is seen.
std::unique_ptr<char[]> unterminated(const char* bytes, std::size_t n)
{
    // At least one byte is allocated, so that the write for an empty text below has a place to go.
    std::unique_ptr<char[]> copy(new char[n == 0 ? 1 : n]);
    for (std::size_t i = 0; i < n; ++i)
    {
        copy[i] = bytes[i];
    }
    if (n == 0)
    {
        // A byte other than NUL, so that code which looks at the first byte instead of the length
        // would not take this buffer for an empty text.
        copy[0] = 'x';
    }
    return copy;
}
} // namespace

TEST(IcuCollationKey, CompareCases)
{
    // Selects the overload in the switch below. Slot 8 appears twice because asking for the key's
    // own level and asking for another one are separate cases, and slot 9 appears twice to run it
    // on literals and on buffers without a NUL.
    enum Form
    {
        Slot1,
        Slot5,
        Slot7,
        Slot8SameLevel,
        Slot8OtherLevel,
        Slot9,
        Slot9Unterminated
    };
    // One comparison and its expected outcome. Slot1 takes no lengths, so lenA and lenB have no
    // effect there, and Slot9Unterminated needs lengths that are not negative and lie within the
    // literals.
    struct Case
    {
        const char* what;
        Form form;
        bool initialised;
        const char* a;
        int lenA;
        const char* b;
        int lenB;
        int result;
        int err;
    };
    // In the invalid UTF-8 rows the bytes decide: "B" (0x42) comes before "a" (0x61), so the
    // result is -1 where collation would give 1. With length 2 only 0xff and "a" are compared,
    // giving 0; with length 3 "c" against "b" gives 1. Those literals are split after \xff because
    // a hex escape runs on through following hex digits, and would take in the "a", "b" and "c".
    const Case cases[] = {
        {"slot 5: both empty", Slot5, true, "", 0, "", 0, 0, 0},
        {"slot 5: first empty", Slot5, true, "", 0, "a", 1, -1, 0},
        {"slot 5: second empty", Slot5, true, "a", 1, "", 0, 1, 0},
        {"slot 5 uninitialised: both empty", Slot5, false, "", 0, "", 0, -1, 8},
        {"slot 5 uninitialised: first empty", Slot5, false, "", 0, "a", 1, -1, 8},
        {"slot 5 uninitialised: second empty", Slot5, false, "a", 1, "", 0, -1, 8},
        {"slot 5: length beyond the string is cut", Slot5, true, "ab", 1000, "ab", 2, 0, 0},
        {"slot 5: negative lengths", Slot5, true, "abc", -1, "abd", -1, -1, 0},
        {"slot 7: both null", Slot7, true, nullptr, 0, nullptr, 0, 0, 0},
        {"slot 7: first null", Slot7, true, nullptr, 0, "a", 1, -1, 0},
        {"slot 7: second null", Slot7, true, "a", 1, nullptr, 0, 1, 0},
        {"slot 1 uninitialised", Slot1, false, "a", 1, "b", 1, 0, 8},
        {"slot 7 uninitialised", Slot7, false, "a", 1, "b", 1, 0, 8},
        {"slot 8 uninitialised, key level", Slot8SameLevel, false, "a", 1, "b", 1, 0, 8},
        {"slot 8 uninitialised, other level", Slot8OtherLevel, false, "a", 1, "b", 1, 0, 8},
        // Collation puts "a" before "B"; bytes put "B" first.
        {"slot 7: collation order", Slot7, true, "B", 1, "a", 1, 1, 0},
        {"slot 7: invalid UTF-8 is bytewise", Slot7, true, "B\xff", 2, "a\xff", 2, -1, 0},
        {"slot 7: invalid UTF-8 over exactly the lengths", Slot7, true,
         "\xff"
         "ab",
         2,
         "\xff"
         "ac",
         2, 0, 0},
        {"slot 7: invalid UTF-8 inside the lengths", Slot7, true,
         "\xff"
         "ac",
         3,
         "\xff"
         "ab",
         3, 1, 0},
        {"slot 7: negative length reads to the NUL", Slot7, true, "abc", -1, "abc", 3, 0, 0},
        {"slot 7: negative lengths differ", Slot7, true, "abd", -1, "abc", -1, 1, 0},
        {"slot 9: negative length, empty first", Slot9, true, "", -1, "a", -1, -1, 0},
        {"slot 9: zero-length buffers", Slot9Unterminated, true, "x", 0, "y", 0, 0, 0},
        {"slot 9: zero-length first buffer", Slot9Unterminated, true, "x", 0, "y", 1, -1, 0},
        {"slot 9: zero-length second buffer", Slot9Unterminated, true, "x", 1, "y", 0, 1, 0},
        {"slot 9: unterminated buffers", Slot9Unterminated, true, "ab", 2, "ac", 2, -1, 0},
    };
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    const IcuCollationKey initialised(kDataPath, "de", "DE", err);
    ASSERT_EQ(0, err);
    // Built without arguments, this key has no collator. Slot 5 then reports -1 for the empty
    // texts in the table, while the other forms report 0, each with code 8.
    const IcuCollationKey uninitialised;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const IcuCollationKey& key = c.initialised ? initialised : uninitialised;
        // Neither this code nor the 99 below is expected in any row, so a call that leaves one of
        // them unwritten fails the check.
        err = ICollationKey::COLLATION_ERROR_UNSPECIFIED;
        int result = 99;
        switch (c.form)
        {
        case Slot1:
            result = key.compare(CZyString(c.a), CZyString(c.b), err);
            break;
        case Slot5:
            result = key.compare(CZyString(c.a), c.lenA, CZyString(c.b), c.lenB, err);
            break;
        case Slot7:
            result = key.compare(c.a, c.lenA, c.b, c.lenB, err);
            break;
        case Slot8SameLevel:
            result = key.compare(c.a, c.lenA, c.b, c.lenB, kQuaternary, err);
            break;
        case Slot8OtherLevel:
            // The key is quaternary, so the primary level takes the path for a differing level,
            // which must also report an uninitialised key.
            result = key.compare(c.a, c.lenA, c.b, c.lenB, kPrimary, err);
            break;
        case Slot9:
            result = key.compare(c.a, c.lenA, c.b, c.lenB, kQuaternary, CZyString(), CZyString(), err);
            break;
        case Slot9Unterminated:
        {
            // The cast would turn a negative length into a huge size, so rows of this form must
            // not use -1 to mean "up to the NUL".
            const std::unique_ptr<char[]> a = unterminated(c.a, static_cast<std::size_t>(c.lenA));
            const std::unique_ptr<char[]> b = unterminated(c.b, static_cast<std::size_t>(c.lenB));
            result = key.compare(a.get(), c.lenA, b.get(), c.lenB, kQuaternary, CZyString(), CZyString(), err);
            break;
        }
        }
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.err, err);
    }
}

TEST(IcuCollationKey, GermanOrderAndOtherLocales)
{
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    const IcuCollationKey key(kDataPath, "de", "DE", err);
    ASSERT_EQ(0, err);
    // "Ä" sorts with "A", although its bytes are above "B".
    EXPECT_EQ(-1, key.compare(CZyString("Äpfel"), CZyString("Birne"), err));
    EXPECT_EQ(0, err);
    // The phonebook order reads "Ä" as "Ae".
    EXPECT_EQ(1, key.compare(CZyString("Ärger"), CZyString("Affe"), err));
    EXPECT_EQ(-1, key.compare(CZyString("Ärger"), CZyString("Affe"), kQuaternary, "de@collation=phonebook", "", err));
    EXPECT_EQ(0, err);
    // Slot 9 with another locale creates a collator of its own.
    EXPECT_EQ(-1, key.compare("Ärger", -1, "Affe", -1, kQuaternary, "de@collation=phonebook", "", err));
    EXPECT_EQ(0, err);
    // An empty locale with a differing country needs a language.
    EXPECT_EQ(-1, key.compare("b", -1, "a", -1, kQuaternary, "", "AT", err));
    EXPECT_EQ(3, err);
    EXPECT_EQ("de", std::string(key.getLocale().getBuffer()));
}

TEST(IcuCollationKey, Locales)
{
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    {
        // A language name of 200 letters makes construction report 3, yet the key falls back to
        // "en" and "US" and can still compare.
        const std::string bogus(200, 'q');
        const IcuCollationKey key(kDataPath, bogus.c_str(), "", err);
        EXPECT_EQ(3, err);
        EXPECT_EQ("en", std::string(key.getLocale().getBuffer()));
        EXPECT_EQ("US", std::string(key.getCountryCode().getBuffer()));
        // Collation puts "a" before "B" and gives -1, where bytes would give 1, so the fallback
        // key does have a working collator. The call also replaces the 3 in err with 0.
        EXPECT_EQ(-1, key.compare("a", 1, "B", 1, err));
        EXPECT_EQ(0, err);
    }
    {
        // Construction takes ICU's fallback order for an unknown language.
        const IcuCollationKey key(kDataPath, "xx", "XX", err);
        EXPECT_EQ(0, err);
        EXPECT_EQ(-1, key.compare("a", 1, "B", 1, err));
        EXPECT_EQ(0, err);
    }
    IcuCollationKey key(kDataPath, "en", "US", err);
    ASSERT_EQ(0, err);
    // The primary level makes "a" and "A" equal, which the loop below uses to see whether the
    // level survives each change of locale.
    key.setCollationKeyLevel(kPrimary, err);
    ASSERT_EQ(0, err);
    struct Case
    {
        const char* locale;
        const char* country;
        int err;
        const char* language; // afterwards
        const char* countryAfter;
    };
    // The rows build on each other and must stay in this order. A refused row repeats the state
    // before it, and the phonebook row with an empty country still shows "CN" from the row above.
    // The last row leaves "DE", which the calls after the loop rely on.
    const Case cases[] = {
        {"xx", "XX", 3, "en", "US"}, // the root order is refused
        {"de", "", 3, "en", "US"},   // the name check needs a country
        {"", "DE", 3, "en", "US"},   {"de", "DE", 0, "de", "DE"},
        {"zh", "CN", 0, "zh", "CN"}, {"de@collation=phonebook", "", 0, "de@collation=phonebook", "CN"},
        {"de", "de", 0, "de", "DE"}, // ICU spells the country
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.locale) + "_" + c.country);
        key.setLocale(c.locale, c.country, err);
        EXPECT_EQ(c.err, err);
        EXPECT_EQ(c.language, std::string(key.getLocale().getBuffer()));
        EXPECT_EQ(c.countryAfter, std::string(key.getCountryCode().getBuffer()));
        // The key keeps its collator and level through a failed change.
        EXPECT_EQ(0, key.compare(CZyString("a"), CZyString("A"), err));
        EXPECT_EQ(0, err);
    }
    // Slot 11 takes the key's own country.
    key.setLocale("xx", err);
    EXPECT_EQ(3, err);
    key.setLocale("de@collation=phonebook", err);
    EXPECT_EQ(0, err);
    EXPECT_EQ("de@collation=phonebook", std::string(key.getLocale().getBuffer()));
    EXPECT_EQ("DE", std::string(key.getCountryCode().getBuffer()));
}

TEST(IcuCollationKey, Levels)
{
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    IcuCollationKey key(kDataPath, "de", "DE", err);
    ASSERT_EQ(0, err);
    EXPECT_EQ(kQuaternary, key.getCollationKeyLevel());
    // Each pair has the same base letters and differs only in case, accent or the spelling of
    // "ss", so it is equal at the primary level and unequal at the key's quaternary level.
    const char* pairs[][2] = {{"a", "A"}, {"a", "á"}, {"Strasse", "straße"}};
    for (const auto& p : pairs)
    {
        SCOPED_TRACE(std::string(p[0]) + " " + p[1]);
        EXPECT_NE(0, key.compare(CZyString(p[0]), CZyString(p[1]), err));
        // Another level compares with a clone; the key keeps its level.
        EXPECT_EQ(0, key.compare(CZyString(p[0]), CZyString(p[1]), kPrimary, err));
        EXPECT_EQ(0, key.compare(CZyString(p[0]), CZyString(p[1]), kPrimary, "", "", err));
        EXPECT_EQ(0, err);
        EXPECT_EQ(kQuaternary, key.getCollationKeyLevel());
        // Run after the primary comparisons, this would give 0 if one of them had changed the
        // strength of the key's own collator.
        EXPECT_NE(0, key.compare(p[0], -1, p[1], -1, err));
    }
    key.setCollationKeyLevel(kPrimary, err);
    EXPECT_EQ(0, err);
    EXPECT_EQ(kPrimary, key.getCollationKeyLevel());
    EXPECT_EQ(0, key.compare(CZyString("a"), CZyString("Á"), err));
    // The primary level still separates different base letters, so the 0 above does not come from
    // a comparison that finds everything equal.
    EXPECT_NE(0, key.compare(CZyString("a"), CZyString("b"), err));

    // Levels outside 0 to 3 are clamped.
    key.setCollationKeyLevel(static_cast<Level>(7), err);
    EXPECT_EQ(0, err);
    EXPECT_EQ(kQuaternary, key.getCollationKeyLevel());
    EXPECT_NE(0, key.compare("a", 1, "A", 1, static_cast<Level>(7), err));
    key.setCollationKeyLevel(static_cast<Level>(-2), err);
    EXPECT_EQ(kPrimary, key.getCollationKeyLevel());
    const IcuCollationKey high(kDataPath, "de", "DE", static_cast<Level>(9), err);
    EXPECT_EQ(0, err);
    EXPECT_EQ(kQuaternary, high.getCollationKeyLevel());

    // An uninitialised key without collator cannot change its level.
    IcuCollationKey empty;
    // The failed change must also leave the stored level alone, so the getter still gives the
    // quaternary default.
    empty.setCollationKeyLevel(kPrimary, err);
    EXPECT_EQ(3, err);
    EXPECT_EQ(kQuaternary, empty.getCollationKeyLevel());
}

TEST(IcuCollationKey, LongTextsLeaveTheStackBuffers)
{
    Errors err = ICollationKey::COLLATION_ERROR_NONE;
    const IcuCollationKey key(kDataPath, "de", "DE", err);
    ASSERT_EQ(0, err);
    std::string a(300, 'a');
    std::string b = a;
    // The texts first differ at index 299, "a" against "B", far behind the start. Collation gives
    // -1 there, bytes would give 1.
    b[299] = 'B';
    // Two bytes in UTF-8, which brings the first text to 302 bytes and makes it more than plain
    // ASCII.
    a += "Ä";
    EXPECT_EQ(-1, key.compare(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), err));
    EXPECT_EQ(0, err);
    // Cut to 299 bytes, both texts are the same run of "a", so any read beyond the given length
    // would show as a nonzero result.
    EXPECT_EQ(0, key.compare(a.c_str(), 299, b.c_str(), 299, err));
}
