/*
 * Checks the locale-aware comparison of UTF-8 texts by CSYSPXRCollationKey, both through its own
 * calls and through the ICollationKey interface, and compares the three Chinese order functions
 * directly. Keys come from getInstance and go back through releaseInstance; because a caller kind
 * has room for two keys at once, every key sits in an owning pointer that frees its place when the
 * test ends. Many tests drive one key through a series of switches, so the order of the steps is
 * part of what they check. The error variable is reused from call to call, so a check of it has to
 * follow directly after the call it is about.
 */
#include <sortkey_asia/SYSPXRCollationKey.hpp>
#include <sortkey_asia/UTF8Collation.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{
typedef CSYSPXRCollationKeyDef Def;

// Deleter that returns a key through releaseInstance instead of delete, which is what gives the
// place back to its caller kind. unique_ptr does not call it for a null pointer, so a refused key
// needs no special handling.
struct SRelease
{
    void operator()(CSYSPXRCollationKey* key) const { CSYSPXRCollationKey::releaseInstance(key); }
};
typedef std::unique_ptr<CSYSPXRCollationKey, SRelease> KeyPtr;

// Country comes before language, and the two number ranges are independent: 13 is TW as a country
// but ja as a language, and 3 is DE as a country but en as a language. With the default caller
// kind a test can hold two of these keys at a time; a third needs another kind.
KeyPtr makeKey(int country, int language, Def::CollationErrors& err,
               Def::CollationCaller caller = Def::COLLATION_CALLER_1)
{
    return KeyPtr(CSYSPXRCollationKey::getInstance(caller, country, language, err));
}

// Copies the characters into a std::string, so a temporary CZyString from a getter may be passed
// in and EXPECT_EQ compares contents, not pointers.
std::string text(const CZyString& s)
{
    return s.getBuffer();
}

// Pairs that tell the Chinese orders apart: (一, 阿) and (八, 阿).
const char* const kYi = "\u4E00";
const char* const kBa = "\u516B";
const char* const kA = "\u963F";

// Calls an order function with explicit byte lengths, not character counts: each of the three
// ideographs above is 3 bytes long in UTF-8. The first argument is passed as null.
int order(int (*fn)(void*, int, const char*, int, const char*), const char* a, const char* b)
{
    return fn(nullptr, static_cast<int>(std::strlen(a)), a, static_cast<int>(std::strlen(b)), b);
}
} // namespace

TEST(CSYSPXRCollationKey, TwoKeysPerCallerKind)
{
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    KeyPtr first = makeKey(3, 1, err, Def::COLLATION_CALLER_0);
    ASSERT_TRUE(first);
    KeyPtr second = makeKey(3, 1, err, Def::COLLATION_CALLER_0);
    ASSERT_TRUE(second);
    KeyPtr third = makeKey(3, 1, err, Def::COLLATION_CALLER_0);
    EXPECT_FALSE(third);
    EXPECT_EQ(Def::COLLATION_ERR_NO_OBJECT, err);
    // Another kind has its own count.
    KeyPtr other = makeKey(3, 1, err, Def::COLLATION_CALLER_3);
    EXPECT_TRUE(other);
    // The release has to come before the next request: it frees one of the two places of this
    // kind, so the same call that was refused above now succeeds and sets the error back to none.
    first.reset();
    third = makeKey(3, 1, err, Def::COLLATION_CALLER_0);
    EXPECT_TRUE(third);
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    // A kind outside the known ones is refused with an error of its own, distinct from the one for
    // a kind whose places are all taken.
    KeyPtr unknown = makeKey(3, 1, err, static_cast<Def::CollationCaller>(5));
    EXPECT_FALSE(unknown);
    EXPECT_EQ(Def::COLLATION_ERR_UNKNOWN_CALLER, err);
}

TEST(CSYSPXRCollationKey, ChineseOrdersByCountry)
{
    // The signatures of the three orders on the two pairs differ.
    ASSERT_EQ(1, order(UTF8CollationChina, kYi, kA));
    ASSERT_EQ(1, order(UTF8CollationChina, kBa, kA));
    ASSERT_EQ(1, order(UTF8CollationTaiwan, kYi, kA));
    ASSERT_EQ(-1, order(UTF8CollationTaiwan, kBa, kA));
    ASSERT_EQ(-1, order(UTF8CollationHongKong, kYi, kA));
    ASSERT_EQ(-1, order(UTF8CollationHongKong, kBa, kA));
    // One state of the same key: the country to switch to, the expected results for the two pairs,
    // the error expected from compare, and the expected country text.
    struct Step
    {
        int setCountry; // 0: the key as constructed
        int yi;
        int ba;
        int err;
        const char* country;
    };
    // The result pairs (1, 1), (1, -1) and (-1, -1) identify the China, Taiwan and Hong Kong
    // orders. The US row comes after Hong Kong on purpose of the check: its (1, 1) shows that the
    // key moves to the China order and does not stay with the previous one.
    const Step steps[] = {{0, 1, 1, 0, "CN"}, {13, 1, -1, 0, "TW"}, {23, -1, -1, 0, "HK"}, {2, 1, 1, 15, "US"}};
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    KeyPtr key = makeKey(22, 11, err);
    ASSERT_TRUE(key);
    ASSERT_EQ(Def::COLLATION_ERR_NONE, err);
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.country);
        if (s.setCountry != 0)
        {
            key->setCountryCode(s.setCountry, err);
            // Setting the country succeeds even for the US; the 15 in that row is reported only by
            // the compare that follows, together with a usable result.
            EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
        }
        EXPECT_EQ(s.country, text(key->getCountryCode()));
        EXPECT_EQ("zh", text(key->getLocale()));
        EXPECT_EQ(s.yi, key->compare(kYi, kA, err));
        EXPECT_EQ(s.err, err);
        EXPECT_EQ(s.ba, key->compare(kBa, kA, err));
    }
    // A Chinese key built for the US uses the China order too.
    KeyPtr us = makeKey(2, 10, err);
    ASSERT_TRUE(us);
    EXPECT_EQ(1, us->compare(kBa, kA, err));
    EXPECT_EQ(Def::COLLATION_ERR_UNKNOWN_COUNTRY, err);
}

TEST(CSYSPXRCollationKey, JapaneseModes)
{
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    KeyPtr key = makeKey(5, 13, err);
    ASSERT_TRUE(key);
    // -1 means that no mode was set. Compare then still returns the writing-entry result but
    // reports it as not well defined, so a non-zero error does not always mean that the result is
    // void.
    EXPECT_EQ(-1, key->getJapaneseStatusReadOrWrite());
    // Writing entry: ideographs first; reading entry: kana first.
    EXPECT_EQ(-1, key->compare("\u4E00", "\u3042", err));
    EXPECT_EQ(Def::COLLATION_ERR_NOT_WELL_DEFINED, err);
    key->setJapaneseStatusReadOrWrite(0);
    EXPECT_EQ(1, key->compare("\u4E00", "\u3042", err));
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    // Hiragana and katakana forms of the same syllable are still told apart, hiragana first.
    EXPECT_EQ(-1, key->compare("\u304B", "\u30AB", err));
    key->setJapaneseStatusReadOrWrite(1);
    EXPECT_EQ(-1, key->compare("\u4E00", "\u3042", err));
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    // The reading mode is set first so that the -1 below can only come from the direct
    // writing-entry call, which does not follow the mode; compare itself gave 1 for this pair in
    // mode 0.
    key->setJapaneseStatusReadOrWrite(0);
    EXPECT_EQ(-1, key->compareWritingEntry_JAPAN("\u4E00", "\u3042", err));
    // Null texts.
    EXPECT_EQ(Def::COLLATION_RESULT_EQUAL, key->compare(nullptr, nullptr, err));
    EXPECT_EQ(Def::COLLATION_ERR_BOTH_NULL, err);
    EXPECT_EQ(Def::COLLATION_RESULT_FIRST, key->compare(nullptr, "a", err));
    EXPECT_EQ(Def::COLLATION_ERR_FIRST_NULL, err);
    EXPECT_EQ(Def::COLLATION_RESULT_SECOND, key->compare("a", nullptr, err));
    EXPECT_EQ(Def::COLLATION_ERR_SECOND_NULL, err);
}

TEST(CSYSPXRCollationKey, CodesAtConstruction)
{
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    // An unknown language code alone is taken as English for the country.
    KeyPtr english = makeKey(3, 0, err);
    ASSERT_TRUE(english);
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    EXPECT_EQ("en", text(english->getLocale()));
    EXPECT_EQ("DE", text(english->getCountryCode()));
    EXPECT_EQ(3, english->getCountryCode(err));
    // Shows a linguistic order: by byte value "a" (0x61) would come after "B" (0x42).
    EXPECT_EQ(-1, english->compare("a", "B", err));
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);

    // An unknown country still yields a key, so a non-null pointer alone does not show that the
    // key can compare; the error has to be checked as well. This key also takes the second place
    // of the default caller kind, which is why the keys below use other kinds.
    KeyPtr bad = makeKey(99, 1, err);
    ASSERT_TRUE(bad);
    EXPECT_EQ(Def::COLLATION_ERR_SETUP, err);
    EXPECT_EQ(Def::COLLATION_RESULT_NONE, bad->compare("a", "b", err));
    EXPECT_EQ(Def::COLLATION_ERR_NOT_WELL_DEFINED, err);
    // A later set-language repairs it.
    bad->setLanguage(1, err);
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    EXPECT_EQ(-1, bad->compare("a", "b", err));

    // The long form with a data path and a level.
    Def::CollationKeyLevel level = Def::COLLATION_LEVEL_PRIMARY;
    KeyPtr primary(CSYSPXRCollationKey::getInstance(Def::COLLATION_CALLER_3, "icudt40l.dat", 3, 1, level, err));
    ASSERT_TRUE(primary);
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    // The texts differ in accent and in case, so they are equal only when both differences are
    // ignored, as at the primary level.
    EXPECT_EQ(Def::COLLATION_RESULT_EQUAL, primary->compare("a", "\u00C1", err));
    EXPECT_EQ(Def::COLLATION_LEVEL_PRIMARY, primary->getCollationKeyLevel(err));
    // An Asian key built without a level is tertiary.
    KeyPtr korean = makeKey(7, 12, err, Def::COLLATION_CALLER_4);
    ASSERT_TRUE(korean);
    EXPECT_EQ(Def::COLLATION_LEVEL_TERTIARY, korean->getCollationKeyLevel(err));
    EXPECT_EQ(-1, korean->compare("\uAC00", "A", err));
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
}

TEST(CSYSPXRCollationKey, LevelsOfAGermanKey)
{
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    KeyPtr key = makeKey(3, 1, err);
    ASSERT_TRUE(key);
    EXPECT_EQ(Def::COLLATION_LEVEL_TERTIARY, key->getCollationKeyLevel(err));
    EXPECT_EQ(Def::COLLATION_RESULT_FIRST, key->compare("a", "A", err));
    // A control character is ignorable up to the quaternary level, not at the identical one.
    EXPECT_EQ(Def::COLLATION_RESULT_EQUAL, key->compare("a", "a\x01", err));
    Def::CollationKeyLevel level = Def::COLLATION_LEVEL_IDENTICAL;
    key->setCollationKeyLevel(level, err);
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    EXPECT_EQ(Def::COLLATION_LEVEL_IDENTICAL, key->getCollationKeyLevel(err));
    EXPECT_EQ(Def::COLLATION_RESULT_FIRST, key->compare("a", "a\x01", err));
    // The interface has no identical level, so it reports tertiary while the key really works at
    // the identical level. Writing this value back through the interface would therefore lower the
    // key.
    EXPECT_EQ(ICollationKey::COLLATION_KEY_LEVEL_TERTIARY, key->getCollationKeyLevel());
    // An invalid level falls back to tertiary.
    level = static_cast<Def::CollationKeyLevel>(9);
    key->setCollationKeyLevel(level, err);
    EXPECT_EQ(Def::COLLATION_ERR_INVALID_LEVEL, err);
    EXPECT_EQ(Def::COLLATION_LEVEL_TERTIARY, key->getCollationKeyLevel(err));
    // Through the interface.
    ICollationKey::CollationErrors ierr = ICollationKey::COLLATION_ERROR_UNSPECIFIED;
    key->setCollationKeyLevel(ICollationKey::COLLATION_KEY_LEVEL_PRIMARY, ierr);
    EXPECT_EQ(0, ierr);
    EXPECT_EQ(ICollationKey::COLLATION_KEY_LEVEL_PRIMARY, key->getCollationKeyLevel());
    EXPECT_EQ(0, key->compare(CZyString("a"), CZyString("A"), ierr));
}

TEST(CSYSPXRCollationKey, InterfaceSlots)
{
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    KeyPtr owned = makeKey(3, 1, err);
    ASSERT_TRUE(owned);
    // Calls go through the base reference so that the interface overloads are the ones tested, not
    // the class's own overloads with their different error type.
    ICollationKey& key = *owned;
    ICollationKey::CollationErrors ierr = ICollationKey::COLLATION_ERROR_UNSPECIFIED;
    const CZyString a("a");
    const CZyString b("b");
    const ICollationKey::CollationKeyLevel level = ICollationKey::COLLATION_KEY_LEVEL_PRIMARY;
    // These overloads take a level with the call and return 0 with no error, although the plain
    // compare below orders the same texts as -1. A 0 from them must not be read as equal.
    const int unsupported[] = {key.compare(a, b, level, ierr),
                               key.compare(a, b, level, "de", ierr),
                               key.compare(a, b, level, "de", "DE", ierr),
                               key.compare(a, 1, b, 1, level, "de", "DE", ierr),
                               key.compare("a", 1, "b", 1, level, ierr),
                               key.compare("a", 1, "b", 1, level, "de", "DE", ierr)};
    for (int r : unsupported)
    {
        EXPECT_EQ(0, r);
    }
    EXPECT_EQ(0, ierr);
    EXPECT_EQ(-1, key.compare(a, b, ierr));
    EXPECT_EQ(-1, key.compare(a, 0, b, 0, ierr)); // lengths are not used
    EXPECT_EQ(1, key.compare("b", 0, "a", 0, ierr));
    // A null text keeps its -1 here too, but the interface error is the general "not initialised"
    // and no longer says which text was null.
    EXPECT_EQ(-1, key.compare(nullptr, 0, "a", 1, ierr));
    EXPECT_EQ(ICollationKey::COLLATION_ERROR_NOT_INITIALISED, ierr);

    // Slot 10 switches by locale texts; slot 11 keeps the country where it can.
    key.setLocale("ko", "KR", ierr);
    EXPECT_EQ(0, ierr);
    EXPECT_EQ("ko", text(key.getLocale()));
    EXPECT_EQ("KR", text(key.getCountryCode()));
    EXPECT_EQ(-1, key.compare(CZyString("\uAC00"), CZyString("A"), ierr));
    key.setLocale("zh", "TW", ierr);
    EXPECT_EQ(0, ierr);
    // The Taiwan order gives -1 for this pair where the China order gives 1, so the result shows
    // that the country text was used and not just "zh".
    EXPECT_EQ(-1, key.compare(CZyString(kBa), CZyString(kA), ierr));
    key.setLocale("de", ierr);
    EXPECT_EQ(0, ierr);
    EXPECT_EQ("de", text(key.getLocale()));
    EXPECT_EQ("TW", text(key.getCountryCode()));
    // By bytes the first text would come last, since its leading byte 0xC3 is above "B" (0x42); -1
    // shows that German rules apply although the country is still TW.
    EXPECT_EQ(-1, key.compare(CZyString("\u00C4pfel"), CZyString("Birne"), ierr));
}

TEST(CSYSPXRCollationKey, SwitchingCompare)
{
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    KeyPtr key = makeKey(3, 1, err);
    ASSERT_TRUE(key);
    Def::CollationKeyLevel level = Def::COLLATION_LEVEL_TERTIARY;
    // German to Japan: the key becomes Japanese and compares in its mode
    // (writing entry, the mode is not set).
    EXPECT_EQ(-1, key->compare("\u4E00", "\u3042", 5, 13, level, err));
    EXPECT_EQ(Def::COLLATION_ERR_NOT_WELL_DEFINED, err);
    EXPECT_EQ("ja", text(key->getLocale()));
    EXPECT_EQ("JP", text(key->getCountryCode()));
    key->setJapaneseStatusReadOrWrite(0);
    // Passing the codes the key already has leaves the mode set above in force, so the result
    // turns from -1 to 1.
    EXPECT_EQ(1, key->compare("\u4E00", "\u3042", 5, 13, level, err));
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    // Japan to Korea, then back to German at the primary level.
    EXPECT_EQ(-1, key->compare("\uAC00", "A", 7, 12, level, err));
    EXPECT_EQ("ko", text(key->getLocale()));
    level = Def::COLLATION_LEVEL_PRIMARY;
    EXPECT_EQ(0, key->compare("a", "A", 3, 1, level, err));
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
    EXPECT_EQ("de", text(key->getLocale()));
    EXPECT_EQ("DE", text(key->getCountryCode()));
    // German to French: ICU to ICU.
    level = Def::COLLATION_LEVEL_TERTIARY;
    EXPECT_EQ(-1, key->compare("a", "A", 6, 6, level, err));
    EXPECT_EQ("fr", text(key->getLocale()));
    // An unknown country code gives no result.
    EXPECT_EQ(Def::COLLATION_RESULT_NONE, key->compare("a", "b", 77, 1, level, err));
    EXPECT_EQ(Def::COLLATION_ERR_UNKNOWN_COUNTRY, err);
}

TEST(CSYSPXRCollationKey, PhonebookCallerKind)
{
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    KeyPtr phonebook = makeKey(3, 1, err, Def::COLLATION_CALLER_PHONEBOOK);
    ASSERT_TRUE(phonebook);
    KeyPtr plain = makeKey(3, 1, err, Def::COLLATION_CALLER_0);
    ASSERT_TRUE(plain);
    // The phonebook reads "Ä" as "Ae".
    EXPECT_EQ(-1, phonebook->compare("\u00C4rger", "Affe", err));
    EXPECT_EQ(1, plain->compare("\u00C4rger", "Affe", err));
}

TEST(CSYSPXRCollationKey, Mappings)
{
    typedef CSYSPXRCollationKey K;
    // Pairs of key error and expected interface error. Several key errors fold onto 8, so the way
    // back loses detail: 5 becomes 8, and 8 becomes 12.
    const int toInterface[][2] = {{0, 0}, {1, 2}, {2, 3},  {3, 5},  {4, 4},  {5, 8},  {6, 9},  {7, 8},
                                  {8, 8}, {9, 8}, {10, 8}, {11, 8}, {12, 8}, {13, 1}, {14, 4}, {15, 4}};
    for (const auto& m : toInterface)
    {
        EXPECT_EQ(m[1], K::toInterfaceError(static_cast<Def::CollationErrors>(m[0]))) << m[0];
    }
    // Covers the interface errors 0 to 10; 5, 6 and 7 share one key error, and so do 1 and 10.
    const int fromInterface[][2] = {{0, 0}, {2, 1},  {3, 2}, {4, 4},  {5, 3},  {6, 3},
                                    {7, 3}, {8, 12}, {9, 6}, {1, 13}, {10, 13}};
    for (const auto& m : fromInterface)
    {
        EXPECT_EQ(m[1], K::fromInterfaceError(static_cast<ICollationKey::CollationErrors>(m[0]))) << m[0];
    }
    // Levels 0 to 3 keep their number in both directions. Level 4 has no interface counterpart and
    // becomes 2, not the nearest value 3, so the reverse check below leaves it out.
    const int levels[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 2}};
    for (const auto& m : levels)
    {
        EXPECT_EQ(m[1], K::toInterfaceLevel(static_cast<Def::CollationKeyLevel>(m[0]))) << m[0];
        if (m[0] < 4)
        {
            EXPECT_EQ(m[1], K::fromInterfaceLevel(static_cast<ICollationKey::CollationKeyLevel>(m[0]))) << m[0];
        }
    }
    // The result 2 folds onto 0, so an interface caller needs the error to tell it from equal.
    const int results[][2] = {{-1, -1}, {0, 0}, {1, 1}, {2, 0}};
    for (const auto& m : results)
    {
        EXPECT_EQ(m[1], K::toInterfaceResult(static_cast<Def::CollationResult>(m[0]))) << m[0];
    }
    // Only the sign of an interface result counts, not its size.
    EXPECT_EQ(Def::COLLATION_RESULT_FIRST, K::fromInterfaceResult(-7));
    EXPECT_EQ(Def::COLLATION_RESULT_EQUAL, K::fromInterfaceResult(0));
    EXPECT_EQ(Def::COLLATION_RESULT_SECOND, K::fromInterfaceResult(3));

    // Codes and texts.
    Def::CollationErrors err = Def::COLLATION_ERR_NONE;
    KeyPtr key = makeKey(2, 3, err);
    ASSERT_TRUE(key);
    EXPECT_EQ(3, key->getLanguage(err));
    EXPECT_EQ(2, key->getCountryCode(err));
    struct Language
    {
        const char* text;
        int code;
    };
    // A text without a code gives 0, the same value that makeKey above passes as an unknown
    // language.
    const Language languages[] = {{"en", 3}, {"es", 16}, {"fr", 6}, {"zh", 11}, {"ja", 13}, {"nl", 0}, {"xx", 0}};
    for (const Language& l : languages)
    {
        EXPECT_EQ(l.code, key->languageMapping(l.text, err)) << l.text;
    }
    EXPECT_EQ(22, key->countryCodeMapping("CN", err));
    // The match is case-sensitive, and a miss is shown only by the 0, because the error stays at
    // none.
    EXPECT_EQ(0, key->countryCodeMapping("cn", err));
    EXPECT_EQ(Def::COLLATION_ERR_NONE, err);
}
