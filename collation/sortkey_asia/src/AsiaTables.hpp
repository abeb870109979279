#ifndef SORTKEY_ASIA_ASIATABLES_HPP
#define SORTKEY_ASIA_ASIATABLES_HPP

// The read-only order tables. The Chinese and Korean ones are generated at
// build time from ICU's market collations; the Japanese ones are small data
// in JapanTables.hpp.
#include <cstdint>

namespace SortKeyAsia
{
const unsigned short kUnranked = 0xFFFFu;

// Rank per 16-bit code point; kUnranked for characters without one.
extern const unsigned short gChinaRanks[65536];
extern const unsigned short gHongKongRanks[65536];
extern const unsigned short gTaiwanRanks[65536];

// Sorted by code unit for a binary search.
struct SKoreaPair
{
    unsigned short unit;
    short rank;
};
extern const SKoreaPair gKoreaHangul[];
extern const int gKoreaHangulCount;
extern const SKoreaPair gKoreaLatin[];
extern const int gKoreaLatinCount;
extern const SKoreaPair gKoreaSymbols[];
extern const int gKoreaSymbolsCount;
} // namespace SortKeyAsia

#endif
