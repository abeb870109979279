/*
 * Changes the case of strings in place and cuts strings into tokens, working on whole code points
 * rather than bytes. Case mapping walks the string from its end and looks up each code point in
 * the 16-bit or 32-bit half of a table, as a single, a range or a one-to-many entry. The lookups
 * are binary searches, so the singles and multis must be sorted by from and the ranges by start,
 * ascending. Splitting needs no table and compares each code point with each separator.
 */
#include <corekit/ZyStringUtilities.hpp>

namespace
{
// Lower-bound search: it narrows to the first entry whose from is not below key, then tests it for
// equality.
template <class Entry, class Key> const Entry* findFirst(const Entry* entries, unsigned int count, Key key)
{
    unsigned int lo = 0;
    unsigned int hi = count;
    while (lo < hi)
    {
        const unsigned int mid = lo + (hi - lo) / 2;
        if (entries[mid].from < key)
        {
            lo = mid + 1;
        }
        else
        {
            hi = mid;
        }
    }
    // lo equals count when all entries are below key or the table is empty, so it is tested before
    // entries[lo] is read.
    return (lo < count && entries[lo].from == key) ? &entries[lo] : nullptr;
}

template <class Range, class Key> const Range* findRange(const Range* ranges, unsigned int count, Key c)
{
    // Last range whose start is not above c.
    unsigned int lo = 0;
    unsigned int hi = count;
    while (lo < hi)
    {
        const unsigned int mid = lo + (hi - lo) / 2;
        if (ranges[mid].start <= c)
        {
            lo = mid + 1;
        }
        else
        {
            hi = mid;
        }
    }
    // No range starts at or below c, and lo - 1 would wrap.
    if (lo == 0)
    {
        return nullptr;
    }
    const Range* r = &ranges[lo - 1];
    // The end is exclusive: start 0x61 with length 26 covers 0x61 to 0x7A, and 0x7B gives null.
    return (c < static_cast<tZyUInt32>(r->start) + r->length) ? r : nullptr;
}

template <class Single, class Range, class Multi>
bool mapCodePoint(tZyUInt32 c, const Single* singles, unsigned int ns, const Range* ranges, unsigned int nr,
                  const Multi* multis, unsigned int nm, unsigned int* out, unsigned int& n)
{
    // The order decides when tables overlap: a single entry wins over a range, and a range over a
    // multi entry.
    if (const Single* s = findFirst(singles, ns, c))
    {
        out[0] = s->to;
        n = 1;
        return true;
    }
    if (const Range* r = findRange(ranges, nr, c))
    {
        // Keeps the distance from the range start: with start 0x61 and target 0x41, 0x63 becomes
        // 0x43.
        out[0] = r->target + (c - r->start);
        n = 1;
        return true;
    }
    if (const Multi* m = findFirst(multis, nm, c))
    {
        n = 0;
        // The limit of 8 matches the target array in doCaseMapping; further code points are
        // dropped.
        for (unsigned int i = 0; i < m->count && i < 8; ++i)
        {
            out[n++] = m->target[i];
        }
        return true;
    }
    return false;
}
} // namespace

namespace ZyStringUtilities
{
void doCaseMapping(CZyString& str, const SZyCaseMappingTable& t)
{
    // Backwards, so that replacements do not shift the code points still to visit.
    unsigned int offset = str.getByteLength();
    while (offset > 0)
    {
        // The iterator is rebuilt from the byte offset in each round, because replace may change
        // the buffer an older iterator points into.
        CZyString::const_iterator it(str.getBuffer() + offset);
        --it;
        offset = static_cast<unsigned int>(it.getPtr() - str.getBuffer());
        const tZyUInt32 c = *it;
        unsigned int target[8];
        unsigned int n = 0;
        const bool mapped = c <= 0xFFFFu ? mapCodePoint(c, t.singles16, t.singles16Count, t.ranges16, t.ranges16Count,
                                                        t.multis16, t.multis16Count, target, n)
                                         : mapCodePoint(c, t.singles32, t.singles32Count, t.ranges32, t.ranges32Count,
                                                        t.multis32, t.multis32Count, target, n);
        if (mapped)
        {
            const CZyString with(target, target + n);
            CZyString::const_iterator pos(str.getBuffer() + offset);
            str.replace(pos, 1, with);
        }
    }
}

void toUpper(CZyString& str)
{
    doCaseMapping(str, sToUpperCaseMappingTable);
}

void toLower(CZyString& str)
{
    doCaseMapping(str, sToLowerCaseMappingTable);
}

void split(TZyVector<CZyString>& out, const CZyString& str, const CZyString& separators, bool skipEmpty)
{
    out.clear();
    const char* tokenStart = str.getBuffer();
    const CZyString::const_iterator end = str.getEnd();
    for (CZyString::const_iterator it = str.getStart(); it != end;)
    {
        const tZyUInt32 c = *it;
        // Taken before the step forward: a token ends where its separator starts, and the next
        // begins after it.
        const char* here = it.getPtr();
        ++it;
        bool isSeparator = false;
        for (CZyString::const_iterator s = separators.getStart(); s != separators.getEnd(); ++s)
        {
            if (*s == c)
            {
                isSeparator = true;
                break;
            }
        }
        if (isSeparator)
        {
            const unsigned int bytes = static_cast<unsigned int>(here - tokenStart);
            // "a,,b" split at "," gives "a", "" and "b", or just "a" and "b" with skipEmpty.
            if (!(skipEmpty && bytes == 0))
            {
                out.push_back(bytes ? CZyString(tokenStart, bytes) : CZyString());
            }
            tokenStart = it.getPtr();
        }
    }
    // The rest after the last separator is a token too, so without skipEmpty an empty str gives
    // one empty token.
    const unsigned int bytes = static_cast<unsigned int>(end.getPtr() - tokenStart);
    if (!(skipEmpty && bytes == 0))
    {
        out.push_back(bytes ? CZyString(tokenStart, bytes) : CZyString());
    }
}
} // namespace ZyStringUtilities
