/*
 * Checks the built order tables for China, Hong Kong, Taiwan and Korea against structural rules
 * and a few known characters. The three Chinese tables are arrays indexed by code unit, so the
 * helpers turn them round into maps from rank to character, which show repeats and neighbours. The
 * Korean tables are lists of unit and rank pairs and are read directly. The exact characters
 * expected here depend on the ICU collation data behind the tables, so a different ICU release may
 * move them.
 */
#include "AsiaTables.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace SortKeyAsia;

namespace
{
struct SRankTable
{
    const char* name;
    const unsigned short* ranks;
};
const SRankTable kChinese[] = {{"China", gChinaRanks}, {"Hong Kong", gHongKongRanks}, {"Taiwan", gTaiwanRanks}};

// Inverts a rank array. When two characters share a rank, the higher code unit overwrites the
// lower one, so the map ends up smaller than the number of ranked characters; the uniqueness test
// relies on that.
std::map<unsigned, unsigned> byRank(const unsigned short* ranks)
{
    std::map<unsigned, unsigned> out;
    for (unsigned c = 0; c < 65536u; ++c)
    {
        if (ranks[c] != kUnranked)
        {
            out[ranks[c]] = c;
        }
    }
    return out;
}

bool isIdeograph(unsigned c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
}

// A rank that no character holds yields kUnranked instead of being skipped, so the result has n
// entries and the later ones keep their positions.
std::vector<unsigned> firstRanks(const unsigned short* ranks, int n)
{
    const std::map<unsigned, unsigned> inverse = byRank(ranks);
    std::vector<unsigned> out;
    for (int r = 0; r < n; ++r)
    {
        const auto it = inverse.find(static_cast<unsigned>(r));
        out.push_back(it == inverse.end() ? kUnranked : it->second);
    }
    return out;
}
} // namespace

TEST(GeneratedTables, ChineseRanksAreUniqueWithoutKanaAndHangul)
{
    for (const SRankTable& t : kChinese)
    {
        SCOPED_TRACE(t.name);
        std::size_t ranked = 0;
        unsigned highest = 0;
        for (unsigned c = 0; c < 65536u; ++c)
        {
            if (t.ranks[c] != kUnranked)
            {
                ++ranked;
                highest = t.ranks[c] > highest ? t.ranks[c] : highest;
            }
        }
        // Unique ranks from 0 without gaps.
        EXPECT_EQ(ranked, byRank(t.ranks).size());
        // With uniqueness this rules out gaps: n distinct ranks whose highest is n - 1 must be
        // exactly 0 to n - 1.
        EXPECT_EQ(ranked - 1, highest);
        EXPECT_EQ(highest, t.ranks[0xD7]);
        EXPECT_EQ(0u, t.ranks[0]);
        EXPECT_EQ(1u, t.ranks[0x20]);
        for (unsigned c = 0x3040; c <= 0x30FF; ++c)
        {
            EXPECT_EQ(kUnranked, t.ranks[c]) << std::hex << c;
        }
        // The step samples 116 of the 11172 Hangul syllables.
        for (unsigned c = 0xAC00; c <= 0xD7A3; c += 97)
        {
            EXPECT_EQ(kUnranked, t.ranks[c]) << std::hex << c;
        }
        EXPECT_EQ(kUnranked, t.ranks[0x3131]);
        EXPECT_EQ(kUnranked, t.ranks[0x1100]);
        EXPECT_LT(t.ranks['z'], t.ranks['9']);
        EXPECT_LT(t.ranks['9'], t.ranks['!']);
        EXPECT_LT(t.ranks['!'], t.ranks[0xA7]);
    }
}

TEST(GeneratedTables, FirstEntriesAndLetterPlacement)
{
    EXPECT_EQ((std::vector<unsigned>{0x0000, 0x0020, 0x963F, 0x9515, 0x55C4, 0x554A}), firstRanks(gChinaRanks, 6));
    EXPECT_EQ((std::vector<unsigned>{0x0000, 0x0020, 0x4E00, 0x4E28, 0x4E36, 0x4E3F}), firstRanks(gHongKongRanks, 6));
    EXPECT_EQ((std::vector<unsigned>{0x0000, 0x0020, 0x3105, 0x516B, 0x4EC8, 0x5DF4}), firstRanks(gTaiwanRanks, 6));

    // China: "A" follows the last ideograph of its bucket; its forms, then "a",
    // come before the first ideograph of the "b" bucket.
    const std::map<unsigned, unsigned> china = byRank(gChinaRanks);
    const unsigned a = gChinaRanks['A'];
    EXPECT_TRUE(isIdeograph(china.at(a - 1)));
    EXPECT_LT(a, gChinaRanks['a']);
    EXPECT_LT(gChinaRanks[0xC0], gChinaRanks['a']);   // À among the capitals
    EXPECT_LT(gChinaRanks[0xFF21], gChinaRanks['a']); // full-width A too
    EXPECT_GT(gChinaRanks[0xE0], gChinaRanks['a']);
    for (unsigned r = a; r < gChinaRanks['a']; ++r)
    {
        EXPECT_FALSE(isIdeograph(china.at(r)));
    }
    // Walks to the first ideograph after the forms of "a". It belongs to the next bucket, so it
    // must come before "B", which follows that bucket. If no ideograph followed, at() would throw
    // past the last rank and end the walk.
    unsigned next = gChinaRanks['a'] + 1;
    while (!isIdeograph(china.at(next)))
    {
        ++next;
    }
    EXPECT_LT(next, gChinaRanks['B']);
    EXPECT_LT(gChinaRanks['a'], gChinaRanks[0x516B]); // 八, read "ba"

    // Hong Kong: ideographs, private use, then the letters.
    EXPECT_LT(gHongKongRanks[0x9FA5], gHongKongRanks[0xE000]);
    EXPECT_LT(gHongKongRanks[0xF8FF], gHongKongRanks['A']);
    // Taiwan: the letters after the ideographs.
    EXPECT_LT(gTaiwanRanks[0x4E00], gTaiwanRanks['A']);
}

TEST(GeneratedTables, KoreaTables)
{
    struct STable
    {
        const char* name;
        const SKoreaPair* pairs;
        int count;
    };
    const STable tables[] = {{"Hangul", gKoreaHangul, gKoreaHangulCount},
                             {"Latin", gKoreaLatin, gKoreaLatinCount},
                             {"symbols", gKoreaSymbols, gKoreaSymbolsCount}};
    std::map<unsigned, int> hangul;
    for (const STable& t : tables)
    {
        SCOPED_TRACE(t.name);
        ASSERT_GT(t.count, 0);
        for (int i = 1; i < t.count; ++i)
        {
            // Strictly ascending units also rule out a character listed twice. Ranks may repeat:
            // "A" and U+FF21 share one.
            EXPECT_LT(t.pairs[i - 1].unit, t.pairs[i].unit);
        }
    }
    for (int i = 0; i < gKoreaHangulCount; ++i)
    {
        hangul[gKoreaHangul[i].unit] = gKoreaHangul[i].rank;
    }
    EXPECT_EQ(0, hangul.at(0x3131));
    EXPECT_EQ(1, hangul.at(0xAC00));
    EXPECT_EQ(2, hangul.at(0xAC01));
    EXPECT_EQ(0u, hangul.count(0xAC02));             // not a KS X 1001 syllable
    EXPECT_EQ(hangul.at(0xAC01), hangul.at(0x523B)); // 刻 stands at its reading
    EXPECT_EQ(gKoreaLatin[0].unit, 0x20);
    EXPECT_EQ(0, gKoreaLatin[0].rank);
    // Pairs are stored by unit, not by rank: "!" comes first as 0x21 although its rank is 20,
    // after ten digits and their ten full-width forms.
    EXPECT_EQ(gKoreaSymbols[0].unit, '!');
}
