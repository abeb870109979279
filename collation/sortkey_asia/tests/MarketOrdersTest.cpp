/*
 * Runs six market comparison functions through one shared signature and checks the exact value
 * they return, -1, 0 or 1. Rules common to the six, such as missing texts, prefixes and the 200
 * code point limit, are looped over kOrders, while the orders themselves are checked with a table
 * of text pairs. The kana helpers behind the Japanese reading order are also called directly.
 * Broken UTF-8 is checked through both the result and the warning on standard output, so those
 * tests capture that stream around the call.
 */
#include <sortkey_asia/UTF8Collation.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
// After the leading pointer, which these tests pass as null, come the byte length and bytes of the
// first text, then those of the second.
typedef int (*Order)(void*, int, const char*, int, const char*);

struct SOrder
{
    // Also the start of the expected warning, so it must match the function's name exactly.
    const char* name;
    Order order;
};

const SOrder kOrders[] = {
    {"UTF8CollationChina", UTF8CollationChina},
    {"UTF8CollationHongKong", UTF8CollationHongKong},
    {"UTF8CollationTaiwan", UTF8CollationTaiwan},
    {"UTF8CollationKorea", UTF8CollationKorea},
    {"UTF8CollationReadingEntryJapan", UTF8CollationReadingEntryJapan},
    {"UTF8CollationWritingEntryJapan", UTF8CollationWritingEntryJapan},
};

// Lengths are in bytes, not code points: one kana counts as 3. An empty string still passes a
// non-null pointer, which keeps it distinct from a missing text.
int run(Order order, const std::string& a, const std::string& b)
{
    return order(nullptr, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
}

std::string repeat(const char* s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
    {
        out += s;
    }
    return out;
}
} // namespace

TEST(MarketOrders, CommonRules)
{
    for (const SOrder& o : kOrders)
    {
        SCOPED_TRACE(o.name);
        // A null text or a negative length sorts before the other text. With both missing the
        // answer is -1, not 0, so swapping the arguments does not negate the result here, unlike
        // for two empty texts, which are equal.
        EXPECT_EQ(-1, o.order(nullptr, 0, nullptr, 0, nullptr));
        EXPECT_EQ(-1, o.order(nullptr, 0, nullptr, 1, "a"));
        EXPECT_EQ(-1, o.order(nullptr, -1, "a", 1, "a"));
        EXPECT_EQ(1, o.order(nullptr, 1, "a", -1, "a"));
        EXPECT_EQ(1, o.order(nullptr, 1, "a", 0, nullptr));
        EXPECT_EQ(0, run(o.order, "", ""));
        EXPECT_EQ(-1, run(o.order, "", "a"));
        EXPECT_EQ(1, run(o.order, "a", ""));
        EXPECT_EQ(-1, run(o.order, "ab", "abc"));
        EXPECT_EQ(0, run(o.order, "abc", "abc"));
        // Only the first 200 code points count.
        EXPECT_EQ(0, run(o.order, repeat("b", 200) + "a", repeat("b", 200) + "c"));
        testing::internal::CaptureStdout();
        // The texts have 202 and 201 code points and agree in the first 200. The captured output
        // is dropped, as only the result matters here.
        EXPECT_EQ(0, run(o.order, repeat("b", 201) + "a", repeat("b", 200) + "c"));
        testing::internal::GetCapturedStdout();
    }
}

TEST(MarketOrders, MarketCases)
{
    struct Case
    {
        Order order;
        const char* a;
        const char* b;
        int result;
    };
    // Each pair is listed once, with the result for a against b. The pairs above U+FFFF are chosen
    // so that cutting a code point to 16 bits would flip the answer: U+1AC00 would become U+AC00,
    // a Hangul syllable that sorts before "~", while the expected result is 1.
    const Case cases[] = {
        // China: by Mandarin reading.
        {UTF8CollationChina, "\u963F", "\u554A", -1},
        {UTF8CollationChina, "\u963F", "\u4E00", -1},
        {UTF8CollationChina, "A", "a", -1},
        {UTF8CollationChina, "z", "9", -1},
        {UTF8CollationChina, "9", "!", -1},
        {UTF8CollationChina, "!", "\u00D7", -1},
        // Hong Kong: by radical and stroke; unranked characters after all ranked ones.
        {UTF8CollationHongKong, "\u4E00", "\u4E2D", -1},
        {UTF8CollationHongKong, "\u3042", "\u00D7", 1},
        {UTF8CollationHongKong, "\u3042", "\u3044", -1},
        {UTF8CollationHongKong, "\u30A2", "\u3042", 1},
        {UTF8CollationHongKong, "\uE000", "A", -1},
        // Taiwan: Zhuyin order, each letter before its ideographs.
        {UTF8CollationTaiwan, "\u3105", "\u516B", -1},
        {UTF8CollationTaiwan, "\u516B", "\u963F", -1},
        // Korea: Hangul, Latin, symbols, then the rest by code point.
        {UTF8CollationKorea, "\uAC00", "A", -1},
        {UTF8CollationKorea, "A", "1", -1},
        {UTF8CollationKorea, "A", "\uFF21", 0},
        {UTF8CollationKorea, "1", "\u3042", -1},
        {UTF8CollationKorea, "\u3131", "\uAC00", -1},
        {UTF8CollationKorea, "\uAC00", "\uAC01", -1},
        // Writing entry: ideograph, hiragana, katakana, other.
        {UTF8CollationWritingEntryJapan, "\u4E00", "\u3042", -1},
        {UTF8CollationWritingEntryJapan, "\u3042", "\u30A2", -1},
        {UTF8CollationWritingEntryJapan, "\u30A2", "A", -1},
        {UTF8CollationWritingEntryJapan, "\u3044", "\u3042", 1},
        // Reading entry: the syllable first, the form only between otherwise equal texts.
        {UTF8CollationReadingEntryJapan, "\u304B\u304D", "\u304C\u304F", -1},
        {UTF8CollationReadingEntryJapan, "\u304B", "\u30AB", -1},
        {UTF8CollationReadingEntryJapan, "\u304C", "\u304B", 1},
        {UTF8CollationReadingEntryJapan, "\uFF76\uFF9E", "\u304C", 1},
        {UTF8CollationReadingEntryJapan, "\uFF76\uFF9E", "\u30AC", 1},
        {UTF8CollationReadingEntryJapan, "\uFF76\uFF9E", "\u30AC\u3042", -1}, // one character, not two
        {UTF8CollationReadingEntryJapan, "\uFF76\uFF9E\u304D", "\u304C\u304F", -1},
        {UTF8CollationReadingEntryJapan, "\u3093", "A", -1},
        {UTF8CollationReadingEntryJapan, "A", "1", -1},
        {UTF8CollationReadingEntryJapan, "1", "!", -1},
        {UTF8CollationReadingEntryJapan, "!", "\u4E00", -1},
        {UTF8CollationReadingEntryJapan, "\u4E00", "\u4E01", -1},
        {UTF8CollationReadingEntryJapan, "A", "\uFF41", -1},
        {UTF8CollationReadingEntryJapan, "\u30FC", "\u3093", 1},
        // The first place in the search order counts: symbols before kana.
        {UTF8CollationReadingEntryJapan, " ", "\u3042", -1},
        {UTF8CollationReadingEntryJapan, "\u3000", " ", 1},
        {UTF8CollationReadingEntryJapan, "\uFF9E", "!", 1},
        {UTF8CollationReadingEntryJapan, "\uFF9E", "\u3042", 1},
        // Above U+FFFF: unranked, never the character of its low 16 bits.
        {UTF8CollationChina, "\U00020000", "a", 1},
        {UTF8CollationChina, "\U00020000", "\U00020001", -1},
        {UTF8CollationHongKong, "\U0001F600", "\uF600", 1},
        {UTF8CollationTaiwan, "\U00020000", "\u00D7", 1},
        {UTF8CollationKorea, "\U0001AC00", "~", 1},
        {UTF8CollationKorea, "\U0001AC00", "\U0001AC01", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(c.result, run(c.order, c.a, c.b));
        // Swapping the texts must negate the result, which also covers the equal pair, as -0 is 0.
        EXPECT_EQ(-c.result, run(c.order, c.b, c.a));
    }
}

TEST(MarketOrders, ReadingEntryBuildingBlocks)
{
    EXPECT_NE(0, sCheckCompositionOfJC(0xFF76, 0xFF9E));
    EXPECT_NE(0, sCheckCompositionOfJC(0xFF8A, 0xFF9F));
    EXPECT_EQ(0, sCheckCompositionOfJC(0xFF76, 0x3042));
    // The full-width hiragana does not combine with the half-width mark; the base must be
    // half-width too.
    EXPECT_EQ(0, sCheckCompositionOfJC(0x304B, 0xFF9E));
    // Row 6, from the plain half-width form in column 3 to the voiced pair in 6.
    EXPECT_EQ(6, GetThePositionOfComposedJC(6, 3, 11, 0xFF76, 0xFF9E, 0));
    // This base has no form with the U+FF9F mark, so the column stays at 3.
    EXPECT_EQ(3, GetThePositionOfComposedJC(6, 3, 11, 0xFF76, 0xFF9F, 0));
    EXPECT_EQ(9, GetThePositionOfComposedJC(26, 2, 11, 0xFF8A, 0xFF9F, 0));
    int tie = 0;
    // The rows 1 and 2 differ and decide at once, so the columns 5 and 0 leave tie untouched.
    EXPECT_EQ(-1, GetResult(1, 5, 2, 0, &tie));
    EXPECT_EQ(0, tie);
    // Equal rows give 0, and the columns 6 and 4 are only remembered in tie, for use if the whole
    // texts turn out equal.
    EXPECT_EQ(0, GetResult(6, 6, 6, 4, &tie));
    EXPECT_EQ(1, tie);
    EXPECT_EQ(0, GetResult(6, 0, 6, 4, &tie));
    EXPECT_EQ(1, tie); // the first difference stays
    tie = 0;
    // The half-width pair moves from column 3 to 6 before the comparison with column 5, so tie
    // becomes 1. Left uncomposed, 3 against 5 would point the other way.
    EXPECT_EQ(0, GetReadingOrderOfJC(1, 6, 3, 0xFF76, 0xFF9E, 0, 6, 5, 0x30AC, 0, 0, &tie));
    EXPECT_EQ(1, tie);
}

TEST(MarketOrders, InvalidSequencesEndTheTextWithAWarning)
{
    struct Case
    {
        const char* what;
        std::string bad; // bytes; the length given is bad.size() - cut
        std::size_t cut;
        std::string printed;
    };
    // The TAIL bytes lie beyond the length passed, so they must not show up in the warning. In the
    // second case 8 bytes less 4 leave a length of 4, which ends inside the sequence. A letter
    // from a to f right after a hex escape would become part of it, so choose the following text
    // with care.
    const Case cases[] = {
        {"lead byte 0x80", "ab\x80zzTAIL", 4, "ab\x80zz"},
        {"3-byte sequence cut at the end", "ab\xE3\x81TAIL", 4, "ab\xE3\x81"},
        {"5-byte lead cut at the end", "ab\xF8\x88\x80TAIL", 4, "ab\xF8\x88\x80"},
        {"201st code point", repeat("b", 199) + "ab" + "TAIL", 4, repeat("b", 199) + "ab"},
    };
    for (const SOrder& o : kOrders)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(o.name) + ": " + c.what);
            // The case is picked by the first character of its description, so rewording "201st
            // code point" changes the expected text. The result is the part in front of the
            // invalid sequence, or the first 200 code points.
            const std::string decoded = c.what[0] == '2' ? repeat("b", 199) + "a" : "ab";
            const int len = static_cast<int>(c.bad.size() - c.cut);
            // The bad text goes first, then second, since the warning names its position.
            for (int which = 1; which <= 2; ++which)
            {
                testing::internal::CaptureStdout();
                const int r =
                    which == 1 ? o.order(nullptr, len, c.bad.data(), static_cast<int>(decoded.size()), decoded.data())
                               : o.order(nullptr, static_cast<int>(decoded.size()), decoded.data(), len, c.bad.data());
                const std::string out = testing::internal::GetCapturedStdout();
                EXPECT_EQ(0, r);
                // The whole output is compared, so a repeated warning or one for the valid text
                // fails too.
                EXPECT_EQ(std::string(o.name) + "() " + std::to_string(which) + ": ignoring invalid UTF8sequence in '" +
                              c.printed + "' \n",
                          out);
            }
        }
    }
}
