#ifndef SORTKEY_ASIA_ASIATABLES_HPP
#define SORTKEY_ASIA_ASIATABLES_HPP

// The read-only order tables. The Chinese and Korean ones are generated at
// build time from ICU's market collations; the Japanese ones are small data
// in JapanTables.cpp.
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

    // Reading-entry tables; kEmptyCell ends the filled cells of a row.
    const uint32_t kEmptyCell = 0xFFFFu;
    const int kKanaRows = 50;
    const int kKanaWidth = 11;
    const int kLatinRows = 30;
    const int kLatinWidth = 4;
    const int kDigitRows = 10;
    const int kDigitWidth = 2;
    const int kSymbolRows = 35;
    const int kSymbolWidth = 2;
    const int kCompositionCells = 21;
    extern const uint32_t gKanaTable[kKanaRows][kKanaWidth];
    extern const uint32_t gLatinTable[kLatinRows][kLatinWidth];
    extern const uint32_t gDigitTable[kDigitRows][kDigitWidth];
    extern const uint32_t gSymbolTable[kSymbolRows][kSymbolWidth];
    extern const uint32_t gCompositionTable[kCompositionCells];
}

#endif
