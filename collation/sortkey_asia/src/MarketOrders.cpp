/*
 * Implements the six market orders as one pipeline: check the arguments, decode both texts into
 * stack buffers, then compare them character by character. Five orders share decodedCompare and
 * differ in the pair order they hand it: a rank table for the Chinese markets, a class with a
 * value inside it for Korean and Japanese writing entry. The Japanese reading entry runs its own
 * loop, because a half-width katakana and its voicing mark count as one character and because
 * small differences are held back until the end. The functions write no shared state; what they
 * keep lives on the stack.
 */
#include <sortkey_asia/UTF8Collation.hpp>

#include "AsiaTables.hpp"
#include "JapanTables.hpp"

#include <cstdio>

using namespace SortKeyAsia;

namespace
{
const int kMaxCodePoints = 200;

// A text decoded on the caller's stack; at most 200 code points.
struct SDecoded
{
    // Left uninitialised to save clearing it for each compare; just the first count entries hold
    // values.
    uint32_t points[kMaxCodePoints];
    int count;
};

// Decodes up to the first invalid sequence (or the 201st code point),
// warning with the function's name and the text cut to its length.
void decode(const char* function, int which, const char* text, int length, SDecoded& out)
{
    out.count = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int i = 0;
    while (i < length)
    {
        const unsigned lead = p[i];
        int extra = 0;
        uint32_t value = lead;
        if (lead >= 0x80)
        {
            // Bytes 0x80 to 0xBF are continuation bytes and cannot start a character.
            if (lead < 0xC0)
            {
                break;
            }
            extra = lead >= 0xFC ? 5 : lead >= 0xF8 ? 4 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
            // Keeps the payload bits of the lead byte. For E4 B8 AD, extra is 2 and the mask 0x3F
            // >> 2 = 0x0F, so value starts as 4; the two continuation bytes then make it 0x138 and
            // 0x4E2D.
            value = lead & (0x3Fu >> extra);
        }
        // A character needs extra + 1 bytes, so a three-byte lead with two bytes left stops here
        // (2 >= 2) and the loop below stays inside the text. The count test protects the points
        // array.
        if (extra >= length - i || out.count == kMaxCodePoints)
        {
            break;
        }
        for (int k = 1; k <= extra; ++k)
        {
            value = (value << 6) | (p[i + k] & 0x3Fu);
        }
        out.points[out.count++] = value;
        i += extra + 1;
    }
    // True after any break, so a text longer than 200 code points is reported too, while one of
    // exactly 200 is not. The precision in the format is needed because the text may have no
    // terminating NUL.
    if (i < length)
    {
        std::printf("%s() %d: ignoring invalid UTF8sequence in '%.*s' \n", function, which, length, text);
        std::fflush(stdout);
    }
}

// The argument checks and the decoding of both texts; false with result
// set when an argument decides.
bool decodeBoth(const char* function, int lenA, const char* a, int lenB, const char* b, SDecoded& da, SDecoded& db,
                int& result)
{
    // Tested before b, so two null texts give -1, not 0. A length of 0 passes: an empty text
    // decodes to no code points and sorts before a text that has some.
    if (a == nullptr || lenA < 0)
    {
        result = -1;
        return false;
    }
    if (b == nullptr || lenB < 0)
    {
        result = 1;
        return false;
    }
    decode(function, 1, a, lenA, da);
    decode(function, 2, b, lenB, db);
    return true;
}

// Takes 64 bits so that callers can subtract 32-bit unsigned values without wrapping: 3 - 5 has to
// arrive as -2.
int sign(int64_t v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Pairwise over the shorter text; then the longer text sorts after.
template <class PairOrder> int commonLoop(const SDecoded& a, const SDecoded& b, PairOrder order)
{
    const int n = a.count < b.count ? a.count : b.count;
    for (int i = 0; i < n; ++i)
    {
        const int r = order(a.points[i], b.points[i]);
        if (r != 0)
        {
            return r;
        }
    }
    // Reached when the shorter text is a prefix of the longer one in this order, as with 2 against
    // 3 code points, which gives -1. Since decoding stops at 200, texts that differ only after
    // that point come out equal.
    return sign(static_cast<int64_t>(a.count) - b.count);
}

// Argument checks, decoding, then the common loop with the pair order.
template <class PairOrder>
int decodedCompare(const char* function, int lenA, const char* a, int lenB, const char* b, PairOrder order)
{
    SDecoded da;
    SDecoded db;
    int result = 0;
    if (!decodeBoth(function, lenA, a, lenB, b, da, db, result))
    {
        return result;
    }
    return commonLoop(da, db, order);
}

// Code points above U+FFFF have no rank (they would alias by their low bits).
unsigned rankIn(const unsigned short* table, uint32_t c)
{
    return c <= 0xFFFFu ? table[c] : kUnranked;
}

// Ranked characters come before unranked ones, and two unranked ones fall back to code point
// order. Two different characters with the same rank give 0, so the next pair decides.
int rankedOrder(const unsigned short* table, uint32_t a, uint32_t b)
{
    const unsigned ra = rankIn(table, a);
    const unsigned rb = rankIn(table, b);
    if (ra != kUnranked && rb != kUnranked)
    {
        return sign(static_cast<int64_t>(ra) - rb);
    }
    if (ra != kUnranked || rb != kUnranked)
    {
        return ra != kUnranked ? -1 : 1;
    }
    return sign(static_cast<int64_t>(a) - b);
}

// The entry with the code point in a table sorted by it, or none.
template <class Entry, class Key> const Entry* findSorted(const Entry* table, int count, uint32_t c, Key key)
{
    int lo = 0;
    // Both bounds are inclusive and must stay signed: an empty table starts with hi at -1, and a
    // code point below the first entry also drives hi to -1, which ends the loop.
    int hi = count - 1;
    while (lo <= hi)
    {
        const int mid = lo + (hi - lo) / 2;
        const uint32_t k = key(table[mid]);
        if (k == c)
        {
            return &table[mid];
        }
        if (k < c)
        {
            lo = mid + 1;
        }
        else
        {
            hi = mid - 1;
        }
    }
    return nullptr;
}

// Leaves rank untouched when the code point is not found.
bool findPair(const SKoreaPair* table, int count, uint32_t c, int& rank)
{
    const SKoreaPair* pair = findSorted(table, count, c, [](const SKoreaPair& p) -> uint32_t { return p.unit; });
    if (pair != nullptr)
    {
        rank = pair->rank;
    }
    return pair != nullptr;
}

// Class (Hangul 0, Latin 1, symbol 2, other 3) and value.
void koreaClass(uint32_t c, int& cls, int64_t& value)
{
    int rank = 0;
    // The tables hold 16-bit units, so a larger code point cannot match and goes straight to class
    // 3. The order of the three searches matters if a unit is in more than one table: the first
    // hit sets the class.
    if (c <= 0xFFFFu)
    {
        if (findPair(gKoreaHangul, gKoreaHangulCount, c, rank))
        {
            cls = 0;
            value = rank;
            return;
        }
        if (findPair(gKoreaLatin, gKoreaLatinCount, c, rank))
        {
            cls = 1;
            value = rank;
            return;
        }
        if (findPair(gKoreaSymbols, gKoreaSymbolsCount, c, rank))
        {
            cls = 2;
            value = rank;
            return;
        }
    }
    cls = 3;
    value = c;
}

// Ideograph 0, hiragana 1, katakana 2, other 3.
void writingClass(uint32_t c, int& cls, int64_t& value)
{
    // Just this one block counts as ideographs; U+3400, for instance, falls into the last class
    // and sorts after the kana.
    if (c >= 0x4E00 && c <= 0x9FFF)
    {
        cls = 0;
        value = c;
    }
    else if (c >= 0x3040 && c <= 0x309F)
    {
        cls = 1;
        // The offset is compared only within the class. Hiragana U+3042 and katakana U+30A2 both
        // give 2, yet the class puts the hiragana first.
        value = c - 0x3040;
    }
    else if (c >= 0x30A0 && c <= 0x30FF)
    {
        cls = 2;
        value = c - 0x30A0;
    }
    else
    {
        cls = 3;
        value = c;
    }
}

// The class decides first. Values are compared only inside one class, since a rank and a code
// point are on different scales.
template <class Classify> int classOrder(uint32_t a, uint32_t b, Classify classify)
{
    int ca = 0;
    int cb = 0;
    int64_t va = 0;
    int64_t vb = 0;
    classify(a, ca, va);
    classify(b, cb, vb);
    if (ca != cb)
    {
        return ca < cb ? -1 : 1;
    }
    return sign(va - vb);
}

// Does no range checks of its own, and any table other than the first three reads as symbols, so
// the caller must have checked table and row.
const uint32_t* rowOf(int table, int row)
{
    switch (table)
    {
    case kKana:
        return gKanaTable[row];
    case kLatin:
        return gLatinTable[row];
    case kDigit:
        return gDigitTable[row];
    default:
        return gSymbolTable[row];
    }
}

// The class (the table, or other) with row and column of the code point's
// first place in the search order, by a binary search of the index.
int readingClass(uint32_t c, int& row, int& column)
{
    const SReadingPlace* place =
        findSorted(gReadingIndex.places, gReadingIndex.count, c, [](const SReadingPlace& p) { return p.point; });
    // A code point without a place gets row and column 0, which look like a real place; callers
    // must test the class for kOther before using them.
    row = place != nullptr ? place->row : 0;
    column = place != nullptr ? place->column : 0;
    return place != nullptr ? place->table : kOther;
}
} // namespace

extern "C"
{

    int UTF8CollationChina(void* /*context*/, int lenA, const char* a, int lenB, const char* b)
    {
        return decodedCompare("UTF8CollationChina", lenA, a, lenB, b,
                              [](uint32_t x, uint32_t y) { return rankedOrder(gChinaRanks, x, y); });
    }

    int UTF8CollationHongKong(void* /*context*/, int lenA, const char* a, int lenB, const char* b)
    {
        return decodedCompare("UTF8CollationHongKong", lenA, a, lenB, b,
                              [](uint32_t x, uint32_t y) { return rankedOrder(gHongKongRanks, x, y); });
    }

    int UTF8CollationTaiwan(void* /*context*/, int lenA, const char* a, int lenB, const char* b)
    {
        return decodedCompare("UTF8CollationTaiwan", lenA, a, lenB, b,
                              [](uint32_t x, uint32_t y) { return rankedOrder(gTaiwanRanks, x, y); });
    }

    int UTF8CollationKorea(void* /*context*/, int lenA, const char* a, int lenB, const char* b)
    {
        return decodedCompare("UTF8CollationKorea", lenA, a, lenB, b,
                              [](uint32_t x, uint32_t y) { return classOrder(x, y, koreaClass); });
    }

    int UTF8CollationWritingEntryJapan(void* /*context*/, int lenA, const char* a, int lenB, const char* b)
    {
        return decodedCompare("UTF8CollationWritingEntryJapan", lenA, a, lenB, b,
                              [](uint32_t x, uint32_t y) { return classOrder(x, y, writingClass); });
    }

    int sCheckCompositionOfJC(unsigned int ch, unsigned int next)
    {
        // A next of 0, which the reading entry passes at the end of a text, fails here.
        if (next != 0xFF9Eu && next != 0xFF9Fu)
        {
            return 0;
        }
        for (uint32_t cell : gCompositionTable)
        {
            if (cell == ch)
            {
                return 1;
            }
        }
        return 0;
    }

    int GetThePositionOfComposedJC(int row, int column, int width, unsigned int ch, unsigned int next, int table)
    {
        // The table test has to come first, because the row and width limits are indexed by table.
        // Any argument out of range hands back the column unchanged.
        if (table < kKana || table > kSymbol || row < 0 || row >= kReadingRows[table] || width > kReadingWidths[table])
        {
            return column;
        }
        const uint32_t* cells = rowOf(table, row);
        for (int k = column < 0 ? 0 : column; k < width && cells[k] != kEmptyCell; ++k)
        {
            // A composed form takes two neighbouring cells, the character and then its mark, and
            // the result is the column of the first. If ch stands at columns 2 and 4 and next at
            // 5, a search from 2 returns 4. The k + 1 test keeps the second read inside the row.
            if (cells[k] == ch && k + 1 < width && cells[k + 1] == next)
            {
                return k;
            }
        }
        return column;
    }

    int GetResult(int rowA, int columnA, int rowB, int columnB, int* tie)
    {
        if (rowA != rowB)
        {
            return rowA < rowB ? -1 : 1;
        }
        // The first column difference wins: columns 2 and 1 set the tie to 1, and a later 0 and 3
        // leave it so. The 0 returned below tells the caller to go on.
        if (columnA != columnB && tie != nullptr && *tie == 0)
        {
            *tie = columnA > columnB ? 1 : -1;
        }
        return 0;
    }

    int GetReadingOrderOfJC(int composedA, int rowA, int columnA, unsigned int chA, unsigned int nextA, int composedB,
                            int rowB, int columnB, unsigned int chB, unsigned int nextB, int table, int* tie)
    {
        const int width = table >= kKana && table <= kSymbol ? kReadingWidths[table] : 0;
        // The column passed in is the first place of the bare character, so with a mark it has to
        // move on to the composed form before columns are compared.
        if (composedA != 0)
        {
            columnA = GetThePositionOfComposedJC(rowA, columnA, width, chA, nextA, table);
        }
        if (composedB != 0)
        {
            columnB = GetThePositionOfComposedJC(rowB, columnB, width, chB, nextB, table);
        }
        return GetResult(rowA, columnA, rowB, columnB, tie);
    }

    int UTF8CollationReadingEntryJapan(void* /*context*/, int lenA, const char* a, int lenB, const char* b)
    {
        SDecoded da;
        SDecoded db;
        int result = 0;
        if (!decodeBoth("UTF8CollationReadingEntryJapan", lenA, a, lenB, b, da, db, result))
        {
            return result;
        }
        // The loop index counts characters with their marks folded in, and the offsets count the
        // marks passed so far, so their sum indexes the decoded points. For a katakana, its mark
        // and another katakana, the first pass sets the offset to 1 and the effective length to 2;
        // the second pass then reads point 2.
        int offsetA = 0;
        int offsetB = 0;
        int effectiveA = da.count;
        int effectiveB = db.count;
        int tie = 0;
        for (int i = 0; i < effectiveA && i < effectiveB; ++i)
        {
            const int ia = i + offsetA;
            const int ib = i + offsetB;
            const uint32_t chA = da.points[ia];
            const uint32_t chB = db.points[ib];
            const uint32_t nextA = ia + 1 < da.count ? da.points[ia + 1] : 0u;
            const uint32_t nextB = ib + 1 < db.count ? db.points[ib + 1] : 0u;
            const int composedA = sCheckCompositionOfJC(chA, nextA);
            const int composedB = sCheckCompositionOfJC(chB, nextB);
            // Takes effect from the next pass, as ia and the two code points were read before
            // this.
            if (composedA != 0)
            {
                ++offsetA;
                --effectiveA;
            }
            if (composedB != 0)
            {
                ++offsetB;
                --effectiveB;
            }
            int rowA = 0;
            int rowB = 0;
            int columnA = 0;
            int columnB = 0;
            const int classA = readingClass(chA, rowA, columnA);
            const int classB = readingClass(chB, rowB, columnB);
            if (classA != classB)
            {
                return classA < classB ? -1 : 1;
            }
            // These have no row to compare, so the code point decides; it must come before the row
            // lookup, where kOther is not a table.
            if (classA == kOther)
            {
                if (chA != chB)
                {
                    return chA < chB ? -1 : 1;
                }
                continue;
            }
            const int r = GetReadingOrderOfJC(composedA, rowA, columnA, chA, nextA, composedB, rowB, columnB, chB,
                                              nextB, classA, &tie);
            if (r != 0)
            {
                return r;
            }
        }
        // Length outranks the tie: with 2 against 3 effective characters the result is -1 even if
        // an earlier column difference set the tie to 1.
        if (effectiveA != effectiveB)
        {
            return effectiveA < effectiveB ? -1 : 1;
        }
        // Still 0 when no column differed, which makes the texts equal.
        return tie;
    }
}
