/*
 * Checks conversions between UTF-8 strings and 8859-1, 8859-15 and UTF-16, and then the case
 * mapping and splitting of strings. Expected values are spelled as UTF-8 bytes, and small helpers
 * turn results into std::string so that whole contents are compared. Conversions into a caller's
 * buffer are also tried with short, empty and null arguments. The lookup tables are read directly
 * as well, because their section borders and counts are part of what is tested.
 */
#include <corekit/ZyCharacterSet.hpp>
#include <corekit/ZyStringUtilities.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::string bytesOf(const CZyString& s)
{
    // Uses the byte length, not the character count, so multi-byte characters are compared whole.
    return std::string(s.getBuffer(), s.getByteLength());
}

CZyString utf8(const char* bytes)
{
    return CZyString(bytes);
}

std::string upper(const char* text)
{
    // The mapping changes the string in place, so it works on a copy of the text.
    CZyString s(text);
    ZyStringUtilities::toUpper(s);
    return bytesOf(s);
}

std::string lower(const char* text)
{
    CZyString s(text);
    ZyStringUtilities::toLower(s);
    return bytesOf(s);
}
} // namespace

TEST(ZyCharacterSet, FromSingleByteSets)
{
    // The same byte means different characters: 0xA4 is the euro sign U+20AC in 8859-15, three
    // bytes in UTF-8, but U+00A4 in 8859-1, two bytes.
    const char euro = static_cast<char>(0xA4);
    EXPECT_EQ("\xE2\x82\xAC", bytesOf(ZyConvertFrom8859_15(&euro, 1)));
    EXPECT_EQ("\xC2\xA4", bytesOf(ZyConvertFrom8859_1(&euro, 1)));
    // 0xE9 is the same letter in both sets, while 0xBE is U+00BE in 8859-1 and U+0178 in 8859-15.
    // The NUL sits at index 4 with one more character behind it.
    const char mixed[] = {'A', static_cast<char>(0xE9), static_cast<char>(0xBE), 'z', 0, 'q'};
    // A NUL byte adds nothing: the string's walk reaches every character.
    const CZyString withNul = ZyConvertFrom8859_1(mixed, 6);
    EXPECT_EQ(std::string("A\xC3\xA9\xC2\xBEzq"), bytesOf(withNul));
    unsigned walked = 0;
    // The bound on walked ends the loop even if the iterator never meets the end. Six bytes went
    // in and the NUL adds nothing, so five steps are expected.
    for (CZyString::const_iterator i = withNul.getStart(); i != withNul.getEnd() && walked <= 6; ++i)
        ++walked;
    EXPECT_EQ(5u, walked);
    EXPECT_EQ(5u, withNul.getLength());
    // A length of 4 stops just before the NUL.
    EXPECT_EQ(std::string("A\xC3\xA9\xC5\xB8z"), bytesOf(ZyConvertFrom8859_15(mixed, 4)));
    EXPECT_TRUE(ZyConvertFrom8859_1(mixed, 0).isEmpty());

    // Every byte of both sets goes there and back unchanged.
    for (int set = 0; set < 2; ++set)
    {
        // Starts at 1 because a NUL byte converts to an empty string and could not come back.
        for (int b = 1; b < 256; ++b)
        {
            const char in = static_cast<char>(b);
            const CZyString s = set ? ZyConvertFrom8859_15(&in, 1) : ZyConvertFrom8859_1(&in, 1);
            char out[4] = {0};
            const int n =
                set ? ZyConvertTo8859_15(s, out, sizeof out, '?') : ZyConvertTo8859_1(s, out, sizeof out, '?');
            ASSERT_EQ(1, n) << set << " " << b;
            ASSERT_EQ(in, out[0]) << set << " " << b;
        }
    }
}

TEST(ZyCharacterSet, ReverseTables)
{
    // Entries are grouped by the length of their UTF-8 form, and these fields hold the last index
    // of a group. In 8859-1 indexes 0 to 127 take one byte and 128 to 255 take two. In 8859-15 the
    // euro sign alone needs three bytes, so the two-byte group ends at 254 and the euro is entry
    // 255.
    EXPECT_EQ(127, gZyReverseConvTable8859_1.lastOneByte);
    EXPECT_EQ(255, gZyReverseConvTable8859_1.lastTwoByte);
    EXPECT_EQ(127, gZyReverseConvTable8859_15.lastOneByte);
    EXPECT_EQ(254, gZyReverseConvTable8859_15.lastTwoByte);
    const SZyReverseConvTable::SEntry& euro = gZyReverseConvTable8859_15.entries[255];
    EXPECT_EQ(0xE2, euro.utf8[0]);
    EXPECT_EQ(0x82, euro.utf8[1]);
    EXPECT_EQ(0xAC, euro.utf8[2]);
    EXPECT_EQ(0xA4, euro.value);
    EXPECT_EQ('A', gZyReverseConvTable8859_1.entries['A'].value);
}

TEST(ZyCharacterSet, ToSingleByteSets)
{
    // The literal is split because b is a hex digit and would be read as part of the escape before
    // it.
    const CZyString euro = utf8("a\xE2\x82\xAC"
                                "b");
    char out[8];
    // The result counts characters without the terminator. The euro sign does not exist in 8859-1,
    // so its three bytes become one replacement character.
    EXPECT_EQ(3, ZyConvertTo8859_1(euro, out, sizeof out, '?'));
    EXPECT_STREQ("a?b", out);
    EXPECT_EQ(3, ZyConvertTo8859_15(euro, out, sizeof out, '?'));
    EXPECT_EQ(std::string("a\xA4"
                          "b"),
              std::string(out));

    // The size includes the terminator, so three bytes hold two characters and the rest is cut off
    // without an error.
    EXPECT_EQ(2, ZyConvertTo8859_1(utf8("hello"), out, 3, '?'));
    EXPECT_STREQ("he", out);
    // The buffer still holds "he" from the call above, so the next check proves that an empty
    // string writes its terminator.
    EXPECT_EQ(0, ZyConvertTo8859_1(CZyString(), out, sizeof out, '?'));
    EXPECT_EQ('\0', out[0]);
    EXPECT_EQ(0, ZyConvertTo8859_1(utf8("x"), nullptr, 4, '?'));

    // A four-byte sequence is one character, replaced once.
    EXPECT_EQ(3, ZyConvertTo8859_1(utf8("a\xF0\x9D\x84\x9E"
                                        "b"),
                                   out, sizeof out, '?'));
    EXPECT_STREQ("a?b", out);
    // Characters of neither set.
    EXPECT_EQ(2, ZyConvertTo8859_15(utf8("\xC5\x81\xC2\xA4"), out, sizeof out, '#'));
    EXPECT_STREQ("##", out); // U+0141 and U+00A4 (which 8859-15 dropped)
}

TEST(ZyCharacterSet, Utf8ToUtf16)
{
    const CZyString clef = utf8("a\xF0\x9D\x84\x9E");
    tZyUInt16 units[8] = {0};
    // Goes in as the room in units and comes back as the units used, both with the closing zero.
    // Here that is one for the letter, two for the surrogate pair and one for the zero.
    unsigned int n = 4;
    ASSERT_TRUE(convertUTF8ToUTF16(clef, units, n));
    EXPECT_EQ(4u, n);
    // U+1D11E less 0x10000 is 0xD11E. Its upper bits give 0xD800 + 0x34 = 0xD834 and its lower ten
    // bits 0xDC00 + 0x11E = 0xDD1E.
    EXPECT_EQ((std::vector<tZyUInt16>{0x0061, 0xD834, 0xDD1E, 0x0000}), std::vector<tZyUInt16>(units, units + 4));
    // One unit too few fails instead of cutting the text. The variable is set anew before each
    // call because the call may change it.
    n = 3;
    EXPECT_FALSE(convertUTF8ToUTF16(clef, units, n));
    n = 8;
    EXPECT_FALSE(convertUTF8ToUTF16(clef, nullptr, n));
    // An empty string still needs one unit for the closing zero.
    n = 1;
    ASSERT_TRUE(convertUTF8ToUTF16(CZyString(), units, n));
    EXPECT_EQ(1u, n);
    EXPECT_EQ(0, units[0]);
    n = 8;
    ASSERT_TRUE(convertUTF8ToUTF16(utf8("\xE2\x82\xAC\xC3\xA9"), units, n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(0x20AC, units[0]);
    EXPECT_EQ(0x00E9, units[1]);
}

TEST(ZyCharacterSet, Utf16ToUtf8)
{
    // A high surrogate at the end of the input has no partner and makes the conversion fail.
    const tZyUInt16 high[] = {0xD834};
    CZyString s;
    EXPECT_FALSE(convertUTF16ToUTF8(high, s, 1));
    const tZyUInt16 low[] = {0xDC00};
    // The string is not empty beforehand, which shows that the result is appended. A lone low
    // surrogate is accepted and written as three bytes of its own.
    CZyString t("x");
    EXPECT_TRUE(convertUTF16ToUTF8(low, t, 1));
    EXPECT_EQ("x\xED\xB0\x80", bytesOf(t));
    // Covers one, two, three and four byte results. The zero unit adds nothing, and 0xD800
    // followed by an ordinary letter is written as it stands, unlike at the end of the input.
    const tZyUInt16 mixed[] = {0x0041, 0x00E9, 0x20AC, 0xD834, 0xDD1E, 0x0000, 0xD800, 0x0042};
    CZyString u;
    EXPECT_TRUE(convertUTF16ToUTF8(mixed, u, 8));
    EXPECT_EQ("A\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E\xED\xA0\x80"
              "B",
              bytesOf(u));
    EXPECT_FALSE(convertUTF16ToUTF8(nullptr, u, 1));
    EXPECT_TRUE(convertUTF16ToUTF8(mixed, u, 0));
}

TEST(ZyStringUtilities, CaseMapping)
{
    // Each row holds the input, its upper case and its lower case. Characters without a mapping
    // must come back unchanged, and one character may turn into two.
    const struct
    {
        const char* in;
        const char* up;
        const char* low;
    } cases[] = {
        {"abcXYZ 09", "ABCXYZ 09", "abcxyz 09"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE",
         "stra\xC3\x9F"
         "e"},                                                                                // sharp s -> SS
        {"\xC5\x89", "\xCA\xBCN", "\xC5\x89"},                                                // U+0149 -> U+02BC N
        {"\xC3\xA9\xC3\x89", "\xC3\x89\xC3\x89", "\xC3\xA9\xC3\xA9"},                         // e acute
        {"\xCE\xB1\xCF\x89\xCE\xA9", "\xCE\x91\xCE\xA9\xCE\xA9", "\xCE\xB1\xCF\x89\xCF\x89"}, // Greek
        {"\xD0\xB4\xD0\x94", "\xD0\x94\xD0\x94", "\xD0\xB4\xD0\xB4"},                         // Cyrillic
        {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                                                // U+0130 -> i U+0307
        {"\xE2\x85\xB0\xE2\x93\x90", "\xE2\x85\xB0\xE2\x93\x90", "\xE2\x85\xB0\xE2\x93\x90"}, // numerals, circled
        {"\xE1\x82\xA0", "\xE1\x82\xA0", "\xE1\x82\xA0"}, // Georgian capital: no mapping
        {"\xC9\x90", "\xC9\x90", "\xC9\x90"},             // U+0250: upper case came later
        {"\xF0\x9D\x84\x9Ex\xC3\x9F", "\xF0\x9D\x84\x9EXSS", "\xF0\x9D\x84\x9Ex\xC3\x9F"},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.up, upper(c.in));
        EXPECT_EQ(c.low, lower(c.in));
    }
    // Sharp s is one character in two bytes and SS is two characters in two bytes, so the
    // character count grows while the byte length stays the same.
    CZyString sharp("\xC3\x9F");
    ZyStringUtilities::toUpper(sharp);
    EXPECT_EQ(2u, sharp.getLength());
}

TEST(ZyStringUtilities, TableShapes)
{
    const ZyStringUtilities::SZyCaseMappingTable& up = ZyStringUtilities::sToUpperCaseMappingTable;
    const ZyStringUtilities::SZyCaseMappingTable& low = ZyStringUtilities::sToLowerCaseMappingTable;
    // The exact counts pin the mapping data: adding or dropping an entry shows up here even if no
    // case above uses that character.
    EXPECT_EQ(386u, up.singles16Count);
    EXPECT_EQ(28u, up.ranges16Count);
    EXPECT_EQ(102u, up.multis16Count);
    EXPECT_EQ(380u, low.singles16Count);
    EXPECT_EQ(31u, low.ranges16Count);
    EXPECT_EQ(1u, low.multis16Count);
    // Nothing is mapped in the 32-bit tables, and the pointer may then be null, so a lookup has to
    // go by the count.
    EXPECT_EQ(0u, up.singles32Count + up.ranges32Count + up.multis32Count);
    EXPECT_EQ(nullptr, up.singles32);
    // The ASCII range is stored as a range.
    bool asciiRange = false;
    for (unsigned i = 0; i < up.ranges16Count; ++i)
    {
        // One entry covers all 26 letters: 0x61 maps to 0x41, 0x62 to 0x42 and so on. Its place in
        // the table is left open, so all ranges are searched.
        asciiRange |= up.ranges16[i].start == 0x61 && up.ranges16[i].length == 26 && up.ranges16[i].target == 0x41;
    }
    EXPECT_TRUE(asciiRange);
}

TEST(ZyStringUtilities, Split)
{
    TZyVector<CZyString> out;
    // The separators are a set of characters, not one string: ",;" splits at either, and the
    // three-byte euro sign counts as one. Without skipping, n separators give n + 1 tokens, so
    // ",a;b," gives four and an empty text gives one empty token. Without separators the text
    // stays whole.
    const struct
    {
        const char* text;
        const char* seps;
        bool skip;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a,,b", ",", false, {"a", "", "b"}},
        {"a,,b", ",", true, {"a", "b"}},
        {"", ",", false, {""}},
        {"", ",", true, {}},
        {",a;b,", ",;", false, {"", "a", "b", ""}},
        {"x\xE2\x82\xAC"
         "y\xE2\x82\xAC",
         "\xE2\x82\xAC",
         true,
         {"x", "y"}},
        {"abc", "", false, {"abc"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " skip=" + (c.skip ? "1" : "0"));
        // The vector is shared by all cases and gets an extra element each time, so the comparison
        // fails unless split clears its output first.
        out.push_back(CZyString("stale"));
        ZyStringUtilities::split(out, CZyString(c.text), CZyString(c.seps), c.skip);
        std::vector<std::string> got;
        for (const CZyString& t : out)
        {
            got.push_back(bytesOf(t));
        }
        EXPECT_EQ(c.tokens, got);
    }
}
